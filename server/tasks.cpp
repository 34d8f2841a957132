#include "server/tasks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/testseams.h"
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

// Whether a thread is counted in `running` of its pool, and since when it runs a
// handler while it is; changed only under the pool's lock.
struct loopSeat {
  bool inLoop = false;
  std::chrono::steady_clock::time_point heldSince;
  // The connections whose requests this thread started in its present turn of the
  // loop (changes from one to another, counted only by the thread itself).
  const void* turnConnection = nullptr;
  int turnConnections = 0;
};

struct taskPool {
  eventLoop ev;
  std::mutex mu;  // guards everything below
  std::condition_variable turn;
  int threads = 0;
  int busy = 0;     // threads inside a handler
  int running = 0;  // free threads inside the event loop
  int waiting = 0;  // threads waiting for their turn
  // How many threads run the loop at once: one while requests come one at a time, a
  // few (`seats`) once one turn of the loop finds requests of several connections
  // ready together, so that many connections are not all answered by one core. Back
  // to one when requests stop for `watcherRest`.
  int wanted = 1;
  int seats = 0;  // known once requests first come together (the system is asked then, not at start)
  // A handler runs on the loop's own thread at first: most answer in microseconds,
  // and handing the loop to another thread for each would cost a wake-up per request.
  // Only one that is still running after `handOverAfter` has its seat handed on, by
  // the watcher thread. At most one handler per seat is held, the oldest first here.
  std::vector<loopSeat*> holders;
  std::condition_variable watch;
  bool watcherStarted = false, watcherAsleep = false;
  // Handlers started, and the count the watcher saw at its last look.
  unsigned long handlersSeen = 0, handlersLooked = 0;
};

namespace {
constexpr std::chrono::milliseconds handOverAfter{2};
// A new thread for the loop only once a handler has held its seat this long with no
// other thread to take it. A busy machine can keep a thread off its core for a few
// milliseconds in the middle of a handler of microseconds: a new thread for each
// such pause added threads that took the cores from each other in turn, until
// dozens of them shared the requests at a fraction of the rate.
constexpr std::chrono::milliseconds addThreadAfter{25};
constexpr std::chrono::milliseconds watcherRest{100};
constexpr std::size_t watcherStackBytes = 256 << 10;

thread_local loopSeat seat;

// A few seats on a machine with cores to spare; one on a small one, where a second
// thread in the loop would only take turns with the first.
int seatsFor(unsigned cores) { return std::clamp(static_cast<int>(cores / 4), 1, 3); }

bool addThread(const taskPoolPtr& p);

// Lets more threads into the loop, waiting ones first. Called under the pool's lock.
void moreSeats(const taskPoolPtr& p) {
  if (p->seats == 0) p->seats = seatsFor(std::thread::hardware_concurrency());
  if (p->wanted >= p->seats) return;
  p->wanted = p->seats;
  if (p->waiting > 0) p->turn.notify_all();
  for (int n = p->running + p->waiting; n < p->seats && addThread(p); ++n) {}
}

void loop(const taskPoolPtr& p, bool first) {
  std::unique_lock lock(p->mu);
  for (;;) {
    while (p->running >= p->wanted && !p->ev.stopped()) {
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
    seat.inLoop = true;
    seat.turnConnection = nullptr;
    seat.turnConnections = 0;
    lock.unlock();
    // No time limit: the free thread sleeps until there is work (no idle wake-ups).
    p->ev.runOne();
    // What that step left ready (an answer's completion, the next read) is this
    // thread's to finish before it gives up its turn.
    p->ev.poll();
    lock.lock();
    if (seat.inLoop) --p->running;
    seat.inLoop = false;
  }
  --p->threads;
  --allThreads;
  p->turn.notify_all();
  p->watch.notify_all();
}

// Another thread must run the loop: a waiting one, else a new one. False when there
// is none to be had. Called under the pool's lock.
bool handOver(const taskPoolPtr& p) {
  if (p->waiting > 0) {
    p->turn.notify_one();
    return true;
  }
  if (p->running > 0) return true;
  return addThread(p);
}

// Hands the loop on when a handler has held it too long. While requests come it looks
// every `handOverAfter` on its own, so that a handler's start costs no wake-up of this
// thread; once none has come for `watcherRest` it sleeps without a time limit, so an
// idle program has no wake-ups from it.
void watcher(const taskPoolPtr& p) {
  std::unique_lock lock(p->mu);
  // No request has come yet: it sleeps until the first handler starts, so that a
  // start has no wake-ups of this thread before its first answer.
  int emptyLooks = watcherRest / handOverAfter;
  while (!p->ev.stopped()) {
    if (p->holders.empty()) {
      if (p->handlersSeen != p->handlersLooked) {
        p->handlersLooked = p->handlersSeen;
        emptyLooks = 0;
      }
      if (++emptyLooks <= watcherRest / handOverAfter) {
        p->watch.wait_for(lock, handOverAfter);
        continue;
      }
      // Quiet: one thread is enough for the loop again; the others leave it at their
      // next step (woken for that here) and end once they waited long enough. One
      // thread may take two of the wake-ups, so look again until they have left.
      p->wanted = 1;
      if (p->running > p->wanted) {
        for (int extra = p->running - p->wanted; extra > 0; --extra) p->ev.wake();
        p->watch.wait_for(lock, handOverAfter);
        continue;
      }
      emptyLooks = 0;
      p->watcherAsleep = true;
      p->watch.wait(lock);
      p->watcherAsleep = false;
      continue;
    }
    emptyLooks = 0;
    loopSeat* oldest = p->holders.front();
    // Another thread in the loop or one waiting for its turn takes the seat at once;
    // a new one is made only for a handler that plainly blocks.
    bool spare = p->waiting > 0 || p->running > static_cast<int>(p->holders.size());
    auto due = oldest->heldSince + (spare ? handOverAfter : addThreadAfter);
    if (std::chrono::steady_clock::now() < due) {
      p->watch.wait_until(lock, spare ? due : std::min(due, std::chrono::steady_clock::now() + handOverAfter));
      continue;
    }
    // Still held: the loop goes on elsewhere and the handler keeps this thread.
    p->holders.erase(p->holders.begin());
    oldest->inLoop = false;
    --p->running;
    // With no thread to be had the loop waits for this handler to end, as it would
    // have had to without the watcher.
    handOver(p);
  }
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
    // Not one of the threads that run requests, so not in their counts. Without it
    // every handler hands the loop on at once, as it must when it may block.
    p->watcherStarted = plat::startThread([p] { watcher(p); }, watcherStackBytes);
  }
  loop(p, true);
}

handlerScope::handlerScope(const taskPoolPtr& p, const void* connection) : pool_(p.get()) {
  std::lock_guard lock(p->mu);
  ++p->busy;
  ++allBusy;
  // Requests of three connections in one turn of the loop: several are waiting on
  // it, and more threads can answer them side by side. (One busy connection alone is
  // not helped by them; it would only pay for their wake-ups.)
  if (seat.inLoop && connection != seat.turnConnection) {
    seat.turnConnection = connection;
    if (++seat.turnConnections >= 3) moreSeats(p);
  }
  if (seat.inLoop && p->watcherStarted) {
    // This thread keeps its seat; the watcher hands it on if the handler takes long.
    seat.heldSince = std::chrono::steady_clock::now();
    p->holders.push_back(&seat);
    ++p->handlersSeen;
    if (p->watcherAsleep) p->watch.notify_one();
    return;
  }
  if (seat.inLoop) {
    --p->running;
    seat.inLoop = false;
  }
  // The loop must go on while this thread is taken.
  if (!handOver(p)) ok = false;
}

handlerScope::~handlerScope() {
  std::lock_guard lock(pool_->mu);
  --pool_->busy;
  --allBusy;
  // A handler that ended in time gives nothing away: its thread goes on with the loop.
  std::erase(pool_->holders, &seat);
}

taskCounts tasksNow() {
  int threads = allThreads.load(), busy = allBusy.load();
  return {threads, threads - busy};
}

ScopedTaskIdleLimitForTests::ScopedTaskIdleLimitForTests(std::chrono::milliseconds limit)
    : previous(idleLimitMs.load()) {
  if constexpr (plat::testSeams) {
    plat::seamChanged("ScopedTaskIdleLimitForTests");
    idleLimitMs = (limit.count() > 0 ? limit : defaultIdleLimit).count();
  }
}

ScopedTaskIdleLimitForTests::~ScopedTaskIdleLimitForTests() {
  if constexpr (plat::testSeams) {
    idleLimitMs = previous;
    plat::seamRestored("ScopedTaskIdleLimitForTests");
  }
}

}  // namespace srv
