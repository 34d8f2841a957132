// The HTTPS client against the fake maker's site: statuses and lengths as sent,
// the byte limit, broken and slow answers, redirects, what a request carries, and
// which certificates are refused.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "buildinfo.h"
#include "platform/files.h"
#include "platform/httpclient.h"
#include "support/testenv.h"

namespace {

namespace json = boost::json;
using steadyClock = std::chrono::steady_clock;

const std::string siteBase = QUORVI_SITE_URL_TEXT;
const std::string siteCA = QUORVI_SITE_CA_TEXT;

// The ports of the site's extra listeners, which the site writes beside its CA file.
int listenerPort(const std::string& name) {
  auto text = plat::readFile(plat::joinPath(plat::parentPath(siteCA), "listeners.json"));
  if (!text) return 0;
  boost::system::error_code ec;
  json::value v = json::parse(*text, ec);
  if (ec || !v.is_object() || !v.as_object().contains(name)) return 0;
  return static_cast<int>(v.as_object().at(name).to_number<std::int64_t>());
}

plat::httpClientRequest siteRequest(const std::string& path) {
  plat::httpClientRequest r;
  r.url = siteBase + path;
  r.caFile = siteCA;
  r.timeoutMs = 10000;
  return r;
}

// What the site's "bytes=N" body holds: "MZ", then the letters a..z by position.
std::string programBytes(size_t from, size_t n) {
  std::string s;
  for (size_t i = from; i < from + n; ++i) s += i == 0 ? 'M' : i == 1 ? 'Z' : static_cast<char>('a' + i % 26);
  return s;
}

struct fetched {
  plat::httpClientResult result;
  std::string body;
  int headCalls = 0;
  int headStatus = -1;
  std::int64_t headLength = -2;
  bool bodyBeforeHead = false;
  long long elapsedMs = 0;
};

fetched fetch(const plat::httpClientRequest& r, bool wantBody = true) {
  fetched f;
  auto start = steadyClock::now();
  f.result = plat::httpFetch(
      r,
      [&](std::string_view chunk) {
        if (f.headCalls == 0) f.bodyBeforeHead = true;
        f.body.append(chunk);
        return true;
      },
      [&](int status, std::int64_t length) {
        ++f.headCalls;
        f.headStatus = status;
        f.headLength = length;
        return wantBody;
      });
  f.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(steadyClock::now() - start).count();
  return f;
}

std::optional<json::object> echoOf(const std::string& body) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return v.as_object();
}

std::string member(const json::object& o, const char* name) {
  auto* v = o.if_contains(name);
  return v && v->is_string() ? std::string(v->as_string()) : std::string("<missing>");
}

std::string header(const json::object& echo, const char* name) {
  auto* h = echo.if_contains("headers");
  if (!h || !h->is_object()) return "<missing>";
  return member(h->as_object(), name);
}

TEST(HttpClient, SiteIsUp) {
  // Every other failure here is hard to read when the site is simply not running.
  ASSERT_GT(listenerPort("site"), 0) << "no listeners.json beside " << siteCA << ": is the fake site fixture running?";
}

// Whether libcurl is mapped into this process (Linux).
bool curlMapped() { return plat::readFile("/proc/self/maps").value_or("").find("/libcurl") != std::string::npos; }
// Taken while the process starts, before any test has fetched anything: every
// library the program links is mapped by then.
const bool curlMappedAtStart = curlMapped();

TEST(HttpClient, TheLibraryIsLoadedOnFirstUse) {
  if (testenv::onWindows()) GTEST_SKIP() << "WinHTTP is a delay-loaded system library";
  EXPECT_FALSE(curlMappedAtStart) << "libcurl is linked into the program again";
  auto f = fetch(siteRequest("_f/bytes=5/x"));
  EXPECT_TRUE(f.result.ok) << f.result.error;
  EXPECT_TRUE(curlMapped());
}

TEST(HttpClient, AMissingLibraryIsAClearFailure) {
  if (testenv::onWindows()) GTEST_SKIP() << "WinHTTP is a delay-loaded system library";
  auto f = [] {
    plat::ScopedHttpLibraryForTests missing("libquorvi-no-such-curl.so.4");
    return fetch(siteRequest("_f/bytes=5/x"));
  }();
  EXPECT_FALSE(f.result.ok);
  EXPECT_EQ(f.result.status, 0);
  EXPECT_EQ(f.headCalls, 0);
  EXPECT_EQ(f.result.error.rfind("cannot load the HTTPS library (libquorvi-no-such-curl.so.4): ", 0), 0u)
      << f.result.error;
  // The real library still serves the next transfer.
  auto again = fetch(siteRequest("_f/bytes=5/x"));
  EXPECT_TRUE(again.result.ok) << again.result.error;
  EXPECT_EQ(again.body, "MZcde");
}

TEST(HttpClient, StatusLengthAndBodyAsSent) {
  const std::int64_t none = -1;
  struct Case {
    std::string path;
    int status;
    std::int64_t announced;  // -1: none announced
    std::string body;
  } cases[] = {
      {"_f/bytes=5/x", 200, 5, "MZcde"},
      {"_f/bytes=0/x", 200, 0, ""},
      {"_f/bytes=5,nolen/x", 200, none, "MZcde"},
      {"_f/bytes=5,status=404/x", 404, 5, "MZcde"},
      {"_f/bytes=5,status=503,nolen/x", 503, none, "MZcde"},
      {"_f/bytes=3,status=500/x", 500, 3, "MZc"},
      {"_f/bytes=3,status=301/x", 301, 3, "MZc"},  // a redirect status without Location is an answer
      {"downloads/no-such-program.exe", 404, 19, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto f = fetch(siteRequest(c.path));
    EXPECT_TRUE(f.result.ok) << f.result.error;
    EXPECT_EQ(f.result.status, c.status);
    EXPECT_EQ(f.result.announcedLength, c.announced);
    EXPECT_EQ(f.body, c.body);
    EXPECT_EQ(f.result.received, static_cast<std::int64_t>(c.body.size()));
    EXPECT_FALSE(f.result.truncated);
    EXPECT_EQ(f.headCalls, 1);
    EXPECT_EQ(f.headStatus, c.status);
    EXPECT_EQ(f.headLength, c.announced);
    EXPECT_FALSE(f.bodyBeforeHead);
  }
}

TEST(HttpClient, LargeBodyArrivesWhole) {
  const size_t n = 3 * 1024 * 1024 + 17;  // many reads, an uneven last one
  auto f = fetch(siteRequest("_f/bytes=" + std::to_string(n) + "/x"));
  ASSERT_TRUE(f.result.ok) << f.result.error;
  EXPECT_EQ(f.result.announcedLength, static_cast<std::int64_t>(n));
  EXPECT_EQ(f.result.received, static_cast<std::int64_t>(n));
  ASSERT_EQ(f.body.size(), n);
  EXPECT_TRUE(f.body == programBytes(0, n));
}

TEST(HttpClient, SiteContentKeepsItsUtf8) {
  std::string body;
  auto r = plat::httpFetchText(siteRequest("assets/qv/pages.json?hub=1.0.0"), body);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.announcedLength, static_cast<std::int64_t>(body.size()));
  EXPECT_NE(body.find("לוח שנה עברי"), std::string::npos);
}

TEST(HttpClient, ByteLimitStopsReading) {
  struct Case {
    std::string switches;
    std::int64_t maxBytes;
    std::int64_t received;
    bool truncated;
  } cases[] = {
      {"bytes=1000", 100, 100, true},
      {"bytes=1000,nolen", 100, 100, true},
      {"bytes=1000", 1000, 1000, false},  // exactly the limit is not "more to come"
      {"bytes=1000,nolen", 1000, 1000, false},
      {"bytes=1000", 999, 999, true},
      {"bytes=1000", 0, 0, true},
      {"bytes=0", 0, 0, false},
      {"bytes=300000,chunk=65536", 70000, 70000, true},  // the limit falls inside a read
      // The full body would take 20 s to arrive and the time limit is 4 s, so only a
      // client that stops at the limit succeeds.
      {"bytes=100000,chunk=1000,drip=200", 2500, 2500, true},
      // A limit reached before the connection breaks is a limit, not a failure.
      {"bytes=10000,cut=5000", 1000, 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches + " max " + std::to_string(c.maxBytes));
    auto r = siteRequest("_f/" + c.switches + "/x");
    r.maxBytes = c.maxBytes;
    r.timeoutMs = 4000;
    auto f = fetch(r);
    EXPECT_TRUE(f.result.ok) << f.result.error;
    EXPECT_EQ(f.result.status, 200);
    EXPECT_EQ(f.result.received, c.received);
    EXPECT_EQ(static_cast<std::int64_t>(f.body.size()), c.received);
    EXPECT_TRUE(f.body == programBytes(0, static_cast<size_t>(c.received)));
    EXPECT_EQ(f.result.truncated, c.truncated);
  }
}

TEST(HttpClient, BodyCutOffIsAFailure) {
  struct Case {
    std::string switches;
    std::int64_t announced;
    std::int64_t received;
  } cases[] = {
      {"bytes=2000,cut=500", 2000, 500},
      {"bytes=200000,cut=100000", 200000, 100000},
      {"bytes=2000,cut=0", 2000, 0},
      {"bytes=2000,cut=500,nolen", -1, 500},  // the chunked body never ends properly
  };
  // Wine's WinHTTP ends a chunked body that breaks off as if it were complete, and
  // WinHTTP hands out no framing to check; there, all that can be checked is that
  // nothing was made up.
  const bool chunkedCutSeen = plat::pathSeparator() != '\\';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches);
    auto f = fetch(siteRequest("_f/" + c.switches + "/x"));
    if (c.announced >= 0 || chunkedCutSeen) {
      EXPECT_FALSE(f.result.ok);
      EXPECT_FALSE(f.result.error.empty());
    }
    // The answer did arrive: callers tell this apart from no answer at all.
    EXPECT_EQ(f.result.status, 200);
    EXPECT_EQ(f.result.announcedLength, c.announced);
    EXPECT_EQ(f.result.received, c.received);
    EXPECT_TRUE(f.body == programBytes(0, static_cast<size_t>(c.received)));
    EXPECT_FALSE(f.result.truncated);
  }
}

TEST(HttpClient, TimeLimitCoversTheWholeExchange) {
  const int limitMs = 1000;
  struct Case {
    std::string path;
    int status;  // of what arrived before the limit ran out
  } cases[] = {
      {"_f/delay=4000/_echo", 0},                     // no headers in time
      {"_f/bytes=20000,chunk=1000,drip=200/x", 200},  // every piece in time, the whole not
      {"_f/redirect=6,delay=300/_echo", 0},           // every hop in time, the chain not
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = siteRequest(c.path);
    r.timeoutMs = limitMs;
    auto f = fetch(r);
    EXPECT_FALSE(f.result.ok);
    EXPECT_FALSE(f.result.error.empty());
    EXPECT_EQ(f.result.status, c.status);
    EXPECT_LT(f.elapsedMs, 3 * limitMs);
  }
  // A slow answer inside the limit is fine.
  auto r = siteRequest("_f/delay=300/_echo");
  r.timeoutMs = 5000;
  auto f = fetch(r);
  EXPECT_TRUE(f.result.ok) << f.result.error;
  EXPECT_EQ(f.result.status, 200);
}

TEST(HttpClient, RedirectsAreFollowedUpToTen) {
  struct Case {
    std::string switches;
    bool ok;
    int status;
  } cases[] = {
      {"redirect=1", true, 200},
      {"redirect=10", true, 200},
      {"redirect=11", false, 0},
      {"redirect=3,rabs", true, 200},
      {"redirect=2,rcode=301", true, 200},
      {"redirect=2,rcode=303", true, 200},
      {"redirect=2,rcode=307", true, 200},
      {"redirect=2,rcode=308", true, 200},
      {"redirect=2,status=404", true, 404},  // the final answer's status, not the hops'
      {"redirect=1,rhttp", false, 0},        // never from https to plain http
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches);
    auto f = fetch(siteRequest("_f/" + c.switches + "/_echo?q=1"));
    EXPECT_EQ(f.result.ok, c.ok) << f.result.error;
    EXPECT_EQ(f.result.status, c.status);
    if (c.ok) {
      auto echo = echoOf(f.body);
      ASSERT_TRUE(echo) << f.body;
      EXPECT_EQ(member(*echo, "path"), "/_echo");
      EXPECT_EQ(member(*echo, "query"), "?q=1");
      EXPECT_EQ(f.headCalls, 1);  // the hops are not answers
      EXPECT_EQ(f.headLength, static_cast<std::int64_t>(f.body.size()));
    } else {
      EXPECT_FALSE(f.result.error.empty());
      EXPECT_EQ(f.result.received, 0);
      EXPECT_EQ(f.headCalls, 0);
    }
  }
}

TEST(HttpClient, RequestReachesTheSite) {
  // GET with a header
  {
    auto r = siteRequest("_echo?hub=1.0.0");
    r.headers = {{"Cache-Control", "no-cache"}};
    auto f = fetch(r);
    ASSERT_TRUE(f.result.ok) << f.result.error;
    auto echo = echoOf(f.body);
    ASSERT_TRUE(echo) << f.body;
    EXPECT_EQ(member(*echo, "method"), "GET");
    EXPECT_EQ(member(*echo, "query"), "?hub=1.0.0");
    EXPECT_EQ(header(*echo, "cache-control"), "no-cache");
    EXPECT_EQ(member(*echo, "body"), "");
  }
  // POST with a body and headers
  {
    auto r = siteRequest("_echo");
    r.method = "POST";
    r.body = R"({"id":"luach-shana","שם":"לוח שנה"})";
    r.headers = {{"Content-Type", "application/json"}, {"X-Token", "abc123"}};
    auto f = fetch(r);
    ASSERT_TRUE(f.result.ok) << f.result.error;
    auto echo = echoOf(f.body);
    ASSERT_TRUE(echo) << f.body;
    EXPECT_EQ(member(*echo, "method"), "POST");
    EXPECT_EQ(member(*echo, "body"), r.body);
    EXPECT_EQ(header(*echo, "content-type"), "application/json");
    EXPECT_EQ(header(*echo, "x-token"), "abc123");
    EXPECT_EQ(header(*echo, "content-length"), std::to_string(r.body.size()));
    EXPECT_EQ(header(*echo, "expect"), "<missing>");
  }
  // POST without a body or content type: both builds send the same bare request
  {
    auto r = siteRequest("_echo");
    r.method = "POST";
    auto f = fetch(r);
    ASSERT_TRUE(f.result.ok) << f.result.error;
    auto echo = echoOf(f.body);
    ASSERT_TRUE(echo) << f.body;
    EXPECT_EQ(member(*echo, "method"), "POST");
    EXPECT_EQ(header(*echo, "content-length"), "0");
    EXPECT_EQ(header(*echo, "content-type"), "<missing>");
  }
}

TEST(HttpClient, RedirectedPostKeepsOrDropsItsBody) {
  struct Case {
    int code;
    std::string method;
    std::string body;
  } cases[] = {
      {307, "POST", "payload"},
      {308, "POST", "payload"},
      {302, "GET", ""},
      {303, "GET", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto r = siteRequest("_f/redirect=1,rcode=" + std::to_string(c.code) + "/_echo");
    r.method = "POST";
    r.body = "payload";
    r.headers = {{"X-Token", "t"}};
    auto f = fetch(r);
    ASSERT_TRUE(f.result.ok) << f.result.error;
    auto echo = echoOf(f.body);
    ASSERT_TRUE(echo) << f.body;
    EXPECT_EQ(member(*echo, "method"), c.method);
    EXPECT_EQ(member(*echo, "body"), c.body);
    EXPECT_EQ(header(*echo, "x-token"), "t");
  }
}

TEST(HttpClient, HeadHookMaySkipTheBody) {
  auto f = fetch(siteRequest("_f/bytes=50000,status=404/x"), false);
  EXPECT_TRUE(f.result.ok) << f.result.error;
  EXPECT_EQ(f.result.status, 404);
  EXPECT_EQ(f.result.announcedLength, 50000);
  EXPECT_EQ(f.headCalls, 1);
  EXPECT_EQ(f.result.received, 0);
  EXPECT_TRUE(f.body.empty());
}

TEST(HttpClient, SinkCanStopTheTransfer) {
  std::int64_t seen = 0;
  auto r = plat::httpFetch(siteRequest("_f/bytes=500000/x"), [&](std::string_view chunk) {
    seen += static_cast<std::int64_t>(chunk.size());
    return false;
  });
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(r.status, 200);
  EXPECT_GT(seen, 0);
  EXPECT_EQ(r.received, 0);  // the refused piece does not count as handed over
}

// What a receiver throws reaches the caller once the transfer is ended (it must not
// unwind through the HTTP library), and the next exchange works as before.
TEST(HttpClient, WhatAReceiverThrowsReachesTheCaller) {
  struct receiverCase {
    const char* name;
    const char* path;
    bool inHead;
  };
  for (const receiverCase& c : {receiverCase{"the sink, mid-body", "_f/bytes=500000/x", false},
                                receiverCase{"the head hook", "_f/bytes=5000/x", true},
                                receiverCase{"the head hook of an empty body", "_f/bytes=0/x", true}}) {
    SCOPED_TRACE(c.name);
    int pieces = 0;
    auto sink = [&](std::string_view) {
      if (++pieces == 2) throw std::runtime_error("receiver");
      return true;
    };
    auto head = [&](int, std::int64_t) {
      if (c.inHead) throw std::runtime_error("receiver");
      return true;
    };
    try {
      plat::httpFetch(siteRequest(c.path), sink, head);
      ADD_FAILURE() << "the receiver's exception was lost";
    } catch (const std::runtime_error& e) { EXPECT_STREQ(e.what(), "receiver"); }
    auto again = fetch(siteRequest("_f/bytes=5000/x"), true);
    EXPECT_TRUE(again.result.ok) << again.result.error;
    EXPECT_EQ(again.body.size(), 5000u);
  }
}

TEST(HttpClient, CertificatesThatMustBeRefused) {
  struct Case {
    std::string name;
    std::string url;
    std::string caFile;
    bool ok;
  };
  auto at = [](const std::string& listener) {
    return "https://127.0.0.1:" + std::to_string(listenerPort(listener)) + "/_echo";
  };
  const std::string sitePort = std::to_string(listenerPort("site"));
  const Case cases[] = {
      {"the site with its CA", siteBase + "_echo", siteCA, true},
      {"the site by the name localhost", "https://localhost:" + sitePort + "/_echo", siteCA, true},
      {"a certificate from another CA", at("otherca"), siteCA, false},
      {"a certificate for another name", at("wrongname"), siteCA, false},
      {"an expired certificate", at("expired"), siteCA, false},
      {"the system store alone", siteBase + "_echo", "", false},
      {"a CA file that does not exist", siteBase + "_echo", plat::joinPath(plat::parentPath(siteCA), "missing-ca.pem"),
       false},
      // Another CA named as the one to trust replaces the site's CA instead of adding to it.
      {"the site with only another CA", siteBase + "_echo", plat::joinPath(plat::parentPath(siteCA), "other-ca.pem"),
       false},
      {"another CA with its own certificate", at("otherca"), plat::joinPath(plat::parentPath(siteCA), "other-ca.pem"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plat::httpClientRequest r;
    r.url = c.url;
    r.caFile = c.caFile;
    r.timeoutMs = 10000;
    auto f = fetch(r);
    EXPECT_EQ(f.result.ok, c.ok) << f.result.error;
    if (c.ok) {
      EXPECT_EQ(f.result.status, 200);
      EXPECT_NE(f.body.find("\"/_echo\""), std::string::npos);
    } else {
      EXPECT_EQ(f.result.status, 0);
      EXPECT_EQ(f.headCalls, 0);
      EXPECT_TRUE(f.body.empty());
      EXPECT_FALSE(f.result.error.empty());
    }
  }
}

TEST(HttpClient, BadRequestsAndDeadEndsFail) {
  struct Case {
    std::string name;
    plat::httpClientRequest request;
  };
  auto with = [](auto change) {
    plat::httpClientRequest r = siteRequest("_echo");
    change(r);
    return r;
  };
  const Case cases[] = {
      {"a method other than GET and POST", with([](auto& r) { r.method = "PUT"; })},
      {"an address that is not http", with([](auto& r) { r.url = "ftp://127.0.0.1/x"; })},
      {"an address with a space", with([](auto& r) { r.url = siteBase + "a b"; })},
      {"a header value with a line break", with([](auto& r) {
         r.headers = {{"X-A", "1\r\nX-Injected: 2"}};
       })},
      {"a header name with a colon", with([](auto& r) {
         r.headers = {{"X:A", "1"}};
       })},
      {"nobody listening", with([](auto& r) { r.url = "https://127.0.0.1:1/"; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = fetch(c.request);
    EXPECT_FALSE(f.result.ok);
    EXPECT_EQ(f.result.status, 0);
    EXPECT_FALSE(f.result.error.empty());
    EXPECT_EQ(f.headCalls, 0);
  }
}

TEST(HttpClient, PlainHttpForLocalStubs) {
  plat::httpClientRequest r;
  r.url = "http://127.0.0.1:" + std::to_string(listenerPort("plain")) + "/_f/redirect=1/_echo";
  auto p = fetch(r);
  EXPECT_TRUE(p.result.ok) << p.result.error;
  EXPECT_EQ(p.result.status, 200);
  EXPECT_NE(p.body.find("\"/_echo\""), std::string::npos);
}

}  // namespace
