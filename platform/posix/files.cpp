#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/failpoint.h"
#include "platform/files.h"
#include "platform/posix/fd.h"
#include "platform/steperror.h"

namespace plat {

char pathSeparator() { return '/'; }
std::filesystem::path fsPath(const std::string& path) { return std::filesystem::path(path); }
std::string fromFsPath(const std::filesystem::path& p) { return p.string(); }

std::string systemErrorText(unsigned long code) { return strerror(static_cast<int>(code)); }
unsigned long lastSystemError() { return static_cast<unsigned long>(errno); }

namespace {
// Reads an opened file to its end.
std::expected<std::string, std::string> readOpened(const uniqueFd& fd, const std::string& path) {
  struct stat st {};
  // The size is known up front for a plain file: one buffer of that size and one
  // read, instead of a string grown piece by piece (a page's data can be tens of MiB).
  size_t expected = ::fstat(fd.fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
  std::string data;
  int failure = 0;
  // Read until the end, not just the size seen: a file may grow meanwhile, and
  // files under /proc report no size at all.
  size_t want = expected + 1;
  for (;;) {
    size_t have = data.size();
    size_t room = std::max<size_t>(want, 64 * 1024);
    data.resize_and_overwrite(have + room, [&](char* p, size_t) {
      size_t got = 0;
      while (got < room) {
        ssize_t n = ::read(fd.fd, p + have + got, room - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failure = errno;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      return have + got;
    });
    if (failure) return std::unexpected(stepError("read", path, static_cast<unsigned long>(failure)));
    if (data.size() < have + room) break;
    want = data.size();  // still more: double what there is
  }
  return data;
}
}  // namespace

std::expected<std::string, std::string> readFile(const std::string& path) {
  uniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(stepError("open", path, lastSystemError()));
  return readOpened(fd, path);
}

std::expected<std::string, std::string> readPlainFile(const std::string& path) {
  // O_NONBLOCK: a pipe at the name must not hold the open up; it is refused below.
  uniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::unexpected(stepError("open", path, lastSystemError()));
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return std::unexpected(stepError("open", path, lastSystemError()));
  if (!S_ISREG(st.st_mode)) return std::unexpected("open " + path + ": not a plain file");
  return readOpened(fd, path);
}

sameFileCheck::sameFileCheck(const std::string& path) {
  uniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  size_ = static_cast<std::uint64_t>(st.st_size);
  same_ = true;
  handle_ = std::exchange(fd.fd, -1);
}

bool sameFileCheck::readExactly(char* to, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::read(static_cast<int>(handle_), to, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    to += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool sameFileCheck::markModifiedNow() { return ::futimens(static_cast<int>(handle_), nullptr) == 0; }

void sameFileCheck::close() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

bool isPlainFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

heldFile holdForReplace(const std::string& path) {
  // O_NONBLOCK: a pipe at the name must not hold the save up; nor is it held.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {};
  }
  return heldFile(fd);
}

void heldFile::release() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::expected<void, std::string> replaceFile(const std::string& from, const std::string& to) {
  if (fileStepFails()) return std::unexpected(injectedFailure("rename", from));
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(stepError("rename", from + " -> " + to, errno));
  // Make the new directory entry itself durable.
  std::string dir = parentPath(to);
  uniqueFd dfd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) ::fsync(dfd.fd);
  return {};
}

}  // namespace plat
