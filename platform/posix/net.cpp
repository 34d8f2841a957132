#include <sys/socket.h>

#include "platform/net.h"

namespace plat {
bool makeListenSocketExclusive(std::uintptr_t nativeSocket) {
  // SO_REUSEADDR only lets a restart bind past TIME_WAIT; Linux still refuses a
  // second listener on the port. SO_REUSEPORT would not, so it is never set.
  int one = 1;
  return ::setsockopt(static_cast<int>(nativeSocket), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
}
}  // namespace plat
