#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "core/bodysave.h"
#include "platform/memory.h"
#include "server/connection.h"

namespace srv {

using namespace core;

session::session(tcp::socket socket, std::shared_ptr<httpHandler> h, taskPoolPtr pool)
    : stream_(std::move(socket)),
      idle_(stream_.get_executor()),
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

// Between requests a kept connection may wait long (a page saves now and then);
// once a request's first bytes are in, its headers must follow within 10 s.
void session::readNext() {
  parser_.emplace();
  parser_->header_limit(64 * 1024);
  parser_->body_limit(maxBody);
  if (buffer_.size() > 0) return readHeader();
  // A time limit set and cancelled around every wait would cost each request of a kept
  // connection a timer set in the system and a cancelled wait to run; this one only
  // looks at the clock.
  idleSince_ = std::chrono::steady_clock::now();
  waitingIdle_ = true;
  if (!idleArmed_) watchIdle(idleSince_ + idleLimit());
  stream_.socket().async_read_some(buffer_.prepare(64 * 1024),
                                   [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                     self->waitingIdle_ = false;
                                     if (ec) return self->close();
                                     self->buffer_.commit(n);
                                     self->readHeader();
                                   });
}

// Rings at the earliest moment the connection's wait can have lasted its limit: one
// still waiting since then is closed, one waiting since later is looked at again
// when its own wait reaches the limit, and one busy with a request sets it again at
// its next wait. The timer does not keep the connection alive.
void session::watchIdle(std::chrono::steady_clock::time_point due) {
  idleArmed_ = true;
  idle_.expires_at(due);
  idle_.async_wait([weak = weak_from_this()](beast::error_code ec) {
    auto self = weak.lock();
    if (!self || ec) return;
    self->idleArmed_ = false;
    if (!self->waitingIdle_) return;
    auto limit = self->idleSince_ + idleLimit();
    if (std::chrono::steady_clock::now() >= limit) return self->close();
    self->watchIdle(limit);
  });
}

void session::readHeader() {
  // Usually one read brought the whole request: headers already in the buffer are
  // parsed here, with no time limit to arm and cancel around a read that is not made.
  if (parseBuffered()) return onHeader(bufferedEc_);
  stream_.expires_after(headerLimit());
  headerTimed_ = true;
  bhttp::async_read_header(stream_, buffer_, *parser_,
                           [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
}

// Feeds what the buffer holds to the parser; true when that completed the headers
// (or failed them), with the outcome in bufferedEc_. False: more must be read.
bool session::parseBuffered() {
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

// The request as its handler sees it, from the parsed headers.
void session::takeHead(bhttp::request<bhttp::string_body>& msg) {
  req_ = std::make_shared<httpRequest>();
  req_->method = std::string(msg.method_string());
  req_->target = std::string(msg.target());
  req_->badTarget = !splitTarget(req_->target, *req_);
  for (auto& f : msg) req_->headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  keepAlive_ = msg.keep_alive();
  version_ = msg.version();
  head_ = msg.method() == bhttp::verb::head;
}

void session::onHeader(beast::error_code ec) {
  // An announced length past the cap is an error here, but the headers are in:
  // the request is still checked and answered, without reading its body.
  bool tooLarge = ec == bhttp::error::body_limit;
  if (ec == bhttp::error::header_limit) return refuse(431, "request headers too large");
  if (ec && !tooLarge) return close();
  if (headerTimed_) stream_.expires_never();
  headerTimed_ = false;
  auto& msg = parser_->get();
  takeHead(msg);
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

void session::readBody() {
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
  if (readKnownLength()) return;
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

// A body of known length (a page's save, up to 40 MiB) is read straight into its
// string, sized once and not cleared first: no copy through the read buffer and
// no zero-fill of the room before each read. Chunked bodies go through the parser:
// false then, and for anything else this does not read.
bool session::readKnownLength() {
  auto remaining = parser_->content_length_remaining();
  if (!remaining || parser_->chunked() || buffer_.size() != 0) return false;
  std::string body = std::move(parser_->get().body());
  size_t have = body.size(), total = have + static_cast<size_t>(*remaining);
  body.reserve(total);
  plat::preferLargePages(body.data(), body.capacity());
  body.resize_and_overwrite(total, [](char*, size_t n) { return n; });
  auto data = std::make_shared<std::string>(std::move(body));
  if (guard_) {
    if (auto save = guard_->follower(*req_, total)) {
      readFollowed(std::move(save), std::move(data), have);
      return true;
    }
  }
  char* into = data->data() + have;
  asio::async_read(stream_, asio::buffer(into, total - have),
                   [self = shared_from_this(), data](beast::error_code ec, std::size_t) {
                     if (ec) return self->close();
                     self->req_->body = std::move(*data);
                     self->dispatch(false);
                   });
  return true;
}

// A body that its route's save follows: each piece is handed over as soon as it is
// in, and the request goes to its handler, with the save, once all of it is. The
// save holds the body, which its check reads meanwhile: it is never moved.
void session::readFollowed(std::shared_ptr<bodySave> save, std::shared_ptr<std::string> data, size_t have) {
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

}  // namespace srv
