/*
 * Sums up a file's state in a stamp of size, times and identity, taken by path or from an open
 * handle. Stamp and reads through one handle concern the same file, even when another is renamed
 * over its path meanwhile. A failed look gives a default stamp, with recent false.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/stamp.h"

namespace plat {

namespace {
fileStamp stampOfStat(const struct stat& st, bool& recent) {
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  fileStamp s{true, static_cast<std::int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim),
              (static_cast<std::uint64_t>(st.st_dev) << 40) ^ static_cast<std::uint64_t>(st.st_ino)};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Changed 1.5 s ago is recent, 2 s ago is not; a time ahead of the clock gives a negative age
  // and counts as recent.
  recent = ns(now) - std::max(s.modified, s.changed) < 2'000'000'000;
  return s;
}
}  // namespace

fileStamp stampOf(const std::string& path, bool& recent) {
  recent = false;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return stampOfStat(st, recent);
}

stampedFile::~stampedFile() {
  if (handle != -1) ::close(static_cast<int>(handle));
}

stampedFile openStamped(const std::string& path) {
  // O_NONBLOCK: a pipe at the name must not hold the open up; its stamp says it is no file.
  return stampedFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

fileStamp stampOf(const stampedFile& f, bool& recent) {
  recent = false;
  struct stat st;
  if (!f || ::fstat(static_cast<int>(f.handle), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return stampOfStat(st, recent);
}

// Zero means end of file, nullopt an error; fewer bytes than size may come.
std::optional<std::size_t> readSome(const stampedFile& f, char* to, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(f.handle), to, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

}  // namespace plat
