#include <pthread.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>

#include "platform/thread.h"

namespace plat {

namespace {
void* threadMain(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

int entriesIn(const char* folder) {
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return ec ? -1 : n;
}
}  // namespace

bool startThread(std::function<void()> fn, std::size_t stackBytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // AddressSanitizer pads every frame with guard zones and ThreadSanitizer's frames
  // carry its own bookkeeping: the same depth of calls needs several times the stack.
  stackBytes *= 4;
#endif
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  // Below the system's least the size is refused; the default is then used.
  if (stackBytes > 0) pthread_attr_setstacksize(&attr, stackBytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* arg = new std::function<void()>(std::move(fn));
  pthread_t t;
  int rc = pthread_create(&t, &attr, threadMain, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    return false;
  }
  return true;
}

int threadCount() { return entriesIn("/proc/self/task"); }

int openDescriptorCount() {
  // The listing itself holds one descriptor open while it counts.
  int n = entriesIn("/proc/self/fd");
  return n < 0 ? -1 : n - 1;
}

long raiseDescriptorLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return -1;
  if (r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &r) != 0) getrlimit(RLIMIT_NOFILE, &r);
  }
  return r.rlim_cur == RLIM_INFINITY ? 1L << 30 : static_cast<long>(r.rlim_cur);
}

}  // namespace plat
