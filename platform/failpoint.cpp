#include "platform/failpoint.h"

#include <atomic>

#include "platform/testseams.h"

namespace plat {

namespace {
std::atomic<int> failAt{0};
std::atomic<int> stepsTaken{0};
}  // namespace

ScopedFileStepFailureForTests::ScopedFileStepFailureForTests(int n) : previous(failAt.load()) {
  if constexpr (testSeams) {
    seamChanged("ScopedFileStepFailureForTests");
    stepsTaken = 0;
    failAt = n;
  }
}

ScopedFileStepFailureForTests::~ScopedFileStepFailureForTests() {
  if constexpr (testSeams) {
    failAt = previous;
    seamRestored("ScopedFileStepFailureForTests");
  }
}

int ScopedFileStepFailureForTests::steps() const { return stepsTaken.load(); }

bool fileStepFails() {
  if constexpr (!testSeams) return false;
  int n = ++stepsTaken;
  return failAt > 0 && n == failAt;
}

std::string injectedFailure(const std::string& step, const std::string& path) {
  return step + " " + path + ": injected failure";
}

}  // namespace plat
