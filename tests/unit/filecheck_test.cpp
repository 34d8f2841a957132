// The cheap look at whether a kept file changed (size, times, identity), and the
// readers that rely on it: prefs.json and the user-folders file are read again only
// when it says so, so every change must show.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/folders.h"
#include "core/prefs.h"
#include "core/safewrite.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/stamp.h"
#include "platform/watch.h"
#include "support/testenv.h"

using namespace core;

namespace {

// A stamp is trusted only once the file has been left alone for two seconds.
void letSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); }

TEST(ChangeWatch, EveryChangeOnTheWayToAPathMovesTheCountAndOthersLeaveIt) {
  namespace fs = std::filesystem;
  std::string dir = testenv::freshDir("watch");
  std::string sub = plat::joinPath(dir, "sub"), deeper = plat::joinPath(sub, "deeper");
  std::string path = plat::joinPath(deeper, "f.json"), elsewhere = plat::joinPath(dir, "elsewhere");
  ASSERT_TRUE(plat::makeDirs(elsewhere));
  plat::changeWatch w;
  plat::watchPaths(w, {path});
  // Windows has no watch yet (readers look every time); on Linux a count of 0 is a
  // watch that failed, which must not pass as a skip.
  if (testenv::onWindows()) GTEST_SKIP() << "no change notices on this system: readers look every time";
  ASSERT_NE(plat::changeCount(w), 0u) << "the watch was not set";
  auto append = [&] { std::ofstream(path, std::ios::app) << " "; };
  struct step {
    const char* what;
    std::function<void()> change;
    bool moves;
  };
  const step steps[] = {
      {"a file made in a folder off the way",
       [&] { (void)plat::writeFileDurable(plat::joinPath(elsewhere, "x"), "1"); }, false},
      {"its folder's parent made", [&] { ASSERT_TRUE(plat::makeDirs(sub)); }, true},
      {"its folder made", [&] { ASSERT_TRUE(plat::makeDirs(deeper)); }, true},
      {"the file made", [&] { ASSERT_TRUE(plat::writeFileDurable(path, "{}")); }, true},
      {"a file beside it made", [&] { ASSERT_TRUE(plat::writeFileDurable(plat::joinPath(deeper, "g"), "1")); }, true},
      {"written in place", append, true},
      {"replaced through a rename", [&] { ASSERT_TRUE(writeFileSafe(path, "[]")); }, true},
      {"a folder above renamed", [&] { fs::rename(sub, sub + ".old"); }, true},
      {"and renamed back", [&] { fs::rename(sub + ".old", sub); }, true},
      {"removed", [&] { ASSERT_TRUE(plat::removeFile(path)); }, true},
      {"its folder removed", [&] { fs::remove_all(deeper); }, true},
      {"a file off the way written", [&] { std::ofstream(plat::joinPath(elsewhere, "x"), std::ios::app) << " "; },
       false},
  };
  for (auto& s : steps) {
    // As a reader does after the count moved: the watches fit what is there now.
    plat::watchPaths(w, {path});
    std::uint64_t before = plat::changeCount(w);
    ASSERT_NE(before, 0u) << s.what;
    EXPECT_EQ(plat::changeCount(w), before) << "nothing changed yet: " << s.what;
    s.change();
    if (s.moves) {
      EXPECT_NE(plat::changeCount(w), before) << s.what;
    } else {
      EXPECT_EQ(plat::changeCount(w), before) << s.what;
    }
  }
}

TEST(ChangeWatch, SettingTheWatchesAgainMovesTheCountOnlyForAChangeNotYetCounted) {
  std::string dir = testenv::freshDir("rewatch");
  std::string path = plat::joinPath(dir, "f.json");
  plat::changeWatch w;
  plat::watchPaths(w, {path});
  std::uint64_t first = plat::changeCount(w);
  if (first == 0) GTEST_SKIP() << "no change notices on this system: readers look every time";
  // Many requests that found the count moved set the watches again at once: none of
  // them may send the others to look again, or they would do so for ever.
  plat::watchPaths(w, {path});
  plat::watchPaths(w, {path});
  EXPECT_EQ(plat::changeCount(w), first);
  // A change whose notice is still pending when the watches are replaced is not lost.
  ASSERT_TRUE(plat::writeFileDurable(path, "{}"));
  plat::watchPaths(w, {path});
  EXPECT_NE(plat::changeCount(w), first);
}

TEST(FileCheck, EveryKindOfChangeShowsAndAQuietFileIsNotReadAgain) {
  std::string dir = testenv::freshDir("filecheck");
  std::string path = plat::joinPath(dir, "f.json"), other = plat::joinPath(dir, "g.json");
  plat::fileCheck c;

  EXPECT_FALSE(plat::unchangedSince(c, path)) << "first look";
  EXPECT_TRUE(plat::unchangedSince(c, path)) << "still missing";

  ASSERT_TRUE(plat::writeFileDurable(path, "{\"a\":1}"));
  EXPECT_FALSE(plat::unchangedSince(c, path)) << "created";
  EXPECT_FALSE(plat::unchangedSince(c, path)) << "just written: a change in the same clock tick would not show";

  letSettle();
  EXPECT_FALSE(plat::unchangedSince(c, path)) << "the first settled look is remembered, not trusted yet";
  EXPECT_TRUE(plat::unchangedSince(c, path)) << "left alone";
  EXPECT_FALSE(plat::unchangedSince(c, other)) << "another path";
  EXPECT_FALSE(plat::unchangedSince(c, path)) << "back to the first path";
  EXPECT_TRUE(plat::unchangedSince(c, path));

  struct Step {
    const char* what;
    void (*change)(const std::string& path, const std::string& other);
  };
  const Step steps[] = {
      {"rewritten in place, same size",
       [](const std::string& p, const std::string&) { ASSERT_TRUE(plat::writeFileDurable(p, "{\"a\":2}")); }},
      {"replaced by a rename",
       [](const std::string& p, const std::string& o) {
         ASSERT_TRUE(plat::writeFileDurable(o, "{\"a\":3}"));
         ASSERT_TRUE(plat::replaceFile(o, p));
       }},
      {"deleted", [](const std::string& p, const std::string&) { ASSERT_TRUE(plat::removeFile(p)); }},
  };
  for (auto& s : steps) {
    s.change(path, other);
    EXPECT_FALSE(plat::unchangedSince(c, path)) << s.what;
  }
}

TEST(FileCheck, PrefsChangedByAnotherProgramAreReadAgainEvenAtTheSameSize) {
  std::string file = plat::joinPath(configDir(), "prefs.json");
  ASSERT_TRUE(writeFileSafe(file, R"({"accepted":true })"));
  EXPECT_TRUE(loadPrefs().accepted);
  letSettle();
  EXPECT_TRUE(loadPrefs().accepted);
  EXPECT_TRUE(loadPrefs().accepted) << "from the last reading";
  ASSERT_TRUE(plat::writeFileDurable(file, R"({"accepted":false})"));
  EXPECT_FALSE(loadPrefs().accepted);
  Prefs p;
  p.accepted = true;
  p.seen["n1"] = true;
  ASSERT_TRUE(savePrefs(p));
  EXPECT_EQ(loadPrefs().seen.size(), 1u) << "our own save";

  // The state route looks at the file before it takes the lock: a save between the
  // look and the reading must still show, though the look saw the old file.
  letSettle();
  EXPECT_EQ(loadPrefs().seen.size(), 1u);
  EXPECT_EQ(loadPrefs().seen.size(), 1u) << "settled and trusted";
  plat::fileLook before = lookAtPrefs();
  p.seen["n2"] = true;
  ASSERT_TRUE(savePrefs(p));
  EXPECT_EQ(loadPrefs(before).seen.size(), 2u) << "saved after the look";
  EXPECT_EQ(loadPrefs().seen.size(), 2u);
}

TEST(FileCheck, TheDocumentsFolderFollowsTheUserFoldersFileAndTheOutputFolderComesBack) {
  if (testenv::onWindows()) GTEST_SKIP() << "the user-folders file is the Linux stand-in's";
  ScopedKnownFoldersForTests systemFolders("", "");
  std::string cfg = plat::getEnv("XDG_CONFIG_HOME"), a = testenv::freshDir("docs-a"), b = testenv::freshDir("docs-b");
  std::string dirs = plat::joinPath(cfg, "user-dirs.dirs");
  ASSERT_TRUE(plat::makeDirs(cfg));
  ASSERT_TRUE(writeFileSafe(dirs, "XDG_DOCUMENTS_DIR=\"" + a + "\"\n"));
  EXPECT_EQ(documentsDir(), a);
  letSettle();
  EXPECT_EQ(documentsDir(), a);
  ASSERT_TRUE(writeFileSafe(dirs, "XDG_DOCUMENTS_DIR=\"" + b + "\"\n"));
  EXPECT_EQ(documentsDir(), b);
  std::string out = outputDir();
  EXPECT_TRUE(plat::isDirectory(out));
  ASSERT_TRUE(plat::removeTree(out));
  EXPECT_EQ(outputDir(), out);
  EXPECT_TRUE(plat::isDirectory(out)) << "made again once it went away";
  testenv::isolateProfile();
}

}  // namespace
