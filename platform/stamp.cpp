#include "platform/stamp.h"

namespace plat {

bool unchangedSince(fileCheck& c, const std::string& path) {
  bool recent = false;
  fileStamp now = stampOf(path, recent);
  bool same = c.known && c.path == path && c.stamp == now;
  c.path = path;
  c.stamp = now;
  c.known = !recent;
  return same;
}

stampedFile& stampedFile::operator=(stampedFile&& o) noexcept {
  if (this != &o) {
    stampedFile gone(handle);
    handle = o.handle;
    o.handle = -1;
  }
  return *this;
}

}  // namespace plat
