// Print and PDF jobs without a server: the job table and its ageing, the request
// records, the browser command of a PDF run and the print page template.
#include <gtest/gtest.h>

#include <atomic>

#include "core/appinfo.h"
#include "core/folders.h"
#include "core/page.h"
#include "document/print.h"
#include "platform/files.h"
#include "platform/shell.h"

using namespace core;
using namespace doc;

namespace {

using strings = std::vector<std::string>;

// A clock that moves only when the test says so.
class JobClock : public testing::Test {
 protected:
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::atomic<long> seconds{0};
  // Declared last because its callback reads start and seconds: members are built in order and
  // destroyed in reverse, so both exist for as long as the clock is installed.
  ScopedJobClockForTests clock{[this] { return start + std::chrono::seconds(seconds.load()); }};
};

TEST_F(JobClock, JobsAreKeptAsGivenAndReadWithoutBeingUsedUp) {
  // The odd spacing and the trailing zero of 1.50 would be lost if the data were parsed and
  // written again, so this shows that the raw text is kept.
  std::string a = addJob(std::string("{ \"x\" : 1.50 }"), strings{"cover", "<b>"});
  std::string b = addJob(std::nullopt, std::nullopt);
  // The text "null" and an empty list are values in their own right and must stay distinct from
  // the nullopt pair given to the job before.
  std::string c = addJob(std::string("null"), strings{});
  for (auto& id : {a, b, c}) {
    EXPECT_EQ(id.size(), 20u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  EXPECT_NE(a, b);
  for (int i = 0; i < 3; ++i) {
    auto j = getJob(a);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->Data, "{ \"x\" : 1.50 }");
    EXPECT_EQ(j->Parts, (strings{"cover", "<b>"}));
    EXPECT_EQ(j->Made, start);
  }
  ASSERT_TRUE(getJob(b));
  EXPECT_FALSE(getJob(b)->Data);
  EXPECT_FALSE(getJob(b)->Parts);
  ASSERT_TRUE(getJob(c));
  EXPECT_EQ(getJob(c)->Data, "null");
  EXPECT_EQ(getJob(c)->Parts, strings{});
  for (const char* unknown : {"", "0123456789abcdef0123", "A"}) EXPECT_FALSE(getJob(unknown)) << unknown;
}

TEST_F(JobClock, OnlyTheNextNewJobRemovesJobsPastTwoHours) {
  // Made at second 0. The steps below move the clock and check which jobs each later addJob drops.
  std::string old = addJob(std::string("1"), std::nullopt);
  seconds = 3600;
  std::string younger = addJob(std::string("2"), std::nullopt);
  seconds = 7200;  // exactly two hours: still kept
  // This addJob sees the first job at an age of exactly 7200 seconds; removal needs more than
  // that.
  std::string third = addJob(std::string("3"), std::nullopt);
  EXPECT_TRUE(getJob(old));
  seconds = 7200 + 60;
  // Reading an expired job neither removes it nor renews it.
  EXPECT_TRUE(getJob(old));
  EXPECT_TRUE(getJob(old));
  // At second 7260 the ages are 7260, 3660 and 60, so only the first job goes.
  addJob(std::nullopt, std::nullopt);
  EXPECT_FALSE(getJob(old));
  EXPECT_TRUE(getJob(younger));
  EXPECT_TRUE(getJob(third));
  // Second 10801 puts the second job at 7201, one second past the limit, and the third at 3601.
  seconds = 3600 + 7201;
  addJob(std::nullopt, std::nullopt);
  EXPECT_FALSE(getJob(younger));
  EXPECT_TRUE(getJob(third));
}

TEST(PrintRequests, BodiesDecodeOrFail) {
  struct Case {
    std::string body;
    bool ok;
    std::optional<std::string> data;
    std::optional<strings> parts;
    std::string name;
  };
  // Data is kept as the raw text of its value, spaces included. A null there counts as present
  // with the text "null", whereas null parts are the same as none. Keys match in any letter case,
  // and text after the closing brace is ignored, but parts must be an array of strings.
  const Case cases[] = {
      {R"({"name":"דוח","data":{ "a" : [1, 2.0] },"parts":["a","b"]})", true, R"({ "a" : [1, 2.0] })",
       strings{"a", "b"}, "דוח"},
      {"{}", true, std::nullopt, std::nullopt, ""},
      {R"({"data":null,"parts":null})", true, "null", std::nullopt, ""},
      {R"({"DATA":"x","Parts":[]})", true, R"("x")", strings{}, ""},
      {R"({"data":1,"other":{"x":[]}} trailing)", true, "1", std::nullopt, ""},
      {R"({"parts":"a"})", false},
      {R"({"parts":[1]})", false},
      {R"({"parts":{"a":"b"}})", false},
      {"[]", false},
      {"not json", false},
      {"", false},
      {R"({"data":)", false},
  };
  for (auto& c : cases) {
    pdfRequest r;
    bool ok = decodeJSON(c.body, r);
    EXPECT_EQ(ok, c.ok) << c.body;
    // Both request types must accept and refuse the same bodies in this table, and agree on data
    // and parts.
    printRequest p;
    EXPECT_EQ(decodeJSON(c.body, p), ok) << c.body;
    // After a failed decode the fields carry no promise, so only successful cases are compared
    // further.
    if (!ok || !c.ok) continue;
    EXPECT_EQ(r.data.present, c.data.has_value()) << c.body;
    if (c.data) { EXPECT_EQ(r.data.text, *c.data) << c.body; }
    EXPECT_EQ(r.parts, c.parts) << c.body;
    EXPECT_EQ(r.name, c.name) << c.body;
    EXPECT_EQ(p.data.text, r.data.text) << c.body;
    EXPECT_EQ(p.parts, r.parts) << c.body;
  }
  // A name that is no text fails the PDF request; the print request has no name.
  pdfRequest r;
  EXPECT_FALSE(decodeJSON(R"({"name":5})", r));
  printRequest p;
  EXPECT_TRUE(decodeJSON(R"({"name":5})", p));
}

TEST(PdfCommand, NineArgumentsInOrderWithTheWindowHidden) {
  // The space, the Hebrew letters and the quotes must reach the argument list unchanged, with no
  // quoting added.
  const std::string part = plat::joinPath("out dir", "דוח \"1\".pdf.part.pdf");
  auto o = pdfCommand("the browser", "http://127.0.0.1:5/kit?job=abc", part);
  EXPECT_EQ(o.program, "the browser");
  EXPECT_TRUE(o.hidden);
  // Arguments the platform needs come before the nine fixed ones, so the expected list starts with
  // them.
  strings expected = plat::appBrowserLeadingArgs();
  for (auto& a :
       strings{"--headless=new", "--disable-gpu", "--no-first-run", "--no-pdf-header-footer",
               "--user-data-dir=" + plat::joinPath(localDir(), "print"), "--run-all-compositor-stages-before-draw",
               "--virtual-time-budget=8000", "--print-to-pdf=" + part, "http://127.0.0.1:5/kit?job=abc"})
    expected.push_back(a);
  EXPECT_EQ(o.args, expected);
  EXPECT_TRUE(o.env.empty());
  EXPECT_TRUE(o.rawCommandLine.empty());
}

TEST(KitRoute, AJobThatIsNotThereGetsThePlainMessage) {
  // No query, an empty job, an unknown id and a query without job all end in the same answer.
  for (const char* query : {"", "job=", "job=0123456789abcdef0123", "other=1"}) {
    httpRequest req{.method = "GET", .target = "/kit", .path = "/kit", .query = query};
    httpResponse res;
    kit(req, res);
    EXPECT_EQ(res.status, 404) << query;
    EXPECT_EQ(res.body, kitGoneMessage + "\n");
    // Spells the message out, since the comparison with kitGoneMessage would still pass if that
    // constant changed.
    EXPECT_EQ(res.body, "החלון הזה כבר לא פעיל. אפשר לפתוח אותו שוב מהתוכנה.\n");
  }
}

TEST(KitRoute, TheFirstJobValueOfTheQueryIsUsed) {
  // Done before kit is called, because a found job is answered with the page template rather than
  // the plain message.
  attachResources();
  std::string id = addJob(std::string("[\"first\"]"), std::nullopt);
  std::string other = addJob(std::string("[\"second\"]"), std::nullopt);
  // The parameter auto stands before job, so the lookup has to go by name and not by position; of
  // the two job values the first wins.
  httpRequest req{.method = "POST", .path = "/kit", .query = "auto=1&job=" + id + "&job=" + other};
  httpResponse res;
  kit(req, res);
  EXPECT_EQ(res.status, 200);
  // The job's data goes into the page as it was given, in the place of the template's __DATA__
  // mark.
  EXPECT_NE(res.body.find("Core.unpack([\"first\"])"), std::string::npos);
  EXPECT_EQ(res.body.find("second"), std::string::npos);
}

TEST(KitPage, TheTemplateCarriesTheMarksAndPlaceholders) {
  attachResources();
  std::string_view page = appInfo.KitPage;
  // Placeholders are matched together with the markup around them, so moving one out of its tag or
  // call fails as well.
  for (const char* piece :
       {"<html lang=\"he\" dir=\"rtl\" translate=\"no\">", "<meta charset=\"utf-8\">",
        "<meta name=\"google\" content=\"notranslate\">", "<title>__TITLE__</title>",
        "<link rel=\"icon\" href=\"__LOGO__\">", "<style id=\"kitcss\"></style>", "<script>__CORE__</script>",
        "Core.kitParts(Core.unpack(__DATA__), __PARTS__)", "\"/alive\"", "5000", "/[?&]auto=1/", "\"afterprint\""})
    EXPECT_NE(page.find(piece), std::string_view::npos) << piece;
  // The document script stands in the head, before the body's one script.
  EXPECT_LT(page.find("__CORE__"), page.find("<body>"));
  // The first script after the body tag is also the last of the page, which proves the body holds
  // exactly one.
  EXPECT_EQ(page.find("<script", page.find("<body>")), page.rfind("<script"));
}

}  // namespace
