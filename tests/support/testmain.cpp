// Every test process gets a profile of its own in a temporary folder, so no test
// can touch the real user's files, registry-like stand-ins or desktop.
#include <gtest/gtest.h>

#include "support/testenv.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testenv::isolateProfile();
  int rc = RUN_ALL_TESTS();
  testenv::cleanupProfile();
  return rc;
}
