// Listening sockets that no other process can share or steal.
#pragma once
#include <cstdint>

namespace plat {
// Called between open and bind of a listening socket.
// Windows: SO_EXCLUSIVEADDRUSE (never SO_REUSEADDR). Elsewhere: SO_REUSEADDR only,
// which on Linux still refuses a second listener on the same port.
bool makeListenSocketExclusive(std::uintptr_t nativeSocket);
}  // namespace plat
