// Links put where the program writes or reads its own files: the safe writer's
// ".tmp", a backup, an install's ".part". A link is never written through or read
// through; what it points at stays as it was. Under Wine, where a symbolic link
// may not be made, the cases that need one are skipped with the reason.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/calendar.h"
#include "core/folders.h"
#include "core/safewrite.h"
#include "hub/catalog.h"
#include "hub/install.h"
#include "hub/shortcuts.h"
#include "platform/filewriter.h"
#include "platform/files.h"
#include "platform/removalentry.h"
#include "setup/setup.h"
#include "storage/workdata.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace core;

namespace {
using testserver::api;
using testserver::errorOf;

std::string contentOf(const std::string& path) { return plat::readFile(path).value_or("<absent>"); }

// Makes `link` a symbolic link to `target`; the system's reason when it cannot.
std::string makeLink(const std::string& target, const std::string& link) {
  std::error_code ec;
  std::filesystem::create_symlink(plat::fsPath(target), plat::fsPath(link), ec);
  if (ec) return ec.message();
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(plat::fsPath(link), ec)))
    return "the link was made but is not seen as one";
  return "";
}

bool isLink(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(plat::fsPath(path), ec));
}

class Links : public testing::Test {
 protected:
  void SetUp() override {
    testenv::isolateProfile();
    outside = testenv::freshDir("outside");
  }
  std::string outside;
  ScopedTodayForTests day{2025, 3, 7};
};

// Links `link` to `target`; where that cannot be done, a failure, or under Wine a skip.
#define LINK_OR_SKIP(target, link)                                                   \
  if (std::string why = makeLink(target, link); !why.empty()) {                      \
    if (testenv::onWindows()) GTEST_SKIP() << "Wine made no symbolic link: " << why; \
    FAIL() << "cannot make a link: " << why;                                         \
  }

// What a crash leaves at ".tmp", and what cannot be removed from there: no link needed.
TEST_F(Links, ALeftoverTmpIsReplacedAndAFolderThereFailsTheSave) {
  std::string path = plat::joinPath(configDir(), "x.json");
  ASSERT_TRUE(writeFileSafe(path, "old"));
  ASSERT_TRUE(plat::writeFileDurable(path + ".tmp", "a much longer leftover of a save that was cut short"));
  ASSERT_TRUE(writeFileSafe(path, "new"));
  EXPECT_EQ(contentOf(path), "new");
  EXPECT_FALSE(plat::fileExists(path + ".tmp"));

  ASSERT_TRUE(plat::makeDirs(plat::joinPath(path + ".tmp", "inside")));
  auto r = writeFileSafe(path, "newer");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(".tmp"), std::string::npos) << r.error();
  EXPECT_EQ(contentOf(path), "new") << "the old file stays whole";
  EXPECT_TRUE(plat::isDirectory(plat::joinPath(path + ".tmp", "inside")));
}

TEST_F(Links, TheSafeWriterNeverWritesThroughALinkAtItsTmpName) {
  struct Case {
    std::string target;  // what the link points at
    bool exists;
    std::string why;
  };
  const Case cases[] = {
      {plat::joinPath(outside, "letter.txt"), true, "a link to a file of the user's"},
      {plat::joinPath(outside, "not-yet.txt"), false, "a dangling link, which creating through would make a file"},
  };
  std::string path = plat::joinPath(configDir(), "prefs.json");
  ASSERT_TRUE(writeFileSafe(path, "{\"accepted\": false}"));
  for (auto& c : cases) {
    if (c.exists) { ASSERT_TRUE(plat::writeFileDurable(c.target, "the user's own text")); }
    (void)plat::removeFile(path + ".tmp");
    LINK_OR_SKIP(c.target, path + ".tmp");
    ASSERT_TRUE(writeFileSafe(path, "{\"accepted\": true}")) << c.why;
    EXPECT_EQ(contentOf(path), "{\"accepted\": true}") << c.why;
    EXPECT_TRUE(plat::isPlainFile(path)) << c.why << ": the saved file is a file of its own, not the link";
    EXPECT_FALSE(plat::fileExists(path + ".tmp")) << c.why;
    EXPECT_FALSE(isLink(path + ".tmp")) << c.why;
    if (c.exists) {
      EXPECT_EQ(contentOf(c.target), "the user's own text") << c.why;
    } else {
      EXPECT_FALSE(plat::fileExists(c.target)) << c.why;
    }
  }
}

TEST_F(Links, ADraftSavedThroughTheRouteLeavesTheLinkedFileAlone) {
  testserver::start();
  std::string target = plat::joinPath(outside, "letter.txt");
  ASSERT_TRUE(plat::writeFileDurable(target, "the user's own text"));
  ASSERT_TRUE(plat::makeDirs(configDir()));
  std::string draft = plat::joinPath(configDir(), "draft.json");
  LINK_OR_SKIP(target, draft + ".tmp");
  auto r = api("/api/draft", "{\"v\": 1}");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(contentOf(draft), "{\"v\": 1}");
  EXPECT_EQ(contentOf(target), "the user's own text");
}

TEST_F(Links, ABackupIsReadOnlyAsAPlainFile) {
  testserver::start();
  ASSERT_EQ(api("/api/data", "{\"mine\": 1}").status, 200);
  std::string secret = plat::joinPath(outside, "secret.json");
  ASSERT_TRUE(plat::writeFileDurable(secret, "{\"secret\": true}"));
  auto backup = [](const std::string& day) { return plat::joinPath(storage::backupDir(), "data-" + day + ".json"); };
  struct Case {
    std::string day, target, why;
  };
  const Case cases[] = {
      {"2025-03-08", secret, "a link to a file outside the folder"},
      {"2025-03-09", backup("2025-03-07"), "a link to a real backup beside it"},
      {"2025-03-10", plat::joinPath(outside, "missing.json"), "a dangling link"},
      {"2025-03-11", outside, "a link to a folder"},
  };
  for (auto& c : cases) {
    LINK_OR_SKIP(c.target, backup(c.day));
    auto r = api("/api/backupread", "{\"day\":\"" + c.day + "\"}");
    EXPECT_EQ(r.status, 400) << c.why;
    EXPECT_EQ(errorOf(r), storage::notFoundMessage) << c.why;
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << c.why;
  }
  // The plain backup beside them is still read.
  EXPECT_EQ(api("/api/backupread", "{\"day\":\"2025-03-07\"}").body, "{\"mine\":1}\n");
  EXPECT_TRUE(plat::isPlainFile(backup("2025-03-07")));
  EXPECT_FALSE(plat::isPlainFile(storage::backupDir())) << "a folder is no plain file";
  EXPECT_FALSE(plat::isPlainFile(backup("2030-01-01"))) << "nor is a name that holds nothing";
}

TEST_F(Links, AnInstallNeverWritesThroughALinkAtItsPartName) {
  hub::ScopedSiteForTests site("", hub::trimmedSite() + "/_f/bytes=120000");
  hub::ScopedShortcutRunnerForTests runner([](const plat::processOptions&) {});
  hub::catItem item;
  item.ID = "linked";
  item.Name = "linked";
  item.URL = "downloads/linked.exe";
  item.Download = item.Windows = true;
  const std::string target = hub::appExe("linked", "linked.exe");
  ASSERT_TRUE(plat::makeDirs(plat::parentPath(target)));
  const std::string letter = plat::joinPath(outside, "letter.txt");
  ASSERT_TRUE(plat::writeFileDurable(letter, "the user's own text"));
  LINK_OR_SKIP(letter, target + ".part");
  auto r = hub::install(false, item);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(contentOf(letter) == "the user's own text") << "the download went through the link";
  EXPECT_TRUE(plat::isPlainFile(target)) << "the program is a file of its own, not the link";
  EXPECT_EQ(plat::fileSize(target), 120000);
  EXPECT_FALSE(plat::fileExists(target + ".part"));
  EXPECT_FALSE(isLink(target + ".part"));
}

}  // namespace

namespace {
// A link that turns up at a download's name after the leftover was cleared is not
// written through either: the writer refuses to open it, and so does the plain
// durable write, which is one open of the writer.
TEST_F(Links, TheWriterAndTheDurableWriteDoNotOpenALink) {
  std::string letter = plat::joinPath(outside, "letter.txt");
  ASSERT_TRUE(plat::writeFileDurable(letter, "the user's own text"));
  std::string part = plat::joinPath(testenv::freshDir("apps"), "x.exe.part");
  LINK_OR_SKIP(letter, part);
  auto w = plat::fileWriter::create(part);
  if (w) {
    ASSERT_TRUE(w->append("downloaded bytes"));
    ASSERT_TRUE(w->close());
  }
  EXPECT_FALSE(w) << "opened through the link";
  EXPECT_FALSE(plat::writeFileDurable(part, "written")) << "written through the link";
  EXPECT_EQ(contentOf(letter), "the user's own text");
}

// A catalog read again is only marked as read when its copy holds the same bytes
// itself: a link at the copy's name with those bytes behind it is not followed.
TEST_F(Links, TheSameBytesBehindALinkAreNotMarkedAsRead) {
  std::string letter = plat::joinPath(outside, "letter.txt");
  ASSERT_TRUE(plat::writeFileDurable(letter, "the same bytes"));
  auto p = plat::fsPath(letter);
  auto old = std::filesystem::last_write_time(p) - std::chrono::hours(3);
  std::filesystem::last_write_time(p, old);
  std::string copy = plat::joinPath(testenv::freshDir("config"), "catalog.json");
  LINK_OR_SKIP(letter, copy);
  EXPECT_FALSE(plat::touchIfSame(copy, "the same bytes"));
  EXPECT_EQ(std::filesystem::last_write_time(p), old);
  EXPECT_TRUE(plat::touchIfSame(letter, "the same bytes")) << "the file itself is marked";
}
}  // namespace

namespace {
// The program's own copy is made new beside the installed name: a link left at its
// ".new" goes, what it points at stays.
TEST_F(Links, TheProgramsOwnCopyIsNotWrittenThroughALink) {
  std::string dir = testenv::freshDir("own copy");
  std::string src = plat::joinPath(dir, "download.exe"), dst = plat::joinPath(dir, "Quorvi.exe");
  ASSERT_TRUE(plat::writeFileDurable(src, "MZ the new program"));
  std::string letter = plat::joinPath(outside, "letter.txt");
  ASSERT_TRUE(plat::writeFileDurable(letter, "the user's own text"));
  LINK_OR_SKIP(letter, dst + ".new");
  auto r = setup::copyFile(src, dst);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(contentOf(letter), "the user's own text");
  EXPECT_TRUE(plat::isPlainFile(dst));
  EXPECT_EQ(contentOf(dst), "MZ the new program");
  EXPECT_FALSE(isLink(dst + ".new"));
}

// The stand-in for the removal entry (a desktop entry) is written through a ".tmp"
// of its own, never through a link there.
TEST_F(Links, TheRemovalEntryIsNotWrittenThroughALink) {
  const std::string key = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorviLinkTest)";
  std::string file = plat::removalEntryFile(key);
  if (file.empty()) GTEST_SKIP() << "the registry itself holds the entry here";
  ASSERT_TRUE(plat::makeDirs(plat::parentPath(file)));
  std::string letter = plat::joinPath(outside, "letter.txt");
  ASSERT_TRUE(plat::writeFileDurable(letter, "the user's own text"));
  LINK_OR_SKIP(letter, file + ".tmp");
  plat::writeRemovalEntry(key, {{"DisplayName", "REG_SZ", "Velmaro"}});
  EXPECT_EQ(contentOf(letter), "the user's own text");
  EXPECT_TRUE(plat::isPlainFile(file));
  EXPECT_NE(contentOf(file).find("X-Reg-DisplayName=REG_SZ:Velmaro\n"), std::string::npos) << contentOf(file);
  plat::deleteRemovalEntry(key);
}
}  // namespace
