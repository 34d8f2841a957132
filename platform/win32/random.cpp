/*
 * Fills a buffer with random bytes from the system's preferred generator.
 */
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

#include "platform/random.h"

namespace plat {
void randomBytes(void* buffer, std::size_t size) {
  if (BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(size),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    // Callers get no status, so ending here keeps them from using an unfilled buffer.
    std::fputs("no random source\n", stderr);
    std::abort();
  }
}
}  // namespace plat
