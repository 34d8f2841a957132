#pragma once
#include <string>

namespace testenv {
// The Windows build (tests run under Wine) or not.
bool onWindows();
// Points HOME, XDG_*, APPDATA, LOCALAPPDATA, USERPROFILE and TEMP at fresh folders
// under one temporary root. Called once by the test main; call again for a fresh profile.
void isolateProfile();
void cleanupProfile();
// The temporary root of the current profile.
std::string profileRoot();
// A new empty folder under the profile root.
std::string freshDir(const std::string& name);
// A path in the build tree (the test programs, the built executable).
std::string binaryPath(const std::string& relative);
}  // namespace testenv
