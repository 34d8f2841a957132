#include "server/tasks.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/thread.h"

namespace srv {

namespace {
// A quarter of the 8 MiB that a thread gets by default. The deepest use is Boost.JSON's
// recursive parser on the 10,000 levels that the JSON rules accept: between 0.5 and
// 1 MiB of stack in a release build, so this leaves twice that to spare.
constexpr std::size_t taskStackBytes = 2 << 20;
constexpr std::chrono::milliseconds defaultIdleLimit{30000};

struct queued {
  std::uint64_t id;
  std::function<void()> fn;
};

struct pool {
  std::mutex mu;  // guards everything below
  std::condition_variable wake;
  std::deque<queued> queue;
  std::uint64_t nextId = 0;
  int threads = 0;
  int idle = 0;  // threads waiting on `wake`, including those woken but not yet running
  std::chrono::milliseconds idleLimit = defaultIdleLimit;
};

// Never destroyed: pool threads may still wait on it while the process ends.
pool& thePool() {
  static pool* p = new pool;
  return *p;
}

void work() {
  pool& p = thePool();
  std::unique_lock lock(p.mu);
  for (;;) {
    auto since = std::chrono::steady_clock::now();
    while (p.queue.empty()) {
      if (std::chrono::steady_clock::now() - since >= p.idleLimit) {
        --p.threads;
        return;
      }
      ++p.idle;
      p.wake.wait_until(lock, since + p.idleLimit);
      --p.idle;
    }
    auto fn = std::move(p.queue.front().fn);
    p.queue.pop_front();
    lock.unlock();
    try {
      fn();
    } catch (...) {
      // A task's own failure must not take a pool thread with it.
    }
    fn = nullptr;  // what the task holds goes now, not when the next task comes
    lock.lock();
  }
}
}  // namespace

bool runTask(std::function<void()> fn) {
  pool& p = thePool();
  std::unique_lock lock(p.mu);
  std::uint64_t id = p.nextId++;
  p.queue.push_back({id, std::move(fn)});
  // Each waiting thread takes one queued task; more tasks than waiters need a new thread.
  if (p.queue.size() <= static_cast<std::size_t>(p.idle)) {
    // Woken after the lock is let go, the thread does not wake only to wait for it.
    lock.unlock();
    p.wake.notify_one();
    return true;
  }
  ++p.threads;
  lock.unlock();
  if (plat::startThread(work, taskStackBytes)) return true;
  lock.lock();
  --p.threads;
  // Take the task back unless a thread that came free has started it meanwhile.
  for (auto it = p.queue.begin(); it != p.queue.end(); ++it)
    if (it->id == id) {
      p.queue.erase(it);
      return false;
    }
  return true;
}

taskCounts tasksNow() {
  pool& p = thePool();
  std::lock_guard lock(p.mu);
  return {p.threads, p.idle};
}

void setTaskIdleLimitForTests(std::chrono::milliseconds limit) {
  pool& p = thePool();
  std::lock_guard lock(p.mu);
  p.idleLimit = limit.count() > 0 ? limit : defaultIdleLimit;
  p.wake.notify_all();
}

}  // namespace srv
