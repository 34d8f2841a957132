#include "server/tasks.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/thread.h"

namespace srv {

namespace {
// A quarter of the 8 MiB that a thread gets by default. The deepest use is Boost.JSON's
// recursive parser on the 10,000 levels that the JSON rules accept: between 0.5 and
// 1 MiB of stack in a release build, so this leaves twice that to spare.
constexpr std::size_t taskStackBytes = 2 << 20;
constexpr std::chrono::milliseconds defaultIdleLimit{30000};

std::atomic<long long> idleLimitMs{defaultIdleLimit.count()};
// The process-wide counts, for tasksNow.
std::atomic<int> allThreads{0}, allBusy{0};
}  // namespace

struct taskPool {
  eventLoop ev;
  std::mutex mu;  // guards everything below
  std::condition_variable turn;
  int threads = 0;
  int busy = 0;     // threads inside a handler
  int running = 0;  // free threads inside the event loop (one, but for a moment two)
  int waiting = 0;  // threads waiting for their turn
};

namespace {
// Whether this thread is counted in `running` of its pool.
thread_local bool inLoop = false;

bool addThread(const taskPoolPtr& p);

void loop(const taskPoolPtr& p, bool first) {
  std::unique_lock lock(p->mu);
  for (;;) {
    while (p->running > 0 && !p->ev.stopped()) {
      ++p->waiting;
      bool called = p->turn.wait_for(lock, std::chrono::milliseconds(idleLimitMs.load())) == std::cv_status::no_timeout;
      --p->waiting;
      if (!called && !first && p->running > 0) {
        --p->threads;
        --allThreads;
        return;
      }
    }
    if (p->ev.stopped()) break;
    ++p->running;
    inLoop = true;
    lock.unlock();
    // No time limit: the free thread sleeps until there is work (no idle wake-ups).
    p->ev.runOne();
    // What that step left ready (an answer's completion, the next read) is this
    // thread's to finish before it gives up its turn.
    p->ev.poll();
    lock.lock();
    if (inLoop) --p->running;
    inLoop = false;
  }
  --p->threads;
  --allThreads;
  p->turn.notify_all();
}

bool addThread(const taskPoolPtr& p) {
  // Counted before it starts, so that two handlers starting at once do not both rely on it.
  ++p->threads;
  ++allThreads;
  if (plat::startThread([p] { loop(p, false); }, taskStackBytes)) return true;
  --p->threads;
  --allThreads;
  return false;
}
}  // namespace

taskPoolPtr makeTaskPool(eventLoop ev) {
  auto p = std::make_shared<taskPool>();
  p->ev = std::move(ev);
  return p;
}

void runTasks(const taskPoolPtr& p) {
  {
    std::lock_guard lock(p->mu);
    ++p->threads;
    ++allThreads;
  }
  loop(p, true);
}

handlerScope::handlerScope(const taskPoolPtr& p) : pool_(p.get()) {
  std::lock_guard lock(p->mu);
  ++p->busy;
  ++allBusy;
  if (inLoop) {
    --p->running;
    inLoop = false;
  }
  // The loop must go on while this thread is taken.
  if (p->running == 0) {
    if (p->waiting > 0) {
      p->turn.notify_one();
    } else if (!addThread(p)) {
      ok = false;
    }
  }
}

handlerScope::~handlerScope() {
  std::lock_guard lock(pool_->mu);
  --pool_->busy;
  --allBusy;
}

taskCounts tasksNow() {
  int threads = allThreads.load(), busy = allBusy.load();
  return {threads, threads - busy};
}

void setTaskIdleLimitForTests(std::chrono::milliseconds limit) {
  idleLimitMs = (limit.count() > 0 ? limit : defaultIdleLimit).count();
}

}  // namespace srv
