// Self-installation's pieces: naming the same file, the copy that never leaves a
// torn program under the installed name, the removal entry's values and the
// command that deletes the install folder later.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "core/appinfo.h"
#include "hub/catalog.h"
#include "platform/env.h"
#include "platform/failpoint.h"
#include "platform/files.h"
#include "platform/programfiles.h"
#include "setup/setup.h"
#include "support/testenv.h"

using namespace core;

namespace {

using testenv::onWindows;

// A path under the base made of parts joined by the system's separator.
std::string under(const std::string& base, std::initializer_list<const char*> parts) {
  std::string p = base;
  for (const char* part : parts) p = plat::joinPath(p, part);
  return p;
}

TEST(SamePath, AbsoluteCleanAndCaseBlind) {
  const std::string base = testenv::freshDir("same");
  const std::string exe = under(base, {"Programs", "Quorvi", "Quorvi.exe"});
  const std::string sep(1, plat::pathSeparator());
  std::error_code ec;
  const std::string cwd = plat::fromFsPath(std::filesystem::current_path(ec));
  struct pathCase {
    const char* what;
    std::string a, b;
    bool same;
  };
  const pathCase cases[] = {
      {"itself", exe, exe, true},
      {"letter case", exe, under(base, {"programs", "QUORVI", "quorvi.EXE"}), true},
      {"dot parts", exe, under(base, {"Programs", ".", "Quorvi", "..", "Quorvi", "Quorvi.exe"}), true},
      {"doubled separators", exe, base + sep + sep + "Programs" + sep + sep + sep + "Quorvi" + sep + "Quorvi.exe",
       true},
      {"dot parts and case together", exe, under(base, {"x", "..", "PROGRAMS", ".", "quorvi", "QUORVI.exe"}), true},
      {"a closing separator on a folder", under(base, {"Programs"}) + sep, under(base, {"Programs"}), true},
      {"relative to the working folder", "rel" + sep + "q.exe", under(cwd, {"rel", "q.exe"}), true},
      {"non-ASCII letters in other case", under(base, {"Ünïcode", "äß.exe"}), under(base, {"üNÏCODE", "ÄSS.exe"}),
       false},
      {"Latin letters with marks", under(base, {"Ünïcode", "ä.exe"}), under(base, {"üNÏCODE", "Ä.EXE"}), true},
      {"Greek letters", under(base, {"ΣΊΣΥΦΟΣ"}), under(base, {"σίσυφοσ"}), true},
      {"Hebrew, which has no case", under(base, {"תוכנות", "א.exe"}), under(base, {"תוכנות", "א.exe"}), true},
      {"another Hebrew letter", under(base, {"תוכנות", "א.exe"}), under(base, {"תוכנות", "ב.exe"}), false},
      {"another file in the folder", exe, exe + ".new", false},
      {"the same name in another folder", exe, under(base, {"Programs", "Other", "Quorvi.exe"}), false},
      {"a prefix of the name", exe, under(base, {"Programs", "Quorvi", "Quorvi.ex"}), false},
      {"an empty path", exe, "", false},
      {"two empty paths", "", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(setup::samePath(c.a, c.b), c.same) << c.what << ": " << c.a << " | " << c.b;
    EXPECT_EQ(setup::samePath(c.b, c.a), c.same) << c.what << " (swapped)";
  }
  if (onWindows()) { EXPECT_TRUE(setup::samePath(exe, base + R"(/Programs/quorvi\Quorvi.exe)")) << "forward slashes"; }
}

std::string contentOf(const std::string& path) { return plat::readFile(path).value_or("<absent>"); }

using armedSeam = plat::ScopedFileStepFailureForTests;

class CopyFile : public testing::Test {
 protected:
  void SetUp() override {
    dir = testenv::freshDir("copy");
    src = plat::joinPath(dir, "download.exe");
    dst = plat::joinPath(plat::joinPath(dir, "Install Folder"), "Quorvi.exe");
    ASSERT_TRUE(plat::makeDirs(plat::parentPath(dst)));
    fresh = std::string(300000, 'n');
    fresh[0] = 'M';
    fresh[1] = 'Z';
    ASSERT_TRUE(plat::writeFileDurable(src, fresh));
  }
  std::string dir, src, dst, fresh;
};

TEST_F(CopyFile, IntoAnEmptyPlaceAndOverAnEarlierCopy) {
  ASSERT_TRUE(setup::copyFile(src, dst));
  EXPECT_EQ(contentOf(dst), fresh);
  if (!onWindows()) {
    // The copy can be started, as the installed program must be.
    auto perms = std::filesystem::status(plat::fsPath(dst)).permissions();
    EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
  }
  ASSERT_TRUE(plat::writeFileDurable(src, "second version"));
  ASSERT_TRUE(setup::copyFile(src, dst));
  EXPECT_EQ(contentOf(dst), "second version");
  EXPECT_FALSE(plat::fileExists(dst + ".new"));
  EXPECT_FALSE(plat::fileExists(dst + ".old"));
  EXPECT_EQ(contentOf(src), "second version") << "the source is left as it was";
}

TEST_F(CopyFile, AnOldFileLeftByAnEarlierInstallationIsDeletedFirst) {
  ASSERT_TRUE(plat::writeFileDurable(dst, "installed"));
  ASSERT_TRUE(plat::writeFileDurable(dst + ".old", "left over"));
  ASSERT_TRUE(setup::copyFile(src, dst));
  EXPECT_EQ(contentOf(dst), fresh);
  EXPECT_FALSE(plat::fileExists(dst + ".old"));
}

TEST_F(CopyFile, AMissingSourceChangesNothing) {
  ASSERT_TRUE(plat::writeFileDurable(dst, "installed"));
  auto r = setup::copyFile(plat::joinPath(dir, "missing.exe"), dst);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("missing.exe"), std::string::npos) << r.error();
  EXPECT_EQ(contentOf(dst), "installed");
  EXPECT_FALSE(plat::fileExists(dst + ".new"));
}

// Each step that changes the disk made to fail in turn, with and without an earlier
// copy in place: the installed name holds the previous file whole or the new one.
TEST_F(CopyFile, EveryFailingStepLeavesThePreviousFileOrTheNewOne) {
  for (bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "over an earlier copy" : "into an empty place");
    int n = 1;
    for (;; ++n) {
      ASSERT_LT(n, 30) << "the copy never went through";
      plat::removeFile(dst);
      plat::removeFile(dst + ".new");
      plat::removeFile(dst + ".old");
      if (earlier) { ASSERT_TRUE(plat::writeFileDurable(dst, "installed")); }
      std::expected<void, std::string> r;
      int steps = 0;
      {
        armedSeam seam(n);
        r = setup::copyFile(src, dst);
        steps = seam.steps();
      }
      if (r) {
        EXPECT_EQ(contentOf(dst), fresh) << "step " << n;
        EXPECT_FALSE(plat::fileExists(dst + ".new")) << "step " << n;
        // The last step, deleting the old file, may be the one that failed; its
        // failure is ignored.
        if (plat::fileExists(dst + ".old")) { EXPECT_EQ(contentOf(dst + ".old"), "installed") << "step " << n; }
        if (steps < n) break;  // no step failed: every path was walked
        continue;
      }
      EXPECT_NE(r.error().find("injected failure"), std::string::npos) << "step " << n << ": " << r.error();
      EXPECT_EQ(contentOf(dst), earlier ? "installed" : "<absent>") << "step " << n << ": " << r.error();
      if (plat::fileExists(dst + ".new")) { EXPECT_EQ(contentOf(dst + ".new"), fresh) << "step " << n; }
    }
    // Writing (open, write, flush, close), deleting ".old" and moving the new copy
    // over the name are steps of their own; a failed move sets an earlier copy
    // aside, as a running one must be.
    EXPECT_GE(n, 7);
  }
}

TEST(RemovalEntry, NineValuesInOrderWithTheExecutableQuoted) {
  const std::string exe = R"(C:\Users\Dana & Co\AppData\Local\Programs\Quorvi\Quorvi.exe)";
  auto values = setup::uninstallValues(exe);
  const std::vector<std::array<std::string, 3>> want = {
      {"DisplayName", "REG_SZ", "Velmaro"},
      {"DisplayVersion", "REG_SZ", appInfo.Version},
      {"Publisher", "REG_SZ", "Velmaro"},
      {"DisplayIcon", "REG_SZ", exe + ",0"},
      {"InstallLocation", "REG_SZ", hub::installDir()},
      {"UninstallString", "REG_SZ", "\"" + exe + "\" --uninstall"},
      {"URLInfoAbout", "REG_SZ", siteURL},
      {"NoModify", "REG_DWORD", "1"},
      {"NoRepair", "REG_DWORD", "1"},
  };
  ASSERT_EQ(values.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(values[i].name, want[i][0]) << i;
    EXPECT_EQ(values[i].type, want[i][1]) << want[i][0];
    EXPECT_EQ(values[i].data, want[i][2]) << want[i][0];
  }
  EXPECT_EQ(setup::uninstallKey, R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorviHub)");
}

TEST(RemovalCommand, WaitsThenDeletesTheQuotedFolder) {
  struct commandCase {
    std::string folder, command;
  };
  const std::string prefix = "ping 127.0.0.1 -n 3 >nul & rmdir /s /q ";
  const std::string absolute = onWindows() ? R"(C:\Users\דנה & Co\AppData\Local\Programs\Quorvi)"
                                           : "/home/דנה & Co/.local/share/Programs/Quorvi";
  const commandCase cases[] = {
      {absolute, prefix + "\"" + absolute + "\""},
      // Relative: cmd.exe would resolve it against a working folder of its own.
      {plat::joinPath("Programs", "Quorvi"), ""},
      {"", ""},
      // cmd.exe expands %NAME% inside double quotes too.
      {absolute + "%USERPROFILE%", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(setup::removalCommand(c.folder), c.command) << c.folder;

  auto later = plat::delayedRemovalProcess("the text");
  if (onWindows()) {
    EXPECT_EQ(later.program, "cmd.exe");
    EXPECT_TRUE(later.hidden);
    // Handed over as it stands, not quoted again as an ordinary argument.
    EXPECT_EQ(later.rawCommandLine, "cmd.exe /c the text");
  } else {
    EXPECT_EQ(later.program, "") << "the folder is deleted at once";
  }
}

TEST(RemovalTexts, TheQuestionAndTheClosingBox) {
  EXPECT_EQ(setup::removeQuestion,
            "להסיר את \"Velmaro\" מהמחשב?\n\nיוסרו גם כל התוכנות שהותקנו דרכו, וקיצורי הדרך שלהן. "
            "קבצים ועבודות ששמרתם בתיקיית המסמכים יישארו.");
  EXPECT_EQ(setup::removedMessage, "\"Velmaro\" הוסר מהמחשב. תודה!");
}

TEST(InstalledExe, InsideTheInstallFolder) {
  EXPECT_EQ(setup::installedExe(), plat::joinPath(hub::installDir(), "Quorvi.exe"));
  EXPECT_EQ(hub::installDir(), under(plat::getEnv("LOCALAPPDATA"), {"Programs", "Quorvi"}));
}

}  // namespace
