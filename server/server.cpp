#include "server/server.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/activity.h"
#include "core/appinfo.h"
#include "core/bodysave.h"
#include "platform/memory.h"
#include "platform/net.h"
#include "platform/testseams.h"
#include "server/routing.h"
#include "server/tasks.h"

namespace srv {

using namespace core;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// The frame caps request bodies at 40 MiB; the server reads no further than that.
constexpr std::uint64_t maxBody = 41943040;
// How long a kept connection may wait for its next request, so idle sockets cannot pile up.
constexpr auto idleLimit = std::chrono::minutes(2);

namespace {
const timeLimits defaultLimits;
std::atomic<long long> headerLimitMs{defaultLimits.headers.count()};
std::atomic<long long> writeLimitMs{defaultLimits.writing.count()};
}  // namespace

ScopedTimeLimitsForTests::ScopedTimeLimitsForTests(timeLimits t)
    : previousHeaders(headerLimitMs.load()), previousWriting(writeLimitMs.load()) {
  if constexpr (plat::testSeams) {
    plat::seamChanged("ScopedTimeLimitsForTests");
    headerLimitMs = (t.headers.count() > 0 ? t.headers : defaultLimits.headers).count();
    writeLimitMs = (t.writing.count() > 0 ? t.writing : defaultLimits.writing).count();
  }
}

ScopedTimeLimitsForTests::~ScopedTimeLimitsForTests() {
  if constexpr (plat::testSeams) {
    headerLimitMs = previousHeaders;
    writeLimitMs = previousWriting;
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

using outBody = bhttp::span_body<const char>;

// An answer on its way out: the record owns the bytes (or shares the stored page),
// the message and the serializer only point at them, so nothing is copied.
struct outgoing {
  explicit outgoing(std::shared_ptr<httpResponse> r) : rec(std::move(r)) {}
  std::shared_ptr<httpResponse> rec;
  bhttp::response<outBody> msg;
  std::optional<bhttp::serializer<false, outBody>> sr;
  bool triedDirect = false;
  std::string piece;    // of a body made while it is sent, the one on its way
  size_t streamed = 0;  // and how much of it went before
};

class session : public std::enable_shared_from_this<session> {
 public:
  // The socket's executor is a strand of its own: the connection's steps never run on
  // two threads at once, whichever pool threads run them.
  session(tcp::socket socket, std::shared_ptr<httpHandler> h, taskPoolPtr pool)
      : stream_(std::move(socket)),
        handler_(std::move(h)),
        guard_(handler_->target<guardFn>()),
        pool_(std::move(pool)) {
    // Beast reads only as much as the buffer has room for; a small one makes large
    // bodies crawl in 512-byte pieces.
    buffer_.reserve(64 * 1024);
    // Direct writes (see writeSome) must come back at once when the socket is full.
    beast::error_code ec;
    stream_.socket().non_blocking(true, ec);
  }

  void start() { readNext(); }

 private:
  // Between requests a kept connection may wait long (a page saves now and then);
  // once a request's first bytes are in, its headers must follow within 10 s.
  void readNext() {
    parser_.emplace();
    parser_->header_limit(64 * 1024);
    parser_->body_limit(maxBody);
    if (buffer_.size() > 0) return readHeader();
    stream_.expires_after(idleLimit);
    stream_.async_read_some(buffer_.prepare(64 * 1024),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              self->readHeader();
                            });
  }

  void readHeader() {
    // Usually one read brought the whole request: headers already in the buffer are
    // parsed here, with no time limit to arm and cancel around a read that is not made.
    if (parseBuffered()) return onHeader(bufferedEc_);
    stream_.expires_after(std::chrono::milliseconds(headerLimitMs.load()));
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  // Feeds what the buffer holds to the parser; true when that completed the headers
  // (or failed them), with the outcome in bufferedEc_. False: more must be read.
  bool parseBuffered() {
    bufferedEc_ = {};
    while (buffer_.size() > 0 && !parser_->is_header_done()) {
      beast::error_code ec;
      size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) break;
      if (ec) {
        bufferedEc_ = ec;
        return true;
      }
      if (used == 0) break;
    }
    return parser_->is_header_done();
  }

  void onHeader(beast::error_code ec) {
    // An announced length past the cap is an error here, but the headers are in:
    // the request is still checked and answered, without reading its body.
    bool tooLarge = ec == bhttp::error::body_limit;
    if (ec == bhttp::error::header_limit) return refuse(431, "request headers too large");
    if (ec && !tooLarge) return close();
    stream_.expires_never();
    auto& msg = parser_->get();
    req_ = std::make_shared<httpRequest>();
    req_->method = std::string(msg.method_string());
    req_->target = std::string(msg.target());
    req_->badTarget = !splitTarget(req_->target, *req_);
    for (auto& f : msg) req_->headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    keepAlive_ = msg.keep_alive();
    version_ = msg.version();
    head_ = msg.method() == bhttp::verb::head;
    bool bodyPending = tooLarge || !parser_->is_done();

    if (guard_) {
      auto res = std::make_shared<httpResponse>();
      if (guard_->answerHead(*req_, *res)) {
        // Refused on its headers alone; a body still on its way is never read.
        if (bodyPending) res->closeAfter = true;
        return write(res);
      }
      if (bodyPending && !guard_->readsBody(*req_)) {
        // A route that uses no body answers without it; the connection cannot be reused.
        keepAlive_ = false;
        return dispatch(false);
      }
    }
    if (tooLarge) {
      keepAlive_ = false;
      return dispatch(true);
    }
    if (!bodyPending) {
      req_->body = std::move(msg.body());
      return dispatch(false);
    }
    if (beast::iequals(msg[bhttp::field::expect], "100-continue")) {
      // The client waits for this before it sends the body (curl: a second per POST).
      auto cont = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, msg.version());
      return bhttp::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->readBody();
      });
    }
    readBody();
  }

  void readBody() {
    // A body that came with the headers (a page's small calls) is parsed here; only
    // a body still on its way is read.
    beast::error_code ec;
    while (buffer_.size() > 0 && !parser_->is_done()) {
      size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) ec = {};
      if (ec || used == 0) break;
    }
    if (ec == bhttp::error::body_limit) {
      keepAlive_ = false;
      return dispatch(true);
    }
    if (ec) return close();
    if (parser_->is_done()) {
      req_->body = std::move(parser_->get().body());
      return dispatch(false);
    }
    // A body of known length (a page's save, up to 40 MiB) is read straight into its
    // string, sized once and not cleared first: no copy through the read buffer and
    // no zero-fill of the room before each read. Chunked bodies go through the parser.
    if (auto remaining = parser_->content_length_remaining(); remaining && !parser_->chunked() && buffer_.size() == 0) {
      std::string body = std::move(parser_->get().body());
      size_t have = body.size(), total = have + static_cast<size_t>(*remaining);
      body.reserve(total);
      plat::preferLargePages(body.data(), body.capacity());
      body.resize_and_overwrite(total, [](char*, size_t n) { return n; });
      auto data = std::make_shared<std::string>(std::move(body));
      if (guard_) {
        if (auto save = guard_->follower(*req_, total)) return readFollowed(std::move(save), std::move(data), have);
      }
      char* into = data->data() + have;
      return asio::async_read(stream_, asio::buffer(into, total - have),
                              [self = shared_from_this(), data](beast::error_code ec, std::size_t) {
                                if (ec) return self->close();
                                self->req_->body = std::move(*data);
                                self->dispatch(false);
                              });
    }
    bhttp::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec == bhttp::error::body_limit) {
        self->keepAlive_ = false;
        return self->dispatch(true);
      }
      if (ec) return self->close();
      self->req_->body = std::move(self->parser_->get().body());
      self->dispatch(false);
    });
  }

  // A body that its route's save follows: each piece is handed over as soon as it is
  // in, and the request goes to its handler, with the save, once all of it is. The
  // save holds the body, which its check reads meanwhile: it is never moved.
  void readFollowed(std::shared_ptr<bodySave> save, std::shared_ptr<std::string> data, size_t have) {
    bodyGrew(*save, data, have);
    if (have == data->size()) {
      req_->save = std::move(save);
      return dispatch(false);
    }
    char* into = data->data() + have;
    size_t left = data->size() - have;
    stream_.async_read_some(asio::buffer(into, left), [self = shared_from_this(), save = std::move(save), data, have](
                                                          beast::error_code ec, std::size_t n) mutable {
      // A cut connection drops the save, and with it its temporary file.
      if (ec) return self->close();
      self->readFollowed(std::move(save), std::move(data), have + n);
    });
  }

  // An answer to a request that cannot be read further; the connection then ends.
  void refuse(int status, std::string_view message) {
    stream_.expires_never();
    keepAlive_ = false;
    head_ = false;
    auto res = std::make_shared<httpResponse>();
    plainError(*res, status, message);
    res->closeAfter = true;
    write(res);
  }

  void dispatch(bool tooLarge) {
    auto req = std::move(req_);
    req->bodyTooLarge = tooLarge;
    auto res = std::make_shared<httpResponse>();
    {
      // Handlers may block for a long time (a PDF run): this thread is then taken by
      // the request alone, and another one runs the other connections meanwhile.
      handlerScope task(pool_, this);
      if (!task.ok) {
        // No thread to be had: refuse this one request rather than stall every other.
        plainError(*res, 503, "busy");
        res->closeAfter = true;
        return write(res);
      }
      try {
        // Behind the guard its checks were made on the headers already.
        if (guard_) {
          guard_->r->dispatch(*req, *res);
        } else {
          (*handler_)(*req, *res);
        }
      } catch (const std::exception&) {
        *res = httpResponse{};
        plainError(*res, 500, "internal error");
      }
    }
    write(res);
  }

  void write(std::shared_ptr<httpResponse> r) {
    auto out = std::make_shared<outgoing>(std::move(r));
    const httpResponse& rec = *out->rec;
    auto& m = out->msg;
    m.version(version_);
    m.result(static_cast<unsigned>(rec.status));
    for (auto& [k, v] : rec.headers) m.set(k, v);
    // No answer of ours is to be read as another type than it says.
    if (m.find("X-Content-Type-Options") == m.end()) m.set("X-Content-Type-Options", "nosniff");
    std::string_view body = rec.bodyText();
    m.body() = outBody::value_type(body.data(), body.size());
    bool keep = keepAlive_ && !rec.closeAfter;
    m.keep_alive(keep);
    m.prepare_payload();
    // A body made while it is sent follows the head, which announces its length.
    if (rec.stream) m.content_length(rec.stream->length);
    // No body after HEAD, and no length at all on 204.
    if (head_) m.body() = {};
    if (head_ && rec.stream) out->rec->stream.reset();
    if (rec.status == 204) m.erase(bhttp::field::content_length);
    out->sr.emplace(m);
    // A write hands at most 1 MiB to the system, so that progress is seen piece by
    // piece: on Windows a send completes only once all of its bytes have gone.
    out->sr->limit(1 << 20);
    if (out->rec->stream) {
      streamed how = sendStreamed(*out);
      if (how == streamed::sent) return written(keep);
      if (how == streamed::broken) return close();
    }
    writeSome(std::move(out), keep);
  }

  // The next piece of a body made while it is sent; false when it cannot be made: a
  // failure the body tells, or an exception (out of memory, say), after which the
  // answer cannot be finished while the other connections go on.
  static bool nextPiece(httpResponse::bodyStream& st, std::string& piece) {
    try {
      return st.next(piece);
    } catch (const std::exception&) { return false; }
  }

  // The head of an answer as the serializer writes it.
  static std::optional<std::string> headText(bhttp::serializer<false, outBody>& sr) {
    std::string text;
    beast::error_code ec;
    sr.split(true);
    while (!sr.is_header_done()) {
      sr.next(ec, [&](beast::error_code&, const auto& buffers) {
        for (auto b : beast::buffers_range_ref(buffers)) text.append(static_cast<const char*>(b.data()), b.size());
        sr.consume(beast::buffer_bytes(buffers));
      });
      if (ec) return std::nullopt;
    }
    return text;
  }

  // A body made while it is sent (a state answer of tens of MiB) goes out from this
  // thread with blocking sends, one system call per piece (a quarter of a MiB), each
  // within the write limit; meanwhile, as for a long handler, another thread runs the
  // other connections. Through the event loop, every few dozen KiB that the peer took
  // cost a wake-up, a try and a time limit set again. When this cannot be begun
  // (nothing is sent yet) the answer goes the event loop's way; once begun, an answer
  // that cannot be finished is broken off and the connection closed, as there.
  enum class streamed { sent, broken, notBegun };
  streamed sendStreamed(outgoing& out) {
    handlerScope task(pool_, this);
    if (!task.ok) return streamed::notBegun;
    auto socket = static_cast<std::uintptr_t>(stream_.socket().native_handle());
    const auto limit = std::chrono::milliseconds(writeLimitMs.load());
    if (!plat::beginBlockingSends(socket, limit)) return streamed::notBegun;
    auto head = headText(*out.sr);
    bool ok = head && sendPieces(out, std::move(*head), socket, limit);
    // A socket left blocking would stall the loop's thread at its next read.
    if (!plat::endBlockingSends(socket)) ok = false;
    return ok ? streamed::sent : streamed::broken;
  }

  // The head, then the pieces: short ones (the head, the start of the answer) are
  // joined to the piece after them, so that none goes out on its own. The peer gets
  // the same bytes as through the event loop: when the body breaks off, what came
  // before the break still goes out before the connection is closed.
  bool sendPieces(outgoing& out, std::string pending, std::uintptr_t socket, std::chrono::milliseconds limit) {
    constexpr size_t joined = 64 * 1024;
    auto& st = *out.rec->stream;
    auto brokenOff = [&] {
      std::string_view before[] = {pending};
      plat::sendAll(socket, before, limit);
      return false;
    };
    for (;;) {
      out.piece.clear();
      if (!nextPiece(st, out.piece)) return brokenOff();
      out.streamed += out.piece.size();
      if (out.streamed > st.length) return brokenOff();
      if (out.piece.empty()) {
        if (out.streamed < st.length) return brokenOff();
        std::string_view last[] = {pending};
        return plat::sendAll(socket, last, limit);
      }
      // Joined while short, unless the answer is complete with it: it goes out at once
      // then, before the stream is asked for its end.
      if (pending.size() + out.piece.size() < joined && out.streamed < st.length) {
        pending += out.piece;
        continue;
      }
      std::string_view parts[] = {pending, out.piece};
      if (!plat::sendAll(socket, parts, limit)) return false;
      pending.clear();
    }
  }

  // The answer goes out piece by piece, each piece with its own time limit: a peer
  // that takes nothing for a minute is let go, one that reads slowly is not.
  void writeSome(std::shared_ptr<outgoing> out, bool keep) {
    auto& sr = *out->sr;
    if (!out->triedDirect) {
      // A short answer usually fits the socket's room at once: written here (the
      // socket does not block), it needs neither a time limit nor a wait for the
      // socket. Only what is left waits, with its time limit.
      out->triedDirect = true;
      beast::error_code ec;
      bhttp::write_some(stream_.socket(), sr, ec);
      if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return close();
      if (sr.is_done()) return headWritten(std::move(out), keep);
    }
    stream_.expires_after(std::chrono::milliseconds(writeLimitMs.load()));
    bhttp::async_write_some(
        stream_, sr,
        [self = shared_from_this(), out = std::move(out), keep](beast::error_code ec, std::size_t) mutable {
          if (ec) return self->close();
          if (!out->sr->is_done()) return self->writeSome(std::move(out), keep);
          self->stream_.expires_never();
          self->headWritten(std::move(out), keep);
        });
  }

  void headWritten(std::shared_ptr<outgoing> out, bool keep) {
    if (!out->rec->stream) return written(keep);
    writePiece(std::move(out), keep);
  }

  // A body made while it is sent: one piece at a time, each with its own time limit.
  // A body that cannot be finished, or comes out longer or shorter than its head
  // announced, cuts the connection: the peer sees the answer broken off.
  void writePiece(std::shared_ptr<outgoing> out, bool keep) {
    auto& st = *out->rec->stream;
    out->piece.clear();
    if (!nextPiece(st, out->piece)) return close();
    if (out->piece.empty()) {
      if (out->streamed != st.length) return close();
      stream_.expires_never();
      return written(keep);
    }
    out->streamed += out->piece.size();
    if (out->streamed > st.length) return close();
    stream_.expires_after(std::chrono::milliseconds(writeLimitMs.load()));
    asio::async_write(stream_, asio::buffer(out->piece),
                      [self = shared_from_this(), out, keep](beast::error_code ec, std::size_t) mutable {
                        if (ec) return self->close();
                        self->writePiece(std::move(out), keep);
                      });
  }

  void written(bool keep) {
    if (!keep) return closeGracefully();
    readNext();
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
  }

  // Closing with unread request bytes would reset the connection and could destroy
  // the answer before the peer reads it: end our side, then discard what still
  // arrives, as long as it keeps coming (2 s at most without a byte) and no more
  // than a whole body at the cap.
  void closeGracefully() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    drained_ = 0;
    drain();
  }

  void drain() {
    stream_.expires_after(std::chrono::seconds(2));
    stream_.async_read_some(asio::buffer(drainBuf_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > maxBody + 1024 * 1024) return self->close();
      self->drain();
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::array<char, 65536> drainBuf_;
  std::uint64_t drained_ = 0;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::shared_ptr<httpHandler> handler_;
  const guardFn* guard_;  // the handler's Host guard, when it is one
  taskPoolPtr pool_;
  std::shared_ptr<httpRequest> req_;  // the request being read
  beast::error_code bufferedEc_;      // the outcome of parseBuffered
  bool keepAlive_ = true;
  bool head_ = false;
  unsigned version_ = 11;
};

void acceptNext(listener& l, const std::shared_ptr<httpHandler>& h, const taskPoolPtr& pool) {
  l.acceptor.async_accept(asio::make_strand(l.io), [&l, h, pool](beast::error_code ec, tcp::socket socket) {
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
    timer->async_wait([&l, h, pool, timer](beast::error_code) { acceptNext(l, h, pool); });
  });
}
}  // namespace

void serve(const listenerPtr& l, httpHandler h) {
  auto shared = std::make_shared<httpHandler>(std::move(h));
  auto pool = makeTaskPool({[l] { l->io.run_one(); }, [l] { return l->io.poll(); }, [l] { return l->io.stopped(); },
                            [l] { asio::post(l->io, [] {}); }});
  acceptNext(*l, shared, pool);
  runTasks(pool);
}

}  // namespace srv
