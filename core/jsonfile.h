// The page's kept JSON files (the draft and the data file) as the state answer embeds
// them. A file is checked in full when it is new or changed; once a look long enough
// after its last change has found it valid and already compact (nothing to drop, only
// the output escapes to add), later reads of it, while its stamp stays the same, only
// escape it on its way out, without checking it again.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "core/frame.h"
#include "platform/stamp.h"

namespace core {

// One kept file, opened, with what is known about it as it is now.
struct keptFile {
  std::string path;
  plat::stampedFile file;
  plat::fileStamp stamp;
  bool recent = false;
  enum class known { nothing, compact, invalid };
  known what = known::nothing;
  size_t compactSize = 0;  // the length of its compact form, when `compact`
};

keptFile openKept(const std::string& path);
// The room that appendKept may take in `out`: reserve it for every file first, so
// that a big answer is never moved while it is built.
size_t keptRoom(const keptFile& f);
// Appends the file's compact form (as appendCompactJSON writes it) when it holds
// exactly one JSON value, white space aside; otherwise null.
void appendKept(std::string& out, keptFile& f);

// For a file that openKept found valid and compact: `head`, the file's compact form
// and `tail`, made piece by piece while the answer is sent (the length is known before
// the file is read). A file found changed meanwhile ends the body short, as the
// stream's `next` answering false; the file stays open until the body is done.
jsonStream streamKept(std::string head, keptFile f, std::string tail);

// The escaping on its own, for a valid JSON text without white space between its
// tokens: <, >, &, U+2028 and U+2029 written as their escapes, every other byte as it
// is, which is what compaction gives for such a text. The text is taken in pieces of
// `pieceSize` bytes, as a file is read. The blocks are the widest that the processor
// has (32 bytes with AVX2), or 16 bytes, which every x86-64 processor has.
enum class escapeBlocks { widest, sse2 };
std::string escapedCompact(std::string_view text, size_t pieceSize, escapeBlocks blocks = escapeBlocks::widest);

}  // namespace core
