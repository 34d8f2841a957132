/*
 * Asks the shell for a known folder's path and returns it as a narrow string, empty when the call
 * fails.
 */
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstring>

#include "platform/knownfolder.h"
#include "platform/win32/wide.h"

namespace plat {
// The shell keeps them in the registry.
std::string knownFolderSource() { return ""; }

std::string knownFolderPath(const folderId& id) {
  GUID g;
  static_assert(sizeof g == 16);
  // The id's bytes are copied unchanged, so they must already follow GUID's layout in memory.
  std::memcpy(&g, id.data(), sizeof g);
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(g, 0, nullptr, &path);
  if (hr != S_OK || path == nullptr) {
    if (path) CoTaskMemFree(path);
    return "";
  }
  size_t n = 0;
  while (n < 32768 && path[n] != 0) ++n;
  std::string out = narrow(std::wstring_view(path, n));
  CoTaskMemFree(path);
  return out;
}
}  // namespace plat
