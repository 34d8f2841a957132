#include "platform/watch.h"

namespace plat {

// Not watched here: every look answers "cannot tell", and readers look at their files
// each time, as they did before there were change notices.
void watchPaths(changeWatch& w, const std::vector<std::string>&) {
  w.sound = false;
  w.refused = true;
}

std::uint64_t changeCount(changeWatch&) { return 0; }

}  // namespace plat
