// Stands in for powershell.exe when the program writes a shortcut (Wine's own does
// nothing): records, as argecho does, its own path, then the three path variables
// as "QV_LNK=...", "QV_TGT=...", "QV_DIR=...", then its arguments; and leaves a small
// file where the shortcut was to go, so that a test can see it removed later.
#include <chrono>
#include <string>

#include "core/appinfo.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/random.h"
#include "tests/support/echowrite.h"
#include "tests/support/toolmain.h"

using namespace core;

int toolMain(const std::vector<std::string>& args) {
  std::string dir = plat::getEnv("QV_ECHO_DIR");
  if (dir.empty()) return 2;
  std::string record = plat::executablePath() + '\0';
  for (const char* name : {"QV_LNK", "QV_TGT", "QV_DIR"}) record += std::string(name) + "=" + plat::getEnv(name) + '\0';
  for (size_t i = 1; i < args.size(); ++i) record += args[i] + '\0';
  if (!writeEchoRecord(dir, record)) return 1;
  if (std::string link = plat::getEnv("QV_LNK"); !link.empty())
    (void)plat::writeFileDurable(link, "shortcut to " + plat::getEnv("QV_TGT"));
  return 0;
}
