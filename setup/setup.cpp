#include "setup/setup.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "core/appinfo.h"
#include "core/folders.h"
#include "hub/catalog.h"
#include "hub/programs.h"
#include "hub/shortcuts.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/programfiles.h"
#include "platform/removalentry.h"
#include "platform/testseams.h"
#include "server/probe.h"

namespace setup {

using namespace core;

namespace {

constexpr int copyAttempts = 30;
constexpr auto copyPause = std::chrono::milliseconds(300);
constexpr auto quitPause = std::chrono::milliseconds(800);
// "Velmaro.lnk" (a desktop entry, "Velmaro.desktop", on Linux).
std::string ownShortcut() { return hub::shortcutName("Velmaro"); }

// Test builds let the removal question be answered through the environment, so
// that tests run without a person; the product build has no such way.
constexpr bool answerSeam = plat::testSeams;

// Called only where answerSeam holds, so a product build has not even the name.
std::optional<bool> answerForTests() {
  const std::string answer = plat::getEnv("QUORVI_TEST_ANSWER");
  if (answer == "yes" || answer == "no") return answer == "yes";
  return std::nullopt;
}

// Test builds can hold the final box open for a while (QUORVI_TEST_BOX_MS, in
// milliseconds), as a person who reads it first would, since Windows' box under
// test returns at once; the product build has no such way, nor the name.
void showRemoved() {
  if constexpr (answerSeam) {
    const std::string ms = plat::getEnv("QUORVI_TEST_BOX_MS");
    int held = 0;
    auto [end, ec] = std::from_chars(ms.data(), ms.data() + ms.size(), held);
    if (ec == std::errc() && end == ms.data() + ms.size() && held > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(held));
  }
  messageBox(removedMessage);
}

void setListenAddr() { listenAddr = "127.0.0.1:" + std::to_string(appInfo.Port); }

// Asks the instance that answers at listenAddr, if any, to quit; whether it was asked.
bool askRunningToQuit() {
  auto found = srv::running(listenAddr);
  if (!found.found || found.token.empty()) return false;
  srv::askToQuit(listenAddr, found.token);
  return true;
}

std::string cleanAbsolute(const std::string& path) {
  if (path.empty()) return "";
  std::error_code ec;
  auto p = std::filesystem::absolute(plat::fsPath(path), ec);
  if (ec) return "";
  p = p.lexically_normal();
  // "folder/" and "folder" name the same thing; a root keeps its separator.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return plat::fromFsPath(p);
}

}  // namespace

const std::string removeQuestion =
    "להסיר את \"Velmaro\" מהמחשב?\n\n"
    "יוסרו גם כל התוכנות שהותקנו דרכו, וקיצורי הדרך שלהן. קבצים ועבודות ששמרתם בתיקיית המסמכים יישארו.";
const std::string removedMessage = "\"Velmaro\" הוסר מהמחשב. תודה!";

std::string installedExe() { return plat::joinPath(hub::installDir(), "Quorvi.exe"); }

bool samePath(const std::string& a, const std::string& b) {
  std::string x = cleanAbsolute(a), y = cleanAbsolute(b);
  return !x.empty() && !y.empty() && plat::equalIgnoringCase(x, y);
}

std::expected<void, std::string> copyFile(const std::string& src, const std::string& dst) {
  // The source stays open until the copy is in place or has failed.
  std::ifstream in;
  std::string bytes;
  try {
    in.open(plat::fsPath(src), std::ios::binary);
    if (!in) return std::unexpected("open " + src + ": cannot read the file");
    std::vector<char> chunk(1 << 20);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
      bytes.append(chunk.data(), static_cast<size_t>(in.gcount()));
    if (in.bad()) return std::unexpected("read " + src + ": cannot read the file");
  } catch (const std::exception& e) { return std::unexpected("read " + src + ": " + e.what()); }
  const std::string fresh = dst + ".new", old = dst + ".old";
  // Written whole and forced to the disk before any rename, so that a power loss
  // cannot leave a torn program under the installed name; made new, never through
  // a link left at the ".new" name.
  auto written = plat::writeNewFileDurable(fresh, bytes);
  if (written) written = plat::makeRunnable(fresh);
  if (!written) {
    plat::removeFile(fresh);
    return written;
  }
  plat::removeFile(old);
  // The new copy takes the installed name in one step wherever the system allows
  // it (a rename over the old file; on Windows a replacing move when the old copy
  // does not run), so a kill at any moment leaves one whole program there.
  auto replaced = plat::renameOnce(fresh, dst);
  if (replaced) return {};
  if (!plat::fileExists(dst)) {
    plat::removeFile(fresh);
    return replaced;
  }
  // Only a running copy on Windows, which can be renamed but not replaced, is set
  // aside first.
  if (auto r = plat::renameOnce(dst, old); !r) {
    plat::removeFile(fresh);
    return r;
  }
  if (auto r = plat::renameOnce(fresh, dst); !r) {
    (void)plat::replaceFile(old, dst);
    return r;
  }
  // A running previous program cannot be deleted on Windows; the next copy deletes it.
  plat::removeFile(old);
  return {};
}

std::vector<regValue> uninstallValues(const std::string& exe) {
  return {
      {"DisplayName", "REG_SZ", appInfo.Title},
      {"DisplayVersion", "REG_SZ", appInfo.Version},
      {"Publisher", "REG_SZ", "Velmaro"},
      {"DisplayIcon", "REG_SZ", exe + ",0"},
      {"InstallLocation", "REG_SZ", hub::installDir()},
      {"UninstallString", "REG_SZ", "\"" + exe + "\" --uninstall"},
      {"URLInfoAbout", "REG_SZ", siteURL},
      {"NoModify", "REG_DWORD", "1"},
      {"NoRepair", "REG_DWORD", "1"},
  };
}

void registerSelf(const std::string& exe) { plat::writeRemovalEntry(std::string(uninstallKey), uninstallValues(exe)); }

bool askYesNo(const std::string& text) {
  if constexpr (answerSeam) {
    if (auto answer = answerForTests()) return *answer;
  }
  return plat::askYesNo(appInfo.Title, text);
}

std::string removalCommand(const std::string& installFolder) {
  // rmdir of a relative path would act on cmd.exe's own working folder; and cmd.exe
  // expands %NAME% even inside double quotes, which could name another folder.
  if (installFolder.empty() || !plat::fsPath(installFolder).is_absolute()) return "";
  if (installFolder.find_first_of("%\"\r\n") != std::string::npos) return "";
  return "ping 127.0.0.1 -n 3 >nul & rmdir /s /q \"" + installFolder + "\"";
}

void uninstallSelf() {
  if (!askYesNo(removeQuestion)) return;
  setListenAddr();
  if (askRunningToQuit()) std::this_thread::sleep_for(quitPause);
  for (auto& [id, app] : hub::loadHub().Installed) hub::removeShortcuts(app);
  plat::removeTree(hub::appsDir());
  plat::removeTree(hub::startMenuDir());
  plat::removeFile(plat::joinPath(desktopDir(), ownShortcut()));
  plat::deleteRemovalEntry(std::string(uninstallKey));
  plat::removeFile(hub::hubPath());
  showRemoved();
  // Only now: the box keeps this process, the installed executable, running for as
  // long as the person takes to close it, and the delayed removal of its folder
  // waits about two seconds, for this process to end.
  std::string folder = hub::installDir();
  if (std::string command = removalCommand(folder); !command.empty()) {
    auto later = plat::delayedRemovalProcess(command);
    if (!later.program.empty()) plat::launchDetached(later);
    else plat::removeTree(folder);
  }
}

setupOutcome setup(const std::vector<std::string>& args) {
  if (std::ranges::find(args, "--uninstall") != args.end()) {
    uninstallSelf();
    return setupOutcome::done;
  }
  std::string self = plat::executablePath();
  if (self.empty()) return setupOutcome::proceed;
  std::string target = installedExe();
  if (samePath(self, target)) return setupOutcome::proceed;
  if (!plat::makeDirs(hub::installDir())) return setupOutcome::proceed;
  setListenAddr();
  bool copied = false;
  for (int attempt = 0; attempt < copyAttempts && !copied; ++attempt) {
    copied = copyFile(self, target).has_value();
    if (copied) break;
    // The installed copy, if it runs, may be what holds the file: ask it to make way.
    askRunningToQuit();
    std::this_thread::sleep_for(copyPause);
  }
  if (!copied) return setupOutcome::proceed;
  hub::shortcut(plat::joinPath(hub::startMenuDir(), ownShortcut()), target);
  hub::shortcut(plat::joinPath(desktopDir(), ownShortcut()), target);
  registerSelf(target);
  return hub::launch(target) ? setupOutcome::done : setupOutcome::proceed;
}

}  // namespace setup
