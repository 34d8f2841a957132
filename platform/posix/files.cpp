#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/failpoint.h"
#include "platform/files.h"
#include "platform/posix/fd.h"

namespace plat {

char pathSeparator() { return '/'; }
std::filesystem::path fsPath(const std::string& path) { return std::filesystem::path(path); }
std::string fromFsPath(const std::filesystem::path& p) { return p.string(); }

static std::string errText(int e) { return strerror(e); }

// A page's data can be tens of MiB, read from a file or received and answered whole.
// Every buffer from 256 KiB up gets pages of its own, which go back to the system
// when it is freed. Left to itself glibc raises this threshold after the first big
// free and serves later buffers of a few MiB from its heaps, which stay resident
// (30 MB more after a few saves and reads of 1 to 10 MiB) while the program idles.
// The hub page (about 224 KB) stays below it.
[[maybe_unused]] static const int bigBuffersMapped = mallopt(M_MMAP_THRESHOLD, 256 << 10);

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

// Every failure names its step and path: "write /x/data.json.tmp: No space left on device".
static std::string stepError(const char* step, const std::string& path, int e) {
  return std::string(step) + " " + path + ": " + errText(e);
}

std::expected<std::string, std::string> readFile(const std::string& path) {
  uniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected("cannot open " + path);
  struct stat st {};
  // The size is known up front for a plain file: one buffer of that size and one
  // read, instead of a string grown piece by piece (a page's data can be tens of MiB).
  size_t expected = ::fstat(fd.fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
  std::string data;
  bool failed = false;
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
        if (n < 0) failed = true;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      return have + got;
    });
    if (failed) return std::unexpected("cannot read " + path);
    if (data.size() < have + room) break;
    want = data.size();  // still more: double what there is
  }
  return data;
}

// The steps after the open, each told apart: write, force to the disk, close.
static std::expected<void, std::string> writeOpened(uniqueFd& fd, const std::string& path, std::string_view content) {
  if (fileStepFails()) return std::unexpected(injectedFailure("write", path));
  if (!writeAll(fd.fd, content)) return std::unexpected(stepError("write", path, errno));
  if (fileStepFails()) return std::unexpected(injectedFailure("flush", path));
  if (::fsync(fd.fd) != 0) return std::unexpected(stepError("flush", path, errno));
  if (fileStepFails()) return std::unexpected(injectedFailure("close", path));
  if (!fd.close()) return std::unexpected(stepError("close", path, errno));
  return {};
}

std::expected<void, std::string> writeFileDurable(const std::string& path, std::string_view content) {
  if (fileStepFails()) return std::unexpected(injectedFailure("open", path));
  uniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(stepError("open", path, errno));
  return writeOpened(fd, path, content);
}

static int openNew(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

std::expected<void, std::string> writeNewFileDurable(const std::string& path, std::string_view content) {
  if (fileStepFails()) return std::unexpected(injectedFailure("open", path));
  uniqueFd fd(openNew(path));
  if (!fd && errno == EEXIST) {
    // unlink takes the name itself away, a link too; a folder stays and fails below.
    (void)::unlink(path.c_str());
    fd = uniqueFd(openNew(path));
  }
  if (!fd) return std::unexpected(stepError("open", path, errno));
  return writeOpened(fd, path, content);
}

bool isPlainFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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

createResult createExclusive(const std::string& path, std::string_view content, std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return createResult::failed;
  };
  if (fileStepFails()) return fail(injectedFailure("create", path));
  uniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) {
    if (errno == EEXIST) return createResult::exists;
    return fail(stepError("create", path, errno));
  }
  if (fileStepFails()) return fail(injectedFailure("write", path));
  if (!writeAll(fd.fd, content)) return fail(stepError("write", path, errno));
  if (::fsync(fd.fd) != 0) return fail(stepError("flush", path, errno));
  if (!fd.close()) return fail(stepError("close", path, errno));
  return createResult::created;
}

}  // namespace plat
