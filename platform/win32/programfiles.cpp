#include <windows.h>

#include "platform/failpoint.h"
#include "platform/programfiles.h"
#include "platform/steperror.h"
#include "platform/win32/wide.h"

namespace plat {

processOptions delayedRemovalProcess(const std::string& commandText) {
  // cmd.exe reads what follows "/c" as it stands; the quoting rules for ordinary
  // arguments would escape the double quotes around the folder.
  return {.program = "cmd.exe", .hidden = true, .rawCommandLine = "cmd.exe /c " + commandText};
}

std::expected<void, std::string> renameOnce(const std::string& from, const std::string& to) {
  if (fileStepFails()) return std::unexpected(injectedFailure("rename", from));
  if (MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return {};
  return std::unexpected(stepError("rename", from + " -> " + to, GetLastError()));
}

std::expected<void, std::string> makeRunnable(const std::string&) { return {}; }

// A Windows program (or DLL) begins with the DOS header's "MZ".
bool looksLikeProgram(std::string_view head) { return head.starts_with("MZ"); }

// The comparison the file system makes between names: ordinal, case ignored by the
// system's own upper-case table.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  std::wstring wa = widen(a), wb = widen(b);
  return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace plat
