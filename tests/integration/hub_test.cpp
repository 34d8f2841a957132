// The hub through the real server against the fake maker's site (its fault switches
// in the path) and small in-process stand-ins for catalogs of a test's own: the list
// and its cached copy, install jobs and every way they fail, programs that run while
// they are updated or removed, favourites, site pages and shortcuts.
#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "core/activity.h"
#include "core/appinfo.h"
#include "core/calendar.h"
#include "core/folders.h"
#include "core/jsonrules.h"
#include "hub/catalog.h"
#include "hub/install.h"
#include "hub/programs.h"
#include "hub/shortcuts.h"
#include "platform/env.h"
#include "platform/failpoint.h"
#include "platform/files.h"
#include "platform/httpclient.h"
#include "platform/shell.h"
#include "platform/shortcut.h"
#include "support/e2e.h"
#include "support/echorecords.h"
#include "support/fakepeer.h"
#include "support/launchrecorder.h"
#include "support/seams.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace core;
using namespace hub;

namespace {
using testserver::api;
using testserver::fakePeer;

const std::string okBody = "{\"ok\":true}\n";
// The site of this build, without its closing "/" (read at run time: SiteURL is another file's global).
std::string siteBase() { return trimmedSite(); }
// Nobody listens on port 1: the site is down.
const std::string downSite = "https://127.0.0.1:1";

std::string faultSite(const std::string& switches) { return siteBase() + "/_f/" + switches; }
std::string peerBase(const fakePeer& p) { return "http://" + p.address(); }

std::string contentOf(const std::string& path) { return plat::readFile(path).value_or("<absent>"); }

using testserver::errorOf;
json::object objectOf(const testserver::reply& r) {
  auto v = parseFirstValue(r.body);
  if (!v || !v->is_object()) return {};
  return v->get_object();
}

std::string text(const json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : "<missing " + std::string(key) + ">";
}

// What the site serves at a path, read directly.
std::string siteBytes(const std::string& path) {
  plat::httpClientRequest r;
  r.url = siteBase() + path;
  r.caFile = siteCA;
  r.timeoutMs = 60000;
  std::string body;
  auto got = plat::httpFetchText(r, body);
  EXPECT_TRUE(got.ok && got.status == 200) << path << ": " << got.error;
  return body;
}

// A catalog answered by an in-process stand-in of the site, the same for every request.
std::unique_ptr<fakePeer> catalogPeer(const std::string& body) {
  return std::make_unique<fakePeer>(testserver::httpAnswer(200, body));
}

// A program file answered by a stand-in: "MZ" and filler, slowly when asked.
testserver::peerAnswer programAnswer(std::uint64_t size, int pauseMs = 0) {
  testserver::peerAnswer a;
  a.head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(size) +
           "\r\nConnection: close\r\n\r\nMZ";
  a.filler = size - 2;
  a.pauseMs = pauseMs;
  return a;
}

std::string catalogEntry(const std::string& id, const std::string& name, const std::string& file,
                         const std::string& version = "1.0") {
  return "{\"id\":" + quoteJSON(id) + ",\"name\":" + quoteJSON(name) + ",\"url\":" + quoteJSON("downloads/" + file) +
         ",\"download\":true,\"version\":" + quoteJSON(version) + "}";
}
std::string catalogWith(std::initializer_list<std::string> entries) {
  std::string out = "{\"list\":[";
  bool first = true;
  for (auto& e : entries) {
    if (!first) out += ',';
    first = false;
    out += e;
  }
  return out + "]}";
}

struct jobState {
  bool found = false;
  std::string state, error, name;
  std::int64_t done = 0, total = 0;
  bool hasError = false;
};

jobState jobIn(const json::object& jobs, const std::string& id) {
  jobState s;
  auto* v = jobs.if_contains(id);
  if (!v || !v->is_object()) return s;
  auto& o = v->get_object();
  s.found = true;
  s.state = text(o, "state");
  s.name = text(o, "name");
  s.hasError = o.contains("error");
  if (s.hasError) s.error = text(o, "error");
  if (auto* d = o.if_contains("done"); d && d->is_int64()) s.done = d->get_int64();
  if (auto* t = o.if_contains("total"); t && t->is_int64()) s.total = t->get_int64();
  return s;
}

json::object jobsNow() { return objectOf(api("/api/hub/jobs", "{}")); }

// Polls the jobs until the id's job has ended, and returns that one report of it.
jobState waitJob(const std::string& id, int timeoutMs = 90000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    jobState s = jobIn(jobsNow(), id);
    if (s.found && s.state != "down") return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  ADD_FAILURE() << "the job for " << id << " did not end";
  return {};
}

testserver::reply startInstall(const std::string& id, bool desktop = true) {
  return api("/api/hub/install", "{\"id\":" + quoteJSON(id) + ",\"desktop\":" + (desktop ? "true" : "false") + "}");
}

jobState installAndWait(const std::string& id, bool desktop = true) {
  auto r = startInstall(id, desktop);
  EXPECT_EQ(r.body, okBody) << id;
  return waitJob(id);
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : plat::listDir(dir)) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

std::string envOf(const plat::processOptions& o, const std::string& name) {
  for (auto& [k, v] : o.env)
    if (k == name) return v;
  return "<unset>";
}

bool windowsLinks() { return plat::shortcutStyleHere() == plat::shortcutStyle::windowsLink; }

hubData hubFile() { return decodeHub(contentOf(hubPath())); }

class Hub : public testing::Test {
 protected:
  void SetUp() override {
    testenv::isolateProfile();
    testserver::start();
    launches.emplace();
    // Wine's powershell.exe does nothing; the recorder leaves a file where the
    // shortcut would be, so that its removal can be seen.
    runner.set([this](const plat::processOptions& o) {
      std::lock_guard lock(mu);
      shortcutRuns.push_back(o);
      (void)plat::writeFileDurable(envOf(o, "QV_LNK"), "shortcut");
    });
    echoDir = testenv::freshDir("echo");
    plat::setEnv("QV_ECHO_DIR", echoDir);
  }
  void TearDown() override {
    // A program a test left running ends now.
    (void)plat::writeFileDurable(plat::joinPath(echoDir, "stop"), "");
    // No job of this test may run on into the next one.
    for (int i = 0; i < 600; ++i) {
      auto jobs = jobsNow();
      bool running = false;
      for (auto& j : jobs) running = running || text(j.value().as_object(), "state") == "down";
      if (!running) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    launches.reset();
  }

  std::vector<plat::processOptions> shortcutCalls() {
    std::lock_guard lock(mu);
    return shortcutRuns;
  }
  void clearShortcutCalls() {
    std::lock_guard lock(mu);
    shortcutRuns.clear();
  }
  // The shortcut files of a display name that exist now, Start menu first.
  std::vector<std::string> shortcutFiles(const std::string& name) {
    std::vector<std::string> out;
    for (auto& dir : {startMenuDir(), desktopDir()}) {
      std::string p = plat::joinPath(dir, shortcutName(name));
      if (plat::fileExists(p)) out.push_back(p);
    }
    return out;
  }

  std::string echoDir;
  std::optional<testenv::launchRecorder> launches;
  std::mutex mu;
  std::vector<plat::processOptions> shortcutRuns;
  // Ended after TearDown, once no job of the test runs any more.
  ScopedTodayForTests day{2025, 3, 4};
  testenv::seamSlot<ScopedShortcutRunnerForTests> runner;
  testenv::seamSlot<ScopedSiteForTests> sites;
  testenv::seamSlot<ScopedDownloadLimitForTests> limit;
  testenv::seamSlot<ScopedDownloadTimeoutForTests> timeout;
};

// ---- the list and the cached catalog

TEST_F(Hub, ListAnswersTheSiteCatalogAndTheHubState) {
  std::string body = siteBytes("/assets/qv/pages.json?hub=" + appInfo.Version);
  auto r = api("/api/hub/list", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  auto o = objectOf(r);
  std::vector<std::string> keys;
  for (auto& m : o) keys.push_back(std::string(m.key()));
  EXPECT_EQ(keys, (std::vector<std::string>{"list", "live", "at", "installed", "desktop", "fav", "site"}));
  EXPECT_EQ(o.at("live"), json::value(true));
  EXPECT_TRUE(boost::regex_match(text(o, "at"), boost::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << text(o, "at");
  EXPECT_EQ(encodeJSON(o.at("installed")), "{}");
  EXPECT_EQ(o.at("desktop"), json::value(true));
  EXPECT_EQ(encodeJSON(o.at("fav")), "{}");
  EXPECT_EQ(text(o, "site"), siteURL);

  // Every entry of the site with a good id and a name, but never the program itself,
  // the later release first and equal ones in the site's order.
  auto siteList = json::parse(body).at("list").as_array();
  std::vector<std::pair<std::string, std::string>> expected;  // released, id
  for (auto& e : siteList) {
    auto& eo = e.as_object();
    std::string id = text(eo, "id");
    if (id == appInfo.SiteID || text(eo, "name").empty() ||
        !boost::regex_match(id, boost::regex("[a-z0-9][a-z0-9-]{0,60}")))
      continue;
    expected.emplace_back(text(eo, "released"), id);
  }
  std::stable_sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.first > b.first; });
  std::vector<std::string> got, want;
  for (auto& e : o.at("list").as_array()) got.push_back(text(e.as_object(), "id"));
  for (auto& e : expected) want.push_back(e.second);
  EXPECT_EQ(got, want);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(std::count(got.begin(), got.end(), appInfo.SiteID), 0);
  for (auto& e : o.at("list").as_array()) EXPECT_EQ(e.as_object().size(), 13u) << encodeJSON(e);

  // The cache holds the body exactly as the site sent it.
  EXPECT_TRUE(contentOf(catalogCache()) == body) << "the cache is the body as sent";
}

TEST_F(Hub, ListOfAKnownCatalogInItsExactForm) {
  auto peer =
      catalogPeer(R"({"list":[)"
                  R"({"id":"old","name":"ישן","released":"2024-01-01","tags":["גרסה 2.5.1"],"version":"1",)"
                  R"("url":"downloads/old.exe","download":true,"windows":false,"guide":"g","icon":"i","extra":1},)"
                  R"({"id":"tool","name":"כלי","released":"","url":"tools/t/","category":"כלי בדפדפן","windows":true},)"
                  R"({"id":"quorvi-app","name":"self","released":"2030-01-01"},)"
                  R"({"id":"New","name":"capital","released":"2030-01-01"},)"
                  R"({"id":"new","name":"<new>","released":"2025-05-05","section":"s","description":"d","tags":[]}]})");
  sites.set(peerBase(*peer), "");
  auto r = api("/api/hub/list", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(
      encodeJSON(objectOf(r).at("list")),
      R"([{"id":"new","name":"\u003cnew\u003e","section":"s","category":"","description":"d","tags":[],"url":"",)"
      R"("download":false,"guide":"","icon":"","released":"2025-05-05","version":"","windows":false},)"
      R"({"id":"old","name":"ישן","section":"","category":"","description":"","tags":["גרסה 2.5.1"],)"
      R"("url":"downloads/old.exe","download":true,"guide":"g","icon":"i","released":"2024-01-01","version":"2.5.1",)"
      R"("windows":true},)"
      R"({"id":"tool","name":"כלי","section":"","category":"כלי בדפדפן","description":"","tags":null,"url":"tools/t/",)"
      R"("download":false,"guide":"","icon":"","released":"","version":"","windows":false}])");
  // The catalog is read afresh for every list, with the program's version in the address.
  auto requests = peer->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET /assets/qv/pages.json?hub=" + appInfo.Version + " HTTP/1.1\r\n", 0), 0u)
      << requests[0];
  EXPECT_EQ(api("/api/hub/list", "{}").status, 200);
  EXPECT_EQ(peer->requests().size(), 2u);
}

TEST_F(Hub, CatalogFaultsFallBackToTheCachedCopy) {
  auto first = api("/api/hub/list", "{}");
  ASSERT_EQ(first.status, 200) << first.body;
  std::string cached = contentOf(catalogCache());
  std::string list = encodeJSON(objectOf(first).at("list"));
  auto mtime = plat::modifiedTime(catalogCache());
  ASSERT_TRUE(mtime);

  auto emptyList = catalogPeer(R"({"list": []})");
  auto numberForText = catalogPeer(R"({"list":[{"id":"a","name":"A"},{"id":"b","name":7}]})");
  auto notJSON = catalogPeer("<html>not a catalog</html>");
  auto noList = catalogPeer(R"({"items":[{"id":"a","name":"A"}]})");
  // A whole catalog, then the connection closed before the announced length.
  std::string whole = R"({"list":[{"id":"a","name":"A"}]})";
  testserver::peerAnswer shortAnswer;
  shortAnswer.head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(whole.size() + 10) +
      "\r\nConnection: close\r\n\r\n" + whole;
  fakePeer cutAfterWhole(shortAnswer);
  struct Case {
    std::string base, why;
  };
  const Case cases[] = {
      {faultSite("status=500"), "status 500"},
      {faultSite("status=404"), "status 404"},
      {peerBase(*emptyList), "status 200 with an empty list"},
      {peerBase(*numberForText), "one entry with a number where text belongs"},
      {peerBase(*notJSON), "not JSON"},
      {peerBase(*noList), "no list"},
      {faultSite("cut=100"), "the body broke off"},
      {peerBase(cutAfterWhole), "the body broke off after a whole catalog"},
      {downSite, "the site is down"},
  };
  for (auto& c : cases) {
    sites.set(c.base, "");
    auto r = api("/api/hub/list", "{}");
    ASSERT_EQ(r.status, 200) << c.why << ": " << r.body;
    auto o = objectOf(r);
    EXPECT_EQ(o.at("live"), json::value(false)) << c.why;
    EXPECT_EQ(text(o, "at"), rfc3339Local(*mtime)) << c.why;
    EXPECT_EQ(encodeJSON(o.at("list")), list) << c.why;
    EXPECT_TRUE(contentOf(catalogCache()) == cached) << c.why;
  }

  // A cached copy that is itself no good counts as none.
  ASSERT_TRUE(plat::writeFileDurable(catalogCache(), R"({"list":[{"id":"a","name":1}]})"));
  sites.set(downSite, "");
  auto bad = api("/api/hub/list", "{}");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(errorOf(bad), noListMessage);

  ASSERT_TRUE(plat::removeFile(catalogCache()));
  auto none = api("/api/hub/list", "{}");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(errorOf(none), noListMessage);
  // Status 500 without a cached copy: the same.
  sites.set(faultSite("status=500"), "");
  EXPECT_EQ(errorOf(api("/api/hub/list", "{}")), noListMessage);
  EXPECT_FALSE(plat::fileExists(catalogCache()));
}

TEST_F(Hub, EveryEntryFilteredOutIsAnEmptyList) {
  auto peer =
      catalogPeer(R"({"list":[{"id":"Bad","name":"x"},{"id":"quorvi-app","name":"self"},{"id":"noname","name":""}]})");
  sites.set(peerBase(*peer), "");
  auto r = api("/api/hub/list", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  auto o = objectOf(r);
  EXPECT_EQ(encodeJSON(o.at("list")), "[]");
  EXPECT_EQ(o.at("live"), json::value(true));
  EXPECT_TRUE(plat::fileExists(catalogCache()));
}

TEST_F(Hub, AHundredThousandEntriesAreListed) {
  std::string body = R"({"list":[)";
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    if (i) body += ',';
    body += "{\"id\":\"app-" + std::to_string(i) + "\",\"name\":\"x\",\"released\":\"2025\"}";
  }
  body += "]}";
  auto peer = catalogPeer(body);
  sites.set(peerBase(*peer), "");
  auto r =
      testserver::call(testserver::start(), "POST", "/api/hub/list", "{}", {{"X-Token", pageToken}}, "<auto>", 120000);
  ASSERT_EQ(r.status, 200);
  auto answer = objectOf(r);
  auto& list = answer.at("list").as_array();
  ASSERT_EQ(list.size(), static_cast<size_t>(n));
  EXPECT_EQ(text(list[0].as_object(), "id"), "app-0");
  EXPECT_EQ(text(list[n - 1].as_object(), "id"), "app-99999");
  EXPECT_TRUE(contentOf(catalogCache()) == body) << "the cache is the body as sent";
}

TEST_F(Hub, HostileCatalogsWriteNothingOutsideTheProgramFolder) {
  std::string body = R"({"list":[)"
                     R"({"id":"../x","name":"dots","url":"downloads/x.exe","download":true},)"
                     R"({"id":"a\\b","name":"backslash","url":"downloads/x.exe","download":true},)"
                     R"({"id":"far","name":"<>:\"/\\|?*","url":"downloads/../../far.exe","download":true},)"
                     R"({"id":"dev","name":"device","url":"downloads/CON.exe","download":true},)"
                     R"({"id":"forbidden","name":"<>:?*","url":"downloads/forbidden.exe","download":true}]})";
  auto peer = catalogPeer(body);
  sites.set(peerBase(*peer), faultSite("bytes=102400"));
  auto r = api("/api/hub/list", "{}");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(objectOf(r).at("list").as_array().size(), 3u);

  // Ids with path characters are not in the list, so nothing is fetched for them.
  for (std::string id : {"../x", "a\\b"}) { EXPECT_EQ(errorOf(startInstall(id)), invalidRequestMessage) << id; }
  jobState far = installAndWait("far");
  EXPECT_EQ(far.error, noWindowsFileMessage);
  jobState dev = installAndWait("dev");
  EXPECT_EQ(dev.error, noWindowsFileMessage) << "a device name is no file to write";
  // A name of forbidden characters only: the shortcut gets the fallback name.
  jobState ok = installAndWait("forbidden");
  EXPECT_EQ(ok.state, "done") << ok.error;
  EXPECT_EQ(shortcutFiles("<>:?*").size(), 2u);
  EXPECT_EQ(shortcutName("<>:?*"), std::string("תוכנה") + (windowsLinks() ? ".lnk" : ".desktop"));
  EXPECT_EQ(namesIn(appsDir()), (std::vector<std::string>{"forbidden"}));
  EXPECT_FALSE(plat::fileExists(plat::joinPath(installDir(), "far.exe")));
  EXPECT_FALSE(plat::fileExists(plat::joinPath(plat::parentPath(installDir()), "far.exe")));
}

TEST_F(Hub, AnUnchangedCatalogIsMarkedAsReadNowAndAChangedOneReplaced) {
  auto live = [&](const std::string& body) {
    auto peer = catalogPeer(body);
    sites.set(peerBase(*peer), "");
    auto r = api("/api/hub/list", "{}");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(objectOf(r).at("live"), json::value(true));
  };
  auto offlineAt = [&] {
    sites.set(downSite, "");
    auto o = objectOf(api("/api/hub/list", "{}"));
    EXPECT_EQ(o.at("live"), json::value(false));
    return text(o, "at");
  };
  auto ageCache = [] {
    auto p = plat::fsPath(catalogCache());
    std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) - std::chrono::hours(3));
  };
  const std::string one = R"({"list":[{"id":"a","name":"A"}]})", two = R"({"list":[{"id":"b","name":"B"}]})";
  std::string same = one;
  same[same.find('A')] = 'Z';  // the same size, other bytes

  live(one);
  ageCache();
  auto aged = plat::modifiedTime(catalogCache());
  ASSERT_TRUE(aged);
  std::string agedAt = offlineAt();
  EXPECT_EQ(agedAt, rfc3339Local(*aged));

  // The same bytes again: the copy's time is that of this read, its bytes as they were.
  live(one);
  auto now = plat::modifiedTime(catalogCache());
  ASSERT_TRUE(now);
  EXPECT_GE(*now, *aged + 3 * 3600 - 60);
  EXPECT_EQ(offlineAt(), rfc3339Local(*now));
  EXPECT_TRUE(contentOf(catalogCache()) == one);

  // Other bytes, of the same size or not, replace it.
  for (const std::string& body : {same, two, one}) {
    ageCache();
    live(body);
    EXPECT_TRUE(contentOf(catalogCache()) == body) << body;
    EXPECT_GE(*plat::modifiedTime(catalogCache()), *now - 60) << body;
  }
  EXPECT_FALSE(plat::fileExists(catalogCache() + ".tmp"));
}

TEST_F(Hub, ConcurrentListsLeaveOneWholeCatalog) {
  std::string body = siteBytes("/assets/qv/pages.json?hub=" + appInfo.Version);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (api("/api/hub/list", "{}").status == 200) ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 8);
  EXPECT_TRUE(contentOf(catalogCache()) == body);
  EXPECT_FALSE(plat::fileExists(catalogCache() + ".tmp"));
}

TEST_F(Hub, HubFileDefaultsAndRecordsWhoseFileIsGone) {
  auto state = [] { return objectOf(api("/api/hub/list", "{}")); };
  ASSERT_TRUE(plat::makeDirs(configDir()));
  ASSERT_TRUE(plat::writeFileDurable(hubPath(), R"({"installed":{},"fav":{"x":true}})"));
  EXPECT_EQ(state().at("desktop"), json::value(true));
  ASSERT_TRUE(plat::writeFileDurable(hubPath(), R"({"desktop":false})"));
  EXPECT_EQ(state().at("desktop"), json::value(false));

  std::string file = appExe("gone", "gone.exe");
  ASSERT_TRUE(plat::makeDirs(plat::parentPath(file)));
  ASSERT_TRUE(plat::writeFileDurable(file, "MZ"));
  const std::string withRecord =
      R"({"installed":{"gone":{"version":"1","file":"gone.exe","name":"n","at":"2025-01-01","desktop":true}},"desktop":true,"fav":{}})";
  ASSERT_TRUE(plat::writeFileDurable(hubPath(), withRecord));
  EXPECT_EQ(encodeJSON(state().at("installed")),
            R"({"gone":{"version":"1","file":"gone.exe","name":"n","at":"2025-01-01","desktop":true}})");
  ASSERT_TRUE(plat::removeFile(file));
  EXPECT_EQ(encodeJSON(state().at("installed")), "{}");
  // Reading does not rewrite hub.json; the next save does.
  EXPECT_EQ(contentOf(hubPath()), withRecord);
  ASSERT_EQ(api("/api/hub/fav", R"({"id":"x","on":true})").body, okBody);
  EXPECT_TRUE(hubFile().Installed.empty());
  EXPECT_TRUE(hubFile().Fav["x"]);
}

// ---- installing

TEST_F(Hub, InstallsAProgramFromTheSite) {
  auto listed = objectOf(api("/api/hub/list", "{}"));
  const json::object* entry = nullptr;
  for (auto& e : listed.at("list").as_array())
    if (text(e.as_object(), "id") == "luach-shana") entry = &e.as_object();
  ASSERT_TRUE(entry);
  std::string bytes = siteBytes("/downloads/luach-shana.exe");

  jobState s = installAndWait("luach-shana", true);
  EXPECT_EQ(s.state, "done") << s.error;
  EXPECT_FALSE(s.hasError);
  EXPECT_EQ(s.name, text(*entry, "name"));
  EXPECT_EQ(s.total, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(s.done, s.total);
  EXPECT_FALSE(busy());
  // Reported once, then forgotten.
  EXPECT_FALSE(jobIn(jobsNow(), "luach-shana").found);

  std::string target = appExe("luach-shana", "luach-shana.exe");
  EXPECT_TRUE(contentOf(target) == bytes);
  EXPECT_EQ(namesIn(plat::parentPath(target)), std::vector<std::string>{"luach-shana.exe"});
  hubData h = hubFile();
  ASSERT_EQ(h.Installed.count("luach-shana"), 1u);
  const installed& rec = h.Installed["luach-shana"];
  EXPECT_EQ(rec.Version, text(*entry, "version"));
  EXPECT_EQ(rec.File, "luach-shana.exe");
  EXPECT_EQ(rec.Name, text(*entry, "name"));
  EXPECT_EQ(rec.At, "2025-03-04");
  EXPECT_TRUE(rec.Desktop);
  EXPECT_TRUE(h.Desktop);
  auto after = objectOf(api("/api/hub/list", "{}"));
  EXPECT_EQ(encodeJSON(after.at("installed")), hubStateJSON(h.Installed));

  // Both shortcuts, named after the catalog's name.
  std::string name = text(*entry, "name");
  EXPECT_EQ(shortcutFiles(name).size(), 2u);
  if (windowsLinks()) {
    auto calls = shortcutCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(envOf(calls[0], "QV_LNK"), plat::joinPath(startMenuDir(), name + ".lnk"));
    EXPECT_EQ(envOf(calls[1], "QV_LNK"), plat::joinPath(desktopDir(), name + ".lnk"));
    for (auto& c : calls) {
      EXPECT_EQ(c.program, "powershell.exe");
      EXPECT_EQ(c.args.back(), linkScript);
      EXPECT_EQ(envOf(c, "QV_TGT"), target);
      EXPECT_EQ(envOf(c, "QV_DIR"), plat::parentPath(target));
      EXPECT_TRUE(c.hidden);
    }
  } else {
    EXPECT_EQ(contentOf(plat::joinPath(startMenuDir(), name + ".desktop")), desktopEntry(name, target));
    EXPECT_EQ(contentOf(plat::joinPath(desktopDir(), name + ".desktop")), desktopEntry(name, target));
  }
}

TEST_F(Hub, InstallFaultsEndWithTheirMessagesAndLeaveNoPartFile) {
  struct Case {
    std::string base;
    std::string error;   // empty: the job ends "done"
    std::int64_t total;  // what the job reports as the announced length
    std::string why;
    bool told = false;  // the client's reason is told on standard error
  };
  const Case cases[] = {
      {faultSite("status=404"), statusMessage(404), 0, "not found"},
      {faultSite("status=503"), statusMessage(503), 0, "unavailable"},
      {downSite, noAnswerMessage, 0, "no answer", true},
      {faultSite("bytes=300000,cut=50000"), cutOffMessage, 300000, "the connection breaks before the announced length",
       true},
      // Wine's WinHTTP ends a chunked body that breaks off as if it were complete; the
      // 50000 bytes that came are then refused as too small for a program.
      {faultSite("bytes=300000,nolen,cut=50000"), testenv::onWindows() ? notProgramMessage : cutOffMessage, -1,
       "a chunked body that breaks off", !testenv::onWindows()},
      {faultSite("html"), notProgramMessage, -2, "an HTML page in place of the program"},
      {faultSite("bytes=102399"), notProgramMessage, 102399, "one byte short of 100 KiB"},
      {faultSite("bytes=102400"), "", 102400, "exactly 100 KiB"},
      {faultSite("bytes=1"), notProgramMessage, 1, "one byte"},
      {faultSite("bytes=120000,nolen"), "", -1, "no length announced"},
      {faultSite("redirect=3,bytes=110000"), "", 110000, "redirects are followed"},
      {faultSite("redirect=11,bytes=110000"), noAnswerMessage, 0, "too many redirects", true},
  };
  std::string dir = plat::joinPath(appsDir(), "luach-shana");
  std::string target = plat::joinPath(dir, "luach-shana.exe");
  for (auto& c : cases) {
    sites.set("", c.base);
    std::string before = contentOf(target);
    testing::internal::CaptureStderr();
    jobState s = installAndWait("luach-shana");
    std::string told = testing::internal::GetCapturedStderr();
    if (c.told) {
      EXPECT_TRUE(told.starts_with("install luach-shana: ") && told.size() > 22 && told.ends_with("\n"))
          << c.why << ": " << told;
    } else {
      EXPECT_EQ(told, "") << c.why << ": the message says it all";
    }
    if (c.error.empty()) {
      EXPECT_EQ(s.state, "done") << c.why << ": " << s.error;
      EXPECT_EQ(contentOf(target).size(), static_cast<size_t>(s.done)) << c.why;
    } else {
      EXPECT_EQ(s.state, "error") << c.why;
      EXPECT_EQ(s.error, c.error) << c.why;
      EXPECT_TRUE(contentOf(target) == before) << c.why << ": the installed copy is untouched";
      // A first install that fails leaves no empty folder behind.
      if (before == "<absent>") { EXPECT_FALSE(plat::fileExists(dir)) << c.why; }
    }
    if (c.total != -2) { EXPECT_EQ(s.total, c.total) << c.why; }
    EXPECT_FALSE(plat::fileExists(target + ".part")) << c.why;
    EXPECT_FALSE(plat::fileExists(target + ".old")) << c.why;
    EXPECT_FALSE(busy()) << c.why;
  }
}

TEST_F(Hub, DownloadsThatRunPastTheLimitFail) {
  limit.set(150000);
  std::string target = appExe("luach-shana", "luach-shana.exe");
  struct Case {
    std::string switches, error, why;
  };
  const Case cases[] = {
      {"bytes=150001,nolen", incompleteMessage, "no length announced, one byte past the limit"},
      {"bytes=400000,nolen", incompleteMessage, "no length announced, far past the limit"},
      {"bytes=150001", incompleteMessage, "announced past the limit"},
      {"bytes=150000,nolen", "", "no length announced, exactly the limit"},
      {"bytes=150000", "", "announced, exactly the limit"},
  };
  for (auto& c : cases) {
    sites.set("", faultSite(c.switches));
    (void)plat::removeFile(target);
    jobState s = installAndWait("luach-shana");
    if (c.error.empty()) {
      EXPECT_EQ(s.state, "done") << c.why << ": " << s.error;
      EXPECT_EQ(plat::fileSize(target), 150000) << c.why;
    } else {
      EXPECT_EQ(s.error, c.error) << c.why;
      EXPECT_FALSE(plat::fileExists(target)) << c.why;
    }
    EXPECT_LE(s.done, 150000) << c.why;
    EXPECT_FALSE(plat::fileExists(target + ".part")) << c.why;
  }
}

// Every way a download can go wrong, each over an installed copy: the job ends with
// its message, the installed copy is untouched (or, where the download was good,
// whole and new), no ".part" or ".old" is left and the busy counter is back at 0.
TEST_F(Hub, DownloadFaultsNeverLeaveABrokenProgram) {
  struct Case {
    std::string switches;
    std::string error;       // empty: the job ends "done"
    std::int64_t total;      // the announced length the job reports; -2: not looked at
    std::int64_t size = 0;   // when done: the installed file's size
    int timeoutMs = 0;       // the download client's limit, when shortened
    std::int64_t limit = 0;  // the size limit, when lowered
    std::string why;
  };
  // Wine's WinHTTP ends a chunked body that breaks off as if it were complete; what
  // came is then refused as too small for a program.
  const std::string chunkedCut = testenv::onWindows() ? notProgramMessage : cutOffMessage;
  const Case cases[] = {
      {"bytes=300000,cut=50000", cutOffMessage, 300000, 0, 0, 0, "cut off before the announced length"},
      {"bytes=300000,nolen,cut=50000", chunkedCut, -1, 0, 0, 0, "a chunked body cut off"},
      {"bytes=200000,len=300000", cutOffMessage, 300000, 0, 0, 0, "a length longer than the body"},
      {"bytes=200000,len=150000", "", 150000, 150000, 0, 0, "a length shorter than the body: that much is the file"},
      {"bytes=120000,nolen", "", -1, 120000, 0, 0, "no length announced"},
      {"status=404", statusMessage(404), 0, 0, 0, 0, "not found"},
      {"status=500", statusMessage(500), 0, 0, 0, 0, "server error"},
      {"html", notProgramMessage, -2, 0, 0, 0, "an HTML page in place of the program"},
      {"status=200,html,nolen", notProgramMessage, -1, 0, 0, 0, "an HTML page without a length"},
      {"bytes=300000,drip=300", cutOffMessage, 300000, 0, 1500, 0, "a slow drip past the client's time limit"},
      {"bytes=300000,delay=4000", noAnswerMessage, 0, 0, 1500, 0, "headers later than the client's time limit"},
      {"loop,bytes=110000", noAnswerMessage, 0, 0, 0, 0, "a redirect loop"},
      {"redirect=11,bytes=110000", noAnswerMessage, 0, 0, 0, 0, "one redirect more than the client follows"},
      {"bytes=419430401", incompleteMessage, 419430401, 0, 0, 0, "over 400 MiB announced"},
      {"bytes=150001,nolen", incompleteMessage, -1, 0, 0, 150000, "over the limit without a length (limit lowered)"},
  };
  const std::string dir = plat::joinPath(appsDir(), "luach-shana");
  const std::string target = plat::joinPath(dir, "luach-shana.exe");
  std::string oldCopy = "MZ the copy installed before";
  oldCopy.append(110000, 'o');
  for (auto& c : cases) {
    ASSERT_TRUE(plat::makeDirs(dir));
    ASSERT_TRUE(plat::writeFileDurable(target, oldCopy));
    sites.set("", faultSite(c.switches));
    timeout.set(c.timeoutMs);
    limit.set(c.limit);
    auto started = std::chrono::steady_clock::now();
    jobState s = installAndWait("luach-shana");
    auto took = std::chrono::steady_clock::now() - started;
    std::string now = contentOf(target);
    if (c.error.empty()) {
      EXPECT_EQ(s.state, "done") << c.why << ": " << s.error;
      EXPECT_EQ(now.size(), static_cast<size_t>(c.size)) << c.why;
      EXPECT_TRUE(now == siteBytes("/_f/bytes=" + std::to_string(c.size) + "/downloads/luach-shana.exe")) << c.why;
    } else {
      EXPECT_EQ(s.state, "error") << c.why;
      EXPECT_EQ(s.error, c.error) << c.why;
      EXPECT_TRUE(now == oldCopy) << c.why << ": the installed copy is untouched";
    }
    if (c.total != -2) { EXPECT_EQ(s.total, c.total) << c.why; }
    EXPECT_LE(s.done, c.limit > 0 ? c.limit : downloadLimit) << c.why;
    if (c.total > downloadLimit) { EXPECT_EQ(s.done, 0) << c.why << ": refused before anything was written"; }
    if (c.timeoutMs > 0) {
      EXPECT_LT(took, std::chrono::milliseconds(c.timeoutMs + 2500)) << c.why << ": the time limit ended it";
    }
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"luach-shana.exe"}) << c.why << ": no .part, no .old";
    EXPECT_TRUE(testenv::waitUntil([] { return !busy(); }, 5000)) << c.why << ": the busy counter is back at 0";
    timeout.reset();
    limit.reset();
  }
}

TEST_F(Hub, TwoQuickInstallsOfOneIdStartOneJob) {
  fakePeer slow(programAnswer(150000, 2));
  sites.set("", peerBase(slow));
  EXPECT_EQ(startInstall("machshevon").body, okBody);
  EXPECT_EQ(startInstall("machshevon").body, okBody);
  auto jobs = jobsNow();
  EXPECT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobIn(jobs, "machshevon").state, "down");
  jobState s = waitJob("machshevon");
  EXPECT_EQ(s.state, "done") << s.error;
  EXPECT_EQ(slow.connections(), 1);
  EXPECT_EQ(s.done, 150000);
}

TEST_F(Hub, JobsOfDifferentIdsRunSideBySide) {
  fakePeer slow(programAnswer(120000, 1));
  sites.set("", peerBase(slow));
  EXPECT_EQ(startInstall("machshevon").body, okBody);
  EXPECT_EQ(startInstall("tikiyot").body, okBody);
  std::set<std::string> done;
  for (int i = 0; i < 3000 && done.size() < 2; ++i) {
    for (auto& j : jobsNow()) {
      EXPECT_EQ(text(j.value().as_object(), "state") == "error", false) << encodeJSON(j.value());
      if (text(j.value().as_object(), "state") == "done") done.insert(std::string(j.key()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_EQ(done, (std::set<std::string>{"machshevon", "tikiyot"}));
  EXPECT_EQ(slow.connections(), 2);
  EXPECT_EQ(hubFile().Installed.size(), 2u);
}

// Windows keeps these names for devices, so no program folder can bear them.
TEST_F(Hub, DeviceNamesAsIdsAreRefused) {
  const std::vector<std::string> devices = {"con", "prn", "aux", "nul", "com0", "com1", "com9", "lpt1", "lpt9"};
  const std::vector<std::string> plain = {"com10", "cons", "lpt", "nul-1"};
  std::vector<std::string> entries;
  for (auto* ids : {&devices, &plain})
    for (auto& id : *ids) entries.push_back(catalogEntry(id, "P " + id, "p" + std::to_string(entries.size()) + ".exe"));
  std::string catalog = "{\"list\":[";
  for (size_t i = 0; i < entries.size(); ++i) catalog += (i ? "," : "") + entries[i];
  auto peer = catalogPeer(catalog + "]}");
  sites.set(peerBase(*peer), faultSite("bytes=102400"));
  for (auto& id : devices) {
    jobState s = installAndWait(id);
    EXPECT_EQ(s.error, noWindowsFileMessage) << id;
    EXPECT_FALSE(plat::fileExists(plat::joinPath(appsDir(), id))) << id;
  }
  for (auto& id : plain) EXPECT_EQ(installAndWait(id).state, "done") << id;
  EXPECT_EQ(namesIn(appsDir()), (std::vector<std::string>{"com10", "cons", "lpt", "nul-1"}));
}

// An installed program whose entry has since become a browser tool is no Windows
// program: the list says so, and an install of it fails without touching the copy.
TEST_F(Hub, AnInstalledProgramThatBecameABrowserToolIsNotUpdated) {
  auto before = catalogPeer(catalogWith({catalogEntry("tool", "Tool", "tool.exe", "1.0")}));
  sites.set(peerBase(*before), faultSite("bytes=102400"));
  ASSERT_EQ(installAndWait("tool").state, "done");
  auto after =
      catalogPeer(R"({"list":[{"id":"tool","name":"Tool","url":"tools/tool/","download":false,"version":"2.0"}]})");
  sites.set(peerBase(*after), faultSite("bytes=200000"));
  auto listed = objectOf(api("/api/hub/list", "{}"));
  auto& entry = listed.at("list").as_array().at(0).as_object();
  EXPECT_FALSE(entry.at("windows").as_bool());
  EXPECT_EQ(text(listed.at("installed").as_object().at("tool").as_object(), "version"), "1.0");
  EXPECT_EQ(installAndWait("tool").error, noWindowsFileMessage);
  EXPECT_EQ(plat::fileSize(appExe("tool", "tool.exe")), 102400);
  EXPECT_EQ(hubFile().Installed["tool"].Version, "1.0");
}

// What a killed run leaves goes at the next list: the downloads of programs without
// a running job (and a folder that then holds nothing), and the ".tmp" beside each
// stored JSON file. A running job's download and other files stay.
TEST_F(Hub, LeftoversOfKilledRunsGoAtTheNextList) {
  auto put = [](const std::string& path) {
    ASSERT_TRUE(plat::makeDirs(plat::parentPath(path)));
    ASSERT_TRUE(plat::writeFileDurable(path, "left"));
  };
  const std::string killedFirst = plat::joinPath(plat::joinPath(appsDir(), "killed"), "killed.exe.part");
  const std::string installedOne = appExe("kept", "kept.exe");
  const std::string keptOther = plat::joinPath(plat::joinPath(appsDir(), "kept"), "notes.part");
  const std::vector<std::string> temps = {
      plat::joinPath(configDir(), "hub.json.tmp"), plat::joinPath(configDir(), "draft.json.tmp"),
      plat::joinPath(plat::joinPath(configDir(), "backups"), "data-2025-01-01.json.tmp")};
  const std::string otherTmp = plat::joinPath(configDir(), "notes.tmp");
  for (auto& p : {killedFirst, installedOne, installedOne + ".part", keptOther, otherTmp}) put(p);
  for (auto& p : temps) put(p);

  fakePeer slow(programAnswer(300000, 3));
  sites.set("", peerBase(slow));
  ASSERT_EQ(startInstall("tikiyot").body, okBody);
  const std::string running = appExe("tikiyot", "tikiyot.exe") + ".part";
  for (int i = 0; i < 3000 && !(plat::fileExists(running) && jobIn(jobsNow(), "tikiyot").done > 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(plat::fileExists(running));

  EXPECT_EQ(api("/api/hub/list", "{}").status, 200);
  EXPECT_FALSE(plat::fileExists(plat::parentPath(killedFirst)));
  EXPECT_FALSE(plat::fileExists(installedOne + ".part"));
  for (auto& p : temps) EXPECT_FALSE(plat::fileExists(p)) << p;
  for (auto& p : {installedOne, keptOther, otherTmp, running}) EXPECT_TRUE(plat::fileExists(p)) << p;
  EXPECT_EQ(waitJob("tikiyot").state, "done");
}

TEST_F(Hub, TheProgramItselfIsNotInTheCatalog) {
  jobState s = installAndWait(appInfo.SiteID);
  EXPECT_EQ(s.state, "error");
  EXPECT_EQ(s.error, notInCatalogMessage);
  EXPECT_EQ(s.name, "");
  jobState unknown = installAndWait("no-such-program");
  EXPECT_EQ(unknown.error, notInCatalogMessage);
  // Site down and nothing cached: not found either.
  ASSERT_TRUE(plat::removeFile(catalogCache()));
  sites.set(downSite, "");
  EXPECT_EQ(installAndWait("luach-shana").error, notInCatalogMessage);
  EXPECT_FALSE(plat::fileExists(appsDir()));
}

TEST_F(Hub, BadInstallRequestsStartNothing) {
  for (std::string body : {R"({"id":"Luach-shana"})", R"({"id":"luach_shana"})", R"({"id":""})", R"({})", "not json",
                           "", R"({"id":5})", R"({"id":"luach-shana","desktop":"yes"})", R"({"id":"-x"})"}) {
    auto r = api("/api/hub/install", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(errorOf(r), invalidRequestMessage) << body;
  }
  EXPECT_EQ(api("/api/hub/install", "", "GET").status, 400);
  EXPECT_EQ(jobsNow().size(), 0u);
  EXPECT_FALSE(plat::fileExists(hubPath()));
  // Member names match without regard to case.
  fakePeer hang(testserver::peerAnswer{.hang = true});
  sites.set("", peerBase(hang));
  EXPECT_EQ(api("/api/hub/install", R"({"ID":"tikiyot","Desktop":false})").body, okBody);
  EXPECT_TRUE(jobIn(jobsNow(), "tikiyot").found);
  EXPECT_FALSE(hubFile().Desktop);
}

TEST_F(Hub, DesktopChoiceIsSavedBeforeTheDownloadEvenWhenTheJobFails) {
  auto hang = std::make_unique<fakePeer>(testserver::peerAnswer{.hang = true});
  sites.set("", peerBase(*hang));
  ASSERT_EQ(startInstall("tikiyot", false).body, okBody);
  // While the download waits for an answer, the choice is already in hub.json.
  for (int i = 0; i < 200 && hang->connections() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(jobIn(jobsNow(), "tikiyot").state, "down");
  EXPECT_FALSE(hubFile().Desktop);
  EXPECT_TRUE(busy()) << "the program must not end for idleness while a job runs";
  hang.reset();  // the connection drops: the job fails
  jobState s = waitJob("tikiyot");
  EXPECT_EQ(s.state, "error");
  EXPECT_FALSE(busy());
  EXPECT_FALSE(hubFile().Desktop);
  EXPECT_TRUE(hubFile().Installed.empty());
  EXPECT_EQ(objectOf(api("/api/hub/list", "{}")).at("desktop"), json::value(false));
  EXPECT_FALSE(plat::fileExists(appExe("tikiyot", "tikiyot.exe") + ".part"));
  // A finished job is reported once.
  EXPECT_FALSE(jobIn(jobsNow(), "tikiyot").found);
}

TEST_F(Hub, ProgressFollowsTheBytesWritten) {
  fakePeer slow(programAnswer(300000, 3));
  sites.set("", peerBase(slow));
  ASSERT_EQ(startInstall("tikiyot").body, okBody);
  std::int64_t last = 0;
  bool sawMiddle = false;
  for (int i = 0; i < 3000; ++i) {
    jobState s = jobIn(jobsNow(), "tikiyot");
    ASSERT_TRUE(s.found);
    EXPECT_GE(s.done, last);
    last = s.done;
    if (s.state == "down" && s.total == 300000 && s.done > 0 && s.done < 300000) {
      sawMiddle = true;
      EXPECT_EQ(s.name, "סדרן תיקיות");
    }
    if (s.state != "down") {
      EXPECT_EQ(s.state, "done") << s.error;
      EXPECT_EQ(s.done, 300000);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(sawMiddle);
}

// Every file step of an update made to fail in turn: the new program is in place
// and recorded, or the old one is whole; a ".part" stays only when the final move
// failed (the next install empties it). The page's message stays the fixed text,
// and the system's reason behind it is told on standard error.
TEST_F(Hub, UpdateFailingAtEveryFileStep) {
  sites.set("", faultSite("bytes=120000"));
  catItem item;
  item.ID = "steps";
  item.Name = "צעדים";
  item.URL = "downloads/steps.exe";
  item.Download = item.Windows = true;
  item.Version = "2.0";
  const std::string target = appExe("steps", "steps.exe");
  const std::string oldBytes = "MZ old copy";
  std::string fresh = siteBytes("/_f/bytes=120000/downloads/steps.exe");
  auto resetToOld = [&] {
    ASSERT_TRUE(plat::removeTree(plat::parentPath(target)));
    ASSERT_TRUE(plat::makeDirs(plat::parentPath(target)));
    ASSERT_TRUE(plat::writeFileDurable(target, oldBytes));
    installedMap m;
    m["steps"] = installed{"1.0", "steps.exe", "צעדים", "2025-01-01", false};
    ASSERT_TRUE(saveHub(hubData{m, true, {}}));
  };
  int n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 200) << "the install never went through";
    resetToOld();
    std::expected<void, std::string> r;
    int steps = 0;
    std::string told;
    {
      plat::ScopedFileStepFailureForTests seam(n);
      testing::internal::CaptureStderr();
      r = install(true, item);
      told = testing::internal::GetCapturedStderr();
      steps = seam.steps();
    }
    // Whatever is told is a failed step's own text ("write PATH: injected failure").
    for (size_t at = 0; at < told.size();) {
      size_t end = told.find('\n', at);
      ASSERT_NE(end, std::string::npos) << told;
      std::string line = told.substr(at, end - at);
      EXPECT_TRUE(line.ends_with(": injected failure")) << "step " << n << ": " << line;
      at = end + 1;
    }
    std::string now = contentOf(target);
    hubData h = hubFile();
    std::string version = h.Installed.count("steps") ? h.Installed["steps"].Version : "<none>";
    bool part = plat::fileExists(target + ".part");
    if (r) {
      EXPECT_TRUE(now == fresh) << "step " << n;
      EXPECT_EQ(version, "2.0") << "step " << n;
      EXPECT_FALSE(part) << "step " << n;
      if (steps < n) break;  // no step failed: done
      continue;              // a step whose failure is ignored (a leftover, a shortcut)
    }
    std::string why = "step " + std::to_string(n) + ": " + r.error();
    EXPECT_EQ(part, r.error() == placeFailedMessage) << why;
    if (r.error().find("injected failure") != std::string::npos) {
      // hub.json could not be written: the program is in place, the record is the old one.
      EXPECT_TRUE(now == fresh) << why;
      EXPECT_EQ(version, "1.0") << why;
      continue;
    }
    EXPECT_EQ(now, oldBytes) << why;
    EXPECT_EQ(version, "1.0") << why;
    static const std::set<std::string> known{folderFailedMessage, partFailedMessage, cutOffMessage, programOpenMessage,
                                             placeFailedMessage};
    EXPECT_EQ(known.count(r.error()), 1u) << why;
    EXPECT_TRUE(told.starts_with("install steps: ")) << why << "; told: " << told;
  }
  EXPECT_GE(n, 10) << "folder, file, chunks, flush, close, moves and hub.json are separate steps";
}

// ---- programs that run

// A program that stays open and records where it runs: served from a stand-in of
// the site under Windows; on Linux, where a download is never a native program,
// copied over the installed file.
struct runningProgram {
  std::string id = "waiter";
  std::string name = "ממתין: בדיקה";
  std::unique_ptr<fakePeer> catalog, files;
};

class RunningPrograms : public Hub {
 protected:
  void SetUp() override {
    Hub::SetUp();
    auto exe = plat::readFile(testenv::toolPath("waiter"));
    ASSERT_TRUE(exe);
    prog.catalog = catalogPeer(catalogWith({catalogEntry(prog.id, prog.name, "waiter.exe", "3.1")}));
    if (testenv::onWindows()) prog.files = std::make_unique<fakePeer>(testserver::httpAnswer(200, *exe));
    sites.set(peerBase(*prog.catalog), prog.files ? peerBase(*prog.files) : faultSite("bytes=150000"));
  }
  std::string target() { return appExe(prog.id, "waiter.exe"); }
  void installIt() {
    jobState s = installAndWait(prog.id);
    ASSERT_EQ(s.state, "done") << s.error;
    if (!testenv::onWindows()) { ASSERT_TRUE(testenv::copyProgram(testenv::toolPath("waiter"), target())); }
  }
  // Starts it through the hub and waits until it has recorded its start.
  void startIt() {
    size_t before = testenv::echoRecords(echoDir).size();
    ASSERT_EQ(api("/api/hub/launch", "{\"id\":\"waiter\"}").body, okBody);
    auto records = testenv::waitEchoRecords(echoDir, before + 1, 30000);
    ASSERT_EQ(records.size(), before + 1);
    started = records.back();
  }
  void stopIt() {
    ASSERT_TRUE(plat::writeFileDurable(plat::joinPath(echoDir, "stop"), ""));
    // Gone once its file can be deleted (Windows) or after a moment (Linux).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // Windows lets the files go some time after the program ends: the removal is
  // asked again until it goes through.
  bool removedWithinTenSeconds() {
    for (int i = 0; i < 40; ++i) {
      if (api("/api/hub/uninstall", R"({"id":"waiter"})").body == okBody) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }
  runningProgram prog;
  testenv::echoRecord started;
};

TEST_F(RunningPrograms, LaunchRunsTheProgramInItsOwnFolder) {
  EXPECT_EQ(errorOf(api("/api/hub/launch", R"({"id":"waiter"})")), notInstalledMessage);
  EXPECT_EQ(errorOf(api("/api/hub/launch", "not json")), badDataMessage);
  installIt();
  startIt();
  EXPECT_EQ(started.program, target());
  ASSERT_EQ(started.args.size(), 1u);
  EXPECT_EQ(started.args[0], plat::parentPath(target())) << "the working folder is the program's own";
  stopIt();

  // A file that is no program for this system does not open.
  ASSERT_TRUE(plat::writeFileDurable(target(), "MZ but nothing that runs"));
  EXPECT_EQ(errorOf(api("/api/hub/launch", R"({"id":"waiter"})")), notOpenedMessage);
  // Deleted by hand: not installed any more.
  ASSERT_TRUE(plat::removeFile(target()));
  EXPECT_EQ(errorOf(api("/api/hub/launch", R"({"id":"waiter"})")), notInstalledMessage);
}

TEST_F(RunningPrograms, ARunningProgramIsUpdated) {
  installIt();
  startIt();
  jobState s = installAndWait(prog.id);
  EXPECT_EQ(s.state, "done") << s.error;
  std::vector<std::string> files = namesIn(plat::parentPath(target()));
  if (testenv::onWindows()) {
    // The running copy was set aside and cannot be deleted while it runs.
    EXPECT_EQ(files, (std::vector<std::string>{"waiter.exe", "waiter.exe.old"}));
    EXPECT_TRUE(contentOf(target()) == contentOf(testenv::toolPath("waiter")));
  } else {
    // Linux deletes a running program's file at once; the process runs on.
    EXPECT_EQ(files, (std::vector<std::string>{"waiter.exe"}));
    EXPECT_EQ(plat::fileSize(target()), 150000);
  }
  EXPECT_EQ(hubFile().Installed["waiter"].Version, "3.1");
  stopIt();
  // The next install deletes the leftover.
  for (int i = 0; i < 40 && plat::fileExists(target() + ".old"); ++i) {
    s = installAndWait(prog.id);
    EXPECT_EQ(s.state, "done") << s.error;
    if (plat::fileExists(target() + ".old")) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(namesIn(plat::parentPath(target())), std::vector<std::string>{"waiter.exe"});
}

TEST_F(RunningPrograms, RemovingARunningProgram) {
  installIt();
  ASSERT_EQ(api("/api/hub/fav", R"({"id":"waiter","on":true})").body, okBody);
  EXPECT_EQ(shortcutFiles(prog.name).size(), 2u);
  startIt();
  auto r = api("/api/hub/uninstall", R"({"id":"waiter"})");
  if (testenv::onWindows()) {
    EXPECT_EQ(errorOf(r), programOpenMessage);
    EXPECT_TRUE(shortcutFiles(prog.name).empty()) << "the shortcuts are gone already";
    EXPECT_TRUE(plat::fileExists(target()));
    EXPECT_EQ(hubFile().Installed.count("waiter"), 1u);
    stopIt();
    EXPECT_TRUE(removedWithinTenSeconds());
  } else {
    // Linux lets a running program's files go: the removal succeeds at once.
    EXPECT_EQ(r.body, okBody);
    stopIt();
  }
  EXPECT_FALSE(plat::fileExists(plat::parentPath(target())));
  EXPECT_TRUE(shortcutFiles(prog.name).empty());
  hubData h = hubFile();
  EXPECT_EQ(h.Installed.count("waiter"), 0u);
  EXPECT_TRUE(h.Fav["waiter"]) << "removal leaves the favourite mark";
  EXPECT_EQ(errorOf(api("/api/hub/uninstall", R"({"id":"waiter"})")), notInstalledMessage);
  EXPECT_EQ(errorOf(api("/api/hub/uninstall", "[")), badDataMessage);
}

TEST_F(RunningPrograms, RemovingAProgramUpdatedWhileItRuns) {
  installIt();
  startIt();
  ASSERT_EQ(installAndWait(prog.id).state, "done");
  auto r = api("/api/hub/uninstall", R"({"id":"waiter"})");
  if (testenv::onWindows()) {
    // The running copy is the one set aside; the new file and the record must stay
    // so that the removal can be finished once the program is closed.
    EXPECT_EQ(errorOf(r), programOpenMessage);
    EXPECT_TRUE(plat::fileExists(target()));
    EXPECT_EQ(encodeJSON(objectOf(api("/api/hub/list", "{}")).at("installed")).find("\"waiter\""), 1u);
    stopIt();
    EXPECT_TRUE(removedWithinTenSeconds());
  } else {
    EXPECT_EQ(r.body, okBody);
    stopIt();
  }
  EXPECT_FALSE(plat::fileExists(plat::parentPath(target())));
  EXPECT_EQ(hubFile().Installed.count("waiter"), 0u);
}

// ---- favourites, site pages, the programs folder

TEST_F(Hub, Favourites) {
  EXPECT_EQ(api("/api/hub/fav", R"({"id":"some-id","on":true})").body, okBody);
  EXPECT_EQ(contentOf(hubPath()),
            "{\n \"installed\": {},\n \"desktop\": true,\n \"fav\": {\n  \"some-id\": true\n }\n}");
  EXPECT_EQ(api("/api/hub/fav", R"({"id":"some-id","on":false})").body, okBody);
  EXPECT_EQ(contentOf(hubPath()), "{\n \"installed\": {},\n \"desktop\": true,\n \"fav\": {}\n}");
  EXPECT_EQ(api("/api/hub/fav", R"({"id":"x"})").body, okBody) << "on missing is off";
  for (std::string body :
       {R"({"id":"Some-id","on":true})", R"({"id":"a_b","on":true})", "x", R"({"id":"a","on":1})", ""}) {
    auto r = api("/api/hub/fav", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(errorOf(r), invalidRequestMessage) << body;
  }
  // A folder where hub.json belongs: the write's own text.
  ASSERT_TRUE(plat::removeFile(hubPath()));
  ASSERT_TRUE(plat::makeDirs(plat::joinPath(hubPath(), "x")));
  auto r = api("/api/hub/fav", R"({"id":"a","on":true})");
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(errorOf(r), invalidRequestMessage);
  EXPECT_FALSE(errorOf(r).empty());
}

TEST_F(Hub, OpenHandsSitePagesToTheBrowser) {
  struct Case {
    std::string path, address;  // address empty: refused
  };
  const Case cases[] = {
      {"https://example.org/a b?c=\"d\"", "https://example.org/a b?c=\"d\""},
      {"tool/luach-shana", siteBase() + "/tool/luach-shana"},
      {"///tool", siteBase() + "/tool"},
      {"", siteBase() + "/"},
      {"#contact", siteBase() + "/#contact"},
      {"guides/x.html", siteBase() + "/guides/x.html"},
      {"a/../b", ""},
      {"..", ""},
      {"a b", ""},
      {"a\\b", ""},
      {"a\"b", ""},
      {"<x>", ""},
  };
  for (auto& c : cases) {
    launches->clear();
    auto r = api("/api/hub/open", "{\"path\":" + quoteJSON(c.path) + "}");
    if (c.address.empty()) {
      EXPECT_EQ(errorOf(r), badLinkMessage) << c.path;
      EXPECT_TRUE(launches->launches().empty()) << c.path;
      continue;
    }
    EXPECT_EQ(r.body, okBody) << c.path;
    auto l = launches->launches();
    ASSERT_EQ(l.size(), 1u) << c.path;
    auto want = plat::openTargetCommand(c.address);
    EXPECT_EQ(l[0].program, want.program) << c.path;
    EXPECT_EQ(l[0].args, want.args) << c.path;
  }
  EXPECT_EQ(errorOf(api("/api/hub/open", "{\"path\":1}")), badDataMessage);
}

TEST_F(Hub, FolderIsMadeAndOpened) {
  EXPECT_FALSE(plat::fileExists(appsDir()));
  EXPECT_EQ(api("/api/hub/folder", "{}").body, okBody);
  EXPECT_TRUE(plat::isDirectory(appsDir()));
  auto l = launches->launches();
  ASSERT_EQ(l.size(), 1u);
  auto want = plat::openTargetCommand(appsDir());
  EXPECT_EQ(l[0].program, want.program);
  EXPECT_EQ(l[0].args, want.args);
  EXPECT_EQ(api("/api/hub/folder", "whatever is sent").body, okBody);
}

// ---- shortcuts

TEST_F(Hub, ShortcutsCarryTheSafeNameAndFollowTheDesktopFlag) {
  auto peer = catalogPeer(
      catalogWith({catalogEntry("colon", "דוח: שנתי?", "colon.exe"), catalogEntry("empty", "???", "empty.exe")}));
  sites.set(peerBase(*peer), faultSite("bytes=102400"));
  ASSERT_EQ(installAndWait("colon", false).state, "done");
  ASSERT_EQ(installAndWait("empty", true).state, "done");
  const std::string ext = windowsLinks() ? ".lnk" : ".desktop";
  EXPECT_EQ(namesIn(startMenuDir()), (std::vector<std::string>{"דוח שנתי" + ext, "תוכנה" + ext}));
  EXPECT_EQ(namesIn(desktopDir()), (std::vector<std::string>{"תוכנה" + ext}));
  std::string colonTarget = appExe("colon", "colon.exe");
  if (windowsLinks()) {
    auto calls = shortcutCalls();
    ASSERT_EQ(calls.size(), 3u) << "the desktop flag off writes only the Start-menu shortcut";
    for (auto& c : calls) {
      EXPECT_EQ(c.args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                                  "-Command", linkScript}));
      ASSERT_EQ(c.env.size(), 3u);
      EXPECT_EQ(c.env[0].first, "QV_LNK");
      EXPECT_EQ(c.env[1].first, "QV_TGT");
      EXPECT_EQ(c.env[2].first, "QV_DIR");
    }
    EXPECT_EQ(envOf(calls[0], "QV_LNK"), plat::joinPath(startMenuDir(), "דוח שנתי.lnk"));
    EXPECT_EQ(envOf(calls[0], "QV_TGT"), colonTarget);
    EXPECT_EQ(envOf(calls[0], "QV_DIR"), plat::parentPath(colonTarget));
  } else {
    EXPECT_EQ(contentOf(plat::joinPath(startMenuDir(), "דוח שנתי.desktop")),
              "[Desktop Entry]\nType=Application\nName=דוח שנתי\nExec=\"" + colonTarget +
                  "\"\nPath=" + plat::parentPath(colonTarget) + "\nIcon=" + colonTarget + "\nTerminal=false\n");
    EXPECT_NE(contentOf(plat::joinPath(desktopDir(), "תוכנה.desktop")).find("Name=תוכנה\n"), std::string::npos);
  }
  // Removing the one without a desktop shortcut tries the desktop too and succeeds.
  EXPECT_EQ(api("/api/hub/uninstall", R"({"id":"colon"})").body, okBody);
  EXPECT_EQ(namesIn(startMenuDir()), (std::vector<std::string>{"תוכנה" + ext}));
  EXPECT_EQ(namesIn(desktopDir()), (std::vector<std::string>{"תוכנה" + ext}));
}

// A catalog name that would show one extension while the shortcut ends in another:
// the reordering controls never reach the shortcut's file name or its shown name.
TEST_F(Hub, ShortcutNamesDropBidirectionalControls) {
  const std::string name = "\u05ea\u05de\u05d5\u05e0\u05d4 \u202Egpj.exe\u202C \u2067x\u2069";
  const std::string shown = "\u05ea\u05de\u05d5\u05e0\u05d4 gpj.exe x";
  auto peer = catalogPeer(catalogWith({catalogEntry("bidi", name, "bidi.exe")}));
  sites.set(peerBase(*peer), faultSite("bytes=102400"));
  ASSERT_EQ(installAndWait("bidi", true).state, "done");
  const std::string ext = windowsLinks() ? ".lnk" : ".desktop";
  EXPECT_EQ(shortcutName(name), shown + ext);
  EXPECT_EQ(namesIn(startMenuDir()), std::vector<std::string>{shown + ext});
  EXPECT_EQ(namesIn(desktopDir()), std::vector<std::string>{shown + ext});
  if (windowsLinks()) {
    for (auto& c : shortcutCalls()) EXPECT_EQ(envOf(c, "QV_LNK").find("\u202E"), std::string::npos);
  } else {
    EXPECT_NE(contentOf(plat::joinPath(startMenuDir(), shown + ext)).find("\nName=" + shown + "\n"), std::string::npos);
  }
  // hub.json keeps the catalog's name as it came; the removal finds the same shortcuts.
  EXPECT_EQ(hubFile().Installed["bidi"].Name, name);
  EXPECT_EQ(api("/api/hub/uninstall", R"({"id":"bidi"})").body, okBody);
  EXPECT_TRUE(namesIn(startMenuDir()).empty());
  EXPECT_TRUE(namesIn(desktopDir()).empty());
}

// A catalog entry can take no other program's shortcut, the hub's own included:
// a colliding name gets a number, and a removal deletes only what that install made.
TEST_F(Hub, ShortcutsBelongToOneProgram) {
  const std::string ext = windowsLinks() ? ".lnk" : ".desktop";
  auto sorted = [&](std::vector<std::string> names) {
    for (auto& n : names) n += ext;
    std::sort(names.begin(), names.end());
    return names;
  };
  auto peer =
      catalogPeer(catalogWith({catalogEntry("velmaro", "Velmaro", "v.exe"), catalogEntry("first", "Same Name", "f.exe"),
                               catalogEntry("second", "same name", "s.exe"), catalogEntry("q1", "???", "q1.exe"),
                               catalogEntry("q2", "<>", "q2.exe")}));
  sites.set(peerBase(*peer), faultSite("bytes=102400"));
  // The hub's own shortcuts, as its self-installation leaves them.
  const std::string own = hubShortcutName();
  EXPECT_EQ(own, "Velmaro" + ext);
  for (auto& dir : {startMenuDir(), desktopDir()}) {
    ASSERT_TRUE(plat::makeDirs(dir));
    ASSERT_TRUE(plat::writeFileDurable(plat::joinPath(dir, own), "the hub"));
  }
  for (const char* id : {"velmaro", "first", "second", "q1", "q2"})
    ASSERT_EQ(installAndWait(id, true).state, "done") << id;
  auto all = sorted({"Velmaro", "Velmaro (2)", "Same Name", "same name (2)", "תוכנה", "תוכנה (2)"});
  EXPECT_EQ(namesIn(startMenuDir()), all);
  EXPECT_EQ(namesIn(desktopDir()), all);
  EXPECT_EQ(hubFile().Installed["second"].Shortcut, "same name (2)" + ext);

  // A removal takes only that program's files, never the hub's.
  for (const char* id : {"velmaro", "first", "q1"})
    EXPECT_EQ(api("/api/hub/uninstall", "{\"id\":\"" + std::string(id) + "\"}").body, okBody) << id;
  auto left = sorted({"Velmaro", "same name (2)", "תוכנה (2)"});
  EXPECT_EQ(namesIn(startMenuDir()), left);
  EXPECT_EQ(namesIn(desktopDir()), left);
  for (auto& dir : {startMenuDir(), desktopDir()}) EXPECT_EQ(contentOf(plat::joinPath(dir, own)), "the hub");

  // An update keeps the name its shortcuts bear, and the desktop one its first
  // install made stays its own, to be removed with it.
  ASSERT_EQ(installAndWait("second", false).state, "done");
  EXPECT_EQ(hubFile().Installed["second"].Shortcut, "same name (2)" + ext);
  EXPECT_EQ(namesIn(startMenuDir()), left);
  EXPECT_EQ(api("/api/hub/uninstall", R"({"id":"second"})").body, okBody);
  EXPECT_EQ(namesIn(desktopDir()), sorted({"Velmaro", "תוכנה (2)"}));
}

// Records written by an older copy name no shortcut of their own: two of one name
// share a file, which the first removal leaves; the hub's own is never taken.
TEST_F(Hub, ShortcutsOfRecordsFromAnOlderCopy) {
  const std::string ext = windowsLinks() ? ".lnk" : ".desktop";
  std::string text = "{\"installed\":{";
  for (const char* id : {"one", "two", "hub-named"}) {
    ASSERT_TRUE(plat::makeDirs(plat::joinPath(appsDir(), id)));
    ASSERT_TRUE(plat::writeFileDurable(appExe(id, "p.exe"), "MZ"));
  }
  text += R"("one":{"file":"p.exe","name":"Old","desktop":true},"two":{"file":"p.exe","name":"Old","desktop":false},)";
  text += R"("hub-named":{"file":"p.exe","name":"Velmaro","desktop":true}}})";
  ASSERT_TRUE(plat::makeDirs(configDir()));
  ASSERT_TRUE(plat::writeFileDurable(hubPath(), text));
  for (auto& dir : {startMenuDir(), desktopDir()}) {
    ASSERT_TRUE(plat::makeDirs(dir));
    for (auto& name : {"Old" + ext, "Velmaro" + ext})
      ASSERT_TRUE(plat::writeFileDurable(plat::joinPath(dir, name), "x"));
  }
  EXPECT_EQ(api("/api/hub/uninstall", R"({"id":"one"})").body, okBody);
  EXPECT_EQ(namesIn(startMenuDir()), (std::vector<std::string>{"Old" + ext, "Velmaro" + ext}));
  EXPECT_EQ(api("/api/hub/uninstall", R"({"id":"hub-named"})").body, okBody);
  EXPECT_EQ(namesIn(startMenuDir()), (std::vector<std::string>{"Old" + ext, "Velmaro" + ext}));
  EXPECT_EQ(api("/api/hub/uninstall", R"({"id":"two"})").body, okBody);
  EXPECT_EQ(namesIn(startMenuDir()), std::vector<std::string>{"Velmaro" + ext});
  EXPECT_EQ(namesIn(desktopDir()), std::vector<std::string>{"Velmaro" + ext});
}

TEST_F(Hub, ShortcutWriterRunsForRealAndIsWaitedFor) {
  // On Windows the real PowerShell (a stub that does nothing under Wine) is started
  // and waited for; the install must still end "done".
  runner.reset();
  sites.set("", faultSite("bytes=102400"));
  jobState s = installAndWait("machshevon");
  EXPECT_EQ(s.state, "done") << s.error;
  if (!windowsLinks()) { EXPECT_EQ(shortcutFiles("מחשבון ציונים").size(), 2u); }
}

}  // namespace
