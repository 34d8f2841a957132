// Files and folders. Paths are UTF-8 text in the platform's own form.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The platform's path separator and a join that uses it.
char pathSeparator();
std::string joinPath(std::string_view a, std::string_view b);
std::string parentPath(const std::string& path);
std::string fileName(const std::string& path);

// Conversions to and from std::filesystem (UTF-8 on both sides).
std::filesystem::path fsPath(const std::string& path);
std::string fromFsPath(const std::filesystem::path& p);

std::expected<void, std::string> makeDirs(const std::string& path);
// Reads the whole file; a failure keeps the system's reason: "open PATH: No such file or directory".
std::expected<std::string, std::string> readFile(const std::string& path);
// Reads the file only when the name itself holds a plain file: a link or other
// reparse point there is not followed, and a folder, device or pipe is refused
// ("open PATH: not a plain file"). The check and the read are one open, so nothing
// can be swapped in between them.
std::expected<std::string, std::string> readPlainFile(const std::string& path);
bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
std::optional<std::int64_t> fileSize(const std::string& path);
// Seconds since the Unix epoch.
std::optional<std::int64_t> modifiedTime(const std::string& path);
bool removeFile(const std::string& path);
bool removeTree(const std::string& path);

struct dirEntry {
  std::string name;
  bool directory = false;
  std::int64_t size = 0;
  std::int64_t modified = 0;
};
std::vector<dirEntry> listDir(const std::string& path);

// The three whole-content writes, each one open of the file writer (filewriter.h)
// followed by its write, flush and close, so that a later replace never exposes a
// torn file. Every step fails with the writer's texts.
//
// Creates or empties the file; a link at the name is not followed (the open fails).
std::expected<void, std::string> writeFileDurable(const std::string& path, std::string_view content);

// Writes a new file at a name that only its writer uses (the ".tmp" beside a file
// being replaced, the ".new" beside a program being updated): whatever holds the
// name already, a leftover or a link, is deleted first (the link itself, never what
// it points at), and no link there is ever followed.
std::expected<void, std::string> writeNewFileDurable(const std::string& path, std::string_view content);

// A plain file at a name (a link is not followed) compared with bytes that come
// piece by piece, such as a catalog while it arrives, so that the same catalog read
// again is only marked as read now, not written and forced to the disk again. No
// copy of the file is held: each piece is set against the file's next bytes as it
// comes. A missing file, a folder or device, a link, another size or any failure
// counts as a difference.
class sameFileCheck {
 public:
  explicit sameFileCheck(const std::string& path);
  sameFileCheck(const sameFileCheck&) = delete;
  sameFileCheck& operator=(const sameFileCheck&) = delete;
  ~sameFileCheck() { close(); }
  // The next bytes; after a difference nothing more is read.
  void compare(std::string_view piece);
  // After the last piece: when the file held exactly the bytes given, marks that same
  // open file modified now (nothing swapped in at the name meanwhile is) and answers
  // true. Closes the file either way.
  bool touchIfAllSame();

 private:
  // Per system: reads exactly `size` bytes, marks the file modified now, closes it.
  bool readExactly(char* to, std::size_t size);
  bool markModifiedNow();
  void close();
  std::intptr_t handle_ = -1;  // a descriptor (POSIX), held while the pieces come
  std::uint64_t size_ = 0;     // the file's, when it was opened
  std::uint64_t at_ = 0;       // bytes compared so far
  bool same_ = false;
  // Windows: a file held open cannot be replaced by another reader's save (the
  // name stays taken until the last handle goes), so its bytes are read at once
  // and it is opened again to be marked, only if it is still the same file.
  std::string held_;
  std::string path_;
  std::uint64_t identity_ = 0, modified_ = 0;
};

// The same for bytes in hand, in one piece.
bool touchIfSame(const std::string& path, std::string_view content);

// True when the path names a plain file itself: not a link or other reparse
// point, folder, device or pipe (a link is not followed to learn what it names).
bool isPlainFile(const std::string& path);

// Moves `from` over `to` in one step (an existing target is replaced).
std::expected<void, std::string> replaceFile(const std::string& from, const std::string& to);

// The file at a name that a replace is about to take, kept open so that giving its
// storage back (tens of milliseconds for a big file) waits until the hold ends rather
// than holding up the replace. Empty, changing nothing, when there is no plain file
// there or the system refuses to replace an open file (Windows).
class heldFile {
 public:
  heldFile() = default;
  explicit heldFile(std::intptr_t handle) : handle_(handle) {}
  heldFile(heldFile&& o) noexcept : handle_(o.handle_) { o.handle_ = -1; }
  heldFile& operator=(heldFile&& o) noexcept {
    if (this != &o) {
      release();
      handle_ = o.handle_;
      o.handle_ = -1;
    }
    return *this;
  }
  heldFile(const heldFile&) = delete;
  heldFile& operator=(const heldFile&) = delete;
  ~heldFile() { release(); }
  // Ends the hold; the file's storage is given back now if nothing else holds it.
  void release();
  bool held() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;
};
heldFile holdForReplace(const std::string& path);

enum class createResult { created, exists };
// Creates a new file only when nothing holds the name (O_EXCL / CREATE_NEW) and
// writes the content into it: `exists` when the name is taken, the failed step's
// text otherwise. A write, flush or close that fails deletes the file again, so
// that nothing torn stays under the user's name and the name is free for a retry.
std::expected<createResult, std::string> createExclusive(const std::string& path, std::string_view content);

}  // namespace plat
