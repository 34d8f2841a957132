#include "platform/memory.h"

namespace plat {

// Large pages on Windows need a privilege that a user's program does not hold; the
// buffer keeps the usual pages.
void preferLargePages(void*, std::size_t) {}

// Windows has no call that backs a buffer's pages without writing them: the pages
// come at their first writes, as before.
void prefault(void*, std::size_t) {}

}  // namespace plat
