// Process-wide values, patterns, page assembly and path cleaning.
#include <gtest/gtest.h>

#include <set>

#include "core/appinfo.h"
#include "core/page.h"
#include "server/server.h"
#include "core/patterns.h"
#include "core/base64.h"
#include "webfiles.h"

using namespace core;
using namespace srv;

namespace {

// An empty string passes too, so the callers check the length as well.
bool isLowerHex(const std::string& s) { return s.find_first_not_of("0123456789abcdef") == std::string::npos; }

TEST(ProcessValues, TokensAndIdsAreFreshLowerHex) {
  // Collects the tokens of all rounds; insert reports false in its second member when a token
  // comes up again.
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto t = newToken();
    // Two hex digits stand for one byte, so 48 digits are 24 bytes, and the 20 digits of an id are
    // 10 bytes.
    EXPECT_EQ(t.size(), 48u);
    EXPECT_TRUE(isLowerHex(t)) << t;
    EXPECT_TRUE(seen.insert(t).second);
    auto id = newID();
    EXPECT_EQ(id.size(), 20u);
    EXPECT_TRUE(isLowerHex(id)) << id;
  }
  // The byte 0x0f shows that a leading zero is kept: without it the text would be five digits long
  // and no longer split into bytes.
  const unsigned char b[] = {0x0f, 0xa0, 0xff};
  EXPECT_EQ(hexLower(b, 3), "0fa0ff");
}

// Pins the descriptor's values exactly, but the site address just by its scheme and its closing
// slash.
TEST(ProcessValues, DescriptorHoldsTheProgramsValues) {
  EXPECT_EQ(appInfo.Name, "QuorviHub");
  EXPECT_EQ(appInfo.SiteID, "quorvi-app");
  EXPECT_EQ(appInfo.Title, "Velmaro");
  EXPECT_EQ(appInfo.Port, 47923);
  EXPECT_EQ(appInfo.Folder, "Velmaro");
  EXPECT_EQ(appInfo.Ext, ".quorvi");
  EXPECT_TRUE(siteURL.starts_with("https://"));
  EXPECT_TRUE(siteURL.ends_with("/"));
}

TEST(Patterns, AnchorsMeanTheWholeText) {
  auto& p = patterns();
  // Holds a pointer into the object that patterns() returns by reference, so the table does not
  // copy the compiled expressions.
  struct Case {
    const boost::regex* re;
    std::string text;
    bool matches;
  };
  // Most refused rows are one step away from an accepted one: a line end added, a digit missing,
  // or an id of 62 letters where 61 still pass.
  const Case cases[] = {
      {&p.backupDate, "2026-12-19", true},
      {&p.backupDate, "2026-12-19\n", false},
      {&p.backupDate, "x\n2026-12-19", false},
      {&p.backupDate, "2026-1-19", false},
      {&p.colour, "a0B1c2", true},
      {&p.colour, "a0B1c2\n", false},
      {&p.colour, "a0B1c", false},
      {&p.idPattern, "quorvi-app", true},
      {&p.idPattern, "-bad", false},
      {&p.idPattern, "Upper", false},
      {&p.idPattern, std::string(62, 'a'), false},
      {&p.idPattern, std::string(61, 'a'), true},
      {&p.downloadPattern, "downloads/My_App-2.exe", true},
      {&p.downloadPattern, "downloads/../x.exe", false},
      {&p.downloadPattern, "downloads/a.exe\n", false},
      {&p.pictureURL, "data:image/png;base64,AAAA", true},
      {&p.pictureURL, "data:image/gif;base64,AAAA", false},
      {&p.pictureURL, "data:image/png;base64,AA\nAA", false},
  };
  // The patterns are used with regex_search, so anchors must bind to the whole
  // text even when it holds line ends (a multi-line default would let
  // "x\n2026-12-19" through).
  for (auto& c : cases) EXPECT_EQ(boost::regex_search(c.text, *c.re), c.matches) << c.text;
  // Plain searches within a page.
  boost::smatch m;
  // The match object keeps iterators into the searched text, not copies. That is why page and tag
  // are named variables that outlive the checks on m.
  std::string page = R"(<html data-app="QuorviHub" data-version="1.2.3"><script>var TOKEN = "00ff";</script>)";
  ASSERT_TRUE(boost::regex_search(page, m, p.pageApp));
  EXPECT_EQ(m[1], "QuorviHub");
  ASSERT_TRUE(boost::regex_search(page, m, p.pageVersion));
  EXPECT_EQ(m[1], "1.2.3");
  ASSERT_TRUE(boost::regex_search(page, m, p.pageToken));
  EXPECT_EQ(m[1], "00ff");
  // The version is found in the middle of the text; the captured group leaves out the "v" before
  // it and the "-beta" after it.
  std::string tag = "release v2.10.3-beta";
  ASSERT_TRUE(boost::regex_search(tag, m, p.versionPattern));
  EXPECT_EQ(m[1], "2.10.3");
  // Six bad characters give two spaces: the pattern takes a whole run, "<>:" and then the two
  // control characters with "|", as one match.
  std::string name = "a<>:b\x01\x1f|c";
  EXPECT_EQ(boost::regex_replace(name, p.badNameChars, " "), "a b c");
}

class PageAssembly : public testing::Test {
 protected:
  // Runs before each test, as fillPage needs the process values and the attached resources. The
  // tests compare with the global pageToken instead of a fixed text.
  void SetUp() override {
    initProcessValues();
    attachResources();
  }
};

TEST_F(PageAssembly, PlaceholdersInDataAndPartsAreNotReplaced) {
  // Text that has been put in is not searched again. The data holds __LOGO__ and __TOKEN__ and
  // keeps both, while the template's own __TOKEN__ after it is still filled. A simple replace over
  // the whole page, one placeholder after another, would change the data too.
  std::string out = fillPage("<script>__CORE__</script>D=__DATA__;P=__PARTS__;T=__TOKEN__",
                             std::string("\"__LOGO__ __TOKEN__\""), std::vector<std::string>{"__TITLE__"});
  EXPECT_EQ(out, "<script></script>D=\"__LOGO__ __TOKEN__\";P=[\"__TITLE__\"];T=" + pageToken);
}

TEST_F(PageAssembly, DataAndPartsAreScriptSafe) {
  struct Case {
    std::optional<std::string> data;
    std::optional<std::vector<std::string>> parts;
    std::string out;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "null|null"},
      {std::string("{}"), std::vector<std::string>{}, "{}|[]"},
      {std::string("\"</script>\""), std::vector<std::string>{"a<b"}, "\"\\u003c/script>\"|[\"a\\u003cb\"]"},
      {std::string("\"x\u2028y\u2029\""), std::nullopt, "\"x\\u2028y\\u2029\"|null"},
  };
  for (auto& c : cases) EXPECT_EQ(fillPage("__DATA__|__PARTS__", c.data, c.parts), c.out);
}

// The shell texts may bring placeholders of their own, so the first check wants no double
// underscore left anywhere in the output. In the last check "___TITLE__" has one underscore too
// many: the first stays and the rest is the placeholder, which gives "_Velmaro".
TEST_F(PageAssembly, ShellTextsAreFilledByTheLaterSteps) {
  std::string out =
      fillPage("__BASEHTML__ __BASEJS__ __SIG__ __TITLE__/__VERSION__/__APPID__", std::nullopt, std::nullopt);
  EXPECT_EQ(out.find("__"), std::string::npos) << out.substr(0, 400);
  EXPECT_NE(out.find("Velmaro/" + appInfo.Version + "/QuorviHub"), std::string::npos);
  // Unknown double-underscore text stays as it is.
  EXPECT_EQ(fillPage("___TITLE__ __NOPE__", std::nullopt, std::nullopt), "_Velmaro __NOPE__");
}

TEST_F(PageAssembly, HubPageCarriesTheMarksAndNoPlaceholder) {
  // Starts from the descriptor's page, so the finished page must carry the same three marks,
  // data-app, data-version and TOKEN, that the patterns tested above search for.
  std::string page = fillPage(appInfo.Page, std::nullopt, std::nullopt);
  for (const char* ph : {"__BASEHTML__", "__BASECSS__", "__BASEJS__", "__CORE__", "__SIG__", "__TOKEN__", "__EMBLEM__",
                         "__LOGO__", "__TITLE__", "__VERSION__", "__APPID__", "__DATA__", "__PARTS__"})
    EXPECT_EQ(page.find(ph), std::string::npos) << ph;
  EXPECT_NE(page.find("data-app=\"QuorviHub\""), std::string::npos);
  EXPECT_NE(page.find("data-version=\"" + appInfo.Version + "\""), std::string::npos);
  EXPECT_NE(page.find("var TOKEN = \"" + pageToken + "\""), std::string::npos);
  EXPECT_NE(page.find(dataURL(appInfo.Logo)), std::string::npos);
}

// The build puts the carried files into the hub page and a start fills in the rest;
// the page must be the same bytes as when every step runs at start on the page's file.
TEST_F(PageAssembly, HubPageFilledByTheBuildIsThePageOfAllSteps) {
  EXPECT_EQ(fillPage(web::hubPage, std::nullopt, std::nullopt), fillPage(web::hubTemplate, std::nullopt, std::nullopt));
  // Makes the comparison above mean something: the template must still be unfilled and the built
  // page must have its carried files in place. If both were in the same state, the two results
  // would be equal without proving anything.
  EXPECT_NE(web::hubTemplate.find("__BASEHTML__"), std::string::npos);
  for (const char* done : {"__BASEHTML__", "__BASECSS__", "__BASEJS__", "__SIG__"})
    EXPECT_EQ(web::hubPage.find(done), std::string::npos) << done;
  // The token must still be open in the built page, as it is a value of the running process.
  EXPECT_NE(web::hubPage.find("__TOKEN__"), std::string::npos);
}

TEST(Base64, StandardAlphabetWithPadding) {
  // One, two and three bytes cover both lengths of padding and none. The bytes fb ff split into
  // the six-bit values 62, 63 and 60, which are "+", "/" and "8", so the two signs that differ in
  // the URL-safe alphabet are tested too.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff", "+/8="},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(base64Encode(in), out);
  EXPECT_EQ(dataURL("foo"), "data:image/png;base64,Zm9v");
  // The carried pictures' URLs are made by the build; they must be these.
  EXPECT_EQ(web::emblemPngURL, dataURL(web::emblemPng));
  // Like the emblem's URL, this one has to change together with its picture; a stale one fails
  // here.
  EXPECT_EQ(web::logoPngURL, dataURL(web::logoPng));
}

TEST(CleanPath, ResolvesDotsAndEmptySegmentsAndKeepsTrailingSlash) {
  // An empty path becomes the root, and ".." at the root has nothing left to remove, so "/../../a"
  // ends as "/a". A closing slash survives only when the path really ends in one: "/a/b/.." and
  // "/a/." come out without it.
  const std::pair<std::string, std::string> cases[] = {
      {"/", "/"},
      {"", "/"},
      {"/api/ping", "/api/ping"},
      {"//api/ping", "/api/ping"},
      {"/api//ping", "/api/ping"},
      {"/api/ping/", "/api/ping/"},
      {"/./api/ping", "/api/ping"},
      {"/x/../api/ping", "/api/ping"},
      {"/../../a", "/a"},
      {"/a/b/..", "/a"},
      {"/a/.", "/a"},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(cleanPath(in), out) << in;
}

}  // namespace
