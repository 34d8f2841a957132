// A cheap look at whether a small file changed since it was last read: one stat of
// its size, times and identity instead of reading it again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace plat {

struct fileStamp {
  bool exists = false;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // in the system's own units (ns, or 100 ns on Windows)
  std::int64_t changed = 0;   // status change (POSIX) or creation (Windows) time
  std::uint64_t id = 0;       // device and inode where the system has them
  bool operator==(const fileStamp&) const = default;
};

// The file's stamp now; `recent` is set when it was modified so lately (within two
// seconds) that a further change in the same clock tick would leave the same stamp.
fileStamp stampOf(const std::string& path, bool& recent);

// What a reader remembers about the file it read last.
struct fileCheck {
  std::string path;
  fileStamp stamp;
  bool known = false;
};

// True when the file at `path` has the stamp that the last call with this check saw,
// and that look was not too soon after a change to trust; otherwise remembers the
// file as it is now and answers false, and the caller reads the file again. Look
// before reading: a change while reading then shows at the next call.
bool unchangedSince(fileCheck& c, const std::string& path);

// The same in two steps, so that the stat can be made before the lock that guards
// the check is taken (many requests at once then do not queue behind one another's
// system call): the look, then the comparison. A look taken before a change that the
// check was told of (known set false) still leads to a new reading.
struct fileLook {
  std::string path;
  fileStamp stamp;
  bool recent = false;
};
fileLook lookAt(std::string path);
bool unchangedSince(fileCheck& c, const fileLook& look);

// A file held open for reading, so that its stamp and its content come from the same
// file even when someone replaces the name meanwhile. Closed when the record goes.
struct stampedFile {
  std::intptr_t handle = -1;  // the system's descriptor or handle; -1 when not open
  stampedFile() = default;
  explicit stampedFile(std::intptr_t h) : handle(h) {}
  stampedFile(const stampedFile&) = delete;
  stampedFile& operator=(const stampedFile&) = delete;
  stampedFile(stampedFile&& o) noexcept : handle(o.handle) { o.handle = -1; }
  stampedFile& operator=(stampedFile&& o) noexcept;
  ~stampedFile();
  explicit operator bool() const { return handle != -1; }
};

// Opens the file for reading; a record that is not open when it cannot be.
stampedFile openStamped(const std::string& path);
// The open file's stamp now, with `recent` as stampOf gives it. Two stamps of the same
// open file compare equal while nobody writes to it.
fileStamp stampOf(const stampedFile& f, bool& recent);
// Reads up to `size` bytes from the file's position on: the count read, 0 at the end,
// nothing when the read fails.
std::optional<std::size_t> readSome(const stampedFile& f, char* to, std::size_t size);

}  // namespace plat
