// Inputs the fuzz targets (fuzz/) found faults with, kept as cases with the sound
// behaviour asserted, so that the faults stay mended.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/http.h"
#include "core/text.h"
#include "server/server.h"

namespace {

using namespace std::string_literals;

// codePointAt read overlong forms, surrogates and values past U+10FFFF as code
// points: C0 85 came out as U+0005, E0 80 AF as "/". Each is no well-formed
// sequence, so its first byte is a unit of its own.
TEST(FuzzRegress, CodePointAtRefusesWhatIsNoUTF8) {
  struct codePointCase {
    std::string bytes;
    char32_t cp;
    size_t length;
  };
  const codePointCase cases[] = {
      {"\xC0\x85", core::invalidUnit, 1},          // overlong U+0005
      {"\xC1\xBF", core::invalidUnit, 1},          // overlong U+007F
      {"\xE0\x80\xAF", core::invalidUnit, 1},      // overlong "/"
      {"\xF0\x80\x80\xA0", core::invalidUnit, 1},  // overlong space
      {"\xED\xA0\x80", core::invalidUnit, 1},      // a UTF-16 surrogate half
      {"\xF4\x90\x80\x80", core::invalidUnit, 1},  // past U+10FFFF
      {"\xF7\xBF\xBF\xBF", core::invalidUnit, 1},  // far past it
      {"\xC2\x85", 0x85, 2},                       // the smallest two-byte form
      {"\xE0\xA0\x80", 0x800, 3},                  // the smallest three-byte form
      {"\xF0\x90\x80\x80", 0x10000, 4},            // the smallest four-byte form
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},           // the last code point
      {"\xEE\x80\x80", 0xE000, 3},                 // just after the surrogates
  };
  for (auto& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(core::codePointAt(c.bytes, 0, cp), c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(cp, c.cp) << testing::PrintToString(c.bytes);
  }
  // An overlong space is no white space to trim.
  EXPECT_EQ(core::trimUnicodeSpace("\xC0\xA0x\xC0\xA0"), "\xC0\xA0x\xC0\xA0");
}

// The redirect of an unclean path kept a NUL byte raw in the Location header: the
// path escaper took NUL for one of its allowed characters (strchr finds the
// terminator).
TEST(FuzzRegress, RedirectEscapesNulInTheLocation) {
  auto r = std::make_shared<srv::router>();
  r->fallback = [](const core::httpRequest&, core::httpResponse& res) { res.status = 404; };
  auto guarded = srv::guard(r, "127.0.0.1:47923");
  struct redirectCase {
    std::string path, query, location;
  };
  const redirectCase cases[] = {
      {"\0"s, "", "/%00"},      // the target "%00"
      {"//\0x"s, "", "/%00x"},  // "//%00x"
      {"/a/./\0/"s, "q=1", "/a/%00/?q=1"},
  };
  for (auto& c : cases) {
    core::httpRequest req;
    req.method = "GET";
    req.path = c.path;
    req.query = c.query;
    req.headers = {{"Host", "127.0.0.1:47923"}};
    core::httpResponse res;
    guarded(req, res);
    EXPECT_EQ(res.status, 301);
    std::string location;
    for (auto& [k, v] : res.headers)
      if (k == "Location") location = v;
    EXPECT_EQ(location, c.location) << testing::PrintToString(c.path);
  }
}

}  // namespace
