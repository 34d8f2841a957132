// Stands in for the browser of a PDF run: records its arguments as argecho does
// (when QV_ECHO_DIR is set), waits QV_PDF_SLEEP_MS milliseconds (a browser that
// hangs), writes QV_PDF_BYTES bytes into the file named by --print-to-pdf=
// (nothing when QV_PDF_BYTES is unset), waits QV_PDF_SLEEP_AFTER_MS more and exits
// with QV_PDF_EXIT (0 when unset). With QV_PDF_TAKE_NAME set it first puts a folder
// with a file in it where the finished PDF should go (the name without ".part.pdf").
#include <chrono>
#include <string>
#include <thread>

#include "core/appinfo.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/random.h"
#include "tests/support/echowrite.h"
#include "tests/support/toolmain.h"

using namespace core;

namespace {
long numberFrom(const std::string& var, long otherwise) {
  std::string v = plat::getEnv(var);
  if (v.empty()) return otherwise;
  try {
    return std::stol(v);
  } catch (...) { return otherwise; }
}

bool record(const std::string& dir, const std::vector<std::string>& args) {
  std::string text = plat::executablePath() + '\0';
  for (size_t i = 1; i < args.size(); ++i) text += args[i] + '\0';
  return writeEchoRecord(dir, text);
}
}  // namespace

int toolMain(const std::vector<std::string>& args) {
  if (std::string dir = plat::getEnv("QV_ECHO_DIR"); !dir.empty() && !record(dir, args)) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(numberFrom("QV_PDF_SLEEP_MS", 0)));
  long bytes = numberFrom("QV_PDF_BYTES", -1);
  const std::string flag = "--print-to-pdf=", suffix = ".part.pdf";
  for (auto& a : args) {
    if (!a.starts_with(flag)) continue;
    std::string part = a.substr(flag.size());
    if (!plat::getEnv("QV_PDF_TAKE_NAME").empty() && part.ends_with(suffix)) {
      std::string wanted = part.substr(0, part.size() - suffix.size());
      (void)plat::removeFile(wanted);
      if (!plat::makeDirs(wanted) || !plat::writeFileDurable(plat::joinPath(wanted, "inside"), "x")) return 1;
    }
    if (bytes < 0) continue;
    std::string content = "%PDF-1.4\n";
    content.resize(static_cast<size_t>(bytes), 'x');
    if (!plat::writeFileDurable(part, content)) return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(numberFrom("QV_PDF_SLEEP_AFTER_MS", 0)));
  return static_cast<int>(numberFrom("QV_PDF_EXIT", 0));
}
