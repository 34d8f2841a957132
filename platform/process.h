// Starting other programs.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plat {

struct processOptions {
  std::string program;                                   // found on the search path when it has no folder
  std::vector<std::string> args;                         // after the program name
  bool hidden = false;                                   // no window (Windows)
  std::vector<std::pair<std::string, std::string>> env;  // added to the inherited environment
  std::string workDir;                                   // empty: the current folder
  // Standard output and error appended to this file (made if missing); empty: inherited.
  // Not on Windows, where a program with a window writes to no console to catch.
  std::string outputFile;
  // Windows only: the command line handed over verbatim, for the one place that
  // must speak cmd.exe's own syntax. When set, `args` is not used.
  std::string rawCommandLine;
};

struct childProcess {
  std::intptr_t handle = 0;  // process handle (Windows) or pid (elsewhere)
  int pid = 0;
};

std::expected<childProcess, std::string> startProcess(const processOptions& options);
// The exit code, or nothing when the time limit (milliseconds, negative: none) ran out.
std::optional<int> waitProcess(childProcess& child, int timeoutMs);
// Ends the child at once; on Linux together with the helpers it started (its
// process group).
void killProcess(childProcess& child);
// Gives the child up without waiting for it; it is reaped in the background.
void releaseProcess(childProcess& child);
// Lets go of a child whose end waitProcess has seen (closes its handle on Windows).
void closeProcess(childProcess& child);

// Starts and forgets: the launchers never wait and never report a failure.
bool launchDetached(const processOptions& options);

struct runResult {
  bool started = false;
  bool timedOut = false;
  int exitCode = -1;
  std::string error;
};
// Starts, waits up to timeoutMs and kills the program when the limit runs out.
runResult runProcess(const processOptions& options, int timeoutMs);

// Joins arguments into one Windows command line by the Microsoft C runtime's rules.
std::string joinCommandLine(const std::vector<std::string>& args);
// The same rule for one argument.
std::string quoteArgument(const std::string& arg);

}  // namespace plat
