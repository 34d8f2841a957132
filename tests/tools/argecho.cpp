// Stands in for a program that the system under test starts (a browser, the file
// opener): records its own path and the arguments it got, each ended by a NUL byte,
// in a new file in the folder named by QV_ECHO_DIR, and exits.
#include <chrono>
#include <filesystem>
#include <fstream>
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
  for (size_t i = 1; i < args.size(); ++i) record += args[i] + '\0';
  if (!writeEchoRecord(dir, record)) return 1;
  return 0;
}
