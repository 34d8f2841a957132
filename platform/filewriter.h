// A file written from the start in pieces, for bodies too large to hold in memory:
// created (or emptied), appended to, forced to the disk, closed. Every failure names
// its step and path: "write C:\...\x.exe.part: There is not enough space on the disk."
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace plat {

class fileWriter {
 public:
  // Creates the file, or empties it when it exists ("open").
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
  // Forces everything written so far to the disk ("flush").
  std::expected<void, std::string> flush();
  // Closes the file ("close"); once closed, a second call does nothing.
  std::expected<void, std::string> close();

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
  void release();  // closes quietly
  std::intptr_t handle_ = closedHandle;  // a descriptor, or a Windows HANDLE
  std::string path_;
  std::int64_t written_ = 0;       // bytes appended so far
  std::int64_t handedToDisk_ = 0;  // of those, how many the disk was asked to take already
};

}  // namespace plat
