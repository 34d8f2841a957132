// Reading what the argecho test program recorded: one record per start, the
// arguments it got in order.
#pragma once
#include <string>
#include <vector>

namespace testenv {
using argList = std::vector<std::string>;
struct echoRecord {
  std::string program;  // the path the recording program was started from
  argList args;
};
// The test program that records its arguments, as the running system names it.
std::string toolPath(const std::string& name);
// Copies a file (a test program into the place of a browser, say), making folders.
bool copyProgram(const std::string& from, const std::string& to);
// The records in the folder, oldest first.
std::vector<echoRecord> echoRecords(const std::string& dir);
// Waits up to timeoutMs for at least n records and returns what is there.
std::vector<echoRecord> waitEchoRecords(const std::string& dir, size_t n, int timeoutMs);
}  // namespace testenv
