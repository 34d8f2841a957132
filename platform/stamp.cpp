/*
 * Compares file stamps against a remembered check, and moves ownership of open files.
 */
#include "platform/stamp.h"

#include <utility>

namespace plat {

fileLook lookAt(std::string path) {
  fileLook l;
  l.stamp = stampOf(path, l.recent);
  l.path = std::move(path);
  return l;
}

bool unchangedSince(fileCheck& c, const fileLook& look) {
  bool same = c.known && c.path == look.path && c.stamp == look.stamp;
  c.path = look.path;
  c.stamp = look.stamp;
  // A recent look is remembered as unknown, so the next call answers false even when the stamps
  // match.
  c.known = !look.recent;
  return same;
}

bool unchangedSince(fileCheck& c, const std::string& path) { return unchangedSince(c, lookAt(path)); }

stampedFile& stampedFile::operator=(stampedFile&& o) noexcept {
  if (this != &o) {
    // Takes over the old handle, which its destructor closes when this block ends.
    stampedFile gone(handle);
    handle = o.handle;
    o.handle = -1;
  }
  return *this;
}

}  // namespace plat
