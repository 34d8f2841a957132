// Self-installation and removal, run before anything else at start.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/removalentry.h"

namespace setup {

enum class setupOutcome { proceed, done };

// Tells start-up whether this process goes on to serve or has done its work:
// "--uninstall" among the arguments removes the program; a copy that is not the
// installed one installs itself and hands over to the installed copy; the
// installed copy, or a copy whose installation gave way, goes on to serve.
setupOutcome setup(const std::vector<std::string>& args);

// The removal course: asks the user, then removes the program, the programs
// installed through it and their shortcuts. The user's own files stay.
void uninstallSelf();

// The install folder joined with "Quorvi.exe".
std::string installedExe();

// Whether the two paths name the same file: both made absolute and cleaned
// lexically, then compared without regard to letter case.
bool samePath(const std::string& a, const std::string& b);

// Copies src onto dst through dst + ".new" (forced to the disk before any rename),
// which then replaces dst in one step; only a dst that cannot be replaced but can
// be renamed (a running program on Windows) is first set aside as dst + ".old".
// dst is always either the previous file or the whole new one, but for a moment
// in that set-aside case. Returns the first failing step's error.
std::expected<void, std::string> copyFile(const std::string& src, const std::string& dst);

// The removal entry in the list of installed programs.
inline constexpr std::string_view uninstallKey =
    R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorviHub)";
using regValue = plat::removalValue;
// The values of the removal entry for the installed executable, in the order written.
std::vector<regValue> uninstallValues(const std::string& exe);
// Writes the removal entry, the values in order, a failed one not stopping the
// next. ("register" itself is a reserved word.)
void registerSelf(const std::string& exe);

// The question box; true only when the user answers Yes.
bool askYesNo(const std::string& text);

// The two texts of the removal course.
extern const std::string removeQuestion;
extern const std::string removedMessage;

// The command text that deletes the install folder once this process has ended
// (cmd.exe's own syntax), or empty when the folder is not an absolute path, which
// cmd.exe would take relative to a working folder of its own.
std::string removalCommand(const std::string& installFolder);

}  // namespace setup
