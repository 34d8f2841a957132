// The removal course in this process, and the removal entry (through reg.exe, or its
// desktop-entry stand-in) with values that need quoting.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/appinfo.h"
#include "hub/catalog.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/install.h"
#include "platform/random.h"
#include "setup/setup.h"
#include "support/fakepeer.h"
#include "support/selfinstall.h"
#include "support/testenv.h"

using namespace core;

namespace {

using testenv::onWindows;

// The answer comes from the test builds' seam; no box can appear (Linux would
// otherwise ask zenity on a display).
class RemovalInProcess : public testing::Test {
 protected:
  void SetUp() override {
    testenv::isolateProfile();
    plat::setEnv("QUORVI_TEST_ANSWER", "yes");
    plat::setEnv("DISPLAY", "");
    plat::setEnv("WAYLAND_DISPLAY", "");
    savedPort = appInfo.Port;
  }
  void TearDown() override {
    appInfo.Port = savedPort;
    plat::setEnv("QUORVI_TEST_ANSWER", "");
    std::error_code ec;
    if (!savedCwd.empty()) std::filesystem::current_path(savedCwd, ec);
  }
  int savedPort = 0;
  std::filesystem::path savedCwd;
};

TEST_F(RemovalInProcess, TheRunningInstanceIsAskedToQuitWithItsOwnToken) {
  testserver::fakePeer running(
      testserver::httpAnswer(200, R"(<html data-app="QuorviHub" data-version="1.0.0"><script>var TOKEN = "f00d";</script>)"));
  ASSERT_TRUE(running.ok());
  appInfo.Port = running.port();
  ASSERT_TRUE(plat::makeDirs(hub::appsDir()));
  auto began = std::chrono::steady_clock::now();
  setup::uninstallSelf();
  auto took = std::chrono::steady_clock::now() - began;
  int quits = 0;
  for (auto& r : running.requests())
    if (r.starts_with("POST /api/quit ")) {
      ++quits;
      EXPECT_NE(r.find("\r\nX-Token: f00d\r\n"), std::string::npos) << r;
    }
  EXPECT_EQ(quits, 1);
  EXPECT_GE(took, std::chrono::milliseconds(800)) << "it gives the instance time to end";
  EXPECT_FALSE(plat::fileExists(hub::appsDir()));
}

TEST_F(RemovalInProcess, AnsweredNoItAsksNothingOfTheRunningInstance) {
  testserver::fakePeer running(
      testserver::httpAnswer(200, R"(<html data-app="QuorviHub" data-version="1.0.0"><script>var TOKEN = "f00d";</script>)"));
  ASSERT_TRUE(running.ok());
  appInfo.Port = running.port();
  plat::setEnv("QUORVI_TEST_ANSWER", "no");
  ASSERT_TRUE(plat::makeDirs(hub::appsDir()));
  setup::uninstallSelf();
  EXPECT_EQ(running.connections(), 0);
  EXPECT_TRUE(plat::isDirectory(hub::appsDir()));
}

// With no local application-data folder at all the install folder is a relative
// path. The removal then deletes no install folder later: cmd.exe would resolve
// the path against a working folder of its own.
TEST_F(RemovalInProcess, ARelativeInstallFolderIsNotDeletedLater) {
  std::string work = testenv::freshDir("work");
  std::error_code ec;
  savedCwd = std::filesystem::current_path(ec);
  std::filesystem::current_path(plat::fsPath(work), ec);
  ASSERT_FALSE(ec);
  plat::setEnv("LOCALAPPDATA", "");
  if (!onWindows()) {
    // The Linux per-user data folder comes from these when LOCALAPPDATA is empty.
    plat::setEnv("XDG_DATA_HOME", "");
    plat::setEnv("HOME", "");
  }
  if (hub::installDir() != plat::joinPath("Programs", "Quorvi"))
    GTEST_SKIP() << "the system still names a local application-data folder: " << hub::installDir();
  const std::string exe = plat::joinPath(plat::joinPath(work, hub::installDir()), "Quorvi.exe");
  ASSERT_TRUE(plat::makeDirs(plat::parentPath(exe)));
  ASSERT_TRUE(plat::writeFileDurable(exe, "the installed program"));
  appInfo.Port = 1;  // nothing answers there
  setup::uninstallSelf();
  // Long enough for a delayed removal (about two seconds) to have happened.
  if (onWindows()) std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_EQ(plat::readFile(exe).value_or("<gone>"), "the installed program");
}

// A key of its own, so that nothing else that writes the program's entry meets it.
TEST(RemovalEntry, WritesReplacesAndDeletesAnEntry) {
  testenv::isolateProfile();
  unsigned char r[4];
  plat::randomBytes(r, sizeof r);
  const std::string key = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorviTest)" +
                          std::to_string(r[0] | r[1] << 8 | r[2] << 16);
  const std::string dir = testenv::freshDir(onWindows() ? "Dana & Co %TEMP% $x" : "Dana & Co %TEMP% $x `y` \\z");
  const std::string exe = plat::joinPath(dir, "Quorvi.exe");
  const std::map<std::string, testenv::entryValue> want = {
      {"DisplayName", {"REG_SZ", "Velmaro \"שם\""}},
      {"DisplayIcon", {"REG_SZ", exe + ",0"}},
      {"UninstallString", {"REG_SZ", "\"" + exe + "\" --uninstall"}},
      {"NoModify", {"REG_DWORD", "1"}},
  };
  // A second write replaces the values of the same name and keeps the others.
  plat::writeRemovalEntry(key, {{"DisplayName", "REG_SZ", "an earlier name"}, {"Contact", "REG_SZ", "kept"}});
  std::vector<plat::removalValue> values;
  for (auto& [name, v] : want) values.push_back({name, v.type, v.data});
  plat::writeRemovalEntry(key, values);
  auto expected = want;
  expected["Contact"] = {"REG_SZ", "kept"};
  auto entry = testenv::readInstallEntry(key);
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, expected);

  if (!onWindows()) {
    // The stand-in starts the program and offers its removal, each argument quoted
    // by the desktop-entry rules and then escaped as a string value.
    auto text = plat::readFile(plat::installEntryFile(key)).value_or("");
    auto execOf = [](const std::string& arg) {
      std::string quoted = "\"";
      for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
      }
      quoted += '"';
      std::string escaped;
      for (char c : quoted) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
      return escaped;
    };
    EXPECT_NE(text.find("\nExec=" + execOf(exe) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=" + execOf(exe) + " " + execOf("--uninstall") + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nActions=uninstall;\n"), std::string::npos) << text;
  }

  plat::deleteRemovalEntry(key);
  EXPECT_FALSE(testenv::readInstallEntry(key));
}

}  // namespace
