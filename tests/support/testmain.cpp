// Every test process gets a profile of its own in a temporary folder, so no test
// can touch the real user's files, registry-like stand-ins or desktop; and a test
// that leaves a test seam changed fails.
#include <gtest/gtest.h>

#include "support/seams.h"
#include "support/testenv.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testenv::isolateProfile();
  testenv::watchSeams();
  int rc = RUN_ALL_TESTS();
  testenv::cleanupProfile();
  return rc;
}
