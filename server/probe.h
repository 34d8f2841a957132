// The probe client: recognising this program at a loopback address, and asking
// an instance that runs there to quit.
#pragma once
#include <string>

namespace srv {

// What a probe of an address found: whether this program runs there, and the
// version and token that its page shows (each empty when not found).
struct probeResult {
  bool found = false;
  std::string version;
  std::string token;
};

// Asks "http://<address>/" (address: "127.0.0.1:<port>") within 3 seconds for the
// whole exchange and reads at most 8 MiB of the page, whatever its status.
probeResult running(const std::string& address);
// Sends POST /api/quit with the token to the instance at the address; 3 seconds at
// most, the answer unread, every failure ignored.
void askToQuit(const std::string& address, const std::string& token);

}  // namespace srv
