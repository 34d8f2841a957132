// The threads that serve one listener. Each request runs on a thread of its own (a
// handler may block for minutes) without being handed from thread to thread: a free
// thread runs the listener's event loop (the others wait their turn), and the thread
// that has read a request runs its handler itself. While several connections have
// work at once, a few threads run the loop side by side (each connection's steps
// still one at a time); one again once requests stop coming. Once a handler has taken
// more than 2 ms, a watcher hands its seat in the loop to a waiting thread (or, after
// 25 ms with none, a new one), so a handler that blocks holds up nothing but its own
// request. A waiting
// thread that found nothing to do for a while ends.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace srv {

struct taskPool;
using taskPoolPtr = std::shared_ptr<taskPool>;

// The event loop as the pool drives it: `runOne` waits for one piece of its work and
// runs it; `poll` runs what is ready without waiting and tells how many it ran;
// `stopped` tells that the loop ended; `wake` makes one waiting `runOne` return.
struct eventLoop {
  std::function<void()> runOne;
  std::function<std::size_t()> poll;
  std::function<bool()> stopped;
  std::function<void()> wake;
};
taskPoolPtr makeTaskPool(eventLoop loop);
// The calling thread joins the pool and runs the loop until it stops.
void runTasks(const taskPoolPtr& p);

// Marks the calling pool thread as running a handler for as long as it lives, and
// makes sure that another thread runs the loop meanwhile (at once, or through the
// watcher once the handler takes long). `ok` is false when no
// thread could be had for that: the request is then better refused than run.
struct handlerScope {
  // `connection` tells the request's connection apart from others (any pointer that
  // stays the same for it), so that the pool sees when several have work at once.
  handlerScope(const taskPoolPtr& p, const void* connection);
  ~handlerScope();
  handlerScope(const handlerScope&) = delete;
  handlerScope& operator=(const handlerScope&) = delete;
  bool ok = true;

 private:
  taskPool* pool_;
};

struct taskCounts {
  int threads = 0;  // pool threads alive, over every pool of the process
  int idle = 0;     // of those, not running a handler
};
taskCounts tasksNow();

// How long a thread may wait for its turn before it ends: 30 seconds, unless a test
// shortens it for the object's life (zero: the default).
struct ScopedTaskIdleLimitForTests {
  explicit ScopedTaskIdleLimitForTests(std::chrono::milliseconds limit);
  ~ScopedTaskIdleLimitForTests();
  ScopedTaskIdleLimitForTests(const ScopedTaskIdleLimitForTests&) = delete;
  ScopedTaskIdleLimitForTests& operator=(const ScopedTaskIdleLimitForTests&) = delete;

 private:
  long long previous;
};

}  // namespace srv
