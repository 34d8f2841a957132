// Listening sockets that no other process can share or steal, and blocking sends of
// one long answer on a socket that the event loop otherwise keeps non-blocking.
#pragma once
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

namespace plat {
// Called between open and bind of a listening socket.
// Windows: SO_EXCLUSIVEADDRUSE (never SO_REUSEADDR). Elsewhere: SO_REUSEADDR only,
// which on Linux still refuses a second listener on the same port.
bool makeListenSocketExclusive(std::uintptr_t nativeSocket);

// A long answer (tens of MiB) sent from the calling thread: between begin and end the
// connected socket blocks, so that each piece goes out in one system call while the
// system waits for room itself, instead of the event loop being woken for every few
// dozen KiB that the peer takes. Each sendAll must be done within `limit`. The socket
// is non-blocking before begin and again after end; false from begin leaves it so.
bool beginBlockingSends(std::uintptr_t socket, std::chrono::milliseconds limit);
// The parts in order, as one stream of bytes; false when the peer is gone or did not
// take them within the limit (the connection is then of no more use).
bool sendAll(std::uintptr_t socket, std::span<const std::string_view> parts, std::chrono::milliseconds limit);
void endBlockingSends(std::uintptr_t socket);
}  // namespace plat
