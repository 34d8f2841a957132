#include "server/tasks.h"

#include <atomic>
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
  std::function<std::size_t(std::chrono::milliseconds)> runFor;
  std::function<bool()> stopped;
  std::mutex mu;  // guards the two counts
  int threads = 0;
  int busy = 0;  // threads inside a handler
};

namespace {
// A thread that is not the first leaves once it found nothing to do for the idle
// limit, as long as another thread stays free to run the loop.
void loop(const taskPoolPtr& p, bool first) {
  for (;;) {
    std::size_t ran = p->runFor(std::chrono::milliseconds(idleLimitMs.load()));
    if (p->stopped()) break;
    if (ran == 0 && !first) {
      std::lock_guard lock(p->mu);
      if (p->threads - p->busy > 1) break;
    }
  }
  std::lock_guard lock(p->mu);
  --p->threads;
  --allThreads;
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

taskPoolPtr makeTaskPool(std::function<std::size_t(std::chrono::milliseconds)> runFor, std::function<bool()> stopped) {
  auto p = std::make_shared<taskPool>();
  p->runFor = std::move(runFor);
  p->stopped = std::move(stopped);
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
  if (p->threads - p->busy < 1 && !addThread(p)) ok = false;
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
