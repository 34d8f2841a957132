// The real executable installing itself from a download folder, replacing an
// installed copy (also a running or a locked one), and removing itself. The
// profile path holds a space, "&" and Hebrew letters. Recording programs stand in
// for the browser and, on Windows, for PowerShell (Wine's does nothing).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "core/appinfo.h"
#include "core/folders.h"
#include "core/launch.h"
#include "hub/catalog.h"
#include "hub/shortcuts.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/programfiles.h"
#include "platform/removalentry.h"
#include "server/probe.h"
#include "server/server.h"
#include "setup/setup.h"
#include "storage/workdata.h"
#include "support/echorecords.h"
#include "support/fakepeer.h"
#include "support/selfinstall.h"
#include "support/e2e.h"
#include "support/testenv.h"

using namespace core;

namespace {
using testenv::argList;
using testenv::echoRecord;
using clk = std::chrono::steady_clock;

using testenv::fixedPort;
const std::string fixedAddr = "127.0.0.1:47923";
using testenv::onWindows;
const std::string uninstallKey(setup::uninstallKey);

using program = testenv::runningProgram;

using testenv::portFree;

bool waitUntil(const std::function<bool()>& ready, int timeoutMs) { return testenv::waitUntil(ready, timeoutMs, 100); }

// The version the program's page on the port shows, once it serves ("" when not).
std::string versionOn(int port, int timeoutMs) {
  std::string version;
  waitUntil(
      [&] {
        auto found = srv::running("127.0.0.1:" + std::to_string(port));
        version = found.found ? found.version : "";
        return !version.empty();
      },
      timeoutMs);
  return version;
}

// Asks the instance that serves on the fixed port to quit and waits for the port.
bool quitServing() {
  auto found = srv::running(fixedAddr);
  if (found.found && !found.token.empty()) srv::askToQuit(fixedAddr, found.token);
  return waitUntil(portFree, 20000);
}

bool endsWith(const std::string& path, const std::string& name) {
  return path.size() >= name.size() && plat::equalIgnoringCase(path.substr(path.size() - name.size()), name);
}

// The window's own arguments, without what the platform puts in front.
argList windowPart(const argList& args) {
  argList out;
  for (auto& a : args)
    if (a != "--no-sandbox") out.push_back(a);
  return out;
}

std::string contentOf(const std::string& path) { return plat::readFile(path).value_or("<absent>"); }

class SelfInstall : public testing::Test {
 protected:
  void SetUp() override {
    testenv::isolateProfile();
    ASSERT_TRUE(waitUntil(portFree, 15000)) << "port " << fixedPort << " is held by something else";
    local = testenv::freshDir("Local & מקומי");
    plat::setEnv("LOCALAPPDATA", local);
    echoDir = testenv::freshDir("echo");
    downloads = testenv::freshDir("Downloads");
    bin = testenv::freshDir("bin");
    env = {{"QV_ECHO_DIR", echoDir}, {"LOCALAPPDATA", local}};
    if (onWindows()) {
      std::string x86 = testenv::freshDir("Program Files (x86)");
      env.push_back({"ProgramFiles(x86)", x86});
      ASSERT_TRUE(testenv::copyProgram(testenv::toolPath("argecho"),
                                       plat::joinPath(x86, R"(Microsoft\Edge\Application\msedge.exe)")));
      // Found on the search path before Wine's own, which sits in a folder of PATH.
      ASSERT_TRUE(testenv::copyProgram(testenv::toolPath("shortcutecho"), plat::joinPath(bin, "powershell.exe")));
      env.push_back({"PATH", bin + ";" + plat::getEnv("PATH")});
    } else {
      ASSERT_TRUE(testenv::copyProgram(testenv::toolPath("argecho"), plat::joinPath(bin, "chromium")));
      ASSERT_TRUE(testenv::copyProgram(testenv::toolPath("argecho"), plat::joinPath(bin, "xdg-open")));
      env.push_back({"PATH", bin});
    }
    plat::deleteRemovalEntry(uninstallKey);
  }

  void TearDown() override {
    quitServing();
    plat::deleteRemovalEntry(uninstallKey);
    // Each test's profile holds copies of the program; none is left behind.
    testenv::cleanupProfile();
  }

  void start(program& p, const std::string& path, const argList& args = {},
             const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    auto all = env;
    all.insert(all.end(), extra.begin(), extra.end());
    auto c = plat::startProcess({.program = path, .args = args, .env = all});
    ASSERT_TRUE(c.has_value()) << c.error();
    p.child = *c;
  }

  // The built program copied into the download folder.
  std::string download(bool otherVersion = false) {
    std::string path = plat::joinPath(downloads, "Quorvi.exe");
    plat::removeFile(path);
    EXPECT_TRUE(testenv::copyProgram(testenv::builtProgram(otherVersion), path));
    return path;
  }

  std::vector<echoRecord> records(const std::string& nameEnd) const {
    std::vector<echoRecord> out;
    for (auto& r : testenv::echoRecords(echoDir))
      if (endsWith(r.program, nameEnd)) out.push_back(r);
    return out;
  }
  std::vector<echoRecord> shortcutCalls() const { return records("powershell.exe"); }
  std::vector<echoRecord> windows() const { return records(onWindows() ? "msedge.exe" : "chromium"); }

  // The PowerShell call (Windows) or the desktop entry (Linux) of one own shortcut.
  void expectOwnShortcut(const std::string& folder, const echoRecord* call, const std::string& installed) {
    std::string link = plat::joinPath(folder, hub::shortcutName("Velmaro"));
    if (!onWindows()) {
      EXPECT_EQ(contentOf(link), hub::desktopEntry("Velmaro", installed));
      return;
    }
    ASSERT_NE(call, nullptr);
    argList want = {"QV_LNK=" + link,
                    "QV_TGT=" + installed,
                    "QV_DIR=" + plat::parentPath(installed),
                    "-NoProfile",
                    "-NonInteractive",
                    "-ExecutionPolicy",
                    "Bypass",
                    "-Command",
                    hub::linkScript};
    EXPECT_EQ(call->args, want);
    EXPECT_EQ(contentOf(link), "shortcut to " + installed);
  }

  void expectEntryFor(const std::string& installed) {
    auto entry = testenv::readInstallEntry(uninstallKey);
    ASSERT_TRUE(entry) << "no removal entry";
    auto want = setup::uninstallValues(installed);
    EXPECT_EQ(entry->size(), want.size());
    for (auto& v : want) EXPECT_EQ((*entry)[v.name], (testenv::entryValue{v.type, v.data})) << v.name;
  }

  std::string local, echoDir, downloads, bin;
  std::vector<std::pair<std::string, std::string>> env;
};

TEST_F(SelfInstall, FromADownloadFolderItCopiesItselfRegistersAndHandsOver) {
  std::string file = download();
  program p;
  start(p, file);
  ASSERT_EQ(p.waitExit(60000), std::optional<int>(0)) << "the downloaded copy ends once the installed one started";

  std::string installed = setup::installedExe();
  EXPECT_EQ(installed, testenv::installedPath(local));
  EXPECT_EQ(contentOf(installed), contentOf(file));
  EXPECT_FALSE(plat::fileExists(installed + ".new"));
  EXPECT_FALSE(plat::fileExists(installed + ".old"));

  auto calls = shortcutCalls();
  if (onWindows()) { ASSERT_EQ(calls.size(), 2u) << "the Start-menu shortcut, then the desktop one"; }
  expectOwnShortcut(hub::startMenuDir(), calls.size() > 0 ? &calls[0] : nullptr, installed);
  expectOwnShortcut(desktopDir(), calls.size() > 1 ? &calls[1] : nullptr, installed);
  expectEntryFor(installed);
  if (!onWindows()) {
    // The stand-in entry starts the installed program and offers its removal.
    auto text = contentOf(plat::removalEntryFile(uninstallKey));
    EXPECT_NE(text.find("\nExec=\"" + installed + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=\"" + installed + "\" \"--uninstall\"\n"), std::string::npos) << text;
  }

  // The installed copy serves: the downloaded one is gone and the page answers.
  EXPECT_EQ(versionOn(fixedPort, 30000), appInfo.Version);
  ASSERT_TRUE(waitUntil([&] { return windows().size() == 1; }, 30000));
  EXPECT_EQ(windowPart(windows()[0].args), appWindowArgs("http://127.0.0.1:47923/", 1400, 900));
}

TEST_F(SelfInstall, ANewerDownloadReplacesTheInstalledCopyWhileTheOldOneRuns) {
  std::string installed = testenv::placeInstalled(testenv::builtProgram(), local);
  ASSERT_FALSE(installed.empty());
  program old;
  start(old, installed);
  ASSERT_EQ(versionOn(fixedPort, 30000), appInfo.Version);

  std::string file = download(true);
  program fresh;
  start(fresh, file);
  EXPECT_EQ(fresh.waitExit(60000), std::optional<int>(0)) << "the download hands over to the installed copy";
  EXPECT_EQ(old.waitExit(30000), std::optional<int>(0)) << "the old one is asked to quit";
  const std::string otherVersion = appInfo.Version + ".1";
  EXPECT_EQ(versionOn(fixedPort, 30000), otherVersion);
  EXPECT_EQ(contentOf(installed), contentOf(file));
  EXPECT_FALSE(plat::fileExists(installed + ".new"));
  auto entry = testenv::readInstallEntry(uninstallKey);
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["DisplayVersion"].data, otherVersion);
}

TEST_F(SelfInstall, StartedAsTheInstalledCopyUnderAnotherSpellingItServesWithoutCopying) {
  std::string installed = testenv::placeInstalled(testenv::builtProgram(), local);
  ASSERT_FALSE(installed.empty());
  const std::string before = contentOf(installed);
  auto join = [](std::string base, std::initializer_list<const char*> parts) {
    for (const char* p : parts) base = plat::joinPath(base, p);
    return base;
  };
  std::vector<std::string> spellings = {join(local, {"Programs", ".", "Quorvi", "..", "Quorvi", "Quorvi.exe"})};
  // Only Windows finds a file under another letter case.
  if (onWindows()) spellings.push_back(join(local, {"PROGRAMS", "quorvi", "QUORVI.EXE"}));
  for (auto& path : spellings) {
    SCOPED_TRACE(path);
    program p;
    start(p, path);
    EXPECT_EQ(versionOn(fixedPort, 30000), appInfo.Version);
    EXPECT_FALSE(p.waitExit(0)) << "it serves itself";
    EXPECT_TRUE(quitServing());
    EXPECT_EQ(p.waitExit(20000), std::optional<int>(0));
  }
  EXPECT_EQ(contentOf(installed), before);
  EXPECT_FALSE(plat::fileExists(installed + ".new"));
  EXPECT_TRUE(shortcutCalls().empty());
  EXPECT_FALSE(plat::fileExists(plat::joinPath(hub::startMenuDir(), hub::shortcutName("Velmaro"))));
  EXPECT_FALSE(testenv::readInstallEntry(uninstallKey)) << "no removal entry written";
}

// An installed file that cannot be replaced (held open without leave to delete it on
// Windows; on Linux the ".new" name is taken by a folder): every try fails, a quit
// request goes to the instance on the port after each, then the download serves.
TEST_F(SelfInstall, ALockedInstalledCopyGivesWayToTheDownloadAfterThirtyTries) {
  std::string installed = testenv::installedPath(local);
  ASSERT_TRUE(plat::makeDirs(plat::parentPath(installed)));
  ASSERT_TRUE(plat::writeFileDurable(installed, "the previous program"));
  std::ifstream held;
  if (onWindows()) {
    // The C runtime opens files without FILE_SHARE_DELETE, so renaming is refused.
    held.open(plat::fsPath(installed), std::ios::binary);
    ASSERT_TRUE(held.is_open());
    ASSERT_FALSE(plat::renameOnce(installed, installed + ".moved")) << "the held file could be renamed";
  } else {
    ASSERT_TRUE(plat::makeDirs(plat::joinPath(installed + ".new", "taken")));
  }
  // This program in another version, with a token: each quit request is counted.
  testserver::fakePeer running(
      testserver::httpAnswer(200,
                             R"(<html data-app="QuorviHub" data-version="0.9"><script>var TOKEN = "abc123";</script>)"),
      fixedPort);
  ASSERT_TRUE(running.ok());
  std::string file = download();
  auto began = clk::now();
  program p;
  start(p, file);
  ASSERT_TRUE(waitUntil([&] { return windows().size() == 1; }, 90000)) << "the download never served";
  auto took = clk::now() - began;

  int quits = 0;
  for (auto& r : running.requests()) {
    if (!r.starts_with("POST /api/quit ")) continue;
    ++quits;
    EXPECT_NE(r.find("\r\nX-Token: abc123\r\n"), std::string::npos) << r;
  }
  // One after each of the 30 failed copies, one more from the start of serving while
  // the port was still held. (Any program started on this machine meanwhile may
  // knock at the fixed port too, so no upper bound.)
  EXPECT_GE(quits, 31);
  EXPECT_GE(took, std::chrono::milliseconds(29 * 300)) << "a pause of 300 ms follows each failed copy";
  // The port is still held, so the download serves on one that the system picked.
  std::string app;
  auto opened = windows();
  for (auto& a : opened[0].args)
    if (a.starts_with("--app=http://127.0.0.1:")) app = a;
  int port = std::atoi(app.c_str() + std::string("--app=http://127.0.0.1:").size());
  ASSERT_GT(port, 0) << app;
  EXPECT_NE(port, fixedPort);
  EXPECT_EQ(versionOn(port, 10000), appInfo.Version);
  EXPECT_FALSE(p.waitExit(0)) << "the downloaded copy serves";

  held.close();
  EXPECT_EQ(contentOf(installed), "the previous program");
  EXPECT_TRUE(shortcutCalls().empty());
  EXPECT_FALSE(testenv::readInstallEntry(uninstallKey)) << "no removal entry without a copy";
}

// What the removal must take and what it must leave, planted as an earlier
// installation and some use would have left them.
struct planted {
  std::string installed, appsDir, startMenu, ownMenuLink, ownDesktopLink, appMenuLink, appDesktopLink, hubFile;
  std::vector<std::string> kept;
};

planted plantInstallation(const std::string& local) {
  planted p;
  p.installed = testenv::placeInstalled(testenv::builtProgram(), local);
  p.appsDir = hub::appsDir();
  std::string app = hub::appExe("foo", "foo.exe");
  EXPECT_TRUE(plat::makeDirs(plat::parentPath(app)));
  EXPECT_TRUE(plat::writeFileDurable(app, "MZ a program"));
  const std::string appName = "Foo & בדיקה";
  EXPECT_TRUE(hub::saveHub(
      {{{"foo", {.Version = "1.0", .File = "foo.exe", .Name = appName, .At = "2025-01-01", .Desktop = true}}},
       true,
       {{"foo", true}}}));
  p.hubFile = hub::hubPath();
  p.startMenu = hub::startMenuDir();
  p.ownMenuLink = plat::joinPath(p.startMenu, hub::shortcutName("Velmaro"));
  p.ownDesktopLink = plat::joinPath(desktopDir(), hub::shortcutName("Velmaro"));
  p.appMenuLink = plat::joinPath(p.startMenu, hub::shortcutName(appName));
  p.appDesktopLink = plat::joinPath(desktopDir(), hub::shortcutName(appName));
  for (auto& link : {p.ownMenuLink, p.ownDesktopLink, p.appMenuLink, p.appDesktopLink,
                     plat::joinPath(p.startMenu, hub::shortcutName("A program already gone"))}) {
    EXPECT_TRUE(plat::makeDirs(plat::parentPath(link)));
    EXPECT_TRUE(plat::writeFileDurable(link, "a shortcut"));
  }
  setup::registerSelf(p.installed);
  p.kept = {plat::joinPath(configDir(), "prefs.json"),
            plat::joinPath(configDir(), "draft.json"),
            storage::dataPath(),
            plat::joinPath(storage::backupDir(), "data-2025-01-01.json"),
            hub::catalogCache(),
            plat::joinPath(outputDir(), "עבודה.quorvi"),
            plat::joinPath(plat::joinPath(localDir(), "window"), "Preferences"),
            plat::joinPath(desktopDir(), "my notes.txt")};
  for (auto& f : p.kept) {
    EXPECT_TRUE(plat::makeDirs(plat::parentPath(f)));
    EXPECT_TRUE(plat::writeFileDurable(f, "the user's " + plat::fileName(f)));
  }
  return p;
}

TEST_F(SelfInstall, RemovalAnsweredYesTakesWhatItInstalledAndLeavesTheUsersFiles) {
  planted p = plantInstallation(local);
  ASSERT_FALSE(p.installed.empty());
  ASSERT_TRUE(testenv::readInstallEntry(uninstallKey));
  program running;
  start(running, p.installed);
  ASSERT_EQ(versionOn(fixedPort, 30000), appInfo.Version);

  // Linux answers through the platform's question box (zenity, recorded, answering
  // Yes); Windows, whose box only a person can answer, through the test builds' seam.
  std::vector<std::pair<std::string, std::string>> answer = {{"QUORVI_TEST_ANSWER", "yes"}};
  if (!onWindows()) {
    ASSERT_TRUE(testenv::copyProgram(testenv::toolPath("argecho"), plat::joinPath(bin, "zenity")));
    answer = {{"DISPLAY", ":99"}};
  }
  program remover;
  start(remover, p.installed, {"--keep", "--uninstall", "more"}, answer);
  EXPECT_EQ(remover.waitExit(60000), std::optional<int>(0));
  EXPECT_EQ(running.waitExit(30000), std::optional<int>(0)) << "the running instance was asked to quit";

  for (auto& gone : {p.appsDir, p.startMenu, p.ownDesktopLink, p.appDesktopLink, p.hubFile})
    EXPECT_FALSE(plat::fileExists(gone)) << gone;
  EXPECT_FALSE(testenv::readInstallEntry(uninstallKey)) << "the removal entry is deleted";
  // On Windows a command processor deletes the folder about two seconds later.
  EXPECT_TRUE(waitUntil([&] { return !plat::fileExists(hub::installDir()); }, 30000)) << hub::installDir();
  for (auto& f : p.kept) EXPECT_EQ(contentOf(f), "the user's " + plat::fileName(f)) << f;

  if (!onWindows()) {
    auto boxes = records("zenity");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].args,
              (argList{"--question", "--title=Velmaro", "--text=" + setup::removeQuestion, "--no-markup"}));
    EXPECT_EQ(boxes[1].args, (argList{"--info", "--title=Velmaro", "--text=" + setup::removedMessage, "--no-markup"}));
  }
}

// The final box keeps the installed executable running for as long as it stays
// open; the folder must still go once it is closed, here after four seconds (the
// test builds' seam holds it open, as a person who reads it would).
TEST_F(SelfInstall, RemovalTakesTheFolderHoweverLongTheLastBoxStaysOpen) {
  planted p = plantInstallation(local);
  ASSERT_FALSE(p.installed.empty());
  std::vector<std::pair<std::string, std::string>> answer = {{"QUORVI_TEST_ANSWER", "yes"},
                                                             {"QUORVI_TEST_BOX_MS", "4000"}};
  if (!onWindows()) {
    ASSERT_TRUE(testenv::copyProgram(testenv::toolPath("argecho"), plat::joinPath(bin, "zenity")));
    answer.push_back({"DISPLAY", ":99"});
  }
  auto began = clk::now();
  program remover;
  start(remover, p.installed, {"--uninstall"}, answer);
  EXPECT_EQ(remover.waitExit(60000), std::optional<int>(0));
  EXPECT_GE(clk::now() - began, std::chrono::milliseconds(4000)) << "the box was not held open";
  EXPECT_FALSE(plat::fileExists(p.appsDir));
  // On Windows a command processor deletes the folder about two seconds after the box closed.
  EXPECT_TRUE(waitUntil([&] { return !plat::fileExists(hub::installDir()); }, 30000))
      << "left behind: " << hub::installDir();
  for (auto& f : p.kept) EXPECT_EQ(contentOf(f), "the user's " + plat::fileName(f)) << f;
}

// Everything under the profile, with contents, but the records of the stand-ins.
std::map<std::string, std::string> snapshot(const std::string& root, const std::string& skip) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(plat::fsPath(root), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string path = plat::fromFsPath(it->path());
    if (path.starts_with(skip)) continue;
    out[path] = it->is_directory() ? "<folder>" : contentOf(path);
  }
  return out;
}

TEST_F(SelfInstall, RemovalAnsweredNoAndOtherSpellingsOfTheSwitchChangeNothing) {
  planted p = plantInstallation(local);
  ASSERT_FALSE(p.installed.empty());
  auto entry = testenv::readInstallEntry(uninstallKey);
  ASSERT_TRUE(entry);
  auto before = snapshot(testenv::profileRoot(), echoDir);

  program declined;
  start(declined, p.installed, {"--uninstall"}, {{"QUORVI_TEST_ANSWER", "no"}});
  EXPECT_EQ(declined.waitExit(60000), std::optional<int>(0));
  EXPECT_TRUE(portFree()) << "ends without serving";
  // Room for a delayed removal, had one been started.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(snapshot(testenv::profileRoot(), echoDir), before);
  EXPECT_EQ(testenv::readInstallEntry(uninstallKey), entry);

  // The switch in other letter case or with anything added is no removal: the
  // installed copy serves, with the answer Yes at hand.
  for (const char* spelling : {"--UNINSTALL", "--uninstall=yes", "--uninstall ", "-uninstall"}) {
    SCOPED_TRACE(spelling);
    program p2;
    start(p2, p.installed, {spelling}, {{"QUORVI_TEST_ANSWER", "yes"}});
    EXPECT_EQ(versionOn(fixedPort, 30000), appInfo.Version);
    EXPECT_TRUE(quitServing());
    EXPECT_EQ(p2.waitExit(20000), std::optional<int>(0));
  }
  for (auto& f : {p.installed, p.ownMenuLink, p.ownDesktopLink, p.appMenuLink, p.hubFile})
    EXPECT_TRUE(plat::fileExists(f)) << f;
  EXPECT_EQ(testenv::readInstallEntry(uninstallKey), entry);
}

}  // namespace
