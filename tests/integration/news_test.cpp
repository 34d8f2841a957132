// What the program makes of the site's version record and announcements, and the
// news, announcement and link routes.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/appinfo.h"
#include "core/launch.h"
#include "core/prefs.h"
#include "site/news.h"
#include "support/launchrecorder.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace core;
using namespace site;

namespace {

const std::string base = "https://site.test/";
// The fake matches whole URLs exactly, so this and the next constant must equal what buildNews
// asks for, starting from base. A mismatch would look like a missing record.
const std::string versionPath = "https://site.test/apps/quorvi-app/version.json";
const std::string adsPath = "https://site.test/apps/quorvi-app/ads.json";

// The site's records as a test lays them out; anything else is not found.
struct fakeRecords {
  // Guards both maps: the route tests call the reader through the server while the test's own
  // thread sets records and reads counts.
  std::mutex mu;
  std::map<std::string, std::string> records;
  // Requests per URL, misses included, because the reader counts before it looks the record up.
  std::map<std::string, int> hits;
  void set(const std::string& url, std::string body) {
    std::lock_guard lock(mu);
    records[url] = std::move(body);
  }
  int count(const std::string& url) {
    std::lock_guard lock(mu);
    return hits[url];
  }
  // The returned function holds a plain pointer to this object, so it must not be called after the
  // object is gone. It hands back the text of the first JSON value alone: `{"version":"1"}
  // trailing` loses its tail, while a record with no JSON value at its start becomes an error like
  // the 404.
  siteReader reader() {
    return [this](const std::string& url) -> std::expected<std::string, std::string> {
      std::lock_guard lock(mu);
      ++hits[url];
      auto it = records.find(url);
      if (it == records.end()) return std::unexpected("status 404");
      auto first = firstValueText(it->second);
      if (!first) return std::unexpected("not JSON");
      return std::string(*first);
    };
  }
};

class News : public testing::Test {
 protected:
  void SetUp() override { testenv::isolateProfile(); }
  // Today is fixed at 2026-12-19, so results that depend on a date stay the same whenever the
  // tests run.
  news build() { return buildNews(base, "2026-12-19", site.reader()); }
  fakeRecords site;
};

TEST_F(News, VersionRecordDecidesNewerAndUrl) {
  struct Case {
    std::string record;
    std::string latest, url;
    bool newer, error;
  };
  // Keys match in any letter case, and an address that is not https gives way to siteURL. A record
  // without a usable version, such as the number 5, sets error and leaves both strings empty.
  const Case cases[] = {
      {R"({"version":"9.0.1","url":"https://get/x.exe","notes":"n"})", "9.0.1", "https://get/x.exe", true, false},
      {R"({"version":"0.9.12","url":"http://plain/"})", "0.9.12", siteURL, false, false},
      {R"({"VERSION":"1.0","Url":"https://u/"} trailing)", "1.0", "https://u/", false, false},
      {R"({"version":5})", "", "", false, true},
      {R"(not json)", "", "", false, true},
      {R"([1,2])", "", "", false, true},
  };
  // The announcements record is not set here, so the cases without an error also show that its
  // absence alone does not raise one.
  for (auto& c : cases) {
    site.set(versionPath, c.record);
    news n = build();
    EXPECT_EQ(n.latest, c.latest) << c.record;
    EXPECT_EQ(n.url, c.url) << c.record;
    EXPECT_EQ(n.newer, c.newer) << c.record;
    EXPECT_EQ(n.error, c.error) << c.record;
  }
}

// Seven go in and five come out: "old" ended the day before, and "empty" has nothing to show. An
// end date equal to today still counts as running.
TEST_F(News, AnnouncementsAreFilteredAndShapedInTheSitesOrder) {
  site.set(adsPath, R"({"ads":[
    {"id": 42, "title": "שלום", "body": "גוף", "text": "ignored", "link": "https://go/", "linkText": "לכו"},
    {"id": 1000000, "text": "million"},
    {"title": "no id", "text": "t"},
    {"id": "old", "text": "gone", "until": "2026-12-18"},
    {"id": "today", "text": "still", "until": "2026-12-19"},
    {"id": "empty"},
    {"id": "plain", "text": "x", "link": "http://insecure/", "label": "l"}
  ]})");
  news n = build();
  EXPECT_TRUE(n.error) << "no version record was served";
  // Stops the test on a wrong count, since the lines below index up to 4.
  ASSERT_EQ(n.ads.size(), 5u);
  EXPECT_EQ(n.ads[0].id, "42");
  EXPECT_EQ(n.ads[0].text, "גוף");
  EXPECT_EQ(n.ads[0].label, "לכו");
  EXPECT_EQ(n.ads[0].link, "https://go/");
  // Numeric ids become text: 42 stays "42", but a million takes the exponent form.
  EXPECT_EQ(n.ads[1].id, "1e+06");
  // Without an id, the title and text joined by a bar stand in for one.
  EXPECT_EQ(n.ads[2].id, "no id|t");
  EXPECT_EQ(n.ads[3].id, "today");
  EXPECT_EQ(n.ads[4].id, "plain");
  // The plain http link is dropped, yet the announcement and its label stay.
  EXPECT_EQ(n.ads[4].link, "");
  EXPECT_EQ(n.ads[4].label, "l");
}

TEST_F(News, OtherShapesOfTheAnnouncementsRecord) {
  struct Case {
    std::string record;
    size_t count;
  };
  // An object without a list is read as one announcement itself, also when "ads" has the wrong
  // type. A text that is a number leaves its entry out.
  const Case cases[] = {
      {R"({"ads": []})", 0},
      {R"({"id": "single", "text": "only one"})", 1},
      {R"({"ads": [{"id": "a", "text": 5}]})", 0},
      {R"({"ads": "nope", "text": "fallback"})", 1},
      {R"("just text")", 0},
      {R"(garbage)", 0},
  };
  for (auto& c : cases) {
    site.set(adsPath, c.record);
    EXPECT_EQ(build().ads.size(), c.count) << c.record;
  }
}

class NewsRoutes : public News {
 protected:
  // The profile is isolated before the server starts. The cache must be emptied because an answer
  // kept from an earlier test would spare the reader and upset the hit counts.
  void SetUp() override {
    News::SetUp();
    testserver::start();
    resetNewsCache();
    recorder.emplace();
  }
  void TearDown() override { recorder.reset(); }
  // Valid only between SetUp and TearDown, while the recorder exists.
  std::vector<std::string> openedNow() { return recorder->opened(); }
  std::optional<testenv::launchRecorder> recorder;
};

TEST_F(NewsRoutes, ClosedAnnouncementsStayClosedEvenFromTheCache) {
  std::string longId(80, 'x');
  // The routes build on siteURL rather than on this file's base, so the record is laid out under
  // that address.
  site.set(siteURL + "apps/quorvi-app/ads.json",
           R"({"ads":[{"id":"a1","text":"one"},{"id":"a2","text":"two"},{"id":")" + longId + R"(","text":"long"}]})");
  // Declared in the test body, so it ends before the fixture's records that its reader points to.
  ScopedSiteReaderForTests reader(site.reader());
  auto first = testserver::api("/api/news", "", "GET");
  ASSERT_EQ(first.status, 200);
  EXPECT_NE(first.body.find("\"error\":true"), std::string::npos) << "no version record: " << first.body;
  EXPECT_NE(first.body.find("\"a1\""), std::string::npos);
  EXPECT_EQ(testserver::api("/api/adseen", R"({"ID":"a1"})").status, 200);
  // The long id is answered with 200 although it is not stored; the status alone does not tell the
  // two apart.
  EXPECT_EQ(testserver::api("/api/adseen", "{\"id\":\"" + longId + "\"}").status, 200);
  Prefs p = loadPrefs();
  EXPECT_TRUE(p.seen.contains("a1"));
  EXPECT_FALSE(p.seen.contains(longId)) << "ids of 80 bytes or more are not recorded";
  // Closed ids are taken out of the cached answer on each request: a1 disappears here without a
  // second reading of the site.
  auto second = testserver::api("/api/news", "{}", "POST");
  EXPECT_EQ(second.body.find("\"a1\""), std::string::npos) << second.body;
  EXPECT_NE(second.body.find("\"a2\""), std::string::npos);
  EXPECT_NE(second.body.find(longId), std::string::npos) << "a long id keeps coming back";
  EXPECT_EQ(site.count(siteURL + "apps/quorvi-app/ads.json"), 1) << "the second answer came from the cache";
  // This record was a 404, so a failed reading is not repeated for the second request either.
  EXPECT_EQ(site.count(siteURL + "apps/quorvi-app/version.json"), 1);
  EXPECT_EQ(testserver::api("/api/adseen", R"({"id":5})").status, 400);
  EXPECT_EQ(testserver::api("/api/adseen", "nope").body, "{\"error\":\"המידע שנשלח לא תקין\"}\n");
}

TEST_F(NewsRoutes, OnlyHttpsLinksAreOpened) {
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {R"({"url":"https://example.org/a b"})", 200, ""},
      {R"({"url":"HTTPS://example.org/"})", 400, "קישור לא תקין"},
      {R"({"url":"http://example.org/"})", 400, "קישור לא תקין"},
      {R"({"url":"file:///etc/passwd"})", 400, "קישור לא תקין"},
      {R"({"url":"/just/a/path"})", 400, "קישור לא תקין"},
      {R"({"url":"https:/"})", 400, "קישור לא תקין"},
      {R"({"url":7})", 400, "המידע שנשלח לא תקין"},
  };
  for (auto& c : cases) {
    auto r = testserver::api("/api/link", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (!c.error.empty()) { EXPECT_EQ(r.body, "{\"error\":\"" + c.error + "\"}\n"); }
  }
  // The whole list is compared, which proves that the refused links launched nothing and that the
  // space was passed on unchanged.
  EXPECT_EQ(openedNow(), std::vector<std::string>{"https://example.org/a b"});
}

TEST_F(NewsRoutes, GoSiteOpensTheSiteWithoutAToken) {
  auto r = testserver::call(testserver::start(), "POST", "/gosite");
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(openedNow(), std::vector<std::string>{siteURL});
}

}  // namespace
