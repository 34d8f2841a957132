/*
 * Starts and ends programs for end-to-end tests and waits on conditions with a steady clock, so
 * changes to the system time don't affect timeouts.
 */
#include "support/e2e.h"

#include <chrono>
#include <thread>

#include "server/server.h"

namespace testenv {

runningProgram::~runningProgram() {
  // A recorded exit code means the child has already been waited for, so it is left alone.
  if (child && !exitCode) {
    plat::killProcess(*child);
    plat::waitProcess(*child, 20000);
  }
}

std::optional<int> runningProgram::waitExit(int timeoutMs) {
  if (child && !exitCode) exitCode = plat::waitProcess(*child, timeoutMs);
  return exitCode;
}

bool portFree() { return srv::listenLoopback(fixedPort).has_value(); }

bool waitUntil(const std::function<bool()>& ready, int timeoutMs, int pollMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // `ready` runs before the deadline check, so even a zero timeout tests it once.
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return true;
}

}  // namespace testenv
