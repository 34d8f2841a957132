/*
 * Compares the folder lookups with the running system's own answers: a query that fails, the
 * desktop and documents folders, and an output folder made below a redirected documents folder.
 * The last test writes a settings file, asks again, removes the file and expects the default back,
 * so a lookup must not keep an earlier answer.
 */
#include <gtest/gtest.h>

#include "core/folders.h"
#include "core/prefs.h"
#include "platform/env.h"
#include "platform/files.h"
#include "support/testenv.h"
#include "core/safewrite.h"

using namespace core;

namespace {

// The system's own answers, without the test profile's fixed folders (which are
// back once the fixture goes).
class KnownFolders : public testing::Test {
 protected:
  ScopedKnownFoldersForTests systemFolders{"", ""};
};

TEST_F(KnownFolders, AFailedQueryGivesTheFallback) {
  const plat::folderId unknown{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(knownFolder("fallback-path", unknown), "fallback-path");
}

TEST_F(KnownFolders, DesktopAndDocumentsAreDistinctFolders) {
  EXPECT_FALSE(desktopDir().empty());
  EXPECT_FALSE(documentsDir().empty());
  EXPECT_NE(desktopDir(), documentsDir());
}

TEST_F(KnownFolders, OutputFolderIsMadeWithItsParents) {
  if (plat::pathSeparator() == '\\') GTEST_SKIP() << "Windows answers from its own known-folder store";
  // Documents redirected elsewhere, in a folder that does not exist yet.
  std::string cfg = plat::getEnv("XDG_CONFIG_HOME");
  std::string target = plat::joinPath(testenv::freshDir("redirected"), "deep/Docs");
  ASSERT_TRUE(plat::makeDirs(cfg));
  ASSERT_TRUE(writeFileSafe(plat::joinPath(cfg, "user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"" + target + "\"\n"));
  EXPECT_EQ(documentsDir(), target);
  std::string out = outputDir();
  EXPECT_EQ(out, plat::joinPath(target, "Velmaro"));
  EXPECT_TRUE(plat::isDirectory(out));
  // The checks above are EXPECTs, so this removal runs even after one fails, and the default can
  // then be checked.
  plat::removeFile(plat::joinPath(cfg, "user-dirs.dirs"));
  EXPECT_EQ(documentsDir(), plat::joinPath(plat::homeDir(), "Documents"));
}

}  // namespace
