// What every test program does, whatever system it runs on: it tells the tests that
// it started, from which folder, and stays until it is told to stop.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace testapp {

// What the system's own main learns before the program starts its work.
struct startInfo {
  std::string id;             // the program's id in the site's catalog
  std::filesystem::path dir;  // QV_TESTAPP_DIR, empty when unset
  std::string hold;           // QV_TESTAPP_HOLD as given, empty when unset
  long long pid = 0;
  std::string cwd;  // UTF-8, as the system reports it
  std::string exe;  // UTF-8, the program file's path
};

struct session {
  std::string id;
  std::filesystem::path dir;
  long long pid = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// A program left behind by a test that forgot to stop it ends by itself after this.
inline constexpr std::chrono::seconds testCap{300};

// Decides how long to stay and writes <dir>/<id>.started. A program without a
// window and without QV_TESTAPP_DIR or QV_TESTAPP_HOLD ends at once.
session begin(const startInfo& info, bool hasWindow);
// Why the program should end now ("stop" or "hold"), or "" to go on.
std::string endReason(const session& s);
// Writes <dir>/<id>.ended with the reason.
void finish(const session& s, const std::string& reason);

// The marker file's text: one "key=value" line each for app, pid, cwd and exe.
std::string startedText(const startInfo& info);

}  // namespace testapp
