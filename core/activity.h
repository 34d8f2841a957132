// What the idle exit watches: the time of the last accepted request and the
// counter of long tasks (an install, a PDF run) that hold it off.
#pragma once

namespace core {

// Records an accepted request now.
void seen();
// Seconds since the last accepted request (monotonic).
double idleSeconds();
// Raises (n > 0) or lowers (n < 0) the counter of long tasks.
void setBusy(int n);
bool busy();

}  // namespace core
