// Taking the port and serving.
#pragma once

// Takes the port (or one the system picks when it is held), then serves until the
// listener fails.
void run();
