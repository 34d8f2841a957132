#include "app/instance.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/routes.h"
#include "core/activity.h"
#include "core/appinfo.h"
#include "core/launch.h"
#include "server/probe.h"
#include "server/server.h"

namespace app {

using namespace core;
using namespace srv;

namespace {
constexpr int windowWidth = 1400, windowHeight = 900;

std::string loopbackAddr(int port) { return "127.0.0.1:" + std::to_string(port); }

// Opens the program window; when neither a window nor the default browser starts
// (Linux without either), says where the program can be opened instead. The idle
// exit waits while the message is up, so the address still answers once it is read.
void openWindow(const std::string& address) {
  if (openApp(address, windowWidth, windowHeight, true)) return;
  setBusy(1);
  messageBox(noWindowMessage(address));
  setBusy(-1);
}
}  // namespace

void run() {
  listenAddr = loopbackAddr(appInfo.Port);
  auto l = listenLoopback(appInfo.Port);
  if (!l) {
    probeResult other = running(listenAddr);
    if (other.found && other.version == appInfo.Version) {
      // The same program already serves: give the user a window onto it and end.
      openWindow("http://" + listenAddr + "/");
      return;
    }
    if (other.found && !other.token.empty()) {
      // Another version: ask it to step aside and wait for the port, 10 seconds at most.
      askToQuit(listenAddr, other.token);
      for (int i = 0; i < 40 && !l; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        l = listenLoopback(appInfo.Port);
      }
    }
  }
  if (!l) {
    // Held by something else, or not given up in time: a port of the system's choosing;
    // the window's address carries it, so the Host guard still lets the window in.
    l = listenLoopback(0);
    if (!l) {
      messageBox("התוכנה לא הצליחה להיפתח. נסו להפעיל מחדש את המחשב.");
      return;
    }
    listenAddr = loopbackAddr(listenerPort(*l));
  }
  // The listener is open, so the window's first request waits in its queue if it
  // comes before serving starts. 150 ms from now one thread opens the window and then
  // watches for the idle exit; it is started only then (the server's loop waits out
  // the time), so that no thread of it is made, scheduled or ended before the first
  // answer. The watch is still there while a message about the window is up, since
  // that raises busy.
  runLater(*l, std::chrono::milliseconds(150), [address = "http://" + listenAddr + "/"] {
    std::thread([address] {
      openWindow(address);
      watchWindows();
    }).detach();
  });
  serve(*l, handler([] { std::_Exit(0); }, listenAddr));
}

}  // namespace app
