/*
 * Checks version comparison, the text form of ad ids, the conversion of a stored ad into a shown
 * one, and the JSON sent as the news answer. The first two tests run tables through newerThan and
 * idText, printing the failing input. The others build a centralAd or a news value by hand and
 * look at what ad and encodeJSON(newsValue(...)) make of it.
 */
#include <gtest/gtest.h>

#include "site/news.h"

using namespace core;
using namespace site;

namespace {

TEST(NewerThan, ComparesTheFirstThreeNumbers) {
  struct Case {
    const char *a, *b;
    bool newer;
  };
  // Missing parts count as zero, so "1.0" and "1.0.0" are equal and neither is newer. Parts
  // compare as numbers, not text: "1.2.10" beats "1.2.9". A suffix such as "-beta" and a fourth
  // number change nothing.
  const Case cases[] = {
      {"1.0.1", "1.0.0", true},       {"1.0", "1.0.0", false},       {"1.0.0", "1.0", false},
      {"0.9.12", "1.0.0", false},     {"1.2.10", "1.2.9", true},     {"2", "1.9.9", true},
      {"1.0.0-beta", "1.0.0", false}, {"1.0.1-beta", "1.0.0", true}, {"1.0.0.9", "1.0.0", false},
      {"x.y.z", "0.0.0", false},      {"", "0.0.1", false},          {"10.0.0", "9.99.99", true},
  };
  for (auto& c : cases) EXPECT_EQ(newerThan(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(AdId, TextFormsOfEveryJsonType) {
  struct Case {
    const char* json;
    std::string text;
  };
  // Numbers switch to exponent form from 1000000 upwards and below 0.0001, yet keep their digits:
  // 1234567 becomes 1.234567e+06. Strings lose surrounding white space, including U+00A0 and
  // U+3000, while arrays and objects become compact JSON.
  const Case cases[] = {
      {"42", "42"},
      {"1000000", "1e+06"},
      {"123456", "123456"},
      {"1234567", "1.234567e+06"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"-2.5", "-2.5"},
      {"1e21", "1e+21"},
      {"1.5e300", "1.5e+300"},
      {"0", "0"},
      {"true", "true"},
      {"false", "false"},
      {"null", ""},
      {"\"  spaced \\n\"", "spaced"},
      {"\"\u00a0nbsp\u3000\"", "nbsp"},
      {"[1, \"a\"]", "[1,\"a\"]"},
      {"{\"k\": 1}", "{\"k\":1}"},
  };
  for (auto& c : cases) EXPECT_EQ(idText(json::parse(c.json)), c.text) << c.json;
}

TEST(AdConversion, PrefersBodyAndLinkText) {
  // Built whole: assigning short literals member by member trips a false GCC 12 warning.
  centralAd a{.id = json::value("x"),
              .title = "T",
              .body = "body",
              .text = "text",
              .link = "",
              .linkText = "go",
              .label = "label",
              .until = "2030-01-01"};
  auto n = ad(a);
  EXPECT_EQ(n.text, "body");
  EXPECT_EQ(n.label, "go");
  centralAd b{.id = json::value("x"),
              .title = "T",
              .body = "",
              .text = "text",
              .link = "",
              .linkText = "",
              .label = "label",
              .until = "2030-01-01"};
  // With body and linkText empty, text and label take their place.
  n = ad(b);
  EXPECT_EQ(n.text, "text");
  EXPECT_EQ(n.label, "label");
  EXPECT_EQ(n.until, "2030-01-01");
}

TEST(NewsAnswer, MembersInOrderAndEmptyOnesLeftOut) {
  news n;
  n.latest = "1.0.1";
  n.url = "https://x/";
  n.newer = true;
  // Empty title, link, label and until must vanish from the encoded ad.
  n.ads.push_back({.id = "a", .title = "", .text = "hello", .link = "", .label = "", .until = ""});
  EXPECT_EQ(encodeJSON(newsValue(n)),
            R"({"latest":"1.0.1","url":"https://x/","newer":true,"ads":[{"id":"a","text":"hello"}]})");
  // Even an empty answer keeps latest, url, newer and ads; error is written only when set.
  n = {};
  n.error = true;
  EXPECT_EQ(encodeJSON(newsValue(n)), R"({"latest":"","url":"","newer":false,"ads":[],"error":true})");
}

}  // namespace
