// The JSON frame on requests made by hand: token, method, cap and outcomes.
#include <gtest/gtest.h>

#include "core/appinfo.h"
#include "core/frame.h"
#include "app/shellroutes.h"

using namespace core;
using namespace app;

namespace {

struct body {
  std::string name;
};
// Ties the field to its member name for readJSON; the spelling "Name" reaches it as well, as
// OutcomesBecomeJson shows.
void describe(jsonFields& f, body& b) { f("name", b.name); }

// An empty token leaves the x-token header out altogether, so the cases with "" try a missing
// header, not an empty one.
httpRequest request(std::string method, std::string token, std::string payload = "") {
  httpRequest r;
  r.method = std::move(method);
  r.path = "/api/x";
  if (!token.empty()) r.headers.emplace_back("x-token", std::move(token));
  r.body = std::move(payload);
  return r;
}

class Frame : public testing::Test {
 protected:
  // Runs ahead of any use of pageToken, whose first and last characters the tests read.
  void SetUp() override { initProcessValues(); }
  httpResponse call(const httpRequest& req, jsonHandler h) {
    httpResponse res;
    frame(std::move(h))(req, res);
    return res;
  }
  // Has both outcomes: readJSON's error is passed on, or the decoded name is sent back.
  static routeResult echoName(const httpRequest& req) {
    body b;
    if (auto r = readJSON(req, b); !r) return std::unexpected(r.error());
    json::object o;
    o["name"] = b.name;
    return json::value(o);
  }
};

TEST_F(Frame, TokenIsCheckedBeforeTheMethod) {
  std::string wrongFirst = pageToken, wrongLast = pageToken;
  // Each copy keeps the length and differs in one byte only, at the first or the last place, so a
  // comparison that skips either end is noticed. The condition picks a letter that is sure to
  // differ from the one replaced.
  wrongFirst[0] = wrongFirst[0] == 'a' ? 'b' : 'a';
  wrongLast.back() = wrongLast.back() == 'a' ? 'b' : 'a';
  struct Case {
    std::string method, token;
    int status;
    std::string text;
  };
  // PUT answers 403 without a token and 405 with one, which fixes the order of the two checks.
  // Methods are compared with regard to case, so "get" is refused.
  const Case cases[] = {
      {"GET", "", 403, "forbidden\n"},
      {"GET", wrongFirst, 403, "forbidden\n"},
      {"GET", wrongLast, 403, "forbidden\n"},
      {"GET", pageToken + "0", 403, "forbidden\n"},
      {"PUT", "", 403, "forbidden\n"},
      {"PUT", pageToken, 405, "method\n"},
      {"HEAD", pageToken, 405, "method\n"},
      {"get", pageToken, 405, "method\n"},
      {"GET", pageToken, 200, "{\"ok\":true}\n"},
      {"POST", pageToken, 200, "{\"ok\":true}\n"},
  };
  for (auto& c : cases) {
    auto res = call(request(c.method, c.token), apiPing);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.token;
    EXPECT_EQ(res.body, c.text);
  }
}

TEST_F(Frame, PlainErrorsAreMarkedAsText) {
  auto res = call(request("GET", ""), apiPing);
  bool type = false, nosniff = false;
  for (auto& [k, v] : res.headers) {
    type |= k == "Content-Type" && v == "text/plain; charset=utf-8";
    nosniff |= k == "X-Content-Type-Options" && v == "nosniff";
  }
  EXPECT_TRUE(type && nosniff);
}

TEST_F(Frame, OutcomesBecomeJson) {
  auto ok = call(request("POST", pageToken, R"({"Name":"<b>"} trailing)"), echoName);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"name\":\"\\u003cb\\u003e\"}\n");
  bool json = false;
  for (auto& [k, v] : ok.headers) json |= k == "Content-Type" && v == "application/json; charset=utf-8";
  EXPECT_TRUE(json);

  // The fourth text is no UTF-8: C3 needs a continuation byte after it, and 28 is none. "[1]" is
  // sound JSON but not an object.
  const char* bad[] = {"", "not json", R"({"name":5})", "\"\xc3\x28\"", "[1]"};
  for (auto* b : bad) {
    auto res = call(request("POST", pageToken, b), echoName);
    EXPECT_EQ(res.status, 400) << b;
    EXPECT_EQ(res.body, "{\"error\":\"המידע שנשלח לא תקין\"}\n") << b;
  }
  auto get = call(request("GET", pageToken), echoName);
  EXPECT_EQ(get.status, 400);
}

TEST_F(Frame, BodyOverTheCapFailsDecodingAndClosesTheConnection) {
  // The empty body would give 400 by itself, so closeAfter is the check that shows the flag was
  // seen.
  auto req = request("POST", pageToken, "");
  req.bodyTooLarge = true;
  auto res = call(req, echoName);
  EXPECT_EQ(res.status, 400);
  EXPECT_TRUE(res.closeAfter);
}

TEST(TokenCompare, EqualOnlyWhenSameLengthAndBytes) {
  EXPECT_TRUE(tokenMatches("abc", "abc"));
  EXPECT_FALSE(tokenMatches("abd", "abc"));
  EXPECT_FALSE(tokenMatches("ab", "abc"));
  EXPECT_FALSE(tokenMatches("", "abc"));
  // Two empty texts are equal, so the check of a request relies on pageToken having been set.
  EXPECT_TRUE(tokenMatches("", ""));
}

}  // namespace

namespace {
TEST_F(Frame, AThrowingRouteStillAnswersJson) {
  auto res = call(request("POST", pageToken, "{}"),
                  [](const httpRequest&) -> routeResult { throw std::runtime_error("boom"); });
  EXPECT_EQ(res.status, 500);
  // The exception's own text, "boom", stays out of the answer; the fixed message takes its place.
  EXPECT_EQ(res.body, encodeJSON(json::object{{"error", internalErrorMessage}}) + "\n");
  bool json = false;
  for (auto& [k, v] : res.headers) json = json || (k == "Content-Type" && v == "application/json; charset=utf-8");
  EXPECT_TRUE(json);
}
}  // namespace
