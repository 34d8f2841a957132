#include "platform/failpoint.h"

#include <atomic>
#include <cstdlib>

namespace plat {

namespace {
std::atomic<int> failAt{0};
std::atomic<int> steps{0};
std::atomic<int> endAt{0};
}  // namespace

void failFileStepForTests(int n) {
  steps = 0;
  failAt = n;
}

int fileStepsForTests() { return steps; }

void endAtFileStepForTests(int n) {
  steps = 0;
  endAt = n;
}

bool fileStepFails() {
  int n = ++steps;
  // Nothing after this runs: no clean-up, no flush of the C library's buffers.
  if (endAt > 0 && n == endAt) std::_Exit(86);
  return failAt > 0 && n == failAt;
}

std::string injectedFailure(const std::string& step, const std::string& path) {
  return step + " " + path + ": injected failure";
}

}  // namespace plat
