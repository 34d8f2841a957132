// Cancelling an install job through the real server: the route's answers for every
// kind of id, a cancel in the middle of an update (the transfer stops, no ".part", the
// old copy untouched, the busy hold gone), and cancels that meet the end of a download.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "core/activity.h"
#include "core/calendar.h"
#include "core/jsonrules.h"
#include "hub/catalog.h"
#include "hub/install.h"
#include "hub/paths.h"
#include "hub/state.h"
#include "hub/shortcuts.h"
#include "platform/files.h"
#include "platform/filewriter.h"
#include "platform/process.h"
#include "support/e2e.h"
#include "support/fakepeer.h"
#include "support/seams.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace core;
using namespace hub;

namespace {
using testserver::api;
using testserver::fakePeer;

const std::string okBody = "{\"ok\":true}\n";
const std::string oldCopy = "MZ the old copy";

// "MZ" and filler; with a pause, 1 KiB at a time.
testserver::peerAnswer programAnswer(std::uint64_t size, int pauseMs = 0) {
  testserver::peerAnswer a;
  a.head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(size) +
           "\r\nConnection: close\r\n\r\nMZ";
  a.filler = size - 2;
  a.pauseMs = pauseMs;
  return a;
}

std::string body(const std::string& id) { return "{\"id\":" + quoteJSON(id) + "}"; }
testserver::reply cancel(const std::string& id) { return api("/api/hub/cancel", body(id)); }
testserver::reply install(const std::string& id) {
  return api("/api/hub/install", "{\"id\":" + quoteJSON(id) + ",\"desktop\":false}");
}

// The id's record in one jobs answer ("" when it has none), which that answer also
// takes away when the job has ended.
std::string stateIn(const std::string& id) {
  auto v = parseFirstValue(api("/api/hub/jobs", "{}").body);
  if (!v || !v->is_object()) return "<not an object>";
  auto* j = v->get_object().if_contains(id);
  if (!j || !j->is_object()) return "";
  auto* s = j->get_object().if_contains("state");
  return s && s->is_string() ? std::string(s->get_string()) : "<no state>";
}

// Waits until the job is reported ended and gives that state.
std::string endOf(const std::string& id, int timeoutMs = 60000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string s = stateIn(id);
    if (s != "down") return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "<still running>";
}

const std::string dirOf = "tikiyot";
std::string target() { return appExe("tikiyot", "tikiyot.exe"); }

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : plat::listDir(dir)) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

class Cancel : public testing::Test {
 protected:
  void SetUp() override {
    testenv::isolateProfile();
    testserver::start();
    runner.set([](const plat::processOptions&) {});
  }
  void TearDown() override {
    for (int i = 0; i < 600 && busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)api("/api/hub/jobs", "{}");
  }
  // An installed copy, one version behind the catalog.
  void seedOldCopy() {
    ASSERT_TRUE(plat::makeDirs(plat::joinPath(appsDir(), dirOf)));
    ASSERT_TRUE(plat::writeFileDurable(target(), oldCopy).has_value());
    hubData h;
    h.Installed["tikiyot"] =
        installed{.Version = "0.1", .File = "tikiyot.exe", .Name = "סדרן תיקיות", .At = "2025-01-01"};
    std::lock_guard lock(hubMu);
    ASSERT_TRUE(saveHub(h).has_value());
  }
  std::string recordedVersion() {
    auto h = readHub();
    auto it = h.Installed.find("tikiyot");
    return it == h.Installed.end() ? "<none>" : it->second.Version;
  }

  ScopedTodayForTests day{2025, 3, 4};
  testenv::seamSlot<ScopedShortcutRunnerForTests> runner;
  testenv::seamSlot<ScopedSiteForTests> sites;
};

TEST_F(Cancel, TheRouteForEveryKindOfId) {
  struct row {
    const char* why;
    std::string request;
    std::string answer;
  };
  const row rows[] = {
      {"an id with no job", body("machshevon"), okBody},
      {"an id that is not one", body("Bad_Id"), "{\"error\":\"בקשה לא תקינה\"}\n"},
      {"a body that is not JSON", "{", "{\"error\":\"בקשה לא תקינה\"}\n"},
  };
  for (auto& r : rows) {
    EXPECT_EQ(api("/api/hub/cancel", r.request).body, r.answer) << r.why;
    EXPECT_EQ(api("/api/hub/jobs", "{}").body, "{}\n") << r.why << ": no record is made";
  }

  // A finished job that was not reported yet stays as it ended, and is reported once.
  fakePeer fast(programAnswer(200000));
  sites.set("", "http://" + fast.address());
  ASSERT_EQ(install("tikiyot").body, okBody);
  ASSERT_TRUE(testenv::waitUntil([] { return !busy(); }, 30000));
  EXPECT_EQ(cancel("tikiyot").body, okBody);
  EXPECT_EQ(stateIn("tikiyot"), "done");
  EXPECT_EQ(stateIn("tikiyot"), "");
  EXPECT_EQ(cancel("tikiyot").body, okBody) << "reported and gone";
  EXPECT_EQ(stateIn("tikiyot"), "");

  // A job cancelled twice, and again after it ended: one cancelled end, nothing more.
  seedOldCopy();
  fakePeer slow(programAnswer(300000, 20));
  sites.set("", "http://" + slow.address());
  ASSERT_EQ(install("tikiyot").body, okBody);
  EXPECT_EQ(cancel("tikiyot").body, okBody);
  EXPECT_EQ(cancel("tikiyot").body, okBody);
  ASSERT_TRUE(testenv::waitUntil([] { return !busy(); }, 30000));
  EXPECT_EQ(cancel("tikiyot").body, okBody);
  EXPECT_EQ(stateIn("tikiyot"), "cancelled");
  EXPECT_EQ(stateIn("tikiyot"), "");
  EXPECT_EQ(plat::readFile(target()).value_or("<absent>"), oldCopy);

  // The cancel does not stick: the next install of the id runs to its end.
  sites.set("", "http://" + fast.address());
  ASSERT_EQ(install("tikiyot").body, okBody);
  EXPECT_EQ(endOf("tikiyot"), "done");
  EXPECT_EQ(recordedVersion(), "0.9");
}

TEST_F(Cancel, MidUpdateTheTransferStopsAndTheOldCopyStays) {
  seedOldCopy();
  // 300 KB at 1 KiB per 20 ms: six seconds, if it ran to its end.
  fakePeer slow(programAnswer(300000, 20));
  sites.set("", "http://" + slow.address());
  ASSERT_EQ(install("tikiyot").body, okBody);
  ASSERT_TRUE(testenv::waitUntil([] { return plat::fileExists(target() + ".part"); }, 30000));
  EXPECT_TRUE(busy());
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(cancel("tikiyot").body, okBody);
  EXPECT_EQ(endOf("tikiyot"), "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2)) << "stopped at once";
  EXPECT_FALSE(busy()) << "the busy hold ends with the job";
  EXPECT_EQ(namesIn(plat::joinPath(appsDir(), dirOf)), std::vector<std::string>{"tikiyot.exe"});
  EXPECT_EQ(plat::readFile(target()).value_or("<absent>"), oldCopy);
  EXPECT_EQ(recordedVersion(), "0.1");

  // A first install cancelled leaves no folder behind.
  ASSERT_TRUE(plat::removeTree(plat::joinPath(appsDir(), dirOf)));
  {
    std::lock_guard lock(hubMu);
    ASSERT_TRUE(saveHub(hubData{}).has_value());
  }
  ASSERT_EQ(install("tikiyot").body, okBody);
  ASSERT_TRUE(testenv::waitUntil([] { return plat::fileExists(target() + ".part"); }, 30000));
  EXPECT_EQ(cancel("tikiyot").body, okBody);
  EXPECT_EQ(endOf("tikiyot"), "cancelled");
  EXPECT_FALSE(plat::fileExists(plat::joinPath(appsDir(), dirOf)));
  EXPECT_FALSE(busy());
}

// A cancel sent at moments spread over a short download, up to and past its end: the job
// ends either installed (the new copy in place and recorded) or cancelled (the old copy
// whole, nothing beside it), never in an error, and the busy hold always ends.
TEST_F(Cancel, ACancelRacingTheEndOfTheDownload) {
  fakePeer quick(programAnswer(150000, 1));
  sites.set("", "http://" + quick.address());
  int done = 0, cancelled = 0;
  for (int delayMs : {0, 20, 60, 100, 140, 180, 220, 260, 300, 400, 600}) {
    seedOldCopy();
    ASSERT_EQ(install("tikiyot").body, okBody);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    EXPECT_EQ(cancel("tikiyot").body, okBody);
    std::string end = endOf("tikiyot");
    ASSERT_TRUE(testenv::waitUntil([] { return !busy(); }, 30000)) << delayMs;
    auto names = namesIn(plat::joinPath(appsDir(), dirOf));
    auto content = plat::readFile(target()).value_or("<absent>");
    if (end == "done") {
      ++done;
      EXPECT_EQ(content.size(), 150000u) << delayMs;
      EXPECT_EQ(recordedVersion(), "0.9") << delayMs;
    } else {
      ++cancelled;
      EXPECT_EQ(end, "cancelled") << delayMs;
      EXPECT_EQ(content, oldCopy) << delayMs;
      EXPECT_EQ(recordedVersion(), "0.1") << delayMs;
    }
    EXPECT_EQ(names, std::vector<std::string>{"tikiyot.exe"}) << delayMs << ": no .part or .old beside it";
  }
  // A cancel sent at once always comes before the download ends. Where the late ones
  // land depends on the machine's speed (under a loaded Wine every one may still be in
  // time), so only the outcome of each is held to, not how many ended each way.
  EXPECT_GT(cancelled, 0) << done << " ended installed";
}

}  // namespace
