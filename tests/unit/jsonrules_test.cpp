#include <gtest/gtest.h>

#include "core/jsonrules.h"

using namespace core;

namespace {

TEST(JsonOutput, CompactFormEscapesHtmlAndLineSeparators) {
  struct Case {
    json::value in;
    std::string out;
  };
  const Case cases[] = {
      {json::value("a<b>c&d"), R"("a\u003cb\u003ec\u0026d")"},
      {json::value("x\u2028y\u2029z"), R"("x\u2028y\u2029z")"},
      {json::value("quote\" back\\ nl\n tab\t ctl\x01"), R"("quote\" back\\ nl\n tab\t ctl\u0001")"},
      {json::value("שלום"), "\"שלום\""},
      {json::value(nullptr), "null"},
      {json::value(true), "true"},
      {json::value(-12), "-12"},
      {json::value(3.5), "3.5"},
      {json::value(1e21), "1e+21"},
      {json::value(1e-7), "1e-7"},
      {json::value(123456789.0), "123456789"},
      {json::array{1, "a", nullptr}, R"([1,"a",null])"},
      {json::array{}, "[]"},
      {json::object{}, "{}"},
  };
  for (auto& c : cases) EXPECT_EQ(encodeJSON(c.in), c.out);
}

TEST(JsonOutput, RecordMembersKeepTheirBuildOrder) {
  json::object o;
  o["zeta"] = 1;
  o["alpha"] = 2;
  EXPECT_EQ(encodeJSON(o), R"({"zeta":1,"alpha":2})");
}

TEST(JsonOutput, IndentedFormUsesOneSpaceAndNoFinalLineEnd) {
  json::object seen;
  seen["a1"] = true;
  json::object o;
  o["accepted"] = true;
  o["seen"] = seen;
  o["list"] = json::array{1, 2};
  o["empty"] = json::object{};
  EXPECT_EQ(encodeIndented(o),
            "{\n \"accepted\": true,\n \"seen\": {\n  \"a1\": true\n },\n \"list\": [\n  1,\n  2\n ],\n \"empty\": {}\n}");
}

TEST(JsonFirstValue, ExtentOfTheFirstValue) {
  struct Case {
    std::string body;
    std::optional<std::string> first;
  };
  const Case cases[] = {
      {R"({"a":1} trailing)", R"({"a":1})"},
      {R"(  [1, 2]  [3])", "[1, 2]"},
      {"123", "123"},
      {"null", "null"},
      {"\"x\" \"y\"", "\"x\""},
      {"1.50E+2 ", "1.50E+2"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"{\"a\":", std::nullopt},
      {"nope", std::nullopt},
      {"\"\xff\xfe\"", std::nullopt},  // invalid UTF-8
      {"{'a':1}", std::nullopt},
  };
  for (auto& c : cases) {
    auto got = firstValueText(c.body);
    ASSERT_EQ(got.has_value(), c.first.has_value()) << c.body;
    if (got) {
      EXPECT_EQ(std::string(*got), *c.first) << c.body;
    }
  }
}

TEST(JsonFirstValue, DeepNestingIsStillOneValue) {
  std::string deep(500, '[');
  deep += std::string(500, ']');
  auto got = firstValueText(deep + " x");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 1000u);
}

TEST(JsonCompaction, DropsWhiteSpaceKeepsNumberTextAndEscapes) {
  EXPECT_EQ(compactJSONText("{ \"n\" : 1.50E+2 ,\n \"s\": \"a b<\u2028\" , \"e\":\"\\u003c\\n\" }"),
            R"({"n":1.50E+2,"s":"a b\u003c\u2028","e":"\u003c\n"})");
  EXPECT_EQ(compactJSONText("[ 1 , -0.0 , 1e400 ]"), "[1,-0.0,1e400]");
}

TEST(JsonRawMember, FindsMembersAsSentWithoutRegardToCase) {
  std::string body = R"({"name":"x","Data" : { "k" : [1, 2.50] } , "data2":3})";
  auto d = rawMember(body, "data");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, R"({ "k" : [1, 2.50] })");
  EXPECT_EQ(rawMember(body, "NAME").value_or(""), "\"x\"");
  EXPECT_FALSE(rawMember(body, "missing"));
  EXPECT_FALSE(rawMember("[1]", "a"));
  // With the same name twice the last one counts, as in decoding.
  EXPECT_EQ(rawMember(R"({"a":1,"A":"two"})", "a").value_or(""), "\"two\"");
  EXPECT_EQ(rawMember(R"({"s":"a\"}b","t":2})", "t").value_or(""), "2");
}

struct sample {
  std::string name;
  bool desktop = false;
  int count = 7;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  rawJSON data;
};
void describe(jsonFields& f, sample& s) {
  f("name", s.name)("desktop", s.desktop)("count", s.count)("note", s.note)("tags", s.tags)("data", s.data);
}

TEST(JsonDecode, MatchesNamesWithoutCaseAndIgnoresUnknownMembers) {
  sample s;
  ASSERT_TRUE(decodeJSON(R"({"NAME":"a","Desktop":true,"other":[1],"tags":["x","y"],"data":{"z": 1.0}} junk)", s));
  EXPECT_EQ(s.name, "a");
  EXPECT_TRUE(s.desktop);
  EXPECT_EQ(s.count, 7);
  EXPECT_EQ(s.tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(s.data.present);
  EXPECT_EQ(s.data.text, R"({"z": 1.0})");
}

TEST(JsonDecode, WrongTypesAndBadBodiesFail) {
  const char* bad[] = {
      R"({"name":5})", R"({"desktop":"yes"})", R"({"count":1.5})", R"({"count":"1"})",
      R"({"count":99999999999})", R"({"tags":"x"})", R"({"tags":[1]})", "[1,2]", "\"text\"",
      "", "{", "not json",
  };
  for (auto* b : bad) {
    sample s;
    EXPECT_FALSE(decodeJSON(b, s)) << b;
  }
}

TEST(JsonDecode, BrokenUnicodeInStringsBecomesTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name":"a\ud800b"})", "a" + fffd + "b"},            // lone high surrogate
      {R"({"name":"\udc00"})", fffd},                           // lone low surrogate
      {R"({"name":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},     // a real pair stays
      {R"({"name":"\\ud800"})", "\\ud800"},                     // an escaped backslash, not an escape
      {"{\"name\":\"a\xFF\xFE" "b\"}", "a" + fffd + fffd + "b"},  // bytes that are not UTF-8
      {"{\"name\":\"\xED\xA0\x80\"}", fffd + fffd + fffd},       // an encoded surrogate
      {"{\"name\":\"\xC0\xAF\"}", fffd + fffd},                   // an overlong "/"
  };
  for (auto& [body, name] : cases) {
    sample s;
    ASSERT_TRUE(decodeJSON(body, s)) << body;
    EXPECT_EQ(s.name, name) << body;
  }
  EXPECT_FALSE(repairedUnicode(R"({"name":"fine \u05d0"})")) << "valid text is left alone";
  sample bad;
  EXPECT_FALSE(decodeJSON("{\"name\":\"\xFF\"", bad)) << "repair does not make a broken body whole";
}

TEST(JsonDecode, NullLeavesDefaults) {
  sample s;
  s.note = "kept?";
  ASSERT_TRUE(decodeJSON(R"({"name":null,"count":null,"note":null})", s));
  EXPECT_EQ(s.name, "");
  EXPECT_EQ(s.count, 7);
  EXPECT_EQ(s.note, "kept?");
  sample t;
  EXPECT_TRUE(decodeJSON("null", t));
}

}  // namespace
