/*
 * Runs a scripted HTTP peer on loopback, with one background thread doing all the socket work.
 * Each accepted connection reads one request, records it, then either hangs or sends the prepared
 * head, filler and tail before shutting down its sending side. A connection lives as long as a
 * pending handler holds its shared pointer. Test threads see the recorded requests through a mutex
 * and the connection count through an atomic, while the answer is set before the thread starts and
 * only read afterwards.
 */
#include "support/fakepeer.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <boost/asio.hpp>

#include "platform/net.h"

namespace testserver {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct fakePeer::state {
  // Declared first so that it is destroyed last: the acceptor needs its context alive.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  peerAnswer answer;
  mutable std::mutex mu;
  std::vector<std::string> requests;
  std::atomic<int> connections{0};
};

namespace {
struct conn : std::enable_shared_from_this<conn> {
  conn(tcp::socket s, fakePeer::state& st) : sock(std::move(s)), timer(st.io), st(st) {}
  tcp::socket sock;
  asio::steady_timer timer;
  fakePeer::state& st;
  std::string in;
  std::string out;
  std::uint64_t fillerLeft = 0;
  bool tailSent = false;

  void start() {
    // The read may take in bytes beyond the blank line; `n` counts only the head. A head that
    // doesn't end within 1 MiB gives an error and drops the connection.
    asio::async_read_until(sock, asio::dynamic_buffer(in, 1 << 20), "\r\n\r\n",
                           [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                             if (ec) return;
                             self->onHead(n);
                           });
  }

  void onHead(std::size_t headLen) {
    std::string lower = in.substr(0, headLen);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t bodyLen = 0;
    // The 17 skips the line break and `content-length:`. The search for the line's end starts at p
    // + 2, past the line break that begins the match. Without the header the body counts as empty.
    if (auto p = lower.find("\r\ncontent-length:"); p != std::string::npos)
      bodyLen = std::stoul(lower.substr(p + 17, lower.find("\r\n", p + 2) - p - 17));
    // Part of the body may have arrived with the head: with a head of 100 bytes, a body of 50 and
    // 130 bytes read, 30 are here and 20 are still to come.
    std::size_t have = in.size() - headLen;
    if (have >= bodyLen) return onRequest(headLen + bodyLen);
    asio::async_read(sock, asio::dynamic_buffer(in), asio::transfer_exactly(bodyLen - have),
                     [self = shared_from_this(), headLen, bodyLen](boost::system::error_code ec, std::size_t) {
                       if (ec) return;
                       self->onRequest(headLen + bodyLen);
                     });
  }

  void onRequest(std::size_t len) {
    {
      std::lock_guard lock(st.mu);
      st.requests.push_back(in.substr(0, len));
    }
    if (st.answer.hang) {
      // Keep the connection (and this object) alive by waiting for more that never
      // matters; the peer's destruction ends it.
      asio::async_read(sock, asio::dynamic_buffer(in),
                       [self = shared_from_this()](boost::system::error_code, std::size_t) {});
      return;
    }
    fillerLeft = st.answer.filler;
    out = st.answer.head;
    writeMore();
  }

  // Called again after each completed write, with `out` empty once the previous piece is gone.
  // Each call picks the next piece, so a filler of 600 KiB without pauses goes out as 256, 256 and
  // 88 KiB and never sits in memory whole.
  void writeMore() {
    if (out.empty()) {
      if (fillerLeft > 0) {
        std::size_t piece = st.answer.pauseMs > 0 ? 1024 : 256 * 1024;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(fillerLeft, piece));
        out.assign(n, 'x');
        fillerLeft -= n;
      } else if (!tailSent) {
        // Set even for an empty tail; `out` then stays empty and the shutdown below follows.
        tailSent = true;
        out = st.answer.tail;
      }
    }
    if (out.empty()) {
      boost::system::error_code ec;
      sock.shutdown(tcp::socket::shutdown_send, ec);
      // Let the client read to the end before the socket goes away.
      asio::async_read(sock, asio::dynamic_buffer(in),
                       [self = shared_from_this()](boost::system::error_code, std::size_t) {});
      return;
    }
    // The write refers to `out` without copying it, so `out` must stay unchanged until the handler
    // clears it.
    asio::async_write(sock, asio::buffer(out), [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
      if (ec) return;  // the client stopped reading: that is its right
      self->out.clear();
      if (self->st.answer.pauseMs <= 0) return self->writeMore();
      self->timer.expires_after(std::chrono::milliseconds(self->st.answer.pauseMs));
      self->timer.async_wait([self](boost::system::error_code) { self->writeMore(); });
    });
  }
};

void acceptNext(fakePeer::state& st) {
  st.acceptor.async_accept([&st](boost::system::error_code ec, tcp::socket s) {
    if (ec) return;
    // Counted at accept, so this can exceed the number of recorded requests.
    ++st.connections;
    std::make_shared<conn>(std::move(s), st)->start();
    // Each accept takes one connection, so the next must be queued here; an error ends the chain.
    acceptNext(st);
  });
}
}  // namespace

peerAnswer httpAnswer(int status, const std::string& body) {
  peerAnswer a;
  a.head = "HTTP/1.1 " + std::to_string(status) +
           " Whatever\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  return a;
}

peerAnswer longAnswer(std::uint64_t total, std::uint64_t before, const std::string& mark) {
  peerAnswer a;
  a.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n" + std::string(before, 'x') + mark;
  // Makes the body exactly `total` bytes: total 1000, before 100 and a mark of 4 leave 896.
  // `before` plus the mark must not exceed `total`, as the subtraction is unsigned.
  a.filler = total - before - mark.size();
  return a;
}

fakePeer::fakePeer(peerAnswer answer, int port) : st_(std::make_unique<state>()) {
  st_->answer = std::move(answer);
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  st_->acceptor.open(ep.protocol(), ec);
  if (ec) return;
  // The same exclusive bind as the program's own, so that its bind fails while this holds the port.
  plat::makeListenSocketExclusive(static_cast<std::uintptr_t>(st_->acceptor.native_handle()));
  st_->acceptor.bind(ep, ec);
  if (!ec) st_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return;
  // Read back from the socket because port 0 lets the system choose one.
  port_ = st_->acceptor.local_endpoint(ec).port();
  ok_ = true;
  // Must come before the thread starts: `run()` returns at once when no work is pending.
  acceptNext(*st_);
  thread_ = std::thread([st = st_.get()] { st->io.run(); });
}

fakePeer::~fakePeer() {
  // Hanging connections would keep `run()` going, so it is stopped first; the join then ensures
  // that no handler uses the state while it is destroyed.
  st_->io.stop();
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> fakePeer::requests() const {
  std::lock_guard lock(st_->mu);
  return st_->requests;
}

int fakePeer::connections() const { return st_->connections; }

}  // namespace testserver
