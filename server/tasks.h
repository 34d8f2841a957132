// The threads that serve one listener. Each request runs on a thread of its own (a
// handler may block for minutes) without being handed from thread to thread: every
// thread of the pool runs the listener's event loop, and the thread that has read a
// request runs its handler itself. Whenever that leaves no thread free to run the loop,
// a new one starts; a thread that found nothing to do for a while ends, down to the
// one that called serve.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace srv {

struct taskPool;
using taskPoolPtr = std::shared_ptr<taskPool>;

// `runFor` runs the event loop's work for the given time and gives the number of
// pieces it ran (0: the thread was idle all that time). `stopped` tells that the loop ended.
taskPoolPtr makeTaskPool(std::function<std::size_t(std::chrono::milliseconds)> runFor, std::function<bool()> stopped);
// The calling thread joins the pool and runs the loop until it stops.
void runTasks(const taskPoolPtr& p);

// Marks the calling pool thread as running a handler for as long as it lives, and
// makes sure that another thread runs the loop meanwhile. `ok` is false when no
// thread could be had for that: the request is then better refused than run.
struct handlerScope {
  explicit handlerScope(const taskPoolPtr& p);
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

// How long a thread may find nothing to do before it ends (30 seconds unless a test
// shortens it; zero puts the default back).
void setTaskIdleLimitForTests(std::chrono::milliseconds limit);

}  // namespace srv
