#include <winsock2.h>

#include <algorithm>
#include <vector>

#include "platform/net.h"

namespace plat {
bool makeListenSocketExclusive(std::uintptr_t nativeSocket) {
  // SO_REUSEADDR on Windows lets another process bind the same port and take
  // its connections; the single-instance logic needs a second bind to fail.
  BOOL off = FALSE, on = TRUE;
  SOCKET s = static_cast<SOCKET>(nativeSocket);
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&off), sizeof off);
  return setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

namespace {
// How long one blocking send may take; zero: for ever.
bool setSendTimeout(SOCKET s, std::chrono::milliseconds t) {
  DWORD ms = t.count() > 0 ? static_cast<DWORD>(t.count()) : 0;
  return setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) == 0;
}

bool setBlocking(SOCKET s, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  return ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}
}  // namespace

bool beginBlockingSends(std::uintptr_t socket, std::chrono::milliseconds limit) {
  SOCKET s = static_cast<SOCKET>(socket);
  if (!setSendTimeout(s, limit)) return false;
  if (setBlocking(s, true)) return true;
  setSendTimeout(s, {});
  return false;
}

bool sendAll(std::uintptr_t socket, std::span<const std::string_view> parts, std::chrono::milliseconds) {
  // A blocking send without an overlapped record: it returns once every byte is
  // handed to the system, or fails (WSAETIMEDOUT past the socket's send limit).
  std::vector<WSABUF> bufs;
  bufs.reserve(parts.size());
  for (auto p : parts)
    if (!p.empty()) bufs.push_back({static_cast<ULONG>(p.size()), const_cast<char*>(p.data())});
  size_t first = 0;
  while (first < bufs.size()) {
    DWORD sent = 0;
    if (WSASend(static_cast<SOCKET>(socket), bufs.data() + first, static_cast<DWORD>(bufs.size() - first), &sent, 0,
                nullptr, nullptr) != 0)
      return false;
    // A blocking send takes everything; a short count is moved past all the same.
    for (DWORD left = sent; left > 0 && first < bufs.size();) {
      DWORD used = std::min<DWORD>(left, bufs[first].len);
      bufs[first].buf += used;
      bufs[first].len -= used;
      left -= used;
      if (bufs[first].len == 0) ++first;
    }
    if (sent == 0 && first < bufs.size()) return false;
  }
  return true;
}

void endBlockingSends(std::uintptr_t socket) {
  SOCKET s = static_cast<SOCKET>(socket);
  setSendTimeout(s, {});
  setBlocking(s, false);
}
}  // namespace plat
