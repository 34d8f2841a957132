// The guarded server over real connections: Host guard, routing, state routes,
// body cap and the header time limit.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/appinfo.h"
#include "core/folders.h"
#include "core/jsonrules.h"
#include "core/prefs.h"
#include "server/server.h"
#include "platform/env.h"
#include "platform/files.h"
#include "support/testenv.h"
#include "support/testserver.h"
#include "core/activity.h"
#include "core/safewrite.h"
#include "storage/workdata.h"

using namespace core;
using namespace storage;
using namespace srv;

namespace {
using testserver::api;
using testserver::call;

// Fixture that gives a test its own profile, so files it writes do not meet those of another test.
// The port is set during construction, before SetUp runs.
class Server : public testing::Test {
 protected:
  void SetUp() override { testenv::isolateProfile(); }
  int port = testserver::start();
};

TEST_F(Server, HostGuardAcceptsOnlyTheListenAddress) {
  std::string p = std::to_string(port);
  // Only the literal address with its port passes. Other names for the same machine, another
  // loopback address, a missing port and an added dot are all refused, so the value is compared as
  // text and not resolved.
  const std::pair<std::string, int> cases[] = {
      {"127.0.0.1:" + p, 200},  {"localhost:" + p, 403},
      {"127.0.0.2:" + p, 403},  {"[::1]:" + p, 403},
      {"127.0.0.1", 403},       {"LOCALHOST:" + p, 403},
      {"127.0.0.1.:" + p, 403}, {"127.0.0.1:" + p + ".", 403},
      {"evil.example", 403},    {"", 403},
  };
  for (auto& [host, status] : cases) {
    auto r = call(port, "GET", "/", "", {}, host);
    EXPECT_EQ(r.status, status) << host;
    if (status == 403) { EXPECT_EQ(r.body, "forbidden\n") << host; }
  }
}

TEST_F(Server, RefusedHostDoesNotCountAsActivity) {
  auto before = idleSeconds();
  // Lets the idle time grow by 0.3 seconds. A refused request must not reset it, so it stays above
  // the first reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  call(port, "GET", "/alive", "", {}, "localhost:" + std::to_string(port));
  EXPECT_GT(idleSeconds(), before);
  call(port, "GET", "/alive");
  // Below the 0.3 seconds slept above, so the value can only be this small if the accepted request
  // reset the clock.
  EXPECT_LT(idleSeconds(), 0.25);
}

TEST_F(Server, ExactPathsFallBackToThePageRoute) {
  struct Case {
    std::string method, target;
    int status;
  };
  const Case cases[] = {
      {"GET", "/", 200},          {"POST", "/", 200},        {"GET", "/?x=1", 200},  {"GET", "/index.html", 404},
      {"GET", "/api/ping/", 404}, {"GET", "/nothing", 404},  {"GET", "/alive", 204}, {"POST", "/alive", 204},
      {"DELETE", "/alive", 204},  {"GET", "/api/ping", 403},
  };
  // Paths match exactly, so "/api/ping/" is not "/api/ping", while a query does not matter. The
  // method is not looked at for "/" and "/alive". The 403 for "/api/ping" comes from sending no
  // token; the same path gets 200 through api().
  for (auto& c : cases) {
    auto r = call(port, c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    if (c.status == 404) { EXPECT_EQ(r.body, "404 page not found\n"); }
    if (c.status == 204) { EXPECT_EQ(r.body, ""); }
  }
  auto page = call(port, "GET", "/");
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("cache-control"), "no-store");
  EXPECT_EQ(page.header("x-frame-options"), "DENY");
  EXPECT_NE(page.body.find("var TOKEN = \"" + pageToken + "\""), std::string::npos);
}

TEST_F(Server, UncleanPathsAreRedirectedWithTheirQuery) {
  // Empty and "." segments drop out, ".." removes the segment before it, and at the root it has
  // nothing to remove. The escaped form %2e%2e is treated as "..", so "/%2e%2e/alive" leads to
  // "/alive". The query moves along unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"//api/ping", "/api/ping"},
      {"/api/./ping?a=1&b=2", "/api/ping?a=1&b=2"},
      {"/x/../alive", "/alive"},
      {"/%2e%2e/alive", "/alive"},
  };
  for (auto& [target, location] : cases) {
    auto r = call(port, "GET", target);
    EXPECT_EQ(r.status, 301) << target;
    EXPECT_EQ(r.header("location"), location) << target;
  }
}

TEST_F(Server, StateOnAFirstRun) {
  auto r = api("/api/state", "", "GET");
  ASSERT_EQ(r.status, 200);
  // The complete answer, compared byte for byte: keys in alphabetical order, null for files that
  // are not there yet, and a newline at the end.
  std::string expected = "{\"data\":null,\"docs\":" + quoteJSON(plat::joinPath(documentsDir(), "Velmaro")) +
                         ",\"draft\":null,\"folder\":\"Velmaro\",\"prefs\":{\"accepted\":false},\"version\":" +
                         quoteJSON(appInfo.Version) + "}\n";
  EXPECT_EQ(r.body, expected);
  EXPECT_TRUE(plat::isDirectory(plat::joinPath(documentsDir(), "Velmaro")));
  // A POST gets the same answer, and so does a second request, now that the folder exists.
  EXPECT_EQ(api("/api/state", "{}", "POST").body, r.body);
}

TEST_F(Server, StateSeesEachChangeToItsFilesAtOnce) {
  namespace fs = std::filesystem;
  std::string docs = plat::joinPath(documentsDir(), "Velmaro");
  // Returns the change as a function to be run later. The inner lambda copies the flag because the
  // outer parameter is gone by then, and it returns nothing, as ASSERT requires.
  auto prefsWith = [](bool accepted) {
    return [accepted] { ASSERT_TRUE(writeFileSafe(prefsPath(), accepted ? "{\"accepted\":true}" : "{}")); };
  };
  struct step {
    const char* what;
    std::function<void()> change;
    std::string shows;  // a part of the answer that must follow
  };
  // The steps build on each other and cannot be reordered freely: the draft made in the third step
  // is what has to reappear when the settings folder is moved back, and the data file has to exist
  // before it is removed.
  const step steps[] = {
      {"prefs written by another program", prefsWith(true), "\"prefs\":{\"accepted\":true}"},
      {"the data file made", [] { ASSERT_TRUE(writeFileSafe(dataPath(), "[1]")); }, "{\"data\":[1],"},
      {"the draft made", [] { ASSERT_TRUE(writeFileSafe(draftPath(), "[2]")); }, "\"draft\":[2],"},
      {"the data file removed", [] { ASSERT_TRUE(plat::removeFile(dataPath())); }, "{\"data\":null,"},
      {"the output folder removed", [&] { fs::remove_all(docs); }, "\"docs\":" + quoteJSON(docs)},
      {"the settings folder moved away", [] { fs::rename(configDir(), configDir() + ".old"); },
       "\"draft\":null,\"folder\":\"Velmaro\",\"prefs\":{\"accepted\":false}"},
      {"and moved back", [] { fs::rename(configDir() + ".old", configDir()); },
       "\"draft\":[2],\"folder\":\"Velmaro\",\"prefs\":{\"accepted\":true}"},
      {"prefs written again", prefsWith(false), "\"prefs\":{\"accepted\":false}"},
  };
  for (auto& s : steps) {
    // Asked twice first, so that the second answer is the one kept from the first.
    ASSERT_EQ(api("/api/state").status, 200) << s.what;
    ASSERT_EQ(api("/api/state").status, 200) << s.what;
    // Only one request follows the change, so an answer remembered from before it would show at
    // once.
    s.change();
    auto r = api("/api/state");
    EXPECT_NE(r.body.find(s.shows), std::string::npos) << s.what << ": " << r.body;
  }
  EXPECT_TRUE(plat::isDirectory(docs)) << "made again";
}

TEST_F(Server, StateEmbedsValidFilesAsCompactJson) {
  ASSERT_TRUE(writeFileSafe(dataPath(), "{ \"n\" : 1.50E+2, \"s\": \"</x>\" }\n"));
  ASSERT_TRUE(writeFileSafe(plat::joinPath(configDir(), "draft.json"), "{\"a\":1} extra"));
  auto r = api("/api/state");
  ASSERT_EQ(r.status, 200);
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // The same idiom recurs in the tests below.
  EXPECT_EQ(r.body.rfind("{\"data\":{\"n\":1.50E+2,\"s\":\"\\u003c/x\\u003e\"},", 0), 0u) << r.body;
  EXPECT_NE(r.body.find("\"draft\":null"), std::string::npos) << "a file with more than one value is not valid";
}

TEST_F(Server, AcceptIsRecordedAndKeepsClosedAnnouncements) {
  {
    // Preferences are shared with the server's threads, so the mutex is held while saving. The
    // block ends before the request is sent, as a handler taking the same mutex would otherwise
    // wait for this thread forever.
    std::lock_guard lock(prefsMu);
    Prefs p;
    p.seen["news-1"] = true;
    ASSERT_TRUE(savePrefs(p));
  }
  auto a = api("/api/accept", "{}");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"ok\":true}\n");
  auto r = api("/api/state");
  // Accepting has to change the stored preferences and not replace them with a new set, or the
  // closed announcement would come back.
  EXPECT_NE(r.body.find("\"prefs\":{\"accepted\":true,\"seen\":{\"news-1\":true}}"), std::string::npos) << r.body;
}

TEST_F(Server, AcceptReportsAFailedSave) {
  // A folder where prefs.json should be makes the replace fail.
  ASSERT_TRUE(plat::makeDirs(plat::joinPath(plat::joinPath(configDir(), "prefs.json"), "x")));
  auto r = api("/api/accept", "{}");
  // The failure is reported as an error answer, and the ping after it shows that the server
  // survived.
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body.rfind("{\"error\":\"", 0), 0u) << r.body;
  EXPECT_EQ(api("/api/ping").status, 200);
}

TEST_F(Server, QuitAnswersFirstAndEndsShortlyAfter) {
  // The count goes on over the tests of this process, so only the difference from here on says
  // something.
  const int quitsBefore = testserver::quitCalls();
  auto r = api("/api/quit", "{}");
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  // Once the answer has arrived the quit has not happened yet; ending first could cut the answer
  // off.
  EXPECT_EQ(testserver::quitCalls(), quitsBefore);
  // Polls for up to two seconds, 100 times 20 ms.
  for (int i = 0; i < 100 && testserver::quitCalls() == quitsBefore; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(testserver::quitCalls(), quitsBefore + 1);
}

// Raw socket helpers for the cases the small client cannot send.
std::string rawExchange(int port, const std::string& head, std::size_t bodyBytes, int readSeconds = 30) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)});
  asio::write(s, asio::buffer(head));
  // The server may answer before the whole body is sent; write on the side.
  std::thread writer([&s, bodyBytes]() mutable {
    // One block of 1 MiB is sent repeatedly, so a body of 40 MiB does not have to be built in
    // memory.
    std::string chunk(1 << 20, 'x');
    boost::system::error_code wec;
    // Stops at the first write error, which is expected when the server closes without reading the
    // rest.
    while (bodyBytes > 0 && !wec) {
      std::size_t n = std::min(bodyBytes, chunk.size());
      asio::write(s, asio::buffer(chunk.data(), n), wec);
      bodyBytes -= n;
    }
  });
  std::string out;
  boost::system::error_code ec;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(readSeconds);
  // The reads block and the deadline is looked at only between them, so the request has to make
  // the server close the connection, for example with "Connection: close".
  while (std::chrono::steady_clock::now() < deadline) {
    std::size_t n = s.read_some(asio::buffer(buf), ec);
    if (ec) break;
    out.append(buf, n);
  }
  // The writer uses the socket by reference, so it has to end before the socket goes out of scope;
  // destroying a thread that was not joined would also terminate the program.
  writer.join();
  return out;
}

// What a connection brings until the peer ends it (`ec` then tells how), or for at
// most `limit`.
std::string readToEnd(boost::asio::ip::tcp::socket& s, boost::system::error_code& ec, std::chrono::seconds limit) {
  namespace asio = boost::asio;
  std::string got;
  char buf[65536];
  // Non-blocking, so that the deadline holds even against a peer that sends nothing and does not
  // close.
  s.non_blocking(true);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    ec = {};
    std::size_t n = s.read_some(asio::buffer(buf), ec);
    // Nothing has arrived yet, which is not an end. If the deadline passes in this state, `ec`
    // stays at would_block, and callers can tell that from eof or a reset.
    if (ec == asio::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (ec) break;
    got.append(buf, n);
  }
  return got;
}

TEST_F(Server, StateOfASettledDataFileHasTheSameBytesTheConnectionGoesOnAndASilentPeerIsLetGo) {
  // A page's data as the browser writes it: compact, with marks to escape on every row.
  std::string doc = "{\"rows\":[";
  // The 20,000 rows take 908,890 bytes before escaping. Each row ends in a comma, and the null
  // added after the loop keeps the list valid JSON.
  for (int i = 0; i < 20000; ++i)
    doc += "{\"t\":\"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D <b>" + std::to_string(i) + "</b> & \xE2\x80\xA8\",\"n\":-1e-7},";
  doc += "null]}";
  ASSERT_EQ(api("/api/data", doc).status, 200);
  auto fresh = api("/api/state");
  ASSERT_EQ(fresh.status, 200);
  std::string compact;
  // The expected text comes from the program's own compacting function, so what is tested is that
  // the route sends exactly that, in the right place.
  ASSERT_TRUE(appendCompactJSON(compact, doc));
  EXPECT_EQ(fresh.body.rfind("{\"data\":" + compact + ",\"docs\":", 0), 0u);
  // Once the file has settled it is checked once more and then only escaped while it is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(api("/api/state").body, fresh.body) << "checked and remembered";
  auto sent = api("/api/state");
  EXPECT_EQ(sent.body, fresh.body) << "escaped while sent";
  // The length has to be that of the escaped text, although the escaping happens only while the
  // answer is being sent.
  EXPECT_EQ(sent.header("content-length"), std::to_string(fresh.body.size()));
  // The same connection serves the next request after such an answer.
  std::string host = "127.0.0.1:" + std::to_string(port);
  std::string answer = rawExchange(port,
                                   "GET /api/state HTTP/1.1\r\nHost: " + host + "\r\nX-Token: " + pageToken +
                                       "\r\n\r\nGET /api/ping HTTP/1.1\r\nHost: " + host + "\r\nX-Token: " + pageToken +
                                       "\r\nConnection: close\r\n\r\n",
                                   0);
  // Both answers arrive as one run of bytes. The first body starts after the first blank line and
  // its size is known from `fresh`, so the second answer is looked for behind it. A wrong length
  // would shift that boundary.
  size_t body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << answer.substr(0, 200);
  EXPECT_EQ(answer.substr(body + 4, fresh.body.size()), fresh.body);
  EXPECT_NE(answer.find("{\"ok\":true}\n", body + 4 + fresh.body.size()), std::string::npos) << "the second answer";
  {
    // A peer that stops reading holds its answer up no longer than the write limit,
    // and nobody else's meanwhile.
    namespace asio = boost::asio;
    ScopedTimeLimitsForTests limits(
        {.headers = std::chrono::milliseconds(0), .writing = std::chrono::milliseconds(300)});
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.open(asio::ip::tcp::v4());
    // A small receive buffer makes the connection fill up sooner. It is set before connecting
    // because TCP settles its window scaling while the connection is set up.
    s.set_option(asio::socket_base::receive_buffer_size(8192));
    s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)});
    // More answers than the system's buffers hold: some answer must wait for room.
    constexpr int requests = 20;
    std::string pipeline;
    for (int i = 0; i < requests; ++i)
      pipeline += "GET /api/state HTTP/1.1\r\nHost: " + host + "\r\nX-Token: " + pageToken + "\r\n\r\n";
    // Twenty answers of at least 908,890 bytes come to more than 18 MB, and nothing is read from
    // this socket yet.
    asio::write(s, asio::buffer(pipeline));
    EXPECT_EQ(api("/api/ping").status, 200) << "answered while the state answer waits";
    // Five times the 300 ms write limit, so the server has given up before reading starts below.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    boost::system::error_code ec;
    std::string got = readToEnd(s, ec, std::chrono::seconds(10));
    // What was already buffered may still arrive first. After it, both a regular end and a reset
    // show that the server let go.
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << "still open: " << ec.message();
    EXPECT_LT(got.size(), requests * fresh.body.size()) << "every answer was sent after all";
    EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got.substr(0, 100);
  }
  // A change, even in place at the same size, is checked in full again.
  std::string broken = doc;
  // A raw control character is not allowed anywhere in JSON, so the file becomes invalid while its
  // size stays the same; a check by size alone would miss it.
  broken[doc.size() / 2] = '\x01';
  ASSERT_TRUE(plat::writeFileDurable(dataPath(), broken));
  EXPECT_EQ(api("/api/state").body.rfind("{\"data\":null,", 0), 0u);
}

// An answer made while it is sent, from a route of a server of the test's own: the
// peer gets the announced length when the body keeps to it, and otherwise the bytes
// that came before the body broke off, then the end of the connection.
TEST(StreamedAnswers, ABodyThatBreaksOffEndsTheConnectionAfterWhatCameBefore) {
  // Port 0 lets the system pick a free port, which is then read back from the listener to build
  // the Host value.
  auto l = srv::listenLoopback(0);
  ASSERT_TRUE(l) << l.error();
  int port = srv::listenerPort(*l);
  std::string host = "127.0.0.1:" + std::to_string(port);
  auto r = std::make_shared<srv::router>();
  r->fallback = [](const httpRequest&, httpResponse& res) { plainError(res, 404, "404 page not found"); };
  struct Case {
    const char* path;
    // The announced Content-Length, which some cases deliberately do not keep to.
    size_t length;
    std::vector<std::string> pieces;  // then the end (an empty piece), or a failure when "!" comes
    std::string received;             // the body the peer gets
    bool kept;                        // the connection serves a next request
  };
  // "/longer" announces 5 and offers 4 + 3 bytes: "abcd" goes out, and the piece that would pass
  // the length is dropped whole, not cut to fit. "/shorter" ends after 3 of 10. "/big" sends 1 MiB
  // and 2 MiB, exactly the announced 3 << 20; its empty `received` means that the pieces joined
  // together are expected.
  const Case cases[] = {
      {"/whole", 5, {"abc", "de"}, "abcde", true},
      {"/failed", 100, {"abc", "!"}, "abc", false},
      {"/longer", 5, {"abcd", "xyz"}, "abcd", false},
      {"/shorter", 10, {"abc"}, "abc", false},
      {"/big", 3 << 20, {std::string(1 << 20, 'a'), std::string(2 << 20, 'b')}, "", true},
  };
  for (auto& c : cases) {
    // The handler keeps a reference to its case, so `cases` has to live until the last request has
    // been answered.
    r->add(c.path, [&c](const httpRequest&, httpResponse& res) {
      res.stream = std::make_shared<httpResponse::bodyStream>();
      res.stream->length = c.length;
      // `at` lives in the function object and remembers the position between calls. True with an
      // empty piece means the end, false means a failure, and neither moves `at`, so a further
      // call would give the same result.
      res.stream->next = [&c, at = size_t{0}](std::string& piece) mutable {
        piece.clear();
        if (at == c.pieces.size()) return true;
        if (c.pieces[at] == "!") return false;
        piece = c.pieces[at++];
        return true;
      };
    });
  }
  auto h = srv::guard(r, host);
  // The thread is detached and may outlive this test, so it owns copies of the listener and of the
  // handler.
  std::thread([l = *l, h] { srv::serve(l, h); }).detach();

  namespace asio = boost::asio;
  for (auto& c : cases) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)});
    std::string get = std::string("GET ") + c.path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    // The second request is sent together with the first. Its 404 from the fallback route appears
    // only if the connection was kept, and its "Connection: close" makes the kept connections end
    // too, so eof is expected in each case.
    asio::write(s, asio::buffer(get + "GET /nothing HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"));
    boost::system::error_code ec;
    std::string got = readToEnd(s, ec, std::chrono::seconds(10));
    EXPECT_EQ(ec, asio::error::eof) << c.path;
    size_t body = got.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << c.path;
    EXPECT_NE(got.find("Content-Length: " + std::to_string(c.length) + "\r\n"), std::string::npos) << c.path;
    std::string expected = c.received;
    if (expected.empty())
      for (auto& p : c.pieces) expected += p;
    EXPECT_EQ(got.substr(body + 4, expected.size()), expected) << c.path;
    // Searched for only behind the expected body, so the first answer cannot be mistaken for the
    // second.
    bool second = got.find("HTTP/1.1 404", body + 4 + expected.size()) != std::string::npos;
    EXPECT_EQ(second, c.kept) << c.path;
    if (!c.kept) { EXPECT_EQ(got.size(), body + 4 + expected.size()) << c.path << ": nothing after the break"; }
  }
}

TEST_F(Server, BodyPastTheCapIsNotReadAndTheConnectionCloses) {
  std::string host = "127.0.0.1:" + std::to_string(port);
  // 40 MiB, that is 40 * 1024 * 1024.
  std::size_t cap = 41943040;
  std::string head = "POST /api/ping HTTP/1.1\r\nHost: " + host + "\r\nX-Token: " + pageToken +
                     "\r\nContent-Length: " + std::to_string(cap + 1000) + "\r\n\r\n";
  // The head announces cap + 1000 bytes, but only cap + 1 are sent. A server that insisted on the
  // whole body would wait for the other 999 and not answer.
  std::string answer = rawExchange(port, head, cap + 1);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
  EXPECT_NE(answer.find("Connection: close"), std::string::npos);
  EXPECT_EQ(api("/api/ping").status, 200) << "the server keeps serving";
}

TEST_F(Server, HeadersTricklingPastTenSecondsAreCutOff) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)});
  // The blank line that ends the headers is left out, so the request stays unfinished however many
  // lines follow.
  asio::write(s, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: ") + testserver::host() + "\r\n"));
  auto start = std::chrono::steady_clock::now();
  bool closed = false;
  for (int i = 0; i < 25 && !closed; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    boost::system::error_code ec;
    // Each second one more complete header line goes out, so the connection is never silent for
    // long. Only a limit on the headers as a whole can end it, not one that starts again with each
    // arrival.
    asio::write(s, asio::buffer(std::string("X-Slow: 1\r\n")), ec);
    if (ec) closed = true;
    // A blocking read would wait here while the server stays quiet. Non-blocking, it reports
    // would_block while the connection is open and another error once it has been closed. Blocking
    // mode is restored for the next write.
    s.non_blocking(true);
    char b[64];
    s.read_some(asio::buffer(b), ec);
    if (ec && ec != asio::error::would_block) closed = true;
    s.non_blocking(false);
  }
  EXPECT_TRUE(closed);
  // One second of slack below the ten second limit, to show that the connection was not dropped
  // early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
  EXPECT_EQ(api("/api/ping").status, 200);
}

TEST_F(Server, HeadAnswersCarryNoBodyAndNoContentAnswersNoLength) {
  std::string host = "127.0.0.1:" + std::to_string(port);
  // Two requests on one connection: the second answer must start right after the first head.
  std::string answer = rawExchange(port,
                                   "HEAD / HTTP/1.1\r\nHost: " + host + "\r\n\r\nGET /alive HTTP/1.1\r\nHost: " + host +
                                       "\r\nConnection: close\r\n\r\n",
                                   0);
  size_t second = answer.find("HTTP/1.1 204");
  ASSERT_NE(second, std::string::npos) << answer.substr(0, 300);
  // All that came before the second status line. It must end with the blank line of the head,
  // since a client would read body bytes after a HEAD answer as the start of the next one.
  std::string first = answer.substr(0, second);
  EXPECT_EQ(first.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_TRUE(first.ends_with("\r\n\r\n")) << "a body followed the HEAD answer";
  EXPECT_EQ(answer.find("Content-Length", second), std::string::npos) << answer.substr(second);
}

TEST(Listener, SecondBindOfTheSamePortFails) {
  auto first = listenLoopback(0);
  ASSERT_TRUE(first);
  int p = listenerPort(*first);
  // The first listener is still open here, so the port is in use.
  auto second = listenLoopback(p);
  EXPECT_FALSE(second) << "port " << p << " was bound twice";
}

}  // namespace

namespace {
namespace asio = boost::asio;

// Reads from the socket until `until` appears or the socket closes (or 20 s pass).
std::string readUntil(asio::ip::tcp::socket& s, const std::string& until) {
  std::string out;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The whole text gathered so far is searched, so a mark split over two reads is still found.
  // Bytes that arrived behind the mark are returned as well and are no longer in the socket for
  // the next call.
  while (out.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    boost::system::error_code ec;
    std::size_t n = s.read_some(asio::buffer(buf), ec);
    if (ec) break;
    out.append(buf, n);
  }
  return out;
}

// Adds a single client connection whose bytes a test controls itself. It is opened only when the
// test calls connect(), so limits can be changed before that.
class ServerConnection : public Server {
 protected:
  asio::io_context io;
  // Declared after `io` because it is built from it and has to be destroyed before it.
  asio::ip::tcp::socket s{io};
  void connect() { s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)}); }
  void send(const std::string& bytes) { asio::write(s, asio::buffer(bytes)); }
};

TEST_F(ServerConnection, AKeptConnectionIsStillAnsweredAfterTwelveSecondsIdle) {
  connect();
  std::string host = testserver::host();
  // A first complete exchange, so that the wait that follows lies between two requests and not
  // before the first.
  send("GET /alive HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  ASSERT_NE(readUntil(s, "\r\n\r\n").find("HTTP/1.1 204"), std::string::npos);
  // Longer than the 10 s header limit, which only runs once a request has begun.
  std::this_thread::sleep_for(std::chrono::seconds(12));
  send("POST /api/ping HTTP/1.1\r\nHost: " + host + "\r\nX-Token: " + pageToken +
       "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  std::string answer = readUntil(s, "{\"ok\":true}");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
}

TEST_F(ServerConnection, AKeptConnectionIsClosedOnceItWaitedItsWholeIdleLimit) {
  using namespace std::chrono_literals;
  // Set before connecting, so that the limit already applies to this connection's first wait.
  ScopedTimeLimitsForTests limits({.idle = 400ms});
  connect();
  std::string host = testserver::host();
  // Requests 150 ms apart for three limits' time: the limit counts from the last one,
  // not from the first wait of the connection.
  auto begun = std::chrono::steady_clock::now();
  // The gaps of 150 ms stay below the 400 ms limit. Counted from the start of the connection, the
  // limit would strike at around the fourth request.
  while (std::chrono::steady_clock::now() - begun < 1200ms) {
    send("GET /alive HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    ASSERT_NE(readUntil(s, "\r\n\r\n").find("HTTP/1.1 204"), std::string::npos) << "closed while in use";
    std::this_thread::sleep_for(150ms);
  }
  // Then silent: let go after the limit, well before the 20 s that readUntil waits.
  auto quiet = std::chrono::steady_clock::now();
  // The server does not send this text, so the call returns when the connection closes, and the
  // empty result shows that nothing was sent before that.
  EXPECT_EQ(readUntil(s, "never sent"), "");
  auto waited = std::chrono::steady_clock::now() - quiet;
  // The limit has been running since the last answer, and the loop slept 150 ms after it, so about
  // 250 of the 400 ms are left; 200 allows some slack.
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 10s) << "the idle connection was never closed";
}

TEST_F(ServerConnection, AForeignHostIsRefusedBeforeThePathIsLookedAt) {
  struct Case {
    std::string host;
    int status;
    std::string body;
  };
  // "%zz" is not a valid escape, so the path alone would give 400. With a foreign Host the answer
  // is 403 instead, which shows that the Host is checked first and that such a caller learns
  // nothing about the path.
  const Case cases[] = {
      {"evil.example", 403, "forbidden\n"},
      {testserver::host(), 400, "bad request\n"},
  };
  for (auto& c : cases) {
    auto r = call(port, "GET", "/%zz", "", {}, c.host);
    EXPECT_EQ(r.status, c.status) << c.host;
    EXPECT_EQ(r.body, c.body) << c.host;
  }
}

TEST_F(ServerConnection, HeadersPastSixtyFourKibibytesAreAnswered431) {
  connect();
  // 70 * 1024 is 71,680 bytes in one header, above the 65,536 of the limit.
  send("GET / HTTP/1.1\r\nHost: " + testserver::host() + "\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n");
  std::string answer = readUntil(s, "too large\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << answer.substr(0, 200);
  EXPECT_NE(answer.find("text/plain; charset=utf-8"), std::string::npos);
  EXPECT_EQ(api("/api/ping").status, 200) << "the server keeps serving";
}

TEST_F(ServerConnection, ExpectContinueGetsItsInterimAnswerBeforeTheBody) {
  connect();
  send("POST /api/ping HTTP/1.1\r\nHost: " + testserver::host() + "\r\nX-Token: " + pageToken +
       "\r\nContent-Length: 2\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n");
  // Nothing of the body has been sent: the interim answer must come first.
  std::string interim = readUntil(s, "\r\n\r\n");
  EXPECT_EQ(interim.rfind("HTTP/1.1 100 Continue", 0), 0u) << interim;
  // Sent only after the interim answer has been seen; a server that waited for the body first
  // would have left the read above without an answer.
  send("{}");
  // The earlier bytes are put in front because that read may already have picked up part of what
  // follows. For the same reason the 200 is searched for anywhere in the text and not expected at
  // its start.
  std::string answer = interim + readUntil(s, "{\"ok\":true}");
  EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
}
}  // namespace
