#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include "core/http.h"
#include "server/connection.h"

namespace srv {

using namespace core;

// An answer to a request that cannot be read further; the connection then ends.
void session::refuse(int status, std::string_view message) {
  stream_.expires_never();
  keepAlive_ = false;
  head_ = false;
  auto res = std::make_shared<httpResponse>();
  plainError(*res, status, message);
  res->closeAfter = true;
  write(res);
}

void session::dispatch(bool tooLarge) {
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

void session::write(std::shared_ptr<httpResponse> r) {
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

// The answer goes out piece by piece, each piece with its own time limit: a peer
// that takes nothing for a minute is let go, one that reads slowly is not.
void session::writeSome(std::shared_ptr<outgoing> out, bool keep) {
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
  stream_.expires_after(writeLimit());
  bhttp::async_write_some(
      stream_, sr, [self = shared_from_this(), out = std::move(out), keep](beast::error_code ec, std::size_t) mutable {
        if (ec) return self->close();
        if (!out->sr->is_done()) return self->writeSome(std::move(out), keep);
        self->stream_.expires_never();
        self->headWritten(std::move(out), keep);
      });
}

void session::headWritten(std::shared_ptr<outgoing> out, bool keep) {
  if (!out->rec->stream) return written(keep);
  writePiece(std::move(out), keep);
}

// A body made while it is sent: one piece at a time, each with its own time limit.
// A body that cannot be finished, or comes out longer or shorter than its head
// announced, cuts the connection: the peer sees the answer broken off.
void session::writePiece(std::shared_ptr<outgoing> out, bool keep) {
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
  stream_.expires_after(writeLimit());
  asio::async_write(stream_, asio::buffer(out->piece),
                    [self = shared_from_this(), out, keep](beast::error_code ec, std::size_t) mutable {
                      if (ec) return self->close();
                      self->writePiece(std::move(out), keep);
                    });
}

void session::written(bool keep) {
  if (!keep) return closeGracefully();
  readNext();
}

void session::close() {
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.close();
  idle_.cancel();
}

// Closing with unread request bytes would reset the connection and could destroy
// the answer before the peer reads it: end our side, then discard what still
// arrives, as long as it keeps coming (2 s at most without a byte) and no more
// than a whole body at the cap.
void session::closeGracefully() {
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  drained_ = 0;
  drain();
}

void session::drain() {
  stream_.expires_after(std::chrono::seconds(2));
  stream_.async_read_some(asio::buffer(drainBuf_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    self->drained_ += n;
    if (ec || self->drained_ > maxBody + 1024 * 1024) return self->close();
    self->drain();
  });
}

}  // namespace srv
