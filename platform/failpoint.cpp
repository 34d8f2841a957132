#include "platform/failpoint.h"

#include <atomic>

namespace plat {

namespace {
std::atomic<int> failAt{0};
std::atomic<int> steps{0};
}  // namespace

void failFileStepForTests(int n) {
  steps = 0;
  failAt = n;
}

int fileStepsForTests() { return steps; }

bool fileStepFails() {
  int n = ++steps;
  return failAt > 0 && n == failAt;
}

std::string injectedFailure(const std::string& step, const std::string& path) {
  return step + " " + path + ": injected failure";
}

}  // namespace plat
