#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "platform/failpoint.h"
#include "platform/filewriter.h"

namespace plat {

namespace {
// Written data is handed to the disk in pieces of this size while more arrives, so
// that the final flush of a large file has little left to wait for.
constexpr off_t writeBackPiece = 8 << 20;

std::string stepError(const char* step, const std::string& path, int e) {
  return std::string(step) + " " + path + ": " + strerror(e);
}
}  // namespace

std::expected<fileWriter, std::string> fileWriter::create(const std::string& path) {
  if (fileStepFails()) return std::unexpected(injectedFailure("open", path));
  // Never through a link at the name: a download must not land in a file it points at.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(stepError("open", path, errno));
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
