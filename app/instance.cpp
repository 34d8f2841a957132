#include "app/instance.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/appinfo.h"
#include "app/server.h"
#include "platform/msgbox.h"

namespace {
std::string loopbackAddr(int port) { return "127.0.0.1:" + std::to_string(port); }
}  // namespace

void run() {
  listenAddr = loopbackAddr(appInfo.Port);
  auto l = listenLoopback(appInfo.Port);
  if (!l) {
    l = listenLoopback(0);
    if (!l) {
      plat::showInfo(appInfo.Title, "התוכנה לא הצליחה להיפתח. נסו להפעיל מחדש את המחשב.");
      return;
    }
    listenAddr = loopbackAddr(listenerPort(*l));
  }
  auto h = handler([] { std::_Exit(0); });
  std::thread(watchWindows).detach();
  serve(*l, std::move(h));
}
