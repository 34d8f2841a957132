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

}  // namespace plat
