/*
 * Finds and copies the test programs, and reads back the records they leave in a folder. Each
 * `.args` file holds strings ended by NUL bytes: the program first, then its arguments. Waiting
 * rereads the whole folder on each poll, so no state is kept between calls.
 */
#include "support/echorecords.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "support/testenv.h"

namespace testenv {

std::string toolPath(const std::string& name) {
  return binaryPath("tests/" + name + (plat::pathSeparator() == '\\' ? ".exe" : ""));
}

bool copyProgram(const std::string& from, const std::string& to) {
  if (!plat::makeDirs(plat::parentPath(to))) return false;
  std::error_code ec;
  std::filesystem::copy_file(plat::fsPath(from), plat::fsPath(to), std::filesystem::copy_options::overwrite_existing,
                             ec);
  return !ec;
}

std::vector<echoRecord> echoRecords(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : plat::listDir(dir))
    if (!e.directory && e.name.ends_with(".args")) names.push_back(e.name);
  // Names start with a nanosecond count, so text order is time order while the counts have equally
  // many digits.
  std::sort(names.begin(), names.end());
  std::vector<echoRecord> out;
  for (auto& n : names) {
    auto text = plat::readFile(plat::joinPath(dir, n));
    if (!text) continue;
    argList args;
    size_t start = 0;
    for (size_t i = 0; i < text->size(); ++i) {
      // `p\0a\0\0` gives `p`, `a` and an empty argument; bytes after the last NUL are dropped.
      if ((*text)[i] != '\0') continue;
      args.push_back(text->substr(start, i - start));
      start = i + 1;
    }
    if (args.empty()) continue;
    echoRecord rec{args.front(), argList(args.begin() + 1, args.end())};
    out.push_back(std::move(rec));
  }
  return out;
}

std::vector<echoRecord> waitEchoRecords(const std::string& dir, size_t n, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto r = echoRecords(dir);
    // At the deadline the result may hold fewer than n records, so callers must check its size.
    if (r.size() >= n || std::chrono::steady_clock::now() >= deadline) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace testenv
