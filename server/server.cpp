#include "server/server.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/activity.h"
#include "platform/net.h"
#include "platform/testseams.h"
#include "server/connection.h"
#include "server/tasks.h"

namespace srv {

using namespace core;

namespace {
const timeLimits defaultLimits;
std::atomic<long long> headerLimitMs{defaultLimits.headers.count()};
std::atomic<long long> writeLimitMs{defaultLimits.writing.count()};
std::atomic<long long> idleLimitMs{defaultLimits.idle.count()};
}  // namespace

std::chrono::milliseconds headerLimit() { return std::chrono::milliseconds(headerLimitMs.load()); }
std::chrono::milliseconds writeLimit() { return std::chrono::milliseconds(writeLimitMs.load()); }
std::chrono::milliseconds idleLimit() { return std::chrono::milliseconds(idleLimitMs.load()); }

ScopedTimeLimitsForTests::ScopedTimeLimitsForTests(timeLimits t)
    : previousHeaders(headerLimitMs.load()), previousWriting(writeLimitMs.load()), previousIdle(idleLimitMs.load()) {
  if constexpr (plat::testSeams) {
    plat::seamChanged("ScopedTimeLimitsForTests");
    // Zero or less takes the default, not the limit in force before: headers of 0 give 10000 ms
    // even inside another scope that set 50.
    headerLimitMs = (t.headers.count() > 0 ? t.headers : defaultLimits.headers).count();
    writeLimitMs = (t.writing.count() > 0 ? t.writing : defaultLimits.writing).count();
    idleLimitMs = (t.idle.count() > 0 ? t.idle : defaultLimits.idle).count();
  }
}

ScopedTimeLimitsForTests::~ScopedTimeLimitsForTests() {
  if constexpr (plat::testSeams) {
    headerLimitMs = previousHeaders;
    writeLimitMs = previousWriting;
    idleLimitMs = previousIdle;
    plat::seamRestored("ScopedTimeLimitsForTests");
  }
}

struct listener {
  asio::io_context io;  // run by every thread of the listener's task pool
  tcp::acceptor acceptor{io};
};

void watchWindows() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    double idle = idleSeconds();  // takes and releases the lastSeen lock
    // With a look every 5 seconds, an idle time of 44 waits for the next look and ends the process
    // at about 49. _Exit runs no destructors or atexit handlers.
    if (idle > 45 && !busy()) std::_Exit(0);
  }
}

std::expected<listenerPtr, std::string> listenLoopback(int port) {
  auto l = std::make_shared<listener>();
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  std::string where = " 127.0.0.1:" + std::to_string(port) + ": ";
  l->acceptor.open(ep.protocol(), ec);
  if (ec) return std::unexpected("open" + where + ec.message());
  // Exclusive use is asked for once open has made the handle and before bind claims the port.
  plat::makeListenSocketExclusive(static_cast<std::uintptr_t>(l->acceptor.native_handle()));
  l->acceptor.bind(ep, ec);
  if (ec) return std::unexpected("bind" + where + ec.message());
  l->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("listen" + where + ec.message());
  return l;
}

int listenerPort(const listenerPtr& l) {
  boost::system::error_code ec;
  auto ep = l->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

namespace {

void acceptNext(listener& l, const std::shared_ptr<httpHandler>& h, const taskPoolPtr& pool) {
  l.acceptor.async_accept(asio::make_strand(l.io), [&l, h, pool](beast::error_code ec, tcp::socket socket) {
    // The acceptor was cancelled or closed: stopping the loop is what lets runTasks, and so serve,
    // return.
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
      l.io.stop();
      return;
    }
    if (!ec) {
      // An answer goes out in as few writes as it can; none of them should wait
      // for the peer's acknowledgement of the one before.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<session>(std::move(socket), h, pool)->start();
      return acceptNext(l, h, pool);
    }
    // Out of descriptors and the like: the pending connection stays, so wait a
    // moment instead of spinning on it.
    auto timer = std::make_shared<asio::steady_timer>(l.io, std::chrono::milliseconds(100));
    // The handler holds the timer, because destroying it would cancel the wait.
    timer->async_wait([&l, h, pool, timer](beast::error_code) { acceptNext(l, h, pool); });
  });
}
}  // namespace

void runLater(const listenerPtr& l, std::chrono::milliseconds after, std::function<void()> fn) {
  auto timer = std::make_shared<asio::steady_timer>(l->io, after);
  timer->async_wait([timer, fn = std::move(fn)](beast::error_code ec) {
    if (!ec) fn();
  });
}

void serve(const listenerPtr& l, httpHandler h) {
  auto shared = std::make_shared<httpHandler>(std::move(h));
  // These functions own the listener, which the accept handlers hold only by reference. The empty
  // post is work that makes a waiting run_one return.
  auto pool = makeTaskPool({[l] { l->io.run_one(); }, [l] { return l->io.poll(); }, [l] { return l->io.stopped(); },
                            [l] { asio::post(l->io, [] {}); }});
  // The accept must be pending before the pool runs: run_one on an io_context without work stops
  // it, and serve would return at once.
  acceptNext(*l, shared, pool);
  runTasks(pool);
}

}  // namespace srv
