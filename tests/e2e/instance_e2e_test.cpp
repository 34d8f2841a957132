// The real executable on the program's fixed port: a second start of the same
// version, a start of another version, and strangers holding the port. A program
// that records its arguments stands in for the browser.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "core/appinfo.h"
#include "core/launch.h"
#include "core/prefs.h"
#include "server/server.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/echorecords.h"
#include "support/fakepeer.h"
#include "support/selfinstall.h"
#include "support/e2e.h"
#include "support/testenv.h"
#include "support/testserver.h"
#include "core/patterns.h"

using namespace core;
using namespace srv;

namespace {
using testenv::argList;
using testenv::echoRecord;

using testenv::fixedPort;
using testenv::onWindows;

using program = testenv::runningProgram;

struct pageMarks {
  int status = 0;
  std::string app, version, token;
};

pageMarks pageOn(int port) {
  pageMarks m;
  auto r = testserver::call(port, "GET", "/", "", {}, "<auto>", 4000);
  if (r.failed) return m;
  m.status = r.status;
  boost::smatch x;
  if (boost::regex_search(r.body, x, patterns().pageApp)) m.app = x[1];
  if (boost::regex_search(r.body, x, patterns().pageVersion)) m.version = x[1];
  if (boost::regex_search(r.body, x, patterns().pageToken)) m.token = x[1];
  return m;
}

// Waits until the program's page is served on the port (with the given version, if any).
pageMarks waitForPage(int port, const std::string& version, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto m = pageOn(port);
    if (m.status == 200 && m.app == appInfo.Name && (version.empty() || m.version == version)) return m;
    if (std::chrono::steady_clock::now() >= deadline) return m;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The port of the address the window was opened at, or 0.
int windowPort(const echoRecord& r) {
  for (auto& a : r.args) {
    const std::string prefix = "--app=http://127.0.0.1:";
    if (a.starts_with(prefix) && a.ends_with("/")) return std::atoi(a.c_str() + prefix.size());
  }
  return 0;
}

class SingleInstance : public testing::Test {
 protected:
  void SetUp() override {
    testenv::isolateProfile();
    echoDir = testenv::freshDir("echo");
    env = {{"QV_ECHO_DIR", echoDir}};
    // A previous test's program must be gone before this one takes the port.
    bool free = false;
    for (int i = 0; i < 150 && !free; ++i) {
      free = listenLoopback(fixedPort).has_value();
      if (!free) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(free) << "port " << fixedPort << " is held by something else";
  }

  // The browser for the program window is the recording program, found where the
  // program looks for it; the default-browser opener records too, on Linux.
  void fakeBrowser(bool withWindowBrowser = true) {
    if (onWindows()) {
      // Named like the real folders: the browser's path needs quoting on the command line.
      std::string x86 = testenv::freshDir("Program Files (x86)"), pf = testenv::freshDir("Program Files");
      env.push_back({"ProgramFiles(x86)", x86});
      env.push_back({"ProgramFiles", pf});
      edgeX86 = plat::joinPath(x86, R"(Microsoft\Edge\Application\msedge.exe)");
      edgePF = plat::joinPath(pf, R"(Microsoft\Edge\Application\msedge.exe)");
      if (withWindowBrowser) {
        ASSERT_TRUE(testenv::copyProgram(testenv::toolPath("argecho"), edgeX86));
        ASSERT_TRUE(testenv::copyProgram(testenv::toolPath("argecho"), edgePF));
      }
      return;
    }
    std::string bin = testenv::freshDir("bin");
    env.push_back({"PATH", bin});
    if (withWindowBrowser) {
      ASSERT_TRUE(testenv::copyProgram(testenv::toolPath("argecho"), plat::joinPath(bin, "chromium")));
    }
    ASSERT_TRUE(testenv::copyProgram(testenv::toolPath("argecho"), plat::joinPath(bin, "xdg-open")));
    linuxBrowser = plat::joinPath(bin, "chromium");
    linuxOpener = plat::joinPath(bin, "xdg-open");
  }

  // The program is started as its installed copy, which serves instead of handing
  // over to one. The other version is installed under a local folder of its own, so
  // that both can be installed copies at once.
  void start(program& p, bool otherVersion = false) {
    auto startEnv = env;
    std::string local = plat::getEnv("LOCALAPPDATA");
    if (otherVersion) {
      if (otherLocal.empty()) otherLocal = testenv::freshDir("other-local");
      local = otherLocal;
      startEnv.push_back({"LOCALAPPDATA", local});
    }
    std::string path = testenv::placeInstalled(testenv::builtProgram(otherVersion), local);
    ASSERT_FALSE(path.empty());
    auto c = plat::startProcess({.program = path, .env = startEnv});
    ASSERT_TRUE(c.has_value()) << c.error();
    p.child = *c;
  }

  std::string windowBrowser() const { return onWindows() ? edgeX86 : linuxBrowser; }

  // The window's own arguments, without what the platform puts in front.
  static argList windowPart(const argList& args) {
    argList out;
    for (auto& a : args)
      if (a != "--no-sandbox") out.push_back(a);
    return out;
  }

  std::string echoDir;
  std::vector<std::pair<std::string, std::string>> env;
  std::string edgeX86, edgePF, linuxBrowser, linuxOpener, otherLocal;
};

TEST_F(SingleInstance, SecondStartOfTheSameVersionOpensAWindowOntoTheFirst) {
  fakeBrowser();
  program first;
  start(first);
  auto page = waitForPage(fixedPort, appInfo.Version, 30000);
  ASSERT_EQ(page.status, 200);
  ASSERT_EQ(page.token.size(), 48u);
  auto records = testenv::waitEchoRecords(echoDir, 1, 30000);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(windowPort(records[0]), fixedPort);

  program second;
  start(second);
  EXPECT_EQ(second.waitExit(30000), std::optional<int>(0));
  records = testenv::waitEchoRecords(echoDir, 2, 10000);
  ASSERT_EQ(records.size(), 2u);
  // Edge under ProgramFiles(x86) wins over the copy under ProgramFiles.
  EXPECT_EQ(records[1].program, windowBrowser());
  EXPECT_EQ(windowPart(records[1].args), appWindowArgs("http://127.0.0.1:47923/", 1400, 900));

  // The first instance still serves, unchanged.
  EXPECT_FALSE(first.waitExit(0));
  EXPECT_EQ(pageOn(fixedPort).token, page.token);
}

TEST_F(SingleInstance, AnotherVersionMakesTheRunningOneQuitAndTakesThePort) {
  fakeBrowser();
  program first;
  start(first);
  auto page = waitForPage(fixedPort, appInfo.Version, 30000);
  ASSERT_EQ(page.status, 200);
  ASSERT_EQ(testenv::waitEchoRecords(echoDir, 1, 30000).size(), 1u);

  program second;
  start(second, true);
  EXPECT_EQ(first.waitExit(30000), std::optional<int>(0));
  const std::string otherVersion = appInfo.Version + ".1";
  auto taken = waitForPage(fixedPort, otherVersion, 30000);
  EXPECT_EQ(taken.version, otherVersion);
  EXPECT_EQ(taken.token.size(), 48u);
  EXPECT_NE(taken.token, page.token);
  auto records = testenv::waitEchoRecords(echoDir, 2, 10000);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(windowPort(records[1]), fixedPort);
  EXPECT_FALSE(second.waitExit(0));
}

TEST_F(SingleInstance, StrangersOnThePortLeadToAPortTheSystemPicks) {
  fakeBrowser();
  using testserver::peerAnswer;
  const std::string sameVersionMark =
      "<html data-app=\"QuorviHub\" data-version=\"" + appInfo.Version + "\">var TOKEN = \"abcd\";";
  struct strangerCase {
    const char* what;
    peerAnswer answer;
  };
  const strangerCase cases[] = {
      {"no mark", testserver::httpAnswer(200, "<html><body>hello</body></html>")},
      {"another program's mark",
       testserver::httpAnswer(200, R"(<html data-app="Other" data-version="1.0.0">var TOKEN = "ab";)")},
      {"this program, another version, no token",
       testserver::httpAnswer(200, R"(<html data-app="QuorviHub" data-version="0.1">)")},
      {"accepts and never answers", peerAnswer{.hang = true}},
      {"answers garbage", peerAnswer{.head = "\x7f\x01 garbage\r\n\r\n"}},
      {"100 MB with the mark past what is read", testserver::longAnswer(100u << 20, 9u << 20, sameVersionMark)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = testenv::echoRecords(echoDir).size();
    testserver::fakePeer stranger(c.answer, fixedPort);
    ASSERT_TRUE(stranger.ok());
    program p;
    start(p);
    auto records = testenv::waitEchoRecords(echoDir, before + 1, 30000);
    ASSERT_EQ(records.size(), before + 1);
    int port = windowPort(records.back());
    EXPECT_NE(port, fixedPort);
    ASSERT_GT(port, 0);
    EXPECT_EQ(windowPart(records.back().args),
              appWindowArgs("http://127.0.0.1:" + std::to_string(port) + "/", 1400, 900));
    // The window's address passes the Host guard.
    auto page = pageOn(port);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.app, appInfo.Name);
    EXPECT_GE(stranger.connections(), 1);  // it was asked first
    EXPECT_FALSE(p.waitExit(0));
  }
}

TEST_F(SingleInstance, WithoutEdgeTheDefaultBrowserGetsTheAddress) {
  if (onWindows())
    GTEST_SKIP()
        << "Wine's rundll32 would open the host's own browser; the exact command is checked in the launch tests";
  fakeBrowser(false);
  program p;
  start(p);
  auto records = testenv::waitEchoRecords(echoDir, 1, 30000);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].program, linuxOpener);
  EXPECT_EQ(records[0].args, argList{"http://127.0.0.1:47923/"});
  EXPECT_EQ(waitForPage(fixedPort, appInfo.Version, 10000).status, 200);
}

// Refused requests do not count: only the last accepted one starts the 45 seconds.
TEST_F(SingleInstance, EndsByItselfFortyFiveToFiftySecondsAfterTheLastRequest) {
  fakeBrowser();
  program p;
  start(p);
  ASSERT_EQ(waitForPage(fixedPort, appInfo.Version, 20000).status, 200);
  // Taken before the last accepted request, so the program's own count starts later.
  auto last = std::chrono::steady_clock::now();
  ASSERT_EQ(testserver::call(fixedPort, "GET", "/alive").status, 204);
  std::this_thread::sleep_for(std::chrono::seconds(20));
  EXPECT_EQ(testserver::call(fixedPort, "GET", "/alive", "", {}, "localhost:47923").status, 403);
  auto code = p.waitExit(45000);
  auto idle = std::chrono::duration<double>(std::chrono::steady_clock::now() - last).count();
  ASSERT_TRUE(code.has_value()) << "still running " << idle << " s after the last request";
  EXPECT_EQ(*code, 0);
  EXPECT_GE(idle, 45.0);
  // The watcher looks every 5 seconds; allow a little for a loaded machine.
  EXPECT_LE(idle, 53.0);
}

}  // namespace
