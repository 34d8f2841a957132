// The Linux counterpart of the Windows test program, which the Linux builds' sites
// offer for install and tests start themselves: the same start marker, stay and stop,
// without a window. It carries its icon as the Windows program does, and writes it
// out on request (--icon FILE), which is what a desktop entry needs.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "testapp.h"
#include "testappinfo.h"
#include "webfiles.h"  // the icon, carried as data

namespace {

std::string env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--icon") {
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(web::testappIcon.data(), static_cast<std::streamsize>(web::testappIcon.size()));
    return out.flush() ? 0 : 1;
  }
  testapp::startInfo info;
  info.id = testapp::appID;
  info.dir = env("QV_TESTAPP_DIR");
  info.hold = env("QV_TESTAPP_HOLD");
  info.pid = getpid();
  std::error_code ec;
  info.cwd = std::filesystem::current_path(ec).string();
  info.exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();

  // Opened in the demo (nothing set), it has no window to show that it started, and
  // ends at once: the terminal that started the hub is told instead.
  if (info.dir.empty() && info.hold.empty())
    std::cerr << info.id << " (" << testapp::appTitle << ") started: pid " << info.pid << ", in " << info.cwd
              << ". A test program of the demo site: without a window on Linux, it ends at once." << std::endl;
  testapp::session s = testapp::begin(info, false);
  std::string why;
  while ((why = testapp::endReason(s)).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  testapp::finish(s, why);
  return 0;
}
