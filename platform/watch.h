// Change notices for a few named files: a count that moves whenever any of them, or
// a folder on the way to it, may have changed, read with one cheap system call and no
// look at the files. A reader that remembers what it found under one count need not
// look again while the count stays the same.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace plat {

struct changeWatch {
  std::mutex mu;                          // taken to set the watches and to take notices in
  std::atomic<std::intptr_t> handle{-1};  // made once, then kept: its watches are replaced in place
  std::atomic<std::uint64_t> count{1};    // moves before the notices that moved it are taken in
  std::atomic<bool> sound{false};         // every path is watched; otherwise nothing can be told
  std::atomic<bool> refused{false};       // the system refused a watch (or has none): not tried again
};

// Watches `paths` (files or folders, there or not) from now on: their creation,
// writes, renames and removal, and the renaming or removal of any folder above them.
// Looks taken after this call see every change made after it.
void watchPaths(changeWatch& w, const std::vector<std::string>& paths);

// The count now: the same as at the previous call when nothing changed since; 0 when
// the paths cannot be watched (no watch set, or the system refused one), so that the
// caller looks at the files every time. Notices the system dropped when its queue
// overflowed leave an overflow notice, which moves the count like any other.
std::uint64_t changeCount(changeWatch& w);

}  // namespace plat
