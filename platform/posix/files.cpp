#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace plat {

char pathSeparator() { return '/'; }
std::filesystem::path fsPath(const std::string& path) { return std::filesystem::path(path); }
std::string fromFsPath(const std::filesystem::path& p) { return p.string(); }

static std::string errText(int e) { return strerror(e); }

static bool writeAll(int fd, std::string_view content) {
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

std::expected<void, std::string> writeFileDurable(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errText(errno));
  if (!writeAll(fd, content) || ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(errText(e));
  }
  if (::close(fd) != 0) return std::unexpected(errText(errno));
  return {};
}

std::expected<void, std::string> replaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errText(errno));
  // Make the new directory entry itself durable.
  std::string dir = parentPath(to);
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

createResult createExclusive(const std::string& path, std::string_view content, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return createResult::exists;
    if (error) *error = errText(errno);
    return createResult::failed;
  }
  bool ok = writeAll(fd, content) && ::fsync(fd) == 0;
  int e = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    if (error) *error = errText(e);
    return createResult::failed;
  }
  return createResult::created;
}

}  // namespace plat
