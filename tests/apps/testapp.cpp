/*
 * Carries a test program from start to end through marker files in a shared folder. The session
 * from begin holds the id, folder and deadline; callers poll endReason until it gives a reason and
 * pass that to finish. With an empty folder no marker is read or written.
 */
#include "testapp.h"

#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace testapp {
namespace {

// Written beside the target and moved over it, so a test never reads half a file.
void writeWhole(const fs::path& target, const std::string& text) {
  fs::path tmp = target;
  tmp += ".tmp";
  {
    // The inner block closes the stream before the rename, since Windows normally refuses to move
    // an open file.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return;
  }
  std::error_code ec;
  fs::remove(target, ec);  // renaming over an existing file fails on Windows
  fs::rename(tmp, target, ec);
}

std::optional<std::chrono::seconds> holdSeconds(const std::string& text) {
  // Six digits at most keep stoi in range: "999999" is accepted, while "1000000" and "-5" count as
  // no hold.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return {};
  return std::chrono::seconds(std::stoi(text));
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

std::string startedText(const startInfo& info) {
  return "app=" + info.id + "\npid=" + std::to_string(info.pid) + "\ncwd=" + info.cwd + "\nexe=" + info.exe + "\n";
}

session begin(const startInfo& info, bool hasWindow) {
  session s{info.id, info.dir, info.pid, {}};
  auto now = std::chrono::steady_clock::now();
  // A valid hold wins over testCap. With a window and neither setting, no deadline is set.
  if (auto hold = holdSeconds(info.hold)) s.deadline = now + *hold;
  else if (!info.dir.empty()) s.deadline = now + testCap;
  else if (!hasWindow) s.deadline = now;
  if (!info.dir.empty()) {
    std::error_code ec;
    fs::create_directories(info.dir, ec);
    writeWhole(info.dir / (info.id + ".started"), startedText(info));
  }
  return s;
}

std::string endReason(const session& s) {
  if (!s.dir.empty() && (present(s.dir / (s.id + ".stop")) || present(s.dir / "stop"))) return "stop";
  if (s.deadline && std::chrono::steady_clock::now() >= *s.deadline) return "hold";
  return "";
}

void finish(const session& s, const std::string& reason) {
  if (s.dir.empty()) return;
  writeWhole(s.dir / (s.id + ".ended"), "app=" + s.id + "\npid=" + std::to_string(s.pid) + "\nreason=" + reason + "\n");
}

}  // namespace testapp
