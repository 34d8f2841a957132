#include <winsock2.h>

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
}  // namespace plat
