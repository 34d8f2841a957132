#include "platform/watch.h"

#include <errno.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace plat {

namespace {
// A folder or file that is itself renamed, removed or retimed.
constexpr std::uint32_t selfMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_ATTRIB;
// A file written in place.
constexpr std::uint32_t fileMask = selfMask | IN_MODIFY | IN_CLOSE_WRITE;
// The folder that holds a path (or would hold it): an entry made, removed or renamed
// there, or one of its entries written.
constexpr std::uint32_t folderMask = fileMask | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

std::string parentOf(const std::string& path) {
  auto at = path.find_last_of('/');
  if (at == std::string::npos) return "";
  return at == 0 ? "/" : path.substr(0, at);
}

// What to watch for one path: the path itself when it is there, the nearest folder
// above it that is there (an entry of it may become the path), and every folder above
// that, should one of them be renamed or removed.
void watchesFor(const std::string& path, std::map<std::string, std::uint32_t>& want) {
  struct stat st;
  std::string at = path;
  if (::stat(at.c_str(), &st) == 0) {
    want[at] |= S_ISDIR(st.st_mode) ? selfMask : fileMask;
    at = parentOf(at);
  } else {
    do at = parentOf(at);
    while (!at.empty() && at != "/" && ::stat(at.c_str(), &st) != 0);
  }
  if (at.empty()) return;
  want[at] |= folderMask;
  for (at = parentOf(at); !at.empty(); at = parentOf(at)) {
    want[at] |= selfMask;
    if (at == "/") break;
  }
}
}  // namespace

namespace {
using watchSet = std::map<std::string, std::uint32_t>;

watchSet watchesFor(const std::vector<std::string>& paths, bool& absolute) {
  watchSet want;
  absolute = true;
  for (auto& p : paths) {
    if (p.empty() || p.front() != '/') absolute = false;
    else watchesFor(p, want);
  }
  return want;
}

// A new instance with the watches; -1 when the system refused one (`refused`), or
// when a path came or went meanwhile, so that the watches no longer fit.
int watchOnce(const std::vector<std::string>& paths, std::atomic<bool>& refused) {
  bool absolute = false;
  watchSet want = watchesFor(paths, absolute);
  if (!absolute) refused = true;
  int fresh = refused ? -1 : ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fresh < 0) {
    refused = true;
    return -1;
  }
  bool fits = true;
  for (auto& [path, mask] : want) {
    if (::inotify_add_watch(fresh, path.c_str(), mask) >= 0) continue;
    // Gone since it was looked at: the watches are made again. Anything else (the
    // system's limit on watches, a folder that may not be read) stays so.
    if (errno == ENOENT) fits = false;
    else refused = true;
  }
  if (fits && !refused && watchesFor(paths, absolute) == want) return fresh;
  ::close(fresh);
  return -1;
}
}  // namespace

void watchPaths(changeWatch& w, const std::vector<std::string>& paths) {
  std::lock_guard lock(w.mu);
  if (w.refused) return;
  w.sound = false;
  for (int attempt = 0; attempt < 3 && !w.refused; ++attempt) {
    int fresh = watchOnce(paths, w.refused);
    if (fresh < 0) continue;
    // The new instance goes in the old one's place, under the same number, so that a
    // look running meanwhile never meets a closed descriptor; removing the old
    // watches one by one would leave notices of their removal behind.
    auto old = static_cast<int>(w.handle.load());
    bool placed = true;
    if (old < 0) {
      w.handle = fresh;
    } else {
      placed = ::dup2(fresh, old) >= 0;
      ::close(fresh);
    }
    w.count++;
    w.sound = placed;
    return;
  }
}

std::uint64_t changeCount(changeWatch& w) {
  if (!w.sound) return 0;
  auto fd = static_cast<int>(w.handle.load());
  int pending = 0;
  if (::ioctl(fd, FIONREAD, &pending) != 0) return 0;
  if (pending == 0) return w.count;
  std::lock_guard lock(w.mu);
  // Moved before the notices are taken in: whoever finds them gone then sees it moved.
  w.count++;
  alignas(inotify_event) char buf[4096];
  while (::read(fd, buf, sizeof buf) > 0) {}
  return w.sound ? w.count.load() : 0;
}

}  // namespace plat
