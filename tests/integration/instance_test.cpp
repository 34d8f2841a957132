// Recognising a running instance and asking it to quit, against the real server and
// against strangers that answer oddly.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/appinfo.h"
#include "app/instance.h"
#include "server/server.h"
#include "support/fakepeer.h"
#include "support/testserver.h"
#include "server/probe.h"

using namespace core;
using namespace app;
using namespace srv;

namespace {
using testserver::fakePeer;
using testserver::httpAnswer;
using testserver::longAnswer;
using testserver::peerAnswer;

// The tests expect version "1.2.3" and token "00ff" from this page. The chunked case cuts it after
// its first five characters, "<html", so a change to the opening has to be carried over there.
const std::string fullMark = R"(<html data-app="QuorviHub" data-version="1.2.3"><script>var TOKEN = "00ff";</script>)";
// 8388608 is 8 * 1024 * 1024 bytes. The cases below pin it from both sides: a page ending exactly
// at this offset is recognised, one starting 10 bytes before it is not.
constexpr std::uint64_t cap = 8388608;

// The steady clock never runs backwards, so a change of the system time cannot upset the limits
// checked with it.
double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST(Probe, FindsTheRealServerWithItsVersionAndToken) {
  int port = testserver::start();
  auto r = running("127.0.0.1:" + std::to_string(port));
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.version, appInfo.Version);
  EXPECT_EQ(r.token, pageToken);
}

// The status plays no part, but the exchange must be complete: a body shorter than its
// Content-Length counts as nothing, even with the whole mark in it. The name must match in full
// and in case. A version or token of the wrong form comes back empty without undoing the find.
TEST(Probe, ReadsTheMarksWhateverTheAnswer) {
  struct probeCase {
    const char* what;
    peerAnswer answer;
    bool found;
    std::string version, token;
  };
  const probeCase cases[] = {
      {"status 200", httpAnswer(200, fullMark), true, "1.2.3", "00ff"},
      {"status 500 still carries the page", httpAnswer(500, fullMark), true, "1.2.3", "00ff"},
      {"status 404", httpAnswer(404, fullMark), true, "1.2.3", "00ff"},
      {"mark only", httpAnswer(200, R"(<html data-app="QuorviHub">)"), true, "", ""},
      {"first match counts", httpAnswer(200, R"(data-app="Other" data-app="QuorviHub")"), false, "", ""},
      {"another program", httpAnswer(200, R"(<html data-app="QuorviHubX" data-version="1.0.0">var TOKEN = "ab")"),
       false, "", ""},
      {"mark in another case", httpAnswer(200, R"(<html data-app="quorvihub">)"), false, "", ""},
      {"no mark", httpAnswer(200, "<html><body>hello</body></html>"), false, "", ""},
      {"empty body", httpAnswer(200, ""), false, "", ""},
      {"version and token by their own rules",
       httpAnswer(200, R"(data-app="QuorviHub" data-version="v1" var TOKEN = "ABC")"), true, "", ""},
      {"not HTTP at all", peerAnswer{.head = "\x01\x02garbage\r\n\r\n" + fullMark}, false, "", ""},
      {"cut short", peerAnswer{.head = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + fullMark}, false, "", ""},
      {"no length, ends with the connection",
       peerAnswer{.head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + fullMark}, true, "1.2.3", "00ff"},
      {"chunked", peerAnswer{.head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n<html\r\n" + ([] {
                                       std::string s = fullMark.substr(5);
                                       char n[16];
                                       // Chunk sizes are hexadecimal in HTTP: the 79 characters
                                       // left of the 84 are announced as "4f".
                                       std::snprintf(n, sizeof n, "%zx", s.size());
                                       return std::string(n) + "\r\n" + s + "\r\n0\r\n\r\n";
                                     })()},
       true, "1.2.3", "00ff"},
      {"mark ends at the last byte read", longAnswer(cap, cap - fullMark.size(), fullMark), true, "1.2.3", "00ff"},
      {"mark past the cap", longAnswer(cap + 4096, cap - 10, fullMark), false, "", ""},
      {"100 MB, mark far behind", longAnswer(100u << 20, 50u << 20, fullMark), false, "", ""},
      {"100 MB, mark in front", longAnswer(100u << 20, 0, fullMark), true, "1.2.3", "00ff"},
  };
  for (const auto& c : cases) {
    fakePeer peer(c.answer);
    ASSERT_TRUE(peer.ok());
    // Started once the peer is up, so only the probe itself is timed, not the building of the 100
    // MB answers.
    auto start = std::chrono::steady_clock::now();
    auto r = running(peer.address());
    EXPECT_EQ(r.found, c.found) << c.what;
    EXPECT_EQ(r.version, c.version) << c.what;
    EXPECT_EQ(r.token, c.token) << c.what;
    EXPECT_LT(secondsSince(start), 10) << c.what;
  }
}

TEST(Probe, SendsAPlainGetWithTheAddressAsHost) {
  fakePeer peer(httpAnswer(200, fullMark));
  ASSERT_TRUE(peer.ok());
  running(peer.address());
  auto reqs = peer.requests();
  // Stops the test here if the count is off, since the checks below index the first request.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].starts_with("GET / HTTP/1.1\r\n")) << reqs[0];
  // The line ends on both sides make this the whole header: a longer port number or text after the
  // address would not match.
  EXPECT_NE(reqs[0].find("\r\nHost: " + peer.address() + "\r\n"), std::string::npos) << reqs[0];
  EXPECT_EQ(reqs[0].find("X-Token"), std::string::npos) << reqs[0];
}

TEST(Probe, APeerThatNeverAnswersCostsAtMostTheTimeLimit) {
  fakePeer peer(peerAnswer{.hang = true});
  ASSERT_TRUE(peer.ok());
  auto start = std::chrono::steady_clock::now();
  auto r = running(peer.address());
  double took = secondsSince(start);
  EXPECT_FALSE(r.found);
  // One connection: the time limit is not spent on repeated attempts.
  EXPECT_EQ(peer.connections(), 1);
  EXPECT_GE(took, 2.5);  // it did wait for an answer
  EXPECT_LT(took, 6.0);
}

TEST(Probe, APeerThatTricklesItsPageCostsAtMostTheTimeLimit) {
  // 1 KiB every 50 ms: each read is quick, the whole page would take minutes.
  auto answer = longAnswer(cap, 0, fullMark);
  // 8 MiB in 1 KiB pieces is 8192 pauses of 50 ms, about 410 seconds. The mark is at offset 0, so
  // it arrives early and still must not count.
  answer.pauseMs = 50;
  fakePeer peer(answer);
  ASSERT_TRUE(peer.ok());
  auto start = std::chrono::steady_clock::now();
  auto r = running(peer.address());
  EXPECT_FALSE(r.found);  // the exchange did not finish in time
  EXPECT_LT(secondsSince(start), 6.0);
}

TEST(Probe, NobodyListeningOrNoAddressIsNotFound) {
  int freePort;
  {
    fakePeer peer(httpAnswer(200, fullMark));
    // The number outlives the peer, which ends with this block, so the probe below meets a port
    // that was in use a moment ago.
    freePort = peer.port();
  }
  EXPECT_FALSE(running("127.0.0.1:" + std::to_string(freePort)).found);
  for (const char* bad : {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:99999", "127.0.0.1:8x", "localhost:47923"})
    EXPECT_FALSE(running(bad).found) << bad;
}

TEST(AskToQuit, PostsAnEmptyObjectWithTheToken) {
  fakePeer peer(httpAnswer(200, R"({"ok":true})"));
  ASSERT_TRUE(peer.ok());
  askToQuit(peer.address(), "abc123");
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const std::string& r = reqs[0];
  EXPECT_TRUE(r.starts_with("POST /api/quit HTTP/1.1\r\n")) << r;
  EXPECT_NE(r.find("\r\nHost: " + peer.address() + "\r\n"), std::string::npos) << r;
  EXPECT_NE(r.find("\r\nX-Token: abc123\r\n"), std::string::npos) << r;
  // Two bytes, the "{}" that the last check expects right after the blank line.
  EXPECT_NE(r.find("\r\nContent-Length: 2\r\n"), std::string::npos) << r;
  EXPECT_TRUE(r.ends_with("\r\n\r\n{}")) << r;
}

TEST(AskToQuit, TheRealServerQuitsOnlyForItsOwnToken) {
  std::string addr = testserver::host();
  // The counter may already have moved in this process, so the checks compare with its value now,
  // not with zero.
  const int quitsBefore = testserver::quitCalls();
  askToQuit(addr, std::string(48, '0'));
  // That nothing happens cannot be polled for, so this is a fixed wait, long enough for a wrongly
  // accepted quit to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(testserver::quitCalls(), quitsBefore);
  askToQuit(addr, pageToken);
  // Polls for up to 100 * 20 ms, about 2 seconds, and stops as soon as the count changes.
  for (int i = 0; i < 100 && testserver::quitCalls() == quitsBefore; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(testserver::quitCalls(), quitsBefore + 1);
}

TEST(AskToQuit, FailuresAreIgnoredWithinTheTimeLimit) {
  fakePeer peer(peerAnswer{.hang = true});
  ASSERT_TRUE(peer.ok());
  auto start = std::chrono::steady_clock::now();
  askToQuit(peer.address(), "abc");
  EXPECT_LT(secondsSince(start), 6.0);
  // The request did go out, and only once: silence from the peer does not make it ask again.
  EXPECT_EQ(peer.requests().size(), 1u);
  askToQuit("127.0.0.1:1", "abc");
  // Neither call has a result to check; the test passes if both simply return, the second with
  // text that has no port.
  askToQuit("nonsense", "abc");
}

}  // namespace
