#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/memory.h"

namespace plat {

void preferLargePages(void* data, std::size_t size) {
  // Transparent huge pages, for the 2 MiB-aligned part of the buffer; the kernel's
  // "madvise" mode (the usual default) gives them only to buffers that ask.
  constexpr std::uintptr_t huge = 2u << 20;
  auto from = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
  auto to = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(huge - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void prefault(void* data, std::size_t size) {
  // The whole pages inside the buffer only.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto from = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  auto to = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

}  // namespace plat
