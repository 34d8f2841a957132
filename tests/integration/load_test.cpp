// The server under load: request handlers that block, slow and many clients, peers
// that never read, deep bodies on the tasks' stacks, and the process's threads and
// descriptors back where they were afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/appinfo.h"
#include "platform/thread.h"
#include "server/server.h"
#include "server/tasks.h"
#include "support/launchrecorder.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace core;
using namespace std::chrono_literals;

namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A gate that tasks wait at until the test opens it.
struct gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void pass() {
    std::unique_lock lock(mu);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
  }
  bool waitForWaiting(int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

// Polls `done` until it holds or the time is up.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Reads what has arrived until `until` is in it, the peer closes, or the time is up.
std::string readFor(tcp::socket& s, const std::string& until, std::chrono::milliseconds limit, bool* closed = nullptr) {
  std::string out;
  s.non_blocking(true);
  auto end = std::chrono::steady_clock::now() + limit;
  char buf[16384];
  while (std::chrono::steady_clock::now() < end && (until.empty() || out.find(until) == std::string::npos)) {
    boost::system::error_code ec;
    std::size_t n = s.read_some(asio::buffer(buf), ec);
    if (ec == asio::error::would_block) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    if (ec) {
      if (closed) *closed = true;
      break;
    }
    out.append(buf, n);
  }
  s.non_blocking(false);
  return out;
}

// A server of the test's own, with a route that blocks until the test lets it go.

struct blockingServer {
  int port = 0;
  std::string host;
  std::shared_ptr<gate> g = std::make_shared<gate>();
};

blockingServer startBlockingServer() {
  blockingServer b;
  auto l = srv::listenLoopback(0);
  if (!l) throw std::runtime_error(l.error());
  b.port = srv::listenerPort(*l);
  b.host = "127.0.0.1:" + std::to_string(b.port);
  auto r = std::make_shared<srv::router>();
  r->fallback = [](const httpRequest&, httpResponse& res) { plainError(res, 404, "404 page not found"); };
  // Stands for a PDF run that holds its request for minutes.
  r->add("/block", [g = b.g](const httpRequest&, httpResponse& res) {
    g->pass();
    res.body = "done";
  });
  // Stands for a handler of microseconds that a busy machine keeps off its core a while.
  r->add("/pause", [](const httpRequest&, httpResponse& res) {
    std::this_thread::sleep_for(4ms);
    res.status = 204;
  });
  r->add("/throw", [](const httpRequest&, httpResponse&) { throw std::runtime_error("handler failure"); });
  r->add("/alive", [](const httpRequest&, httpResponse& res) { res.status = 204; });
  auto h = srv::guard(r, b.host);
  std::thread([l = *l, h] { srv::serve(l, h); }).detach();
  return b;
}

class ServerLoad : public testing::Test {};

TEST_F(ServerLoad, BlockedHandlersDoNotHoldUpAliveAndTheirThreadsAreReusedThenLetGo) {
  srv::ScopedTaskIdleLimitForTests idle(300ms);
  auto b = startBlockingServer();
  asio::io_context io;
  constexpr int blocked = 20;
  std::vector<std::unique_ptr<tcp::socket>> held;
  for (int i = 0; i < blocked; ++i) {
    auto s = std::make_unique<tcp::socket>(io);
    s->connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(b.port)});
    asio::write(*s, asio::buffer("GET /block HTTP/1.1\r\nHost: " + b.host + "\r\n\r\n"));
    held.push_back(std::move(s));
  }
  // None waits for another to end: all twenty are inside at once, each on a thread of its own.
  ASSERT_TRUE(b.g->waitForWaiting(blocked, 20s)) << b.g->waiting << " of " << blocked << " handlers started";
  // The last one to start held the loop until it was plainly taking long; then the
  // loop went on on another thread.
  EXPECT_TRUE(eventually([] { return srv::tasksNow().threads > blocked; }, 5s)) << srv::tasksNow().threads;
  for (int i = 0; i < 5; ++i) {
    auto r = testserver::call(b.port, "GET", "/alive", "", {}, b.host, 5000);
    EXPECT_EQ(r.status, 204) << "round " << i;
  }
  // A handler that throws costs its request an answer of 500, not a thread.
  EXPECT_EQ(testserver::call(b.port, "GET", "/throw", "", {}, b.host, 5000).status, 500);
  b.g->release();
  for (auto& s : held) {
    std::string answer = readFor(*s, "done", 10s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  }
  held.clear();
  // One after another, requests run on the threads there are: none is added.
  int threads = srv::tasksNow().threads;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(testserver::call(b.port, "GET", "/alive", "", {}, b.host, 5000).status, 204);
  EXPECT_LE(srv::tasksNow().threads, threads);
  // Left idle, the pool shrinks to the thread that runs the loop and the one that
  // called serve; a request afterwards is served all the same.
  int pool = srv::tasksNow().threads, osThreads = plat::threadCount();
  EXPECT_TRUE(eventually([] { return srv::tasksNow().threads <= 2; }, 20s)) << srv::tasksNow().threads << " left";
  if (osThreads >= 0) {
    // The threads that left the pool are gone from the process too.
    EXPECT_TRUE(eventually([&] { return plat::threadCount() <= osThreads - (pool - srv::tasksNow().threads); }, 10s))
        << plat::threadCount() << " threads, " << osThreads << " with " << pool << " in the pool";
  }
  EXPECT_EQ(testserver::call(b.port, "GET", "/alive", "", {}, b.host, 5000).status, 204);
}

// Sends `count` requests for /alive one after another on one kept connection; false
// when one of them is not answered with 204.
bool aliveInARow(int port, const std::string& host, int count) {
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  if (ec) return false;
  const std::string request = "GET /alive HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  asio::streambuf in;
  for (int i = 0; i < count; ++i) {
    asio::write(s, asio::buffer(request), ec);
    if (ec) return false;
    std::size_t n = asio::read_until(s, in, "\r\n\r\n", ec);
    if (ec) return false;
    std::string head(asio::buffers_begin(in.data()), asio::buffers_begin(in.data()) + static_cast<std::ptrdiff_t>(n));
    in.consume(n);
    if (head.rfind("HTTP/1.1 204", 0) != 0) return false;
  }
  return true;
}

TEST_F(ServerLoad, OneBusyConnectionKeepsOneThreadWhileManyGetMoreAndGiveThemBack) {
  srv::ScopedTaskIdleLimitForTests idle(300ms);
  auto b = startBlockingServer();
  // One connection alone: its requests come one after another, and more threads in
  // the loop would only cost it their wake-ups.
  ASSERT_TRUE(aliveInARow(b.port, b.host, 2000));
  EXPECT_EQ(srv::tasksNow().threads, 1);
  // Many at once: more threads take part, until the requests stop.
  std::atomic<bool> stop{false};
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 16; ++i)
    clients.emplace_back([&] {
      while (!stop)
        if (!aliveInARow(b.port, b.host, 50)) ++failed;
    });
  // (On fewer than eight cores one thread runs the loop all the same: more would only
  // take turns with it.)
  if (std::thread::hardware_concurrency() >= 8)
    EXPECT_TRUE(eventually([] { return srv::tasksNow().threads > 1; }, 10s)) << srv::tasksNow().threads;
  stop = true;
  for (auto& t : clients) t.join();
  EXPECT_EQ(failed, 0);
  // The pool keeps the thread that runs the loop and the one that called serve.
  EXPECT_TRUE(eventually([] { return srv::tasksNow().threads <= 2; }, 10s)) << srv::tasksNow().threads << " left";
  EXPECT_TRUE(aliveInARow(b.port, b.host, 10));
}

TEST_F(ServerLoad, HandlersHeldUpForAFewMillisecondsAddNoThreads) {
  srv::ScopedTaskIdleLimitForTests idle(300ms);
  auto b = startBlockingServer();
  constexpr int connections = 16;
  std::atomic<int> failed{0}, finished{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < connections; ++i)
    clients.emplace_back([&] {
      asio::io_context io;
      tcp::socket s(io);
      s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(b.port)});
      const std::string request = "GET /pause HTTP/1.1\r\nHost: " + b.host + "\r\n\r\n";
      for (int n = 0; n < 20; ++n) {
        asio::write(s, asio::buffer(request));
        if (readFor(s, "\r\n\r\n", 10s).rfind("HTTP/1.1 204", 0) != 0) ++failed;
      }
      ++finished;
    });
  // The seats of the loop take turns with them: no thread is made for a pause that
  // short, however many come at once.
  int most = 0;
  while (finished < connections) {
    most = std::max(most, srv::tasksNow().threads);
    std::this_thread::sleep_for(1ms);
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(failed, 0);
  EXPECT_LE(most, 5) << "threads made for handlers that only paused";
}

// The real server with every route.

class ManyClients : public testing::Test {
 protected:
  void SetUp() override { testenv::isolateProfile(); }
  int port = testserver::start();
  std::string host = testserver::host();

  std::unique_ptr<tcp::socket> connect(asio::io_context& io, int receiveBuffer = 0) {
    auto s = std::make_unique<tcp::socket>(io);
    s->open(tcp::v4());
    if (receiveBuffer > 0) s->set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    s->connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)});
    return s;
  }
};

TEST_F(ManyClients, APeerThatNeverReadsIsLetGoAfterTheWriteLimit) {
  srv::ScopedTimeLimitsForTests limits({.headers = 0ms, .writing = 300ms});
  auto page = testserver::call(port, "GET", "/");
  ASSERT_EQ(page.status, 200);
  asio::io_context io;
  auto s = connect(io, 8192);
  constexpr int requests = 200;
  std::string pipeline;
  for (int i = 0; i < requests; ++i) pipeline += "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  asio::write(*s, asio::buffer(pipeline));
  // Nothing is read for longer than the limit; the server gives up on the connection.
  std::this_thread::sleep_for(1500ms);
  bool closed = false;
  std::string got = readFor(*s, "", 20s, &closed);
  EXPECT_TRUE(closed) << "the connection was still open";
  EXPECT_LT(got.size(), requests * page.body.size()) << "every answer was written after all";
  EXPECT_EQ(testserver::call(port, "GET", "/alive").status, 204);
}

TEST_F(ManyClients, SlowAndSilentClientsDoNotStarveALaterOne) {
  long limit = plat::raiseDescriptorLimit();
  if (limit >= 0 && limit < 2048) GTEST_SKIP() << "only " << limit << " descriptors may be open";
  srv::ScopedTimeLimitsForTests limits({.headers = 0ms, .writing = 1s});
  srv::ScopedTaskIdleLimitForTests idle(100ms);
  auto page = testserver::call(port, "GET", "/");
  ASSERT_EQ(page.status, 200);
  // The server's pool keeps the thread that runs its loop and the one that called
  // serve; the others it had end. (A pool that never had to hand its loop on has the
  // first one only, so the process's threads are counted as if it had both.)
  ASSERT_TRUE(eventually([] { return srv::tasksNow().threads <= 2; }, 10s));
  const int poolBefore = 2;
  const int osThreadsNow = plat::threadCount();
  const int threadsBefore = osThreadsNow < 0 ? -1 : osThreadsNow + poolBefore - srv::tasksNow().threads;
  const int descriptorsBefore = plat::openDescriptorCount();

  // The clients' own descriptors go with this before the counts are compared.
  auto io = std::make_unique<asio::io_context>();

  std::vector<std::unique_ptr<tcp::socket>> trickling, unfinished, silent;
  const std::string slowHead = "GET / HTTP/1.1\r\nHost: " + host + "\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaa";
  for (int i = 0; i < 200; ++i) {
    trickling.push_back(connect(*io));
    asio::write(*trickling.back(), asio::buffer(slowHead.data(), 1));
  }
  for (int i = 0; i < 100; ++i) {
    unfinished.push_back(connect(*io));
    asio::write(*unfinished.back(), asio::buffer("POST /api/data HTTP/1.1\r\nHost: " + host +
                                                 "\r\nContent-Length: 1000000\r\n\r\n{\"a\":"));
  }
  std::string pipeline;
  for (int i = 0; i < 20; ++i) pipeline += "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  for (int i = 0; i < 50; ++i) {
    silent.push_back(connect(*io, 8192));
    asio::write(*silent.back(), asio::buffer(pipeline));
  }
  // A byte a second on each of the trickling connections, for as long as the test runs.
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (std::size_t at = 1; !stop && at < slowHead.size(); ++at) {
      for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(100ms);
      for (auto& s : trickling) {
        boost::system::error_code ec;
        asio::write(*s, asio::buffer(slowHead.data() + at, 1), ec);
      }
    }
  });
  std::atomic<int> busyDone{0}, busyFailed{0};
  std::vector<std::thread> busy;
  for (int i = 0; i < 50; ++i)
    busy.emplace_back([&, i] {
      while (!stop) {
        testserver::reply r;
        if (i % 3 == 0) r = testserver::call(port, "GET", "/alive");
        else if (i % 3 == 1) r = testserver::call(port, "POST", "/api/ping", "{}", {{"X-Token", pageToken}});
        else r = testserver::call(port, "GET", "/");
        (r.status == 200 || r.status == 204 ? busyDone : busyFailed)++;
      }
    });

  // The unfinished bodies were refused on their headers, without a token.
  int refused = 0;
  for (auto& s : unfinished)
    if (readFor(*s, "forbidden\n", 10s).rfind("HTTP/1.1 403", 0) == 0) ++refused;
  EXPECT_EQ(refused, 100);
  int descriptorsDuring = plat::openDescriptorCount();
  if (descriptorsBefore >= 0) {
    EXPECT_GT(descriptorsDuring, descriptorsBefore + 400) << "the connections did not count";
  }
  // A window that comes later still gets its keep-alive and its page.
  for (int i = 0; i < 5; ++i) {
    auto alive = testserver::call(port, "GET", "/alive", "", {}, "<auto>", 10000);
    EXPECT_EQ(alive.status, 204) << "round " << i;
    auto again = testserver::call(port, "GET", "/", "", {}, "<auto>", 10000);
    EXPECT_EQ(again.status, 200) << "round " << i;
    EXPECT_EQ(again.body.size(), page.body.size()) << "round " << i;
    std::this_thread::sleep_for(300ms);
  }
  stop = true;
  trickle.join();
  for (auto& t : busy) t.join();
  EXPECT_GT(busyDone, 50);
  EXPECT_EQ(busyFailed, 0);
  trickling.clear();
  unfinished.clear();
  silent.clear();
  io.reset();

  // Everything the clients took is given back.
  if (descriptorsBefore >= 0) {
    EXPECT_TRUE(eventually([&] { return plat::openDescriptorCount() <= descriptorsBefore; }, 20s))
        << plat::openDescriptorCount() << " open, " << descriptorsBefore << " before";
  }
  EXPECT_TRUE(eventually([&] { return srv::tasksNow().threads <= poolBefore; }, 20s))
      << srv::tasksNow().threads << " pool threads";
  if (threadsBefore >= 0) {
    EXPECT_TRUE(eventually([&] { return plat::threadCount() <= threadsBefore; }, 20s))
        << plat::threadCount() << " threads, " << threadsBefore << " before";
  }
  EXPECT_EQ(testserver::call(port, "GET", "/alive").status, 204);
}

TEST_F(ManyClients, DeeplyNestedBodiesFitOnATaskStack) {
  // The JSON rules accept 10,000 levels; every framed route must survive them on a
  // task's stack (a route that crashed would take the whole test process with it).
  testenv::launchRecorder recorder;
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  std::string wrapped = "{\"data\":" + deep + ",\"doc\":" + deep + ",\"blocks\":" + deep + ",\"id\":" + deep + "}";
  const char* routes[] = {"/api/state",      "/api/accept",     "/api/draft",         "/api/data",
                          "/api/backupfile", "/api/csv",        "/api/backups",       "/api/backupread",
                          "/api/print",      "/api/docx",       "/api/folder",        "/api/link",
                          "/api/news",       "/api/adseen",     "/api/hub/list",      "/api/hub/install",
                          "/api/hub/jobs",   "/api/hub/launch", "/api/hub/uninstall", "/api/hub/fav",
                          "/api/hub/open",   "/api/hub/folder"};
  for (const char* path : routes) {
    for (auto* body : {&deep, &wrapped}) {
      auto r = testserver::api(path, *body);
      EXPECT_FALSE(r.failed) << path;
      EXPECT_TRUE(r.status == 200 || r.status == 400) << path << ": " << r.status;
    }
  }
  EXPECT_EQ(testserver::api("/api/ping").status, 200);
}

}  // namespace
