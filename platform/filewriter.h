// The one file writer: every file the program writes goes through it, opened in one
// of three ways, then appended to, forced to the disk and closed. Each of the four
// steps (open, write, flush, close) passes the fail seam of failpoint.h, and every
// failure names its step and path:
// "write C:\...\x.exe.part: There is not enough space on the disk."
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace plat {

enum class openKind {
  // Created, or emptied when it exists ("open"). A link or other reparse point at
  // the name is never followed: the open fails rather than write where it points.
  replace,
  // A name that only its writer uses, such as the ".tmp" beside a file being
  // replaced ("open"). Whatever holds the name already, a leftover or a link put in
  // its place, is deleted first (the link itself, never what it points at), and the
  // file is then created only if nothing holds the name (O_CREAT | O_EXCL |
  // O_NOFOLLOW; CREATE_NEW on Windows, which does not follow a reparse point there).
  fresh,
  // Created only if nothing at all holds the name ("create"); a taken name is told
  // apart from a failure, so that the caller can try the next name.
  exclusive,
};

struct openFailure {
  std::string text;    // "open PATH: reason"
  bool taken = false;  // exclusive only: something holds the name already
};

class fileWriter {
 public:
  static std::expected<fileWriter, openFailure> open(const std::string& path, openKind kind);
  // open(path, openKind::replace) with its failure as text.
  static std::expected<fileWriter, std::string> create(const std::string& path);

  fileWriter(fileWriter&& o) noexcept { take(o); }
  fileWriter& operator=(fileWriter&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  fileWriter(const fileWriter&) = delete;
  fileWriter& operator=(const fileWriter&) = delete;
  // Closes a file still open without reporting anything.
  ~fileWriter();

  // Writes all of `bytes` after what was written before ("write").
  std::expected<void, std::string> append(std::string_view bytes);
  // Writes all of `bytes` at `offset` from the file's start ("write"), for a file
  // that two threads write in parts of their own; safe beside another writeAt on the
  // same writer, and leaves what append counts alone.
  std::expected<void, std::string> writeAt(std::int64_t offset, std::string_view bytes) const;
  // Starts handing the bytes [offset, offset + length) to the disk without waiting,
  // so that the flush has less left to wait for (nothing where the system has no
  // such call); not a step of its own.
  void startWriteBack(std::int64_t offset, std::int64_t length) const;
  // Forces everything written so far to the disk ("flush").
  std::expected<void, std::string> flush();
  // Closes the file ("close"); once closed, a second call does nothing. The handle
  // is gone whatever the answer: a failed close can mean lost data.
  std::expected<void, std::string> close();
  // Closes quietly when still open and deletes the file, for a writer whose write,
  // flush or close failed: no torn file stays under the name. Not a step of its own.
  void discard();

  bool isOpen() const { return handle_ != closedHandle; }
  const std::string& path() const { return path_; }

 private:
  static constexpr std::intptr_t closedHandle = -1;
  fileWriter(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void take(fileWriter& o) {
    handle_ = std::exchange(o.handle_, closedHandle);
    path_ = std::move(o.path_);
    written_ = o.written_;
    handedToDisk_ = o.handedToDisk_;
  }
  void release();                        // closes quietly
  std::intptr_t handle_ = closedHandle;  // a descriptor, or a Windows HANDLE
  std::string path_;
  std::int64_t written_ = 0;       // bytes appended so far
  std::int64_t handedToDisk_ = 0;  // of those, how many the disk was asked to take already
};

}  // namespace plat
