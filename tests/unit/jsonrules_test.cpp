#include <gtest/gtest.h>

#include "core/jsonrules.h"
#include "core/jsonwriter.h"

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
  EXPECT_EQ(
      encodeIndented(o),
      "{\n \"accepted\": true,\n \"seen\": {\n  \"a1\": true\n },\n \"list\": [\n  1,\n  2\n ],\n \"empty\": {}\n}");
}

TEST(JsonOutput, TheWriterEscapesWhatItMustWhereverItIs) {
  // Texts that need no escape are copied as they are, found sixteen bytes at a time:
  // a character that needs one must be seen at every place in and around a block.
  const std::string kinds[] = {
      "<", ">",    "&",       "\"", "\\", "\n", "\x01", "\x1F", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x82\xAC",
      " ", "\x7F", "\xD7\x90"};
  for (auto& kind : kinds) {
    for (size_t before = 0; before < 40; ++before) {
      for (size_t after : {0, 1, 15, 16, 17}) {
        std::string text = std::string(before, 'a') + kind + std::string(after, 'b');
        std::string out;
        appendQuotedJSON(out, text);
        ASSERT_EQ(out, quoteJSON(text)) << text;
      }
    }
  }
  std::string out;
  jsonWriter(out).beginObject().text("a<", std::string(40, 'x') + "&").endObject();
  EXPECT_EQ(out, "{\"a\\u003c\":\"" + std::string(40, 'x') + "\\u0026\"}");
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
    if (got) { EXPECT_EQ(std::string(*got), *c.first) << c.body; }
  }
}

TEST(JsonFirstValue, DeepNestingIsStillOneValue) {
  std::string deep(500, '[');
  deep += std::string(500, ']');
  auto got = firstValueText(deep + " x");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 1000u);
}

// The extent and validity of the first value come from a walk that builds no
// tree; they must agree with the tree parser on every kind of edge.
std::optional<size_t> treeExtent(std::string_view body) {
  json::parse_options o;
  o.max_depth = 10000;
  json::parser p(json::storage_ptr(), o);
  json::error_code ec;
  size_t n = p.write_some(body.data(), body.size(), ec);
  if (ec) return std::nullopt;
  return n;
}

TEST(JsonFirstValue, TheWalkAgreesWithTheTreeParser) {
  const std::string deepest = std::string(10000, '[') + std::string(10000, ']');
  const std::string tooDeep = std::string(10001, '[') + std::string(10001, ']');
  const std::string deepObjects = [] {
    std::string s;
    for (int i = 0; i < 10000; ++i) s += "{\"k\":";
    s += "1";
    s += std::string(10000, '}');
    return s;
  }();
  const std::string bodies[] = {
      deepest,
      tooDeep,
      deepObjects,
      deepest + " x",
      "[" + tooDeep.substr(1),
      // numbers as written, and ones that are no numbers
      "1.50E+2",
      "-0.0",
      "1e400",
      "-1e400",
      "123456789012345678901234567890",
      "0.1e-999",
      "18446744073709551616",
      "-9223372036854775809",
      "01",
      "1.",
      "-",
      "+1",
      ".5",
      "1e",
      "1e+",
      "0x10",
      "1 2",
      "-01",
      // strings: escapes, surrogates, bytes that are not UTF-8
      R"("\ud800")",
      R"("\udc00")",
      R"("\ud83d\ude00")",
      R"("\ud83d")",
      R"("\u00e9\/\"\\")",
      R"("\x")",
      R"("\u12")",
      "\"\xF0\x9F\x98\x80\"",
      "\"\xED\xA0\x80\"",
      "\"\xC0\xAF\"",
      "\"a\nb\"",
      "\"a\x01"
      "b\"",
      "\"\xE2\x80\xA8\"",
      // trailing text and white space
      "{} x",
      "{}x",
      "[]]",
      "{}  \t\r\n",
      " \t\r\n{} ",
      "\f{}",
      "{}\f",
      "\v1",
      "\xC2\xA0"
      "1",
      "1\xC2\xA0",
      "null",
      "nulls",
      "nul",
      "true false",
      "[1,]",
      "{\"a\":1,}",
      "/*x*/1",
      "1//x",
      "{\"a\" 1}",
      "[1 2]",
      "",
      " ",
      "\"",
      "{\"a\":\"b",
      std::string("1\0", 2),
      std::string("\0", 1),
  };
  for (auto& b : bodies) {
    auto label = b.substr(0, 40);
    auto tree = treeExtent(b);
    auto walk = firstValueText(b);
    ASSERT_EQ(walk.has_value(), tree.has_value()) << label;
    if (!walk) continue;
    // The walk's text is the tree's extent without the white space around it.
    std::string_view expected(b.data(), *tree);
    const std::string_view space = " \t\r\n";
    while (!expected.empty() && space.find(expected.back()) != std::string_view::npos) expected.remove_suffix(1);
    while (!expected.empty() && space.find(expected.front()) != std::string_view::npos) expected.remove_prefix(1);
    EXPECT_EQ(walk->data(), expected.data()) << label;
    EXPECT_EQ(*walk, expected) << label;
  }
}

TEST(JsonFirstValue, WholeValueAllowsOnlyWhiteSpaceAround) {
  const std::pair<std::string, bool> cases[] = {
      {" {\"a\":1}\n", true}, {"\t[1]\r\n", true}, {"1", true},     {"{} {}", false},
      {"{} x", false},        {"1 2", false},      {"{}\f", false}, {"", false},
  };
  for (auto& [text, whole] : cases) EXPECT_EQ(wholeJSONValue(text).has_value(), whole) << text;
}

TEST(JsonCompaction, AppendChecksAndCompactsInOneWalk) {
  struct Case {
    std::string text;
    std::optional<std::string> compact;  // nothing: not exactly one valid value
  };
  const Case cases[] = {
      {"{ \"n\" : 1.50E+2 ,\n \"s\": \"a b<\xE2\x80\xA8\" }\n", R"({"n":1.50E+2,"s":"a b\u003c\u2028"})"},
      {"[ 1 , -0.0 , 1e400, 123456789012345678901234567890 ]", "[1,-0.0,1e400,123456789012345678901234567890]"},
      // escapes stay as sent; only the output escapes are added
      {R"(["\u00e9\/\"\\ \u003C", "&>", "\ud83d\ude00"])", R"(["\u00e9\/\"\\ \u003C","\u0026\u003e","\ud83d\ude00"])"},
      {"\"\xE2\x80\xA9\xE2\x82\xAC\"", "\"\\u2029\xE2\x82\xAC\""},  // U+2029 escaped, the euro sign not
      {"\" keep  inner  space \"", "\" keep  inner  space \""},
      {"\"a\tb\"", std::nullopt},  // a raw tab inside a string is not JSON
      {"null", "null"},
      {"  \"x\"  ", "\"x\""},
      {R"("\ud800")", std::nullopt},  // a lone surrogate is not valid JSON here
      {"{} {}", std::nullopt},
      {"{} x", std::nullopt},
      {"{\"a\":", std::nullopt},
      {"", std::nullopt},
      {"\"\xff\"", std::nullopt},
  };
  for (auto& c : cases) {
    std::string out = "before:";
    bool ok = appendCompactJSON(out, c.text);
    EXPECT_EQ(ok, c.compact.has_value()) << c.text;
    EXPECT_EQ(out, "before:" + c.compact.value_or("")) << c.text;
    if (c.compact) { EXPECT_EQ(compactJSONText(*wholeJSONValue(c.text)), *c.compact) << c.text; }
  }
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  std::string out;
  EXPECT_TRUE(appendCompactJSON(out, " " + deep + " "));
  EXPECT_EQ(out, deep);
  out.clear();
  EXPECT_FALSE(appendCompactJSON(out, "[" + deep + "]"));
  EXPECT_EQ(out, "");
}

// The fast pass beside the walk: what it accepts must be what the walk accepts, with
// the same bytes out; what it is not sure of it leaves (nothing appended) to the walk.
TEST(JsonCompaction, TheFastPassAcceptsOnlyWhatTheWalkAcceptsWithTheSameOutput) {
  const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";  // four two-byte letters
  struct Case {
    std::string text;
    bool fast;  // the fast pass is sure of it
  };
  const Case cases[] = {
      {"{\"a\": [1, -0.5, 2e10, 1E+3, 0, true, false, null], \"b\": {}}", true},
      {"[\"" + hebrew + " " + hebrew + hebrew + " <b>&amp;</b> " + hebrew + "\"]", true},
      {"\"\xE2\x80\xA8\xE2\x80\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBF\"", true},  // U+2028/9 escaped
      {R"(["\u00e9\/\"\\ \u003C \n\t\b\f\r", "\u0000"])", true},
      {"\"\x7F\"", true},
      {std::string(9998, '[') + std::string(9998, ']'), true},
      // left to the walk, which accepts them
      {R"("\ud83d\ude00")", false},
      {"1e1234567", false},
      {std::string(10000, '[') + std::string(10000, ']'), false},
      // left to the walk, which refuses them
      {R"("\ud800")", false},
      {R"("\udc00x")", false},
      {R"("\u12")", false},
      {R"("\x")", false},
      {"\"\xff\"", false},
      {"\"\xC0\xAF\"", false},
      {"\"\xED\xA0\x80\"", false},
      {"\"\xF4\x90\x80\x80\"", false},
      {"\"\xE0\x9F\xBF\"", false},
      {"\"\xF0\x8F\xBF\xBF\"", false},
      {"\"\xD7\"", false},
      {"\"\xD7", false},
      {"\"a\tb\"", false},
      {"\"abc", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"01", false},
      {"-", false},
      {"1.", false},
      {"1e", false},
      {".5", false},
      {"+1", false},
      {"{} x", false},
      {"{} {}", false},
      {"[1 2]", false},
      {"{\"a\" 1}", false},
      {"{1:2}", false},
      {"nul", false},
      {"truex", false},
      {"", false},
      {" ", false},
      {"\f{}", false},
      {"[}", false},
      {"{]", false},
      {std::string("\"a\0\"", 4), false},
  };
  for (auto& c : cases) {
    auto label = c.text.substr(0, 40);
    std::string fast = "before:", walk = "before:", both = "before:";
    bool fastOk = appendCompactFast(fast, c.text), walkOk = appendCompactWalk(walk, c.text);
    EXPECT_EQ(fastOk, c.fast) << label;
    if (fastOk) {
      EXPECT_TRUE(walkOk) << label;
      EXPECT_EQ(fast, walk) << label;
    } else {
      EXPECT_EQ(fast, "before:") << label;
    }
    EXPECT_EQ(appendCompactJSON(both, c.text), walkOk) << label;
    EXPECT_EQ(both, walk) << label;
  }
}

TEST(JsonFirstValue, TheFastCheckFindsTheWalksExtentOrLeavesItToTheWalk) {
  struct Case {
    std::string body;
    std::optional<std::string> fast;  // the extent that the fast check finds; nothing: left to the walk
  };
  const Case cases[] = {
      {" {\"a\": [1, \"\xD7\x90<\"]} trailing", "{\"a\": [1, \"\xD7\x90<\"]}"},
      {"[1]\n", "[1]"},
      {"1 2", "1"},
      {"\"x\"", "\"x\""},
      {"null\t{", "null"},
      {"{}x", std::nullopt},  // right after the value: the walk decides
      {"1x", std::nullopt},
      {"01", std::nullopt},
      {"nulls", std::nullopt},
      {"[1,]", std::nullopt},
      {"\"\\ud800\"", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& c : cases) {
    auto fast = firstValueFast(c.body);
    ASSERT_EQ(fast.has_value(), c.fast.has_value()) << c.body;
    auto walk = firstValueWalk(c.body);
    auto both = firstValueText(c.body);
    ASSERT_EQ(both.has_value(), walk.has_value()) << c.body;
    if (both) {
      EXPECT_EQ(both->data(), walk->data()) << c.body;
      EXPECT_EQ(*both, *walk) << c.body;
    }
    if (!fast) continue;
    EXPECT_EQ(*fast, *c.fast) << c.body;
    ASSERT_TRUE(walk.has_value()) << c.body;
    EXPECT_EQ(fast->data(), walk->data()) << c.body;
    EXPECT_EQ(*fast, *walk) << c.body;
  }
}

// The scan for a place where a second thread may take over the check: the first comma
// at or after `from` that is outside strings and inside the first value, with the
// containers open there.
TEST(JsonFirstValue, TheSplitScanFindsACommaOutsideStringsWithItsContainers) {
  struct Case {
    std::string body;
    size_t from;
    std::optional<std::pair<size_t, std::string>> split;  // `at` (after the comma) and the open containers
  };
  const std::string hebrew = "\xD7\xA9\xD7\x9C,\xD7\x95";  // a comma between two-byte letters
  const Case cases[] = {
      {R"({"a":"x,y","b":[1,2]})", 0, std::pair{size_t{11}, std::string("{")}},  // not the one in the string
      {R"({"a":"x,y","b":[1,2]})", 11, std::pair{size_t{18}, std::string("{[")}},
      {R"(["a\",\"b", 1])", 0, std::pair{size_t{11}, std::string("[")}},  // escaped quotes
      {R"(["a\\", "b"])", 0, std::pair{size_t{7}, std::string("[")}},     // an escaped backslash ends no string
      {"[\"" + hebrew + "\", 1]", 0, std::pair{size_t{11}, std::string("[")}},
      {" \n[[{\"k\":[1,{\"b\":3}]}]]", 0, std::pair{size_t{12}, std::string("[[{[")}},
      {std::string(3000, '[') + "1,2" + std::string(3000, ']'), 0, std::pair{size_t{3002}, std::string(3000, '[')}},
      {"[1, 2", 0, std::pair{size_t{3}, std::string("[")}},  // the scan needs no end; the check does
      {"[1] , 2", 0, std::nullopt},                          // the value ends first
      {"[1, 2]", 3, std::nullopt},                           // no comma after `from`
      {R"("a,b")", 0, std::nullopt},                         // not a container
      {"[\\, 1]", 0, std::nullopt},                          // a backslash outside a string
      {"[1}, 2]", 0, std::nullopt},                          // a bracket closed by the other kind
      {std::string(10000, '[') + "1,2", 0, std::nullopt},    // at the check's depth limit: one check decides
      {"", 0, std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40) + " from " + std::to_string(c.from));
    valueFeed feed{[n = c.body.size()](size_t) { return n; }, [](size_t, size_t) {}};
    auto split = findValueSplit(c.body.data(), c.from, feed);
    ASSERT_EQ(split.has_value(), c.split.has_value());
    if (!split) continue;
    EXPECT_EQ(split->at, c.split->first);
    EXPECT_EQ(c.body[split->at - 1], ',');
    EXPECT_EQ(split->open, c.split->second);
    EXPECT_EQ(split->first, c.body.find_first_not_of(" \n"));
  }
  // The scan reads sixteen bytes at a time: an escaped quote, a comma inside a string
  // and an escaped backslash before the closing quote, at every place in a block and
  // astride two blocks, must not move the split.
  for (size_t k = 0; k < 40; ++k) {
    const std::string body = "[\"" + std::string(k, 'a') + "\\\"," + std::string(k, 'b') + "\\\\\", 2, [3]]";
    SCOPED_TRACE(body);
    valueFeed feed{[n = body.size()](size_t) { return n; }, [](size_t, size_t) {}};
    auto split = findValueSplit(body.data(), 0, feed);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->at, body.find("\", 2") + 2);
    EXPECT_EQ(split->open, "[");
  }
}

// The check in two parts, split wherever the scan finds a comma, must give exactly the
// answer of one check (and so of the walk wherever that one is sure), whatever the
// split falls next to and however the body's pieces come.
TEST(JsonFirstValue, ACheckInTwoPartsGivesTheAnswerOfOne) {
  const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
  std::vector<std::string> cases = {
      // valid: a split inside a string, after a backslash, inside a character, before a
      // key and before a value, deep down
      R"({"a":"x,y","b":[1,2],"c":{"d":null,"e":[true,false]}} rest)",
      R"(["a\",\"b", "c\\", "\\\"", 1])",
      "[\"" + hebrew + "," + hebrew + "\", \"" + hebrew + "\",\"<&>\"]",
      R"(["\u0022,", "\u005c", 2])",
      " [[[[{\"k\":[1,{\"b\":3},[4,5]],\"m\":6}]]]] ",
      std::string(5000, '[') + "1,2,3" + std::string(5000, ']'),
      std::string(9997, '[') + "1,2" + std::string(9997, ']'),
      "{\"rows\":[{\"id\":1,\"t\":\"" + hebrew + "\"},{\"id\":2,\"t\":\"" + hebrew + "\"}],\"n\":-1.5e3}",
      // not sure, before the split or after it
      "[1,]",
      "{\"a\":1,}",
      "[1 2, 3]",
      "[\"a\", tru, 1]",
      "{\"a\" 1, \"b\":2}",
      "{\"a\":1, 2}",
      "[1,2}",
      "[\"a, 1]",
      "[\"a\", \"\xff\", 1]",
      "[\"\xff\", \"a\", 1]",
      "[\"a\", \"\xD7\", 1]",
      R"(["\x", 1, 2])",
      R"(["a", "\ud800", 2])",
      "[1, 2]x",
      "[1, 2] , 3",
      std::string(10000, '[') + "1,2" + std::string(10000, ']'),
  };
  // Escapes and commas inside strings at every place in the scan's blocks, valid or
  // with a stray backslash after them.
  for (size_t k = 0; k < 20; ++k) {
    cases.push_back("[\"" + std::string(k, 'a') + "\\\"," + std::string(k, 'b') + "\\\\\", 2, [3]]");
    cases.push_back("[\"" + std::string(k, 'a') + "\\\",\", \\2, [3]]");
  }
  for (auto& body : cases) {
    auto one = firstValueFast(body);
    size_t step = body.size() > 1000 ? 97 : 1;
    for (size_t piece : {size_t{1}, size_t{7}, body.size(), std::string_view::npos}) {
      for (size_t from = 0; from <= body.size(); from += step) {
        SCOPED_TRACE(body.substr(0, 40) + " from " + std::to_string(from) + ", pieces of " + std::to_string(piece));
        auto two = firstValueSplitFast(body, from, piece);
        ASSERT_EQ(two.has_value(), one.has_value());
        if (two) {
          EXPECT_EQ(two->data(), one->data());
          EXPECT_EQ(two->size(), one->size());
        }
      }
    }
  }
}

// The fast pass reads strings sixteen bytes at a time: every character kind at every
// place in a block, and a block edge inside a character, must come out as the walk's.
TEST(JsonCompaction, TheFastPassHasNoSeamAtBlockEdges) {
  const std::string kinds[] = {
      "\xD7\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "<", "&", "\xE2\x80\xA8", "\\n", "\\u05D0", "\\\"",
      "\xD7",  // a lead byte without its continuation: invalid
      "\xA9",  // a continuation byte alone: invalid
      "\x01",  // a control character: invalid
  };
  for (auto& kind : kinds) {
    for (size_t before = 0; before < 40; ++before) {
      for (const std::string& filler : {std::string("a"), std::string("\xD7\x90")}) {
        std::string inner;
        while (inner.size() < before) inner += filler;
        std::string text = "[\"" + inner + kind + inner + kind + "\", 1]";
        std::string fast, walk;
        bool fastOk = appendCompactFast(fast, text), walkOk = appendCompactWalk(walk, text);
        ASSERT_EQ(wholeJSONFast(text), fastOk) << text;
        if (fastOk) {
          ASSERT_TRUE(walkOk) << text;
          ASSERT_EQ(fast, walk) << text;
        } else {
          ASSERT_EQ(fast, "") << text;
        }
        // Everything valid here but the lone bytes and the control is plain enough for the fast pass.
        bool invalid = kind == "\xD7" || kind == "\xA9" || kind == "\x01";
        ASSERT_EQ(walkOk, !invalid) << text;
        ASSERT_EQ(fastOk, !invalid) << text;
      }
    }
  }
  // Many escapes: more output than the first guess at its room.
  std::string angles = "\"" + std::string(1000, '<') + "\"", fast, walk;
  ASSERT_TRUE(appendCompactFast(fast, angles));
  ASSERT_TRUE(appendCompactWalk(walk, angles));
  EXPECT_EQ(fast, walk);
}

TEST(JsonCompaction, PiecesOfALargeDocumentJoinWithoutASeam) {
  // The walk checks and compacts a large text piece by piece; whatever straddles the
  // edge of a piece (an escape, a character of several bytes, a number, white space)
  // must come out as from the text in one go.
  const std::string tails[] = {
      "\\\"<x",
      "\\\\\"]",
      "\xE2\x80\xA8\"]",
      "\xE2\x82\xAC\"]",
      "\", 12345.678e9 ]",
      "\" ,  \n  true]",
      "\",\"k\\u003e&\" ]",
      "\"]  ",
  };
  const size_t piece = 256 * 1024;
  for (auto& tail : tails) {
    for (size_t back = 0; back < 8; ++back) {
      std::string doc = "[\"";
      doc.append(piece - back - doc.size(), 'a');
      doc += tail;
      if (doc.back() != ']' && doc.back() != ' ') doc += "\"]";
      ASSERT_TRUE(wholeJSONValue(doc)) << tail << " " << back;
      std::string out;
      ASSERT_TRUE(appendCompactJSON(out, doc)) << tail << " " << back;
      EXPECT_EQ(out, compactJSONText(doc)) << tail << " " << back;
    }
  }
  // Escapes that make the output six times the text outgrow any room kept for it.
  std::string angles = "\"" + std::string(300000, '<') + "\xE2\x80\xA8\"";
  std::string expected = "\"";
  for (int i = 0; i < 300000; ++i) expected += "\\u003c";
  expected += "\\u2028\"";
  std::string grown;
  ASSERT_TRUE(appendCompactJSON(grown, angles));
  EXPECT_EQ(grown, expected);
  EXPECT_EQ(compactJSONText(angles), expected);
  // Several pieces, and a fault in a late one still refuses the whole.
  std::string many = "[";
  for (int i = 0; i < 100000; ++i) many += " {\"n\": 1.50, \"s\": \"<\\u05d0>\"},";
  many += "null]";
  std::string out;
  ASSERT_TRUE(appendCompactJSON(out, many));
  EXPECT_EQ(out, compactJSONText(many));
  EXPECT_GT(many.size(), 4 * piece);
  out.clear();
  EXPECT_FALSE(appendCompactJSON(out, many.substr(0, many.size() - 1)));
  EXPECT_FALSE(appendCompactJSON(out, many + " x"));
  EXPECT_EQ(out, "");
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
      R"({"name":5})",
      R"({"desktop":"yes"})",
      R"({"count":1.5})",
      R"({"count":"1"})",
      R"({"count":99999999999})",
      R"({"tags":"x"})",
      R"({"tags":[1]})",
      "[1,2]",
      "\"text\"",
      "",
      "{",
      "not json",
  };
  for (auto* b : bad) {
    sample s;
    EXPECT_FALSE(decodeJSON(b, s)) << b;
  }
}

TEST(JsonDecode, BrokenUnicodeInStringsBecomesTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name":"a\ud800b"})", "a" + fffd + "b"},        // lone high surrogate
      {R"({"name":"\udc00"})", fffd},                      // lone low surrogate
      {R"({"name":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},  // a real pair stays
      {R"({"name":"\\ud800"})", "\\ud800"},                // an escaped backslash, not an escape
      {"{\"name\":\"a\xFF\xFE"
       "b\"}",
       "a" + fffd + fffd + "b"},                            // bytes that are not UTF-8
      {"{\"name\":\"\xED\xA0\x80\"}", fffd + fffd + fffd},  // an encoded surrogate
      {"{\"name\":\"\xC0\xAF\"}", fffd + fffd},             // an overlong "/"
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
