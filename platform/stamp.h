// A cheap look at whether a small file changed since it was last read: one stat of
// its size, times and identity instead of reading it again.
#pragma once
#include <cstdint>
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

}  // namespace plat
