// The program window and the shell launchers. None of them waits for the program
// it starts or tells its caller about a failure.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace core {

// Opens the address in an application-mode browser window of the given size (in
// pixels) on the program's own browser profile; when no such browser starts and
// `fallback` is true, opens the address in the default browser instead. Returns
// whether either started; callers that only open may ignore it.
bool openApp(const std::string& address, int width, int height, bool fallback);
// The program window's browser (msedge.exe), or empty when it is not installed.
std::string edgePath();
// Opens a web address in the user's default browser.
void openBrowser(const std::string& address);
// Opens a file with the program of its type, or a folder in a file manager.
void openFile(const std::string& path);
// Opens a window on the folder that holds the file, with the file selected.
void selectInFolder(const std::string& path);

// What the person is told when nothing could open the program's window: where to
// open it by hand.
std::string noWindowMessage(const std::string& address);

// In a test or demo build, the arguments that make the window's browser trust the
// build's one extra CA file: the SHA-256 of the CA's public key (Base64), read from
// the file beside it named like it with ".spki" (which the site's certificate maker
// writes). Nothing when no CA is named or that file holds no such hash.
std::vector<std::string> siteTrustArgs(const std::string& caFile);
std::string siteKeyFile(const std::string& caFile);

// The arguments of the program window, in the order the browser gets them.
std::vector<std::string> appWindowArgs(const std::string& address, int width, int height);

// Every launch goes through this function (plat::launchDetached unless replaced);
// tests replace it for the object's life to see the exact program, arguments and
// window flag (empty: the default). Returns whether the program started. Made and
// ended before launches begin and after they end, not while they run.
using launchFunction = std::function<bool(const plat::processOptions&)>;
struct ScopedLaunchFunctionForTests {
  explicit ScopedLaunchFunctionForTests(launchFunction f);
  ~ScopedLaunchFunctionForTests();
  ScopedLaunchFunctionForTests(const ScopedLaunchFunctionForTests&) = delete;
  ScopedLaunchFunctionForTests& operator=(const ScopedLaunchFunctionForTests&) = delete;

 private:
  launchFunction previous;
};

}  // namespace core
