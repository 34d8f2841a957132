/*
 * Keeps the time of the last request and a running sum of busy changes, each under its own mutex;
 * busy stays true until every raise is matched by an equal lowering.
 */
#include "core/activity.h"

#include <chrono>
#include <cstdint>
#include <mutex>

namespace core {

namespace {
std::mutex seenMu;
std::chrono::steady_clock::time_point lastSeen = std::chrono::steady_clock::now();
std::mutex busyMu;
std::int32_t busyCount = 0;
}  // namespace

void seen() {
  std::lock_guard lock(seenMu);
  lastSeen = std::chrono::steady_clock::now();
}

double idleSeconds() {
  std::lock_guard lock(seenMu);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - lastSeen).count();
}

void setBusy(int n) {
  std::lock_guard lock(busyMu);
  busyCount += n;
}

bool busy() {
  std::lock_guard lock(busyMu);
  return busyCount > 0;
}

}  // namespace core
