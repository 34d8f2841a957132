// Per-user folders, prefs.json and the safe writer.
#include <gtest/gtest.h>

#include <thread>

#include "core/appinfo.h"
#include "core/prefs.h"
#include "platform/env.h"
#include "platform/files.h"
#include "support/testenv.h"
#include "core/folders.h"
#include "core/safewrite.h"
#include "storage/workdata.h"

using namespace core;
using namespace storage;

namespace {

// Worked out on each call, because configDir follows the environment and a test may have changed
// it.
std::string prefsFile() { return plat::joinPath(configDir(), "prefs.json"); }

TEST(Folders, ConfigAndLocalFoldersComeFromTheProfile) {
  EXPECT_EQ(configDir(), plat::joinPath(plat::getEnv("APPDATA"), "QuorviHub"));
  EXPECT_EQ(localDir(), plat::joinPath(plat::getEnv("LOCALAPPDATA"), "QuorviHub"));
  EXPECT_EQ(dataPath(), plat::joinPath(configDir(), "data.json"));
  EXPECT_FALSE(plat::fileExists(configDir())) << "nothing is created ahead of time";
}

TEST(Folders, WithoutAppDataTheTemporaryFolderIsUsed) {
  // An empty variable counts as no folder at all. All three are blanked so that none can supply
  // the base and only the temporary folder remains.
  plat::setEnv("APPDATA", "");
  plat::setEnv("XDG_CONFIG_HOME", "");
  plat::setEnv("HOME", "");
  EXPECT_EQ(configDir(), plat::joinPath(plat::tempDir(), "QuorviHub"));
  // Sets the profile up again, so the blanked variables do not carry over into later tests.
  testenv::isolateProfile();
}

TEST(PrefsFile, LoadsWhatItCanAndDefaultsTheRest) {
  struct Case {
    std::string file;
    bool accepted;
    size_t seen;
  };
  // Fields load independently: a number in accepted falls back to false, but the seen entry beside
  // it is still read. Text that does not parse, or an empty file, gives plain defaults.
  const Case cases[] = {
      {R"({"accepted": true})", true, 0},
      {R"({"accepted": true, "seen": {"a": true, "b": true}})", true, 2},
      {"{not json", false, 0},
      {R"({"accepted": "yes"})", false, 0},
      {R"({"seen": {"x": true}, "accepted": 3})", false, 1},
      {"", false, 0},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(writeFileSafe(prefsFile(), c.file));
    Prefs p = loadPrefs();
    EXPECT_EQ(p.accepted, c.accepted) << c.file;
    EXPECT_EQ(p.seen.size(), c.seen) << c.file;
  }
}

TEST(PrefsFile, MissingFileGivesDefaults) {
  Prefs p = loadPrefs();
  EXPECT_FALSE(p.accepted);
  EXPECT_TRUE(p.seen.empty());
}

TEST(PrefsFile, SavedInTheIndentedFormWithSortedSeenKeys) {
  Prefs p;
  p.accepted = true;
  ASSERT_TRUE(savePrefs(p));
  // An empty seen map is left out altogether, and each nesting level is indented by one space.
  EXPECT_EQ(plat::readFile(prefsFile()).value(), "{\n \"accepted\": true\n}");
  // Added in reverse order, so the expected text shows that the writer sorts the keys.
  p.seen["zz"] = true;
  p.seen["aa"] = true;
  ASSERT_TRUE(savePrefs(p));
  EXPECT_EQ(plat::readFile(prefsFile()).value(),
            "{\n \"accepted\": true,\n \"seen\": {\n  \"aa\": true,\n  \"zz\": true\n }\n}");
  Prefs back = loadPrefs();
  EXPECT_EQ(back.seen.size(), 2u);
}

TEST(SafeWriter, CreatesFoldersReplacesAndLeavesNoTemporaryFile) {
  // Neither a nor b exists yet, so the first write has to create both levels.
  std::string path = plat::joinPath(plat::joinPath(testenv::freshDir("w"), "a/b"), "f.json");
  ASSERT_TRUE(writeFileSafe(path, "one"));
  ASSERT_TRUE(writeFileSafe(path, "two"));
  EXPECT_EQ(plat::readFile(path).value(), "two");
  EXPECT_FALSE(plat::fileExists(path + ".tmp"));
  // Counting the entries also catches a leftover under a name other than f.json.tmp.
  auto entries = plat::listDir(plat::parentPath(path));
  EXPECT_EQ(entries.size(), 1u);
}

TEST(SafeWriter, FailsWhenTheFolderCannotBeMade) {
  std::string dir = testenv::freshDir("blocked");
  std::string file = plat::joinPath(dir, "plain");
  ASSERT_TRUE(writeFileSafe(file, "x"));
  // A file stands where the folder would have to be.
  auto r = writeFileSafe(plat::joinPath(file, "f.json"), "y");
  EXPECT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

TEST(SafeWriter, ConcurrentWritersOfOnePathNeverTearTheFile) {
  std::string path = plat::joinPath(testenv::freshDir("c"), "data.json");
  std::vector<std::string> values;
  // Each value has its own letter and length, from 200000 times 'a' to 200007 times 'h'. A mixed
  // or shortened file therefore equals none of them.
  for (int i = 0; i < 8; ++i) values.push_back(std::string(200000 + i, static_cast<char>('a' + i)));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Each thread owns a copy of its value, while path and failures are shared by reference and must
  // outlive the joins. Eight threads write five times each, 40 writes in all, and none may fail.
  for (auto& v : values)
    threads.emplace_back([&, v] {
      for (int k = 0; k < 5; ++k)
        if (!writeFileSafe(path, v)) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::string got = plat::readFile(path).value();
  // Which writer finishes last is not fixed, so any one complete value is accepted.
  EXPECT_NE(std::find(values.begin(), values.end(), got), values.end()) << "torn file of size " << got.size();
}

}  // namespace
