// The single running instance: taking the port, handing over to an instance that
// already runs or taking its place, and serving.
#pragma once

namespace app {

// Takes the port (or hands over to a running instance, or takes its place), opens
// the program window and serves until the listener fails.
void run();

}  // namespace app
