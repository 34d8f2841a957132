// A test seam for the file layer: make the n-th step that changes the disk fail,
// so that a test can walk every failure path of a multi-step save (fail at step 1,
// then 2, ... until the save goes through). Off unless a test arms it; a product
// build has no way to arm it.
#pragma once
#include <string>

namespace plat {

// Arms the seam for the object's life: the n-th file step from now fails (n <= 0:
// none fails, the steps are only counted). Disarmed again when it goes.
struct ScopedFileStepFailureForTests {
  explicit ScopedFileStepFailureForTests(int n);
  ~ScopedFileStepFailureForTests();
  ScopedFileStepFailureForTests(const ScopedFileStepFailureForTests&) = delete;
  ScopedFileStepFailureForTests& operator=(const ScopedFileStepFailureForTests&) = delete;
  // The number of file steps taken since it was armed.
  int steps() const;

 private:
  int previous;
};
// Arms the seam for the object's life to end the process at once, as a kill would,
// when the n-th file step from now is about to run (n <= 0: never); the process
// exit code is 86. Resets the count.
struct ScopedFileStepEndForTests {
  explicit ScopedFileStepEndForTests(int n);
  ~ScopedFileStepEndForTests();
  ScopedFileStepEndForTests(const ScopedFileStepEndForTests&) = delete;
  ScopedFileStepEndForTests& operator=(const ScopedFileStepEndForTests&) = delete;

 private:
  int previous;
};
// Taken by every file step (open for writing, write, flush, close, rename,
// delete, make folder); true when this step must fail as the test asked.
bool fileStepFails();
// The error text of a step failed on purpose: "<step> <path>: injected failure".
std::string injectedFailure(const std::string& step, const std::string& path);

}  // namespace plat
