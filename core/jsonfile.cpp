// The page's kept files read for the state answer: the full check (with the cache of
// what it found, by stamp) and the escaping alone of a file known valid and compact.
// The escaping kernels are in core/jsonescape.cpp, the streamed answer in
// core/jsonstream.cpp.
#include "core/jsonfile.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <map>
#include <memory>
#include <mutex>

#include "core/jsonescape.h"
#include "core/jsonrules.h"
#include "platform/memory.h"

namespace core {

namespace {

// True when `compact` is `text` with the output escapes and nothing else changed:
// the file needs no more than the escaping from now on.
bool onlyEscapes(std::string_view text, std::string_view compact) {
  constexpr size_t in = 8 * 1024;
  std::unique_ptr<char[]> buf(new char[6 * in + escapeSlack]);
  size_t at = 0, out = 0;
  while (at < text.size()) {
    size_t n = std::min(in, text.size() - at);
    escaper e{buf.get(), buf.get() + 6 * in + escapeSlack};
    size_t used = e.run(reinterpret_cast<const unsigned char*>(text.data() + at), n, at + n == text.size());
    if (used == escaper::noRoom || used == 0) return false;
    size_t len = static_cast<size_t>(e.w - buf.get());
    if (compact.size() - out < len || std::memcmp(compact.data() + out, buf.get(), len) != 0) return false;
    at += used;
    out += len;
  }
  return out == compact.size();
}

// What a full check found in a file, by path, kept while its stamp stays the same.
// Only a look taken long enough after the file's last change is kept: a change in
// the same clock tick as the one seen would leave the same stamp.
struct checked {
  plat::fileStamp stamp;
  keptFile::known what = keptFile::known::nothing;
  size_t compactSize = 0;
};
std::mutex checkedMu;
std::map<std::string, checked> checkedFiles;
// The state route has two files per profile; this only bounds a long life of changes.
constexpr size_t checkedKept = 16;

void remember(const keptFile& f, keptFile::known what, size_t compactSize) {
  std::lock_guard lock(checkedMu);
  if (checkedFiles.size() >= checkedKept && !checkedFiles.contains(f.path)) checkedFiles.clear();
  checkedFiles[f.path] = checked{f.stamp, what, compactSize};
}

// The whole file, read through the open file; nothing when a read fails.
std::optional<std::string> readAll(const keptFile& f) {
  std::string text;
  // The size is known: one buffer of that size (and one byte to see the end), given
  // large pages since it is filled at once; a file that grew meanwhile is read on.
  size_t want = static_cast<size_t>(f.stamp.size) + 1;
  bool failed = false;
  for (;;) {
    size_t have = text.size();
    size_t room = std::max<size_t>(want, 64 * 1024);
    text.resize_and_overwrite(have + room, [&](char* p, size_t) {
      plat::preferLargePages(p + have, room);
      size_t got = 0;
      while (got < room) {
        auto n = plat::readSome(f.file, p + have + got, room - got);
        if (!n) failed = true;
        if (!n || *n == 0) break;
        got += *n;
      }
      return have + got;
    });
    if (failed) return std::nullopt;
    if (text.size() < have + room) return text;
    want = text.size();
  }
}

// The check in full, remembering what it found when the look can be trusted later.
void appendChecked(std::string& out, keptFile& f) {
  // Only a plain file is read: a folder or a pipe at the name is no kept file.
  auto text = f.file && f.stamp.exists ? readAll(f) : std::nullopt;
  if (!text) {
    out += "null";
    return;
  }
  bool recent = false;
  bool steady =
      f.stamp.exists && static_cast<size_t>(f.stamp.size) == text->size() && plat::stampOf(f.file, recent) == f.stamp;
  size_t start = out.size();
  bool valid = appendCompactJSON(out, *text);
  if (!valid) out += "null";
  if (!steady || f.recent) return;
  std::string_view compact(out.data() + start, out.size() - start);
  if (!valid) remember(f, keptFile::known::invalid, 0);
  else if (onlyEscapes(*text, compact)) remember(f, keptFile::known::compact, compact.size());
  else remember(f, keptFile::known::nothing, 0);
}

// The escaping alone, for a file known to be valid and compact at this stamp. False
// (nothing appended) when the file turns out not to be what was known of it.
bool appendEscaped(std::string& out, keptFile& f) {
  const size_t start = out.size(), room = f.compactSize + escapeSlack;
  bool ok = false;
  out.resize_and_overwrite(start + room, [&](char* p, size_t) {
    escaper e{p + start, p + start + room};
    std::unique_ptr<unsigned char[]> buf(new unsigned char[filePiece + 2]);
    size_t carry = 0, total = 0;
    for (;;) {
      auto n = plat::readSome(f.file, reinterpret_cast<char*>(buf.get()) + carry, filePiece);
      if (!n) return start;
      total += *n;
      bool last = *n == 0;
      size_t have = carry + *n;
      size_t used = e.run(buf.get(), have, last);
      if (used == escaper::noRoom) return start;
      carry = have - used;
      std::memmove(buf.get(), buf.get() + used, carry);
      if (last) break;
    }
    bool recent = false;
    size_t written = static_cast<size_t>(e.w - (p + start));
    if (total != static_cast<size_t>(f.stamp.size) || written != f.compactSize ||
        plat::stampOf(f.file, recent) != f.stamp)
      return start;
    ok = true;
    return start + written;
  });
  return ok;
}

}  // namespace

keptFile openKept(const std::string& path) {
  keptFile f;
  f.path = path;
  f.file = plat::openStamped(path);
  if (!f.file) return f;
  f.stamp = plat::stampOf(f.file, f.recent);
  if (!f.stamp.exists) return f;
  std::lock_guard lock(checkedMu);
  auto it = checkedFiles.find(path);
  if (it != checkedFiles.end() && it->second.stamp == f.stamp) {
    f.what = it->second.what;
    f.compactSize = it->second.compactSize;
  }
  return f;
}

size_t keptRoom(const keptFile& f) {
  if (f.what == keptFile::known::compact) return f.compactSize + escapeSlack;
  if (!f.file || f.what == keptFile::known::invalid) return 4;
  auto size = static_cast<size_t>(f.stamp.size);
  return size + size / 8 + 2 * escapeSlack;
}

void appendKept(std::string& out, keptFile& f) {
  if (f.what == keptFile::known::invalid) {
    out += "null";
    return;
  }
  if (f.what == keptFile::known::compact) {
    if (appendEscaped(out, f)) return;
    // Changed while it was read: looked at again from the start, as a new file.
    f.file = plat::openStamped(f.path);
    f.stamp = f.file ? plat::stampOf(f.file, f.recent) : plat::fileStamp{};
    f.what = keptFile::known::nothing;
  }
  appendChecked(out, f);
}

}  // namespace core
