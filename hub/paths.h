// Where the hub keeps things: the install folder and the program folders under it,
// hub.json and the cached catalog. None of these functions creates anything.
#pragma once
#include <string>
#include <string_view>

namespace hub {

// LOCALAPPDATA (or the platform's local folder), then Programs\Quorvi.
std::string installDir();
std::string appsDir();
// appsDir\id: every installed program lives alone in its own folder.
std::string programDir(const std::string& id);
std::string appExe(const std::string& id, const std::string& file);
std::string hubPath();
std::string catalogCache();

// Whether Windows keeps the id as a device name (CON, NUL, COM1 ...), so that no
// folder can bear it.
bool windowsDeviceName(std::string_view id);

// SiteURL with every closing "/" removed.
std::string trimmedSite();

}  // namespace hub
