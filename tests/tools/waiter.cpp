// Stands in for an installed program that stays open: records its own path and its
// working folder (as an argecho record, in the folder named by QV_ECHO_DIR), then
// runs until a file named "stop" appears in that folder, or for two minutes.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/appinfo.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/random.h"
#include "tests/support/echowrite.h"
#include "tests/support/toolmain.h"

int toolMain(const std::vector<std::string>&) {
  std::string dir = plat::getEnv("QV_ECHO_DIR");
  if (dir.empty()) return 2;
  std::error_code ec;
  std::string cwd = plat::fromFsPath(std::filesystem::current_path(ec));
  std::string record = plat::executablePath() + '\0' + cwd + '\0';
  if (!writeEchoRecord(dir, record)) return 1;
  std::string stop = plat::joinPath(dir, "stop");
  auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!plat::fileExists(stop) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}
