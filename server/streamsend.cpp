#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net.h"
#include "server/connection.h"

namespace srv {

using namespace core;

namespace {

// The head of an answer as the serializer writes it.
std::optional<std::string> headText(bhttp::serializer<false, outBody>& sr) {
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

}  // namespace

// The next piece of a body made while it is sent; false when it cannot be made: a
// failure the body tells, or an exception (out of memory, say), after which the
// answer cannot be finished while the other connections go on.
bool session::nextPiece(httpResponse::bodyStream& st, std::string& piece) {
  try {
    return st.next(piece);
  } catch (const std::exception&) { return false; }
}

// A body made while it is sent (a state answer of tens of MiB) goes out from this
// thread with blocking sends, one system call per piece (a quarter of a MiB), each
// within the write limit; meanwhile, as for a long handler, another thread runs the
// other connections. Through the event loop, every few dozen KiB that the peer took
// cost a wake-up, a try and a time limit set again. When this cannot be begun
// (nothing is sent yet) the answer goes the event loop's way; once begun, an answer
// that cannot be finished is broken off and the connection closed, as there.
session::streamed session::sendStreamed(outgoing& out) {
  handlerScope task(pool_, this);
  if (!task.ok) return streamed::notBegun;
  auto socket = static_cast<std::uintptr_t>(stream_.socket().native_handle());
  const auto limit = writeLimit();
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
bool session::sendPieces(outgoing& out, std::string pending, std::uintptr_t socket, std::chrono::milliseconds limit) {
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

}  // namespace srv
