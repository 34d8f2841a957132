// One site record read over HTTPS from the fake maker's site, with its fault switches.
#include <gtest/gtest.h>

#include "core/appinfo.h"
#include "site/news.h"

using namespace core;
using namespace site;

namespace {

std::string record(const std::string& switches) {
  return siteURL + (switches.empty() ? "" : "_f/" + switches + "/") + "apps/quorvi-app/version.json";
}

TEST(SiteRead, VersionRecordArrivesOverHttps) {
  auto text = getJSONText(record(""));
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("\"version\""), std::string::npos);
}

TEST(SiteRead, FaultsOfTheSiteAreFailures) {
  struct Case {
    std::string switches;
    bool ok;
  };
  const Case cases[] = {
      {"nolen", true},                                                   // no announced length
      {"redirect=3", true},                                              // redirects are followed
      {"status=500", false},                                             // only status 200 counts
      {"status=404", false},    {"status=201", false}, {"html", false},  // an HTML page in place of the record
      {"cut=20", false},                                                 // the body ends early
      {"bytes=2000000", false},                                          // over the 1 MiB limit and not JSON anyway
      {"delay=9500", false},                                             // past the 8-second limit
  };
  for (auto& c : cases) {
    auto text = getJSONText(record(c.switches));
    EXPECT_EQ(text.has_value(), c.ok) << c.switches << ": " << (text ? *text : text.error());
  }
}

}  // namespace
