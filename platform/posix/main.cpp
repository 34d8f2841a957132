#include <malloc.h>

#include <string>
#include <vector>

#include "platform/entry.h"

int main(int argc, char** argv) {
  // A page's data can be tens of MiB, read from a file or received and answered whole.
  // Every buffer from 256 KiB up gets pages of its own, which go back to the system
  // when it is freed. Left to itself glibc raises this threshold after the first big
  // free and serves later buffers of a few MiB from its heaps, which stay resident
  // (30 MB more after a few saves and reads of 1 to 10 MiB) while the program idles.
  // The hub page (about 224 KB) stays below it. Set before the program's own work starts.
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
  std::vector<std::string> args(argv + 1, argv + argc);
  return appMain(args);
}
