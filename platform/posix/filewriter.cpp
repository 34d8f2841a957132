#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/failpoint.h"
#include "platform/filewriter.h"
#include "platform/steperror.h"

namespace plat {

namespace {
// Written data is handed to the disk in pieces of this size while more arrives, so
// that the final flush of a large file has little left to wait for.
constexpr off_t writeBackPiece = 8 << 20;

constexpr int writeFlags = O_WRONLY | O_CREAT | O_CLOEXEC;

int openNew(const std::string& path) { return ::open(path.c_str(), writeFlags | O_EXCL | O_NOFOLLOW, 0644); }

int openByKind(const std::string& path, openKind kind) {
  switch (kind) {
    case openKind::replace: return ::open(path.c_str(), writeFlags | O_TRUNC | O_NOFOLLOW, 0644);
    case openKind::fresh: {
      int fd = openNew(path);
      if (fd >= 0 || errno != EEXIST) return fd;
      // unlink takes the name itself away, a link too; a folder stays and fails below.
      (void)::unlink(path.c_str());
      return openNew(path);
    }
    case openKind::exclusive:
      // O_EXCL never follows a link at the name: the name counts as taken.
      return ::open(path.c_str(), writeFlags | O_EXCL, 0644);
  }
  errno = EINVAL;
  return -1;
}
}  // namespace

std::expected<fileWriter, openFailure> fileWriter::open(const std::string& path, openKind kind) {
  const char* step = kind == openKind::exclusive ? "create" : "open";
  if (fileStepFails()) return std::unexpected(openFailure{injectedFailure(step, path)});
  int fd = openByKind(path, kind);
  if (fd < 0) {
    int e = errno;
    return std::unexpected(openFailure{stepError(step, path, e), kind == openKind::exclusive && e == EEXIST});
  }
  return fileWriter(fd, path);
}

fileWriter::~fileWriter() { release(); }

void fileWriter::release() {
  if (isOpen()) ::close(static_cast<int>(handle_));
  handle_ = closedHandle;
}

std::expected<void, std::string> fileWriter::append(std::string_view bytes) {
  if (fileStepFails()) return std::unexpected(injectedFailure("write", path_));
  if (!isOpen()) return std::unexpected(stepError("write", path_, EBADF));
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(stepError("write", path_, errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  written_ += static_cast<std::int64_t>(bytes.size());
  if (written_ - handedToDisk_ >= writeBackPiece) {
    // Starts the write-back without waiting for it; the flush still waits for all.
    ::sync_file_range(static_cast<int>(handle_), handedToDisk_, written_ - handedToDisk_, SYNC_FILE_RANGE_WRITE);
    handedToDisk_ = written_;
  }
  return {};
}

std::expected<void, std::string> fileWriter::writeAt(std::int64_t offset, std::string_view bytes) const {
  if (fileStepFails()) return std::unexpected(injectedFailure("write", path_));
  if (!isOpen()) return std::unexpected(stepError("write", path_, EBADF));
  const char* p = bytes.data();
  size_t left = bytes.size();
  off_t at = static_cast<off_t>(offset);
  while (left > 0) {
    ssize_t n = ::pwrite(static_cast<int>(handle_), p, left, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(stepError("write", path_, errno));
    }
    p += n;
    at += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

void fileWriter::startWriteBack(std::int64_t offset, std::int64_t length) const {
  if (isOpen() && length > 0) ::sync_file_range(static_cast<int>(handle_), offset, length, SYNC_FILE_RANGE_WRITE);
}

std::expected<void, std::string> fileWriter::flush() {
  if (fileStepFails()) return std::unexpected(injectedFailure("flush", path_));
  if (!isOpen()) return std::unexpected(stepError("flush", path_, EBADF));
  if (::fsync(static_cast<int>(handle_)) != 0) return std::unexpected(stepError("flush", path_, errno));
  return {};
}

std::expected<void, std::string> fileWriter::close() {
  if (!isOpen()) return {};
  if (fileStepFails()) {
    release();
    return std::unexpected(injectedFailure("close", path_));
  }
  int fd = static_cast<int>(handle_);
  handle_ = closedHandle;
  // The descriptor is gone whatever close answers; a failure can mean lost data.
  if (::close(fd) != 0) return std::unexpected(stepError("close", path_, errno));
  return {};
}

}  // namespace plat
