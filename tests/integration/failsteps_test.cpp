// Every file step of a save made to fail in turn (step 1, 2, ... until the save
// goes through): the file on disk is always the old one whole or the new one,
// and no temporary file stays behind.
#include <gtest/gtest.h>

#include "core/calendar.h"
#include "core/folders.h"
#include "core/safewrite.h"
#include "platform/failpoint.h"
#include "platform/files.h"
#include "storage/workdata.h"
#include "support/seams.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace core;

namespace {

std::string contentOf(const std::string& path) { return plat::readFile(path).value_or("<absent>"); }

using armedSeam = plat::ScopedFileStepFailureForTests;

class FailSteps : public testing::Test {
 protected:
  void SetUp() override { testenv::isolateProfile(); }
  testenv::seamSlot<ScopedTodayForTests> day;
};

TEST_F(FailSteps, WriteFileSafeKeepsTheOldFileOrWritesTheNewOne) {
  std::string path = plat::joinPath(plat::joinPath(configDir(), "sub"), "x.json");
  ASSERT_TRUE(writeFileSafe(path, "old"));
  int n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 50) << "the save never went through";
    std::expected<void, std::string> r;
    {
      armedSeam seam(n);
      r = writeFileSafe(path, "new value");
    }
    EXPECT_FALSE(plat::fileExists(path + ".tmp")) << "step " << n;
    if (r) {
      EXPECT_EQ(contentOf(path), "new value") << "step " << n;
      break;
    }
    EXPECT_EQ(contentOf(path), "old") << "step " << n << ": " << r.error();
    EXPECT_NE(r.error().find("injected failure"), std::string::npos) << r.error();
  }
  EXPECT_GE(n, 4) << "making the folder, writing, flushing and renaming are separate steps";
}

TEST_F(FailSteps, ADataSaveIsOldWholeOrNewWithItsBackup) {
  int port = testserver::start();
  (void)port;
  day.set(2025, 5, 1);
  ASSERT_EQ(testserver::api("/api/data", "{\"v\":\"old\"}").status, 200);
  day.set(2025, 5, 2);
  std::string backup = plat::joinPath(storage::backupDir(), "data-2025-05-02.json");
  int n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 50) << "the save never went through";
    plat::removeFile(backup);
    testserver::reply r;
    {
      armedSeam seam(n);
      r = testserver::api("/api/data", "{\"v\":\"new\"}");
    }
    EXPECT_FALSE(plat::fileExists(storage::dataPath() + ".tmp")) << "step " << n;
    EXPECT_FALSE(plat::fileExists(backup + ".tmp")) << "step " << n;
    if (r.status == 200 && contentOf(backup) == "{\"v\":\"new\"}") {
      EXPECT_EQ(contentOf(storage::dataPath()), "{\"v\":\"new\"}");
      break;
    }
    if (r.status == 200) {
      // The data file went through and only the backup failed: that is not reported.
      EXPECT_EQ(contentOf(storage::dataPath()), "{\"v\":\"new\"}") << "step " << n;
      EXPECT_FALSE(plat::fileExists(backup)) << "a failed backup leaves no torn file";
      ASSERT_TRUE(plat::writeFileDurable(storage::dataPath(), "{\"v\":\"old\"}"));
    } else {
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(contentOf(storage::dataPath()), "{\"v\":\"old\"}") << "step " << n;
      ASSERT_TRUE(plat::writeFileDurable(storage::dataPath(), "{\"v\":\"old\"}"));
    }
  }
}

}  // namespace
