// The tasks that requests run on. Each request gets a thread of its own (a handler
// may block for minutes), but threads are reused: an idle one takes the next task,
// a new one starts only when all are busy, and one left idle for a while ends.
#pragma once
#include <chrono>
#include <functional>

namespace srv {

// Runs `fn` on a thread of its own. False when no thread could be had (fn is not run).
bool runTask(std::function<void()> fn);

struct taskCounts {
  int threads = 0;  // pool threads alive
  int idle = 0;     // of those, waiting for a task
};
taskCounts tasksNow();

// How long an idle thread waits for a task before it ends (30 seconds unless a test
// shortens it; zero puts the default back).
void setTaskIdleLimitForTests(std::chrono::milliseconds limit);

}  // namespace srv
