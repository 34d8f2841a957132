// The output escaping of a JSON text already valid and compact, inside core/ only: the
// kept files' read (core/jsonfile.cpp) and streamed answer (core/jsonstream.cpp) pass
// the file's pieces through it (core/jsonescape.cpp).
#pragma once
#include <cstddef>

namespace core {

// Room kept past an escaped text's known length: a whole block store.
constexpr size_t escapeSlack = 64;
// A file is read in pieces of this size, which stay in the cache between the read
// and the pass over them.
constexpr size_t filePiece = 64 * 1024;

// Whether this processor has 32-byte blocks (AVX2); asked once, after start-up.
bool haveWideBlocks();

// Writes a valid compact JSON text with the output escapes, into [w, end).
struct escaper {
  char* w;
  char* end;
  bool wide = haveWideBlocks();  // 32-byte blocks, else 16 (SSE2, on every x86-64)

  static constexpr size_t noRoom = static_cast<size_t>(-1);

  // Escapes p[0, n): the count of bytes used, or noRoom. A possible U+2028 or U+2029
  // cut by the end of the piece is left for the next one, unless this is the last.
  size_t run(const unsigned char* p, size_t n, bool last);

  bool put(const char* text, size_t len);
  bool mark(const unsigned char* p, size_t n, size_t& i, bool last, bool& cut);
  size_t blocks16(const unsigned char* p, size_t n, size_t i);
  size_t blocks32(const unsigned char* p, size_t n, size_t i);
};

}  // namespace core
