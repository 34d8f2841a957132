#include "server/server.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/activity.h"
#include "platform/net.h"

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

struct listener {
  asio::io_context io{1};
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

bool splitTarget(std::string_view target, httpRequest& r) {
  // An absolute-form target ("http://host/path") routes by its path.
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  size_t q = target.find('?');
  std::string_view rawPath = target.substr(0, q);
  if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
  return percentDecode(rawPath, r.path);
}

std::string escapePath(const std::string& p) {
  static const char* ok = "-._~!$&'()*+,;=:@/";
  std::string out;
  for (unsigned char c : p) {
    if (std::isalnum(c) || std::strchr(ok, c)) {
      out += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789ABCDEF";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

class session : public std::enable_shared_from_this<session> {
 public:
  session(tcp::socket socket, std::shared_ptr<httpHandler> h) : stream_(std::move(socket)), handler_(std::move(h)) {
    // Beast reads only as much as the buffer has room for; a small one makes large
    // bodies crawl in 512-byte pieces.
    buffer_.reserve(64 * 1024);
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
    stream_.async_read_some(buffer_.prepare(64 * 1024), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->close();
      self->buffer_.commit(n);
      self->readHeader();
    });
  }

  void readHeader() {
    stream_.expires_after(std::chrono::seconds(10));
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    // An announced length past the cap is refused before any of the body is read.
    if (ec == bhttp::error::body_limit) {
      stream_.expires_never();
      return dispatch(true);
    }
    if (ec == bhttp::error::header_limit) return refuse(431, "request headers too large");
    if (ec) return close();
    stream_.expires_never();
    if (parser_->is_done()) return dispatch(false);
    auto& msg = parser_->get();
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
    bhttp::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec == bhttp::error::body_limit) return self->dispatch(true);
      if (ec) return self->close();
      self->dispatch(false);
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
    auto& msg = parser_->get();
    auto req = std::make_shared<httpRequest>();
    req->method = std::string(msg.method_string());
    req->target = std::string(msg.target());
    req->badTarget = !splitTarget(req->target, *req);
    for (auto& f : msg) req->headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req->bodyTooLarge = tooLarge;
    if (!tooLarge) req->body = std::move(msg.body());
    keepAlive_ = msg.keep_alive() && !tooLarge;
    version_ = msg.version();
    head_ = msg.method() == bhttp::verb::head;
    // Handlers may block for a long time (a PDF run), so each runs on its own thread.
    try {
      std::thread([self = shared_from_this(), req] {
        auto res = std::make_shared<httpResponse>();
        try {
          (*self->handler_)(*req, *res);
        } catch (const std::exception&) {
          *res = httpResponse{};
          plainError(*res, 500, "internal error");
        }
        asio::post(self->stream_.get_executor(), [self, res] { self->write(res); });
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: refuse this one request rather than end the process.
      auto res = std::make_shared<httpResponse>();
      plainError(*res, 503, "busy");
      res->closeAfter = true;
      write(res);
    }
  }

  void write(const std::shared_ptr<httpResponse>& r) {
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>();
    res->version(version_);
    res->result(static_cast<unsigned>(r->status));
    for (auto& [k, v] : r->headers) res->set(k, v);
    res->body() = std::move(r->body);
    bool keep = keepAlive_ && !r->closeAfter;
    res->keep_alive(keep);
    res->prepare_payload();
    // No body after HEAD, and no length at all on 204.
    if (head_) res->body().clear();
    if (r->status == 204) res->erase(bhttp::field::content_length);
    bhttp::async_write(stream_, *res, [self = shared_from_this(), res, keep](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      if (!keep) return self->closeGracefully();
      self->readNext();
    });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
  }

  // Closing with unread request bytes would reset the connection and could destroy
  // the answer before the peer reads it: end our side, then discard what still
  // arrives for a moment.
  void closeGracefully() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(std::chrono::seconds(2));
    drain();
  }

  void drain() {
    stream_.async_read_some(asio::buffer(drainBuf_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->drain();
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::array<char, 65536> drainBuf_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::shared_ptr<httpHandler> handler_;
  bool keepAlive_ = true;
  bool head_ = false;
  unsigned version_ = 11;
};

void acceptNext(listener& l, std::shared_ptr<httpHandler> h) {
  l.acceptor.async_accept([&l, h](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
      l.io.stop();
      return;
    }
    if (!ec) {
      std::make_shared<session>(std::move(socket), h)->start();
      return acceptNext(l, h);
    }
    // Out of descriptors and the like: the pending connection stays, so wait a
    // moment instead of spinning on it.
    auto timer = std::make_shared<asio::steady_timer>(l.io, std::chrono::milliseconds(100));
    timer->async_wait([&l, h, timer](beast::error_code) { acceptNext(l, h); });
  });
}
}  // namespace

void serve(const listenerPtr& l, httpHandler h) {
  auto shared = std::make_shared<httpHandler>(std::move(h));
  acceptNext(*l, shared);
  l->io.run();
}

void router::add(std::string path, httpHandler h) { routes.emplace_back(std::move(path), std::move(h)); }

void router::dispatch(const httpRequest& req, httpResponse& res) const {
  if (req.badTarget) return plainError(res, 400, "bad request");
  for (auto& [path, h] : routes)
    if (path == req.path) return h(req, res);
  if (fallback) fallback(req, res);
}

std::string cleanPath(const std::string& p) {
  if (p.empty()) return "/";
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string seg = p.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto& s : parts) out += "/" + s;
  if (out.empty()) out = "/";
  if (p.back() == '/' && out != "/") out += '/';
  return out;
}

void route(router& r, const std::string& path, jsonHandler h) { r.add(path, frame(std::move(h))); }

httpHandler guard(std::shared_ptr<router> r, std::string address) {
  return [r, address = std::move(address)](const httpRequest& req, httpResponse& res) {
    // The Host check comes first: a foreign page learns nothing, not even whether its path parsed.
    if (address.empty() || req.header("Host") != address) return plainError(res, 403, "forbidden");
    seen();
    if (req.badTarget) return plainError(res, 400, "bad request");
    std::string clean = cleanPath(req.path);
    if (clean != req.path) {
      res.status = 301;
      res.setHeader("Location", escapePath(clean) + (req.query.empty() ? "" : "?" + req.query));
      return;
    }
    r->dispatch(req, res);
  };
}

}  // namespace srv
