// The Host guard and the token over real connections: every foreign form of the
// Host header and every near miss of the token is refused, on the headers alone
// (no body is waited for), and the answers carry the headers that keep other
// pages out.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <map>
#include <thread>

#include "core/activity.h"
#include "core/appinfo.h"
#include "support/launchrecorder.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace core;

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

// A failed connect, write or read leaves status at 0, so a test that expects a real status fails
// plainly instead of throwing. Lookups must use lower case names, because roundTrip folds them
// before storing.
struct answer {
  int status = 0;  // 0: no answer in time
  std::string body;
  std::multimap<std::string, std::string> headers;  // names in lower case
  bool has(const std::string& name) const { return headers.count(name) > 0; }
  // An absent header and one with an empty value both give "", so use has() where the difference
  // matters.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// Sends the bytes as they are on a fresh connection and reads one answer. A request
// that announces a body it never sends gets an answer only if the server does not wait for it.
answer roundTrip(int port, const std::string& bytes, int timeoutMs = 10000) {
  // The handlers below capture these locals by reference. That holds because io.run() returns only
  // when no handler is pending, so nothing outlives this call.
  answer out;
  asio::io_context io;
  beast::tcp_stream stream(io);
  // Set once and never renewed, so the one deadline covers connecting, writing and reading
  // together. A server that waits for a missing body therefore ends in status 0 after timeoutMs.
  stream.expires_after(std::chrono::milliseconds(timeoutMs));
  beast::flat_buffer buf;
  bhttp::response_parser<bhttp::string_body> parser;
  // Beast's parser has a default body limit, and a page above it would look like a missing answer.
  parser.body_limit(boost::none);
  // Set only when the whole answer has been parsed, so a connection that breaks off halfway also
  // counts as no answer.
  bool done = false;
  stream.async_connect(
      {asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)}, [&](beast::error_code ec) {
        if (ec) return;
        // The read starts as soon as the bytes are written, whether or not they make a complete
        // request. This lets a test announce a long body, send one byte of it and still collect an
        // early refusal.
        asio::async_write(stream, asio::buffer(bytes), [&](beast::error_code ec, std::size_t) {
          if (ec) return;
          bhttp::async_read(stream, buf, parser, [&](beast::error_code ec, std::size_t) { done = !ec; });
        });
      });
  io.run();
  if (!done) return out;
  auto& res = parser.get();
  out.status = static_cast<int>(res.result_int());
  out.body = res.body();
  // Repeated headers stay separate entries in the multimap. The cast to unsigned char is needed
  // because tolower is undefined for negative char values.
  for (auto& f : res) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.headers.emplace(name, std::string(f.value()));
  }
  return out;
}

// No answer of ours invites another page to read it, and none may be sniffed as another type.
void expectGuardedHeaders(const answer& a, const std::string& what) {
  // Absence is required, so even a header that names one single origin fails here.
  EXPECT_FALSE(a.has("access-control-allow-origin")) << what;
  EXPECT_EQ(a.header("x-content-type-options"), "nosniff") << what;
}

// Members are initialised in the order they are declared and before SetUp runs. p is made from
// port, so it must stay below it.
class Guard : public testing::Test {
 protected:
  void SetUp() override { testenv::isolateProfile(); }
  int port = testserver::start();
  std::string host = testserver::host();
  std::string p = std::to_string(port);
};

// Each case is the Host part of a request (its header lines, or a changed target).
struct hostCase {
  std::string name;
  std::string target;       // "<path>": the path itself, origin form
  std::string hostHeaders;  // the header lines that carry the host
};

std::vector<hostCase> foreignHosts(const std::string& p, const std::string& ours) {
  // A neighbouring port that is still valid: 8080 gives 8081, while 65535 would overflow the range
  // and gives 1 instead.
  int other = std::stoi(p) == 65535 ? 1 : std::stoi(p) + 1;
  // The line end is included so that two results can be joined into a doubled header. An empty
  // argument still sends a Host header, which is a different case from sending none.
  auto line = [](const std::string& h) { return "Host: " + h + "\r\n"; };
  return {
      {"localhost", "", line("localhost:" + p)},
      {"another loopback address", "", line("127.0.0.2:" + p)},
      {"IPv6 loopback", "", line("[::1]:" + p)},
      {"IPv4-mapped IPv6", "", line("[::ffff:127.0.0.1]:" + p)},
      {"hexadecimal short form", "", line("0x7f.1:" + p)},
      {"octal form", "", line("0177.0.0.1:" + p)},
      {"short form", "", line("127.1:" + p)},
      {"one decimal number", "", line("2130706433:" + p)},
      {"upper case name", "", line("LOCALHOST:" + p)},
      {"trailing dot", "", line("127.0.0.1.:" + p)},
      {"no port", "", line("127.0.0.1")},
      {"other port", "", line("127.0.0.1:" + std::to_string(other))},
      {"default port", "", line("127.0.0.1:80")},
      {"port with a leading zero", "", line("127.0.0.1:0" + p)},
      {"port twice", "", line(ours + ":" + p)},
      {"user part", "", line("user@" + ours)},
      {"with a scheme", "", line("http://" + ours)},
      {"with a slash", "", line(ours + "/")},
      {"rebinding name", "", line("rebind.attacker.example:" + p)},
      {"name that resolves to loopback", "", line("127.0.0.1.nip.io:" + p)},
      {"empty", "", line("")},
      {"no Host header", "", ""},
      {"two Host headers, ours first", "", line(ours) + line("localhost:" + p)},
      {"two Host headers, ours second", "", line("localhost:" + p) + line(ours)},
      {"two Host headers, both ours", "", line(ours) + line(ours)},
      {"absolute target naming another host", "http://localhost:" + p, line(ours)},
      {"absolute target with another port", "http://127.0.0.1:" + std::to_string(other), line(ours)},
  };
}

// Each host form is tried on each route, so a route that skips the guard shows up by name in the
// failure message.
TEST_F(Guard, EveryForeignHostFormIsRefusedOnEveryKindOfRoute) {
  auto cases = foreignHosts(p, host);
  // Keeps the loops below from passing merely because the list has become short or empty.
  ASSERT_GE(cases.size(), 20u);
  // The right token is sent to the API routes, so a 403 there can only come from the host.
  const std::string token = "X-Token: " + pageToken + "\r\n";
  struct routeCase {
    std::string method, path, extra;
  };
  const routeCase routes[] = {
      {"GET", "/", ""},
      {"POST", "/alive", ""},
      {"GET", "/gosite", ""},
      {"GET", "/api/ping", token},
      {"POST", "/api/state", token},
      {"GET", "/nothing/../x", ""},
  };
  // Must exist before the first request, as it is asked only once, after all the refused calls to
  // /gosite.
  testenv::launchRecorder recorder;
  // Lets the idle time grow to about 0.3 s first. Had a refused request counted as a call, the
  // last one would have set it back to nearly zero, below idleBefore, and the comparison after the
  // loops would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  double idleBefore = idleSeconds();
  for (auto& c : cases) {
    for (auto& r : routes) {
      std::string what = c.name + ": " + r.method + " " + r.path;
      auto a = roundTrip(port, r.method + " " + c.target + r.path + " HTTP/1.1\r\n" + c.hostHeaders + r.extra +
                                   "Content-Length: 0\r\n\r\n");
      EXPECT_EQ(a.status, 403) << what;
      EXPECT_EQ(a.body, "forbidden\n") << what;
      EXPECT_EQ(a.header("content-type"), "text/plain; charset=utf-8") << what;
      expectGuardedHeaders(a, what);
    }
  }
  EXPECT_TRUE(recorder.launches().empty()) << "a refused /gosite opened the browser";
  // Read before the accepted requests below, since those may themselves reset the idle time.
  EXPECT_GT(idleSeconds(), idleBefore) << "a refused request counted as a window's call";
  // Our own address passes, in both forms of the target.
  EXPECT_EQ(roundTrip(port, "GET /alive HTTP/1.1\r\nHost: " + host + "\r\n\r\n").status, 204);
  EXPECT_EQ(roundTrip(port, "GET http://" + host + "/alive HTTP/1.1\r\nHost: " + host + "\r\n\r\n").status, 204);
}

TEST_F(Guard, AForeignHostIsRefusedBeforeItsBodyArrives) {
  // The body is announced and never sent: the answer must come all the same.
  for (auto& c : foreignHosts(p, host)) {
    for (std::string path : {"/api/data", "/", "/alive"}) {
      std::string what = c.name + ": " + path;
      // One byte of the announced 1000000 is sent, together with the right token. A server that
      // waited for the rest would run into roundTrip's deadline and give status 0 instead of 403.
      auto a = roundTrip(port, "POST " + c.target + path + " HTTP/1.1\r\n" + c.hostHeaders + "X-Token: " + pageToken +
                                   "\r\nContent-Length: 1000000\r\n\r\n{");
      EXPECT_EQ(a.status, 403) << what;
      EXPECT_EQ(a.body, "forbidden\n") << what;
      // On a connection kept open, body bytes arriving later would be taken for the start of the
      // next request.
      EXPECT_EQ(a.header("connection"), "close") << what << ": the unread body ends the connection";
    }
  }
}

// Each pair holds a name for messages and complete header lines, ready to be put into a request.
std::vector<std::pair<std::string, std::string>> wrongTokens() {
  std::string first = pageToken, middle = pageToken, last = pageToken, upper = pageToken;
  // Changes whatever it is given: 'a' becomes 'b' and anything else becomes 'a', so a flipped
  // token can't equal the real one by chance.
  auto flip = [](char& c) { c = c == 'a' ? 'b' : 'a'; };
  flip(first.front());
  // With 48 characters the three flips hit positions 0, 24 and 47, which catches a comparison that
  // looks at only part of the token.
  flip(middle[middle.size() / 2]);
  flip(last.back());
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // "none" sends no header, while "empty" sends one without a value. The last case ends with the
  // right token, yet must fail because the first X-Token decides.
  return {
      {"none", ""},
      {"empty", "X-Token: \r\n"},
      {"first character differs", "X-Token: " + first + "\r\n"},
      {"middle character differs", "X-Token: " + middle + "\r\n"},
      {"last character differs", "X-Token: " + last + "\r\n"},
      {"one character short", "X-Token: " + pageToken.substr(0, pageToken.size() - 1) + "\r\n"},
      {"one character long", "X-Token: " + pageToken + "0\r\n"},
      {"twice as long", "X-Token: " + pageToken + pageToken + "\r\n"},
      {"upper case", "X-Token: " + upper + "\r\n"},
      {"a wrong one before the right one", "X-Token: " + first + "\r\nX-Token: " + pageToken + "\r\n"},
  };
}

TEST_F(Guard, NearMissTokensAreRefusedWithOrWithoutTheirBody) {
  // Checked before wrongTokens() runs, since front(), back() and substr() there need a token that
  // isn't empty.
  ASSERT_EQ(pageToken.size(), 48u);
  for (auto& [name, tokenLines] : wrongTokens()) {
    for (std::string path : {"/api/ping", "/api/data", "/api/hub/list", "/api/quit"}) {
      // Stops short of the blank line, so that each request below can add its own length and body.
      std::string head = "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + tokenLines;
      auto whole = roundTrip(port, head + "Content-Length: 2\r\n\r\n{}");
      EXPECT_EQ(whole.status, 403) << name << " " << path;
      EXPECT_EQ(whole.body, "forbidden\n") << name << " " << path;
      expectGuardedHeaders(whole, name);
      // Only five bytes of the announced 40000000 are sent, so a 403 must have been decided from
      // the headers.
      auto pending = roundTrip(port, head + "Content-Length: 40000000\r\n\r\n{\"a\":");
      EXPECT_EQ(pending.status, 403) << name << " " << path << ": the body was waited for";
      EXPECT_EQ(pending.header("connection"), "close") << name << " " << path;
      // Nor does the interim answer invite the body.
      auto expecting = roundTrip(port, head + "Content-Length: 2\r\nExpect: 100-continue\r\n\r\n");
      EXPECT_EQ(expecting.status, 403) << name << " " << path;
    }
  }
  // /api/quit is among the paths, and a token wrongly accepted there could still hide behind a 403
  // answer. The call count would show it.
  EXPECT_EQ(testserver::quitCalls(), 0);
}

TEST_F(Guard, TheRightTokenIsWaitedForAndAnsweredOnce) {
  // The first X-Token counts; with it the body is read, however it comes.
  auto a = roundTrip(port, "POST /api/ping HTTP/1.1\r\nHost: " + host + "\r\nX-Token: " + pageToken +
                               "\r\nX-Token: wrong\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"ok\":true}\n");
  expectGuardedHeaders(a, "ping");
  // A refused token still counts as a window's call (the Host was right).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The answer is ignored, only its effect on the idle time matters. After the 300 ms pause the
  // idle time would be at least 0.3 s, so a value below 0.25 means this request reset it.
  roundTrip(port, "POST /api/ping HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 10\r\n\r\n");
  EXPECT_LT(idleSeconds(), 0.25);
}

TEST_F(Guard, NoAnswerInvitesOtherOriginsAndEveryAnswerForbidsSniffing) {
  const std::string origin = "Origin: https://attacker.example\r\n";
  const std::string token = "X-Token: " + pageToken + "\r\n";
  struct Case {
    std::string request;
    int status;
  };
  // The requests are chosen for the different statuses they end in, as error answers need the
  // headers too. The OPTIONS preflight carries no token and gets 403, while PUT carries the right
  // one and so gets as far as 405.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: " + host + "\r\n" + origin + "\r\n", 200},
      {"GET /alive HTTP/1.1\r\nHost: " + host + "\r\n" + origin + "\r\n", 204},
      {"GET //alive HTTP/1.1\r\nHost: " + host + "\r\n" + origin + "\r\n", 301},
      {"GET /index.html HTTP/1.1\r\nHost: " + host + "\r\n" + origin + "\r\n", 404},
      {"GET /%zz HTTP/1.1\r\nHost: " + host + "\r\n" + origin + "\r\n", 400},
      {"OPTIONS /api/ping HTTP/1.1\r\nHost: " + host + "\r\n" + origin +
           "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: x-token\r\n\r\n",
       403},
      {"PUT /api/ping HTTP/1.1\r\nHost: " + host + "\r\n" + origin + token + "Content-Length: 0\r\n\r\n", 405},
      {"POST /api/ping HTTP/1.1\r\nHost: " + host + "\r\n" + origin + token + "Content-Length: 2\r\n\r\n{}", 200},
      {"POST /api/state HTTP/1.1\r\nHost: " + host + "\r\n" + origin + token + "Content-Length: 0\r\n\r\n", 200},
      {"POST /api/link HTTP/1.1\r\nHost: " + host + "\r\n" + origin + token + "Content-Length: 1\r\n\r\n[", 400},
  };
  for (auto& c : cases) {
    auto a = roundTrip(port, c.request);
    // The request line alone, up to the first line end, is enough to name the case.
    std::string what = c.request.substr(0, c.request.find("\r\n"));
    EXPECT_EQ(a.status, c.status) << what;
    expectGuardedHeaders(a, what);
  }
}

TEST_F(Guard, PagesMayNotBeFramedByAnyOtherPage) {
  auto a = roundTrip(port, "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  ASSERT_EQ(a.status, 200);
  // Both headers are checked because older browsers know only X-Frame-Options, while newer ones
  // follow frame-ancestors.
  EXPECT_EQ(a.header("x-frame-options"), "DENY");
  EXPECT_EQ(a.header("content-security-policy"), "frame-ancestors 'none'");
  EXPECT_EQ(a.header("content-type"), "text/html; charset=utf-8");
  // The page is sent whole from its one stored copy, the same bytes every time.
  auto again = roundTrip(port, "POST / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(again.body, a.body);
  EXPECT_EQ(a.header("content-length"), std::to_string(a.body.size()));
}

TEST_F(Guard, GoSiteRefusesWhatAnotherSiteAsksFor) {
  struct Case {
    std::string fetchSite;
    int status;
  };
  // Our own page sends same-origin, a typed address none, and an older browser
  // nothing at all; every other page is refused, also one on another port of
  // 127.0.0.1 (same-site). Several headers must all say so.
  const Case cases[] = {{"cross-site", 403},
                        {"same-site", 403},
                        {"SAME-SITE", 403},
                        {"same-origin-ish", 403},
                        {"", 403},
                        {"same-origin\r\nSec-Fetch-Site: same-site", 403},
                        {"same-origin", 204},
                        {"Same-Origin", 204},
                        {"NONE", 204},
                        {"none", 204},
                        {"none\r\nsec-fetch-site: SAME-ORIGIN", 204},
                        {"<absent>", 204}};
  for (auto& c : cases) {
    // A fresh recorder for each case keeps the site opened by an accepted case out of the next
    // case's count.
    testenv::launchRecorder recorder;
    // "<absent>" leaves the header out, which is accepted, while "" sends it without a value,
    // which is refused. A value with a line break inside becomes two headers.
    std::string header = c.fetchSite == "<absent>" ? "" : "Sec-Fetch-Site: " + c.fetchSite + "\r\n";
    auto a = roundTrip(port, "GET /gosite HTTP/1.1\r\nHost: " + host + "\r\n" + header + "\r\n");
    EXPECT_EQ(a.status, c.status) << c.fetchSite;
    expectGuardedHeaders(a, c.fetchSite);
    if (c.status == 403) {
      EXPECT_EQ(a.body, "forbidden: request from another page\n");
      EXPECT_TRUE(recorder.launches().empty()) << "the site was opened for another site's page";
    } else {
      // Exactly one opening is expected, so an accepted request that opened the site twice fails
      // as well.
      EXPECT_EQ(recorder.opened().size(), 1u) << c.fetchSite;
    }
  }
}

}  // namespace
