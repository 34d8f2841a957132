// What the end-to-end tests share: the program's fixed port, a started program
// that is killed when the test ends, and waiting for a condition.
#pragma once
#include <functional>
#include <optional>

#include "platform/process.h"

namespace testenv {

// The program's own port (the shell test checks that the descriptor says the same).
inline constexpr int fixedPort = 47923;

// A started program that is killed when the test ends, whatever the path.
struct runningProgram {
  std::optional<plat::childProcess> child;
  std::optional<int> exitCode;
  runningProgram() = default;
  runningProgram(const runningProgram&) = delete;
  runningProgram& operator=(const runningProgram&) = delete;
  ~runningProgram();
  std::optional<int> waitExit(int timeoutMs);
};

// True when nothing listens on the fixed port.
bool portFree();
// Polls `ready` every `pollMs` until it holds (true) or `timeoutMs` pass (false).
bool waitUntil(const std::function<bool()>& ready, int timeoutMs, int pollMs = 50);

}  // namespace testenv
