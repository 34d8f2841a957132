// Environment and the per-user folders.
#pragma once
#include <string>

namespace plat {

std::string getEnv(const std::string& name);  // empty when unset
void setEnv(const std::string& name, const std::string& value);
std::string tempDir();
std::string homeDir();         // USERPROFILE on Windows, HOME elsewhere
std::string roamingDataDir();  // APPDATA (empty when unavailable)
std::string localDataDir();    // LOCALAPPDATA (empty when unavailable)
std::string executablePath();  // the running program's own file

}  // namespace plat
