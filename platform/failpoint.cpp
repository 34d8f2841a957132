/*
 * Lets a test make the n-th file step fail, or end the process there. A scoped object restarts the
 * shared count and sets its number, and fileStepFails counts each step and compares.
 */
#include "platform/failpoint.h"

#include <atomic>
#include <cstdlib>

#include "platform/testseams.h"

namespace plat {

namespace {
// Steps are numbered from 1, so 0 means that no step is chosen.
std::atomic<int> failAt{0};
std::atomic<int> stepsTaken{0};
std::atomic<int> endAt{0};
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

// With n = 0 nothing fails but steps are still counted, which tells a test how many there are to
// try.
int ScopedFileStepFailureForTests::steps() const { return stepsTaken.load(); }

ScopedFileStepEndForTests::ScopedFileStepEndForTests(int n) : previous(endAt.load()) {
  if constexpr (testSeams) {
    seamChanged("ScopedFileStepEndForTests");
    stepsTaken = 0;
    endAt = n;
  }
}

ScopedFileStepEndForTests::~ScopedFileStepEndForTests() {
  if constexpr (testSeams) {
    endAt = previous;
    seamRestored("ScopedFileStepEndForTests");
  }
}

bool fileStepFails() {
  if constexpr (!testSeams) return false;
  // The atomic increment gives each call its own number, even across threads.
  int n = ++stepsTaken;
  // Nothing after this runs: no clean-up, no flush of the C library's buffers.
  if (endAt > 0 && n == endAt) std::_Exit(86);
  return failAt > 0 && n == failAt;
}

std::string injectedFailure(const std::string& step, const std::string& path) {
  return step + " " + path + ": injected failure";
}

}  // namespace plat
