/*
 * Fills the buffer from the kernel's random source, or ends the program.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>

#include "platform/random.h"

namespace plat {
void randomBytes(void* buffer, std::size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fputs("no random source\n", stderr);
      abort();
    }
    // getrandom may give fewer bytes than asked; the rest follows behind them.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}
}  // namespace plat
