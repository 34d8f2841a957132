// Every file step of a save made to fail in turn (step 1, 2, ... until the save
// goes through): the file on disk is always the old one whole or the new one,
// and no temporary file stays behind.
#include <gtest/gtest.h>

#include "core/calendar.h"
#include "core/folders.h"
#include "core/safewrite.h"
#include "document/docxroute.h"
#include "platform/failpoint.h"
#include "platform/files.h"
#include "storage/workdata.h"
#include "support/launchrecorder.h"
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

// The temporary files in a folder, whatever their names.
std::vector<std::string> tempsIn(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : plat::listDir(dir))
    if (e.name.ends_with(".tmp")) out.push_back(e.name);
  return out;
}

// A small body is read whole and then saved; a big one is checked and written while
// it arrives. Either way every step can fail without a torn file or a leftover.
TEST_F(FailSteps, ADataSaveIsOldWholeOrNewWithItsBackup) {
  int port = testserver::start();
  (void)port;
  const std::string old = "{\"v\":\"old\"}";
  std::string big = "{\"v\":[";
  for (int i = 0; big.size() < 2 * storage::followedFrom; ++i) big += (i ? ",\"" : "\"") + std::to_string(i) + " חדש\"";
  big += "]}";
  for (const std::string& now : {std::string("{\"v\":\"new\"}"), big}) {
    SCOPED_TRACE(now.size());
    ASSERT_TRUE(plat::makeDirs(configDir()));
    ASSERT_TRUE(plat::writeFileDurable(storage::dataPath(), old));
    day.set(2025, 5, 2);
    std::string backup = plat::joinPath(storage::backupDir(), "data-2025-05-02.json");
    int n = 1;
    for (;; ++n) {
      ASSERT_LT(n, 50) << "the save never went through";
      plat::removeFile(backup);
      testserver::reply r;
      {
        armedSeam seam(n);
        r = testserver::api("/api/data", now);
      }
      EXPECT_EQ(tempsIn(configDir()), std::vector<std::string>{}) << "step " << n;
      EXPECT_EQ(tempsIn(storage::backupDir()), std::vector<std::string>{}) << "step " << n;
      if (r.status == 200 && contentOf(backup) == now) {
        EXPECT_EQ(contentOf(storage::dataPath()), now);
        break;
      }
      if (r.status == 200) {
        // The data file went through and only the backup failed: that is not reported.
        EXPECT_EQ(contentOf(storage::dataPath()), now) << "step " << n;
        EXPECT_FALSE(plat::fileExists(backup)) << "a failed backup leaves no torn file";
      } else {
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(testserver::errorOf(r), storage::saveFailedMessage) << "step " << n;
        EXPECT_EQ(contentOf(storage::dataPath()), old) << "step " << n;
      }
      ASSERT_TRUE(plat::writeFileDurable(storage::dataPath(), old));
    }
  }
}

// A save into the user's folder that fails at any step (a work file, a CSV file, a
// Word document) answers its failure and leaves nothing under the user's name; the
// next save then takes that very name with the whole file, never an empty one.
TEST_F(FailSteps, AFailedSaveLeavesNoFileUnderTheUsersName) {
  testserver::start();
  testenv::launchRecorder launches;
  ASSERT_TRUE(plat::makeDirs(outputDir()));
  ASSERT_EQ(outputDir().rfind(testenv::profileRoot(), 0), 0u) << "Documents is outside the test profile";
  struct Case {
    const char* route;
    std::string body, file, failure;
    bool (*isWhole)(const std::string& saved);
  };
  const Case cases[] = {
      {"/api/backupfile", R"({"name":"עבודה","data":{"a": [1, 2]}})", "עבודה.quorvi", storage::saveFailedMessage,
       [](const std::string& saved) { return saved == R"({"a": [1, 2]})"; }},
      {"/api/csv", R"({"name":"טבלה","text":"א,ב\r\n1,2"})", "טבלה.csv", storage::saveFailedMessage,
       [](const std::string& saved) { return saved == "\xEF\xBB\xBFא,ב\r\n1,2"; }},
      {"/api/docx", R"({"name":"מכתב","doc":{"title":"מכתב","blocks":[{"t":"p","runs":[{"text":"שלום"}]}]}})",
       "מכתב.docx", doc::wordFailedMessage,
       [](const std::string& saved) {
         // A whole package: a local header first and the end record last.
         return saved.rfind("PK\x03\x04", 0) == 0 && saved.size() > 22 &&
                saved.compare(saved.size() - 22, 4, "PK\x05\x06") == 0;
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.route);
    const std::string wanted = plat::joinPath(outputDir(), c.file);
    int failures = 0;
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 30) << "the save never went through";
      for (auto& e : plat::listDir(outputDir())) (void)plat::removeFile(plat::joinPath(outputDir(), e.name));
      testserver::reply r;
      int steps = 0;
      {
        armedSeam seam(n);
        r = testserver::api(c.route, c.body);
        steps = seam.steps();
      }
      if (r.status == 200) {
        EXPECT_EQ(testserver::pathOf(r), wanted) << "step " << n;
        EXPECT_TRUE(c.isWhole(contentOf(wanted))) << "step " << n << ": " << plat::fileSize(wanted).value_or(-1);
        EXPECT_EQ(plat::listDir(outputDir()).size(), 1u) << "step " << n;
        if (steps < n) break;  // no step failed
        continue;              // a step whose failure is not reported (the folder, made already)
      }
      ++failures;
      EXPECT_EQ(r.status, 400) << "step " << n << ": " << r.body;
      EXPECT_EQ(testserver::errorOf(r), c.failure) << "step " << n;
      EXPECT_TRUE(plat::listDir(outputDir()).empty()) << "step " << n << ": a failed save left a file";
    }
    EXPECT_GE(failures, 4) << "creating, writing, flushing and closing the file are steps of their own";
  }
}

}  // namespace
