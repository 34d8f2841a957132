// Windows command-line quoting by the Microsoft C runtime's rules. Pure text work,
// so it is built and tested on both builds; only Windows hands the result to a process.
#include <string>
#include <vector>

#include "platform/process.h"

namespace plat {

std::string quoteArgument(const std::string& s) {
  if (s.empty()) return "\"\"";
  bool needsBackslash = false, hasSpace = false;
  for (char c : s) {
    if (c == '"' || c == '\\') needsBackslash = true;
    if (c == ' ' || c == '\t') hasSpace = true;
  }
  if (!needsBackslash && !hasSpace) return s;
  if (!needsBackslash) return "\"" + s + "\"";
  std::string out;
  if (hasSpace) out += '"';
  int slashes = 0;
  for (char c : s) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      // Backslashes in front of a quote are doubled, and the quote escaped.
      for (; slashes > 0; --slashes) out += '\\';
      out += '\\';
    } else {
      slashes = 0;
    }
    out += c;
  }
  if (hasSpace) {
    // Trailing backslashes would otherwise escape the closing quote.
    for (; slashes > 0; --slashes) out += '\\';
    out += '"';
  }
  return out;
}

std::string joinCommandLine(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += quoteArgument(args[i]);
  }
  return out;
}

runResult runProcess(const processOptions& options, int timeoutMs) {
  runResult r;
  auto child = startProcess(options);
  if (!child) {
    r.error = child.error();
    return r;
  }
  r.started = true;
  auto code = waitProcess(*child, timeoutMs);
  if (!code) {
    r.timedOut = true;
    killProcess(*child);
    waitProcess(*child, -1);
    closeProcess(*child);
    return r;
  }
  r.exitCode = *code;
  closeProcess(*child);
  return r;
}

bool launchDetached(const processOptions& options) {
  auto child = startProcess(options);
  if (!child) return false;
  releaseProcess(*child);
  return true;
}

}  // namespace plat
