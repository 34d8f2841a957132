#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/net.h"

namespace plat {
bool makeListenSocketExclusive(std::uintptr_t nativeSocket) {
  // SO_REUSEADDR only lets a restart bind past TIME_WAIT; Linux still refuses a
  // second listener on the port. SO_REUSEPORT would not, so it is never set.
  int one = 1;
  return ::setsockopt(static_cast<int>(nativeSocket), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
}

namespace {
// How long one blocking send may wait for room; zero: for ever.
bool setSendTimeout(int fd, std::chrono::microseconds t) {
  timeval tv{};
  if (t.count() > 0) {
    tv.tv_sec = static_cast<time_t>(t.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(t.count() % 1000000);
    // Zero would mean no limit at all.
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  }
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool setBlocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  int want = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  return want == flags || ::fcntl(fd, F_SETFL, want) == 0;
}
}  // namespace

bool beginBlockingSends(std::uintptr_t socket, std::chrono::milliseconds limit) {
  int fd = static_cast<int>(socket);
  if (!setSendTimeout(fd, limit)) return false;
  if (setBlocking(fd, true)) return true;
  setSendTimeout(fd, {});
  return false;
}

bool sendAll(std::uintptr_t socket, std::span<const std::string_view> parts, std::chrono::milliseconds limit) {
  int fd = static_cast<int>(socket);
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + limit;
  std::vector<iovec> iov;
  iov.reserve(parts.size());
  for (auto p : parts)
    if (!p.empty()) iov.push_back({const_cast<char*>(p.data()), p.size()});
  size_t first = 0;
  bool shortened = false;
  bool ok = true;
  while (first < iov.size()) {
    msghdr m{};
    m.msg_iov = iov.data() + first;
    m.msg_iovlen = iov.size() - first;
    ssize_t n = ::sendmsg(fd, &m, MSG_NOSIGNAL);
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      ok = false;
      break;
    }
    for (size_t left = n > 0 ? static_cast<size_t>(n) : 0; left > 0 && first < iov.size();) {
      size_t used = std::min(left, iov[first].iov_len);
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + used;
      iov[first].iov_len -= used;
      left -= used;
      if (iov[first].iov_len == 0) ++first;
    }
    if (first == iov.size()) break;
    // Cut short: the time ran out, or a signal came. What is left of the limit is the
    // wait of the next try.
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - clock::now());
    if (left.count() <= 0 || !setSendTimeout(fd, left)) {
      ok = false;
      break;
    }
    shortened = true;
  }
  if (shortened && ok) ok = setSendTimeout(fd, limit);
  return ok;
}

void endBlockingSends(std::uintptr_t socket) {
  int fd = static_cast<int>(socket);
  setSendTimeout(fd, {});
  setBlocking(fd, false);
}
}  // namespace plat
