// Threads with a stack size of our choosing (std::thread cannot set one), and the
// counts of the process's own threads and open descriptors that tests compare.
#pragma once
#include <cstddef>
#include <functional>

namespace plat {

// Starts `fn` on a new detached thread whose stack is `stackBytes` large.
// False when the system gives no thread; `fn` is then not run.
bool startThread(std::function<void()> fn, std::size_t stackBytes);

// The number of threads in this process; -1 when it cannot be told.
int threadCount();
// The number of open descriptors (Windows: handles) of this process; -1 when it cannot be told.
int openDescriptorCount();
// Raises this process's limit of open descriptors as far as it may go (nothing to do on
// Windows, where sockets are not bounded that way); the limit in force afterwards, or -1.
long raiseDescriptorLimit();

}  // namespace plat
