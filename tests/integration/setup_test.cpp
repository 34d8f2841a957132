// The removal course in this process, and the removal entry (through reg.exe, or its
// desktop-entry stand-in) with values that need quoting.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/appinfo.h"
#include "hub/catalog.h"
#include "platform/env.h"
#include "platform/failpoint.h"
#include "platform/files.h"
#include "platform/programfiles.h"
#include "platform/random.h"
#include "platform/removalentry.h"
#include "setup/setup.h"
#include "support/echorecords.h"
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
  testserver::fakePeer running(testserver::httpAnswer(
      200, R"(<html data-app="QuorviHub" data-version="1.0.0"><script>var TOKEN = "f00d";</script>)"));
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
  testserver::fakePeer running(testserver::httpAnswer(
      200, R"(<html data-app="QuorviHub" data-version="1.0.0"><script>var TOKEN = "f00d";</script>)"));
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
    auto text = plat::readFile(plat::removalEntryFile(key)).value_or("");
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

// Each file step of the stand-in's write made to fail in turn: the entry holds the
// earlier values or the new ones, and nothing half-written stays beside it.
TEST(RemovalEntry, AFailedWriteKeepsTheEarlierEntryAndLeavesNoTmp) {
  testenv::isolateProfile();
  const std::string key = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorviStepTest)";
  const std::string file = plat::removalEntryFile(key);
  if (file.empty()) GTEST_SKIP() << "the registry itself holds the entry here";
  plat::writeRemovalEntry(key, {{"DisplayName", "REG_SZ", "earlier"}});
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 20) << "the write never went through";
    int steps = 0;
    {
      plat::ScopedFileStepFailureForTests seam(n);
      plat::writeRemovalEntry(key, {{"DisplayName", "REG_SZ", "later"}});
      steps = seam.steps();
    }
    EXPECT_FALSE(plat::fileExists(file + ".tmp")) << "step " << n;
    auto entry = testenv::readInstallEntry(key);
    ASSERT_TRUE(entry && entry->count("DisplayName")) << "step " << n;
    std::string name = entry->at("DisplayName").data;
    if (steps < n) {
      EXPECT_EQ(name, "later");
      break;
    }
    EXPECT_TRUE(name == "earlier" || name == "later") << "step " << n << ": " << name;
  }
  plat::deleteRemovalEntry(key);
}

}  // namespace

// The program's own update killed at any moment: through the file steps' seam just
// before each step in turn, and at random times in a loop of copies. The installed
// name always holds one whole program, the previous or the new one, since the new
// copy takes it in one step; only a running copy (on Windows, where it cannot be
// replaced) is set aside first, and the next copy mends what a kill in that moment
// left. The copies run in a program of their own, which the kill ends.
class SelfUpdateKilled : public testing::Test {
 protected:
  void SetUp() override {
    testenv::isolateProfile();
    dir = testenv::freshDir("update");
    src = plat::joinPath(dir, "download.exe");
    dst = plat::joinPath(plat::joinPath(dir, "Programs & תוכנות"), "Quorvi.exe");
    ASSERT_TRUE(plat::makeDirs(plat::parentPath(dst)));
    fresh = std::string(3 << 20, 'n');
    ASSERT_TRUE(plat::writeFileDurable(src, fresh));
  }
  int copyOnce(int step) {
    auto r = plat::runProcess(
        {.program = testenv::toolPath("selfcopy"), .args = {"once", src, dst, std::to_string(step)}}, 60000);
    return r.started ? r.exitCode : -1;
  }
  void clear() {
    for (auto& f : {dst, dst + ".new", dst + ".old"}) plat::removeFile(f);
  }
  std::string contentOf(const std::string& path) { return plat::readFile(path).value_or("<absent>"); }
  std::string dir, src, dst, fresh;
};

TEST_F(SelfUpdateKilled, BeforeEachStepTheInstalledNameHoldsOneWholeProgram) {
  const std::string previous = std::string(1 << 20, 'p');
  for (bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "over an earlier copy" : "into an empty place");
    int step = 1;
    for (;; ++step) {
      ASSERT_LT(step, 30) << "the copy never went through";
      clear();
      if (earlier) { ASSERT_TRUE(plat::writeFileDurable(dst, previous)); }
      int code = copyOnce(step);
      if (code == 0) break;  // no step was left to end before
      ASSERT_EQ(code, 86) << "step " << step;
      std::string now = contentOf(dst);
      EXPECT_TRUE(now == fresh || now == (earlier ? previous : "<absent>"))
          << "step " << step << ": " << now.size() << " bytes under the installed name";
      EXPECT_FALSE(plat::fileExists(dst + ".old")) << "step " << step << ": a copy that does not run was set aside";
      // The next installation puts the new copy in place whatever was left.
      ASSERT_TRUE(setup::copyFile(src, dst)) << "step " << step;
      EXPECT_EQ(contentOf(dst), fresh) << "step " << step;
      EXPECT_FALSE(plat::fileExists(dst + ".new")) << "step " << step;
    }
    EXPECT_GE(step, 7) << "open, write, flush, close, delete .old, the move: each was ended before";
    EXPECT_EQ(contentOf(dst), fresh);
  }
}

// The installed copy runs while the update comes: a kill between setting it aside
// and moving the new one in is the one moment that leaves the name empty, with
// both files beside it, and the next copy puts the new one in.
TEST_F(SelfUpdateKilled, ARunningCopyIsSetAsideAndTheNextCopyMendsAKillInBetween) {
  auto waiterBytes = plat::readFile(testenv::toolPath("waiter"));
  ASSERT_TRUE(waiterBytes);
  const std::string echo = testenv::freshDir("echo");
  int emptied = 0;
  for (int step = 1;; ++step) {
    ASSERT_LT(step, 30) << "the copy never went through";
    clear();
    plat::removeFile(plat::joinPath(echo, "stop"));
    ASSERT_TRUE(plat::writeFileDurable(dst, *waiterBytes));
    ASSERT_TRUE(plat::makeRunnable(dst));
    auto running = plat::startProcess({.program = dst, .env = {{"QV_ECHO_DIR", echo}}});
    ASSERT_TRUE(running) << running.error();
    int code = copyOnce(step);
    std::string now = contentOf(dst);
    if (code == 86 && now == "<absent>") {
      ++emptied;
      EXPECT_EQ(contentOf(dst + ".old"), *waiterBytes) << "step " << step;
      EXPECT_EQ(contentOf(dst + ".new"), fresh) << "step " << step;
    } else {
      EXPECT_TRUE(now == fresh || now == *waiterBytes) << "step " << step << ": " << now.size() << " bytes";
    }
    if (code != 0) {
      ASSERT_EQ(code, 86) << "step " << step;
      ASSERT_TRUE(setup::copyFile(src, dst)) << "step " << step;
      EXPECT_EQ(contentOf(dst), fresh) << "step " << step;
    }
    ASSERT_TRUE(plat::writeFileDurable(plat::joinPath(echo, "stop"), ""));
    EXPECT_TRUE(plat::waitProcess(*running, 30000).has_value());
    plat::closeProcess(*running);
    if (code == 0) break;
  }
  // Windows refuses to replace a running program, so the copy takes the set-aside
  // road there; Linux replaces it in one step and never empties the name.
  if (onWindows()) {
    EXPECT_GT(emptied, 0) << "the running copy was never set aside";
  } else {
    EXPECT_EQ(emptied, 0);
  }
}

TEST_F(SelfUpdateKilled, AtRandomTheInstalledNameHoldsOneWholeProgram) {
  const std::string a = std::string(2 << 20, 'a'), b = std::string(3 << 19, 'b');
  const std::string srcA = plat::joinPath(dir, "a.exe"), srcB = plat::joinPath(dir, "b.exe");
  ASSERT_TRUE(plat::writeFileDurable(srcA, a));
  ASSERT_TRUE(plat::writeFileDurable(srcB, b));
  unsigned char seed[8];
  plat::randomBytes(seed, sizeof seed);
  std::uint64_t state = 0;
  for (unsigned char c : seed) state = state << 8 | c;
  auto next = [&] {  // xorshift: only the kill times need to vary
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const int rounds = onWindows() ? 15 : 40;
  for (int round = 0; round < rounds; ++round) {
    clear();
    ASSERT_TRUE(plat::writeFileDurable(dst, a));
    auto child = plat::startProcess({.program = testenv::toolPath("selfcopy"), .args = {"loop", srcA, srcB, dst}});
    ASSERT_TRUE(child) << child.error();
    int ms = static_cast<int>(next() % (onWindows() ? 1500 : 400)) + 20;
    auto ended = plat::waitProcess(*child, ms);
    plat::killProcess(*child);
    plat::waitProcess(*child, -1);
    plat::closeProcess(*child);
    EXPECT_FALSE(ended) << "round " << round << ": the copies stopped by themselves with " << *ended;
    std::string now = contentOf(dst);
    EXPECT_TRUE(now == a || now == b) << "round " << round << " after " << ms << " ms: " << now.size() << " bytes";
    EXPECT_FALSE(plat::fileExists(dst + ".old")) << "round " << round;
  }
  ASSERT_TRUE(setup::copyFile(src, dst));
  EXPECT_EQ(contentOf(dst), fresh);
}
