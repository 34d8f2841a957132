// The program window and the shell launchers: where the browser is found, the exact
// commands handed over, and arguments that arrive intact in the started program.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <mutex>

#include "core/appinfo.h"
#include "core/launch.h"
#include "core/prefs.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "support/e2e.h"
#include "support/echorecords.h"
#include "support/launchrecorder.h"
#include "support/testenv.h"
#include "core/folders.h"

using namespace core;

namespace {
using testenv::argList;

using testenv::onWindows;

std::string edgeUnder(const std::string& base) {
  return plat::joinPath(plat::joinPath(plat::joinPath(plat::joinPath(base, "Microsoft"), "Edge"), "Application"),
                        "msedge.exe");
}

// Arguments with everything that a command line or a shell could break apart.
const argList trickyArgs = {
    "http://127.0.0.1:47923/?a=1&b=2%203",
    "with space",
    "",
    R"(say "hi" & bye)",
    R"(C:\Program Files\dir\)",
    R"(back\\"slash)",
    "%PATH%^|<>",
    "שלום עולם/קובץ.csv",
    "tab\tinside",
    "\"",
    R"(\\server\share\)",
    R"(ends in a quote")",
    "--flag=a b",
};

class Launch : public testing::Test {
 protected:
  void SetUp() override {
    testenv::isolateProfile();
    for (const char* v : {"PATH", "ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA", "QV_ECHO_DIR"})
      saved[v] = plat::getEnv(v);
    echoDir = testenv::freshDir("echo");
    plat::setEnv("QV_ECHO_DIR", echoDir);
  }
  void TearDown() override {
    recorder.reset();
    for (auto& [k, v] : saved) plat::setEnv(k, v);
  }

  // Every launch is recorded instead of run; `startsOK` decides what it reports.
  void recordLaunches(std::function<bool(const plat::processOptions&)> startsOK = nullptr) {
    recorder.emplace(std::move(startsOK));
  }

  // Makes `path` a browser that records its arguments: Edge in a fake program folder
  // on Windows, a program on the search path elsewhere.
  std::string installFakeBrowser() {
    if (onWindows()) {
      std::string pf = testenv::freshDir("pf");
      plat::setEnv("ProgramFiles(x86)", "");
      plat::setEnv("ProgramFiles", pf);
      std::string edge = edgeUnder(pf);
      EXPECT_TRUE(testenv::copyProgram(testenv::toolPath("argecho"), edge));
      return edge;
    }
    std::string bin = testenv::freshDir("bin");
    plat::setEnv("PATH", bin);
    std::string p = plat::joinPath(bin, "chromium");
    EXPECT_TRUE(testenv::copyProgram(testenv::toolPath("argecho"), p));
    return p;
  }

  void noBrowser() {
    if (onWindows()) {
      plat::setEnv("ProgramFiles(x86)", "");
      plat::setEnv("ProgramFiles", "");
      // LOCALAPPDATA is the test profile's own folder, which holds no browser.
    } else {
      plat::setEnv("PATH", testenv::freshDir("emptybin"));
    }
  }

  // The window's arguments without the ones this platform puts in front.
  static argList windowPart(const argList& args) {
    auto lead = plat::appBrowserLeadingArgs();
    if (args.size() < lead.size() || !std::equal(lead.begin(), lead.end(), args.begin())) return args;
    return argList(args.begin() + static_cast<long>(lead.size()), args.end());
  }

  std::map<std::string, std::string> saved;
  std::string echoDir;
  std::optional<testenv::launchRecorder> recorder;
};

TEST_F(Launch, BrowserIsFoundInTheFixedOrder) {
  if (onWindows()) {
    std::string x86 = testenv::freshDir("pf86"), pf = testenv::freshDir("pf"), local = testenv::freshDir("local");
    plat::setEnv("ProgramFiles(x86)", x86);
    plat::setEnv("ProgramFiles", pf);
    plat::setEnv("LOCALAPPDATA", local);
    EXPECT_EQ(edgePath(), "");
    ASSERT_TRUE(plat::makeDirs(plat::parentPath(edgeUnder(local))));
    ASSERT_TRUE(plat::writeFileDurable(edgeUnder(local), "x"));
    EXPECT_EQ(edgePath(), edgeUnder(local));
    ASSERT_TRUE(plat::makeDirs(plat::parentPath(edgeUnder(pf))));
    ASSERT_TRUE(plat::writeFileDurable(edgeUnder(pf), "x"));
    EXPECT_EQ(edgePath(), edgeUnder(pf));
    ASSERT_TRUE(plat::makeDirs(plat::parentPath(edgeUnder(x86))));
    ASSERT_TRUE(plat::writeFileDurable(edgeUnder(x86), "x"));
    EXPECT_EQ(edgePath(), edgeUnder(x86));
    plat::setEnv("ProgramFiles(x86)", "");  // an unset variable is passed over
    EXPECT_EQ(edgePath(), edgeUnder(pf));
    return;
  }
  std::string a = testenv::freshDir("a"), b = testenv::freshDir("b");
  plat::setEnv("PATH", a + ":" + b);
  EXPECT_EQ(edgePath(), "");
  auto fake = [](const std::string& dir, const std::string& name) {
    return testenv::copyProgram(testenv::toolPath("argecho"), plat::joinPath(dir, name));
  };
  // A file that cannot be run and a folder of the name do not count.
  ASSERT_TRUE(plat::writeFileDurable(plat::joinPath(a, "google-chrome"), "not a program"));
  ASSERT_TRUE(plat::makeDirs(plat::joinPath(a, "msedge")));
  EXPECT_EQ(edgePath(), "");
  ASSERT_TRUE(fake(b, "google-chrome"));
  EXPECT_EQ(edgePath(), plat::joinPath(b, "google-chrome"));
  ASSERT_TRUE(fake(a, "chromium"));
  EXPECT_EQ(edgePath(), plat::joinPath(a, "chromium"));
  ASSERT_TRUE(fake(b, "microsoft-edge"));  // Edge first, whichever folder holds it
  EXPECT_EQ(edgePath(), plat::joinPath(b, "microsoft-edge"));
}

TEST_F(Launch, WindowGetsItsArgumentsInOrderWithTheSizeLast) {
  std::string edge = installFakeBrowser();
  recordLaunches();
  openApp("http://127.0.0.1:5000/", 1000, 800, true);
  ASSERT_EQ(recorder->launches().size(), 1u);
  EXPECT_EQ(recorder->launches()[0].program, edge);
  EXPECT_FALSE(recorder->launches()[0].hidden);
  argList expected = {
      "--app=http://127.0.0.1:5000/",
      "--user-data-dir=" + plat::joinPath(localDir(), "window"),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-features=Translate",
      "--autoplay-policy=no-user-gesture-required",
      "--disable-background-timer-throttling",
  };
  // This test build names the fake site's CA, whose key the site fixture wrote beside it.
  auto trust = siteTrustArgs(siteCA);
  ASSERT_EQ(trust.size(), 1u) << "no key beside " << siteCA;
  expected.push_back(trust[0]);
  expected.push_back("--window-size=1000,800");
  EXPECT_EQ(windowPart(recorder->launches()[0].args), expected);
  EXPECT_EQ(recorder->launches()[0].args.back(), "--window-size=1000,800");
  // Its own output goes to the build's log on Linux, and is left alone on Windows.
  EXPECT_EQ(recorder->launches()[0].outputFile, browserLog);
  EXPECT_EQ(browserLog.empty(), onWindows());
}

// The window trusts the build's one CA by its key, read from the file the site's
// certificate maker writes beside it; a release build (no CA) adds nothing.
TEST_F(Launch, WindowTrustsTheBuildsCAByTheKeyBesideIt) {
  const std::string dir = testenv::freshDir("ca");
  const std::string ca = plat::joinPath(dir, "ca.pem");
  const std::string key = "rE3PtZ43X5ZAG373TfZPwqiExbUX5+u/M9EpacWZmW8=";
  EXPECT_EQ(siteKeyFile(ca), plat::joinPath(dir, "ca.spki"));
  struct Case {
    std::string caFile;
    std::optional<std::string> keyFile;  // what ca.spki holds; nothing: no file
    argList args;
    std::string why;
  };
  const Case cases[] = {
      {"", key + "\n", {}, "no CA named (a release build)"},
      {ca, key + "\n", {"--ignore-certificate-errors-spki-list=" + key}, "the key with its line end"},
      {ca, key, {"--ignore-certificate-errors-spki-list=" + key}, "the key alone"},
      {ca, std::nullopt, {}, "no key file"},
      {ca, "", {}, "an empty key file"},
      {ca, key.substr(0, 40) + "\n", {}, "a key cut short"},
      {ca, "not base64 at all, but forty-four letters!!\n", {}, "not Base64"},
      {ca, key + "," + key, {}, "two keys (the browser's list form) is not what the maker writes"},
  };
  for (auto& c : cases) {
    (void)plat::removeFile(siteKeyFile(ca));
    if (c.keyFile) { ASSERT_TRUE(plat::writeFileDurable(siteKeyFile(ca), *c.keyFile)); }
    EXPECT_EQ(siteTrustArgs(c.caFile), c.args) << c.why;
  }
}

TEST_F(Launch, WithoutABrowserThatStartsTheDefaultBrowserGetsTheAddress) {
  const std::string addr = "http://127.0.0.1:5000/";
  plat::processOptions fallback = plat::openTargetCommand(addr);
  if (onWindows()) {
    EXPECT_EQ(fallback.program, "rundll32.exe");
    EXPECT_EQ(fallback.args, (argList{"url.dll,FileProtocolHandler", addr}));
    EXPECT_TRUE(fallback.hidden);
    EXPECT_EQ(plat::joinCommandLine({fallback.program, fallback.args[0], fallback.args[1]}),
              "rundll32.exe url.dll,FileProtocolHandler http://127.0.0.1:5000/");
  } else {
    EXPECT_EQ(fallback.program, "xdg-open");
    EXPECT_EQ(fallback.args, (argList{addr}));
  }
  auto same = [](const plat::processOptions& a, const plat::processOptions& b) {
    return a.program == b.program && a.args == b.args && a.hidden == b.hidden;
  };

  noBrowser();
  recordLaunches();
  EXPECT_TRUE(openApp(addr, 1400, 900, true));
  ASSERT_EQ(recorder->launches().size(), 1u);
  EXPECT_TRUE(same(recorder->launches()[0], fallback));
  recorder->clear();
  EXPECT_FALSE(openApp(addr, 1400, 900, false));
  EXPECT_TRUE(recorder->launches().empty());

  // A browser that is there but does not start is passed over the same way.
  std::string edge = installFakeBrowser();
  recordLaunches([&](const plat::processOptions& o) { return o.program != edge; });
  EXPECT_TRUE(openApp(addr, 1400, 900, true));
  ASSERT_EQ(recorder->launches().size(), 2u);
  EXPECT_EQ(recorder->launches()[0].program, edge);
  EXPECT_TRUE(same(recorder->launches()[1], fallback));
  recorder->clear();
  EXPECT_FALSE(openApp(addr, 1400, 900, false));
  EXPECT_EQ(recorder->launches().size(), 1u);

  // Neither starts: the caller hears of it, to tell the person where to go.
  recordLaunches([](const plat::processOptions&) { return false; });
  EXPECT_FALSE(openApp(addr, 1400, 900, true));
  EXPECT_EQ(recorder->launches().size(), 2u);
  recordLaunches();
  EXPECT_TRUE(openApp(addr, 1400, 900, true)) << "a window that starts";
}

TEST_F(Launch, WithNothingToOpenTheWindowTheRealLaunchesFailAndTheMessageGivesTheAddress) {
  // No browser and no default-browser opener anywhere on the search path (Linux);
  // on Windows the window's browser is missing and rundll32.exe is always there.
  noBrowser();
  const std::string addr = "http://127.0.0.1:47923/";
  if (!onWindows()) { EXPECT_FALSE(openApp(addr, 1400, 900, true)); }
  EXPECT_FALSE(openApp(addr, 1400, 900, false));
  std::string m = noWindowMessage(addr);
  EXPECT_TRUE(m.ends_with(" " + addr)) << m;
  EXPECT_EQ(m, "לא נמצא דפדפן לפתיחת התוכנה. אפשר לפתוח אותה בדפדפן בכתובת: http://127.0.0.1:47923/");
}

TEST_F(Launch, ShellCommandsForFilesAndFolders) {
  recordLaunches();
  if (onWindows()) {
    const std::string file = R"(C:\Users\x\Documents\Velmaro\a b.csv)";
    openFile(file);
    openBrowser("https://velmaro.example/apps/x");
    selectInFolder(file);
    ASSERT_EQ(recorder->launches().size(), 3u);
    EXPECT_EQ(recorder->launches()[0].program, "rundll32.exe");
    EXPECT_EQ(recorder->launches()[0].args, (argList{"url.dll,FileProtocolHandler", file}));
    EXPECT_TRUE(recorder->launches()[0].hidden);
    EXPECT_EQ(recorder->launches()[1].args, (argList{"url.dll,FileProtocolHandler", "https://velmaro.example/apps/x"}));
    EXPECT_EQ(recorder->launches()[2].program, "explorer.exe");
    EXPECT_EQ(recorder->launches()[2].args, (argList{"/select,", file}));
    EXPECT_FALSE(recorder->launches()[2].hidden);
    EXPECT_EQ(plat::joinCommandLine(
                  {recorder->launches()[2].program, recorder->launches()[2].args[0], recorder->launches()[2].args[1]}),
              R"(explorer.exe /select, "C:\Users\x\Documents\Velmaro\a b.csv")");
    return;
  }
  const std::string file = "/home/x/Documents/Velmaro/a b.csv";
  openFile(file);
  openBrowser("https://velmaro.example/apps/x");
  selectInFolder(file);
  ASSERT_EQ(recorder->launches().size(), 3u);
  EXPECT_EQ(recorder->launches()[0].program, "xdg-open");
  EXPECT_EQ(recorder->launches()[0].args, argList{file});
  EXPECT_EQ(recorder->launches()[1].args, argList{"https://velmaro.example/apps/x"});
  EXPECT_EQ(recorder->launches()[2].program, "xdg-open");
  EXPECT_EQ(recorder->launches()[2].args, argList{"/home/x/Documents/Velmaro"});
}

// The real start of a program: each argument arrives as one, byte for byte.
TEST_F(Launch, ArgumentsReachTheStartedProgramIntact) {
  auto r = plat::runProcess({.program = testenv::toolPath("argecho"), .args = trickyArgs}, 60000);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exitCode, 0);
  auto records = testenv::echoRecords(echoDir);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].args, trickyArgs);
}

// A program killed at its time limit takes the helpers it started along (a
// browser's renderers outlived a PDF run that was cut off). Linux keeps them in
// the child's process group; the Windows kill is the system's own.
TEST_F(Launch, AKilledProgramTakesItsHelpersAlong) {
  if (onWindows()) GTEST_SKIP() << "process groups are the Linux side's";
  const std::string pidFile = plat::joinPath(testenv::freshDir("helper"), "pid");
  auto r = plat::runProcess({.program = "/bin/sh", .args = {"-c", "sleep 60 & echo $! > \"$0\"; wait", pidFile}}, 1000);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_TRUE(r.timedOut);
  std::string pid = plat::readFile(pidFile).value_or("");
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  ASSERT_FALSE(pid.empty()) << "the helper never started";
  // Gone, or a zombie waiting for the system to reap it ("pid (sleep) Z ...").
  auto alive = [&] {
    auto stat = plat::readFile("/proc/" + pid + "/stat");
    if (!stat) return false;
    size_t close = stat->rfind(')');
    return close == std::string::npos || stat->size() < close + 3 || (*stat)[close + 2] != 'Z';
  };
  EXPECT_TRUE(testenv::waitUntil([&] { return !alive(); }, 5000, 50)) << "the helper " << pid << " still runs";
}

TEST_F(Launch, LaunchersHandOverAddressesAndPathsIntact) {
  // The window's profile folder lives in the local folder: give it a difficult name.
  std::string local = plat::joinPath(testenv::freshDir("local"), "אפליקציה & 100% ok");
  ASSERT_TRUE(plat::makeDirs(local));
  plat::setEnv("LOCALAPPDATA", local);
  std::string edge = installFakeBrowser();
  const std::string addr = R"(http://127.0.0.1:47923/?q="a b"&x=%41&ש=1)";
  const std::string file = plat::joinPath(local, "קובץ \"שם\" & 50%.csv");

  if (onWindows()) {
    // Only the window can be real here: Wine's rundll32 would open the host's browser
    // and there is no Explorer. The others' exact commands are replayed through the
    // recording program instead, so the arguments still pass a real command line.
    openApp(addr, 1000, 800, false);
    auto records = testenv::waitEchoRecords(echoDir, 1, 30000);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].program, edge);
    EXPECT_EQ(windowPart(records[0].args), appWindowArgs(addr, 1000, 800));
    recordLaunches();
    openBrowser(addr);
    openFile(file);
    selectInFolder(file);
    ASSERT_EQ(recorder->launches().size(), 3u);
    for (auto& o : recorder->launches()) {
      auto r = plat::runProcess({.program = testenv::toolPath("argecho"), .args = o.args, .hidden = o.hidden}, 60000);
      ASSERT_TRUE(r.started) << r.error;
    }
    records = testenv::echoRecords(echoDir);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].args, (argList{"url.dll,FileProtocolHandler", addr}));
    EXPECT_EQ(records[2].args, (argList{"url.dll,FileProtocolHandler", file}));
    EXPECT_EQ(records[3].args, (argList{"/select,", file}));
    return;
  }
  std::string bin = plat::parentPath(edge);
  ASSERT_TRUE(testenv::copyProgram(testenv::toolPath("argecho"), plat::joinPath(bin, "xdg-open")));
  openApp(addr, 1000, 800, false);
  ASSERT_EQ(testenv::waitEchoRecords(echoDir, 1, 30000).size(), 1u);
  openBrowser(addr);
  ASSERT_EQ(testenv::waitEchoRecords(echoDir, 2, 30000).size(), 2u);
  openFile(file);
  ASSERT_EQ(testenv::waitEchoRecords(echoDir, 3, 30000).size(), 3u);
  selectInFolder(file);
  auto records = testenv::waitEchoRecords(echoDir, 4, 30000);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].program, edge);
  EXPECT_EQ(windowPart(records[0].args), appWindowArgs(addr, 1000, 800));
  EXPECT_EQ(records[1].program, plat::joinPath(bin, "xdg-open"));
  EXPECT_EQ(records[1].args, argList{addr});
  EXPECT_EQ(records[2].args, argList{file});
  EXPECT_EQ(records[3].args, argList{local});
}

}  // namespace

namespace {
// The window's browser writes to a log of its own in a Linux test or demo build: both
// of its streams are added to the file, and a log that cannot be opened does not keep
// the program from starting.
TEST(LaunchOutput, BothStreamsAreAddedToTheFileAndAnUnwritableOneIsPassedOver) {
  if (testenv::onWindows()) GTEST_SKIP() << "a windowed program has no console output to catch on Windows";
  const std::string dir = testenv::freshDir("output");
  const std::string log = plat::joinPath(dir, "browser.log");
  ASSERT_TRUE(plat::writeFileDurable(log, "before\n"));
  plat::processOptions o{.program = "sh", .args = {"-c", "echo out; echo err >&2"}};
  o.outputFile = log;
  for (int i = 0; i < 2; ++i) {
    auto r = plat::runProcess(o, 30000);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitCode, 0);
  }
  auto text = plat::readFile(log);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "before\nout\nerr\nout\nerr\n");

  o.outputFile = plat::joinPath(plat::joinPath(dir, "no-such-folder"), "browser.log");
  o.args = {"-c", "exit 3"};
  auto r = plat::runProcess(o, 30000);
  EXPECT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_FALSE(plat::fileExists(o.outputFile));
}
}  // namespace
