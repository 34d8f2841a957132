/*
 * Keeps a mutex-guarded list of changed seam names, which stays empty when testSeams is false.
 */
#include "platform/testseams.h"

#include <algorithm>
#include <mutex>

namespace plat {

namespace {
std::mutex seamsMu;
std::vector<std::string> changed;
}  // namespace

void seamChanged(const char* name) {
  if constexpr (testSeams) {
    std::lock_guard lock(seamsMu);
    changed.emplace_back(name);
  }
}

void seamRestored(const char* name) {
  if constexpr (testSeams) {
    std::lock_guard lock(seamsMu);
    // Erases one match only, so a name added twice stays listed until its second restore.
    if (auto it = std::find(changed.begin(), changed.end(), name); it != changed.end()) changed.erase(it);
  }
}

std::vector<std::string> changedSeams() {
  std::lock_guard lock(seamsMu);
  return changed;
}

}  // namespace plat
