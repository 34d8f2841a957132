// The state answer streamed around a kept file known valid and compact: the head, the
// file escaped piece by piece while it is sent, then the tail.
#include <cstring>
#include <memory>
#include <string>

#include "core/jsonescape.h"
#include "core/jsonfile.h"

namespace core {

namespace {

// A streamed answer is sent in pieces of about this size: with the file's piece it
// fits a core's own cache (512 KiB on the machines measured), so the send copies what was just escaped
// from there (1 MiB pieces went through the shared cache and cost more).
constexpr size_t sendSize = 256 * 1024;

struct keptStream {
  std::string head, tail;
  keptFile f;
  int phase = 0;  // the head, the file, the tail, the end
  std::unique_ptr<unsigned char[]> buf;
  size_t carry = 0, total = 0, written = 0;

  // One read of the file, escaped onto the end of `piece`; `last` at the file's end.
  // False when the read fails or the file holds more than was known of it.
  bool escapeRead(std::string& piece, bool& last) {
    auto n = plat::readSome(f.file, reinterpret_cast<char*>(buf.get()) + carry, filePiece);
    if (!n) return false;
    total += *n;
    last = *n == 0;
    size_t have = carry + *n, used = 0, before = piece.size();
    // Every byte may become six: the room never runs out.
    size_t room = 6 * have + escapeSlack;
    piece.resize_and_overwrite(before + room, [&](char* p, size_t) {
      escaper e{p + before, p + before + room};
      used = e.run(buf.get(), have, last);
      return used == escaper::noRoom ? before : static_cast<size_t>(e.w - p);
    });
    if (used == escaper::noRoom) return false;
    carry = have - used;
    std::memmove(buf.get(), buf.get() + used, carry);
    written += piece.size() - before;
    return written <= f.compactSize;
  }

  // At the file's end: it was the file that openKept found, unchanged.
  bool asKnown() {
    bool recent = false;
    return total == static_cast<size_t>(f.stamp.size) && written == f.compactSize &&
           plat::stampOf(f.file, recent) == f.stamp;
  }

  // Pieces of the file are escaped into one piece of the answer of about `sendSize`:
  // fewer sends, each still in the cache when it is sent.
  bool filePieces(std::string& piece) {
    if (!buf) buf.reset(new unsigned char[filePiece + 2]);
    // Room for a whole piece at once: grown step by step, the piece would be moved
    // and given fresh pages several times over in every answer.
    piece.reserve(sendSize + 6 * (filePiece + 2) + escapeSlack);
    for (;;) {
      bool last = false;
      if (!escapeRead(piece, last)) return false;
      if (last) {
        if (!asKnown()) return false;
        f.file = {};
        buf.reset();
        phase = 2;
        return true;
      }
      if (piece.size() >= sendSize) return true;
    }
  }

  bool next(std::string& piece) {
    piece.clear();
    if (phase == 0) {
      phase = 1;
      // Copied, not moved: the piece keeps its room for the file's pieces.
      piece.assign(head);
      if (!piece.empty()) return true;
    }
    if (phase == 1) {
      if (!filePieces(piece)) return false;
      if (!piece.empty()) return true;
    }
    if (phase == 2) {
      phase = 3;
      piece = std::move(tail);
    }
    return true;
  }
};

}  // namespace

jsonStream streamKept(std::string head, keptFile f, std::string tail) {
  auto body = std::make_shared<httpResponse::bodyStream>();
  body->length = head.size() + f.compactSize + tail.size();
  auto s = std::make_shared<keptStream>(std::move(head), std::move(tail), std::move(f));
  body->next = [s](std::string& piece) { return s->next(piece); };
  return jsonStream{std::move(body)};
}

}  // namespace core
