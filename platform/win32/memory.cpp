#include "platform/memory.h"

namespace plat {

// Large pages on Windows need a privilege that a user's program does not hold; the
// buffer keeps the usual pages.
void preferLargePages(void*, std::size_t) {}

}  // namespace plat
