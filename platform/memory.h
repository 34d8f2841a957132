// Advice on big buffers that are filled at once (a page's data, tens of MiB).
#pragma once
#include <cstddef>

namespace plat {

// Asks the system to back the buffer with large pages, so that filling it costs a few
// page faults instead of one per 4 KiB. Advice only: where the system gives none
// (or the buffer is small), nothing changes.
void preferLargePages(void* data, std::size_t size);

// Has the system back the buffer's pages now, on the calling thread, as first writes
// to each page would, without touching the bytes: another thread may be filling the
// buffer meanwhile and then finds its pages in place instead of stopping for each.
// Advice only: before Linux 5.14, and on Windows, nothing is done.
void prefault(void* data, std::size_t size);

}  // namespace plat
