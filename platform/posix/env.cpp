#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/env.h"
#include "platform/files.h"

namespace plat {

std::string getEnv(const std::string& name) {
  const char* v = ::getenv(name.c_str());
  return v ? v : "";
}

void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

std::string tempDir() {
  std::string t = getEnv("TMPDIR");
  return t.empty() ? "/tmp" : t;
}

std::string homeDir() { return getEnv("HOME"); }

// Stand-in for APPDATA: the variable itself when set (tests), else the XDG config folder.
std::string roamingDataDir() {
  if (auto v = getEnv("APPDATA"); !v.empty()) return v;
  if (auto v = getEnv("XDG_CONFIG_HOME"); !v.empty()) return v;
  if (auto h = homeDir(); !h.empty()) return joinPath(h, ".config");
  return "";
}

// Stand-in for LOCALAPPDATA: the variable itself when set, else the XDG data folder.
std::string localDataDir() {
  if (auto v = getEnv("LOCALAPPDATA"); !v.empty()) return v;
  if (auto v = getEnv("XDG_DATA_HOME"); !v.empty()) return v;
  if (auto h = homeDir(); !h.empty()) return joinPath(h, ".local/share");
  return "";
}

std::string executablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace plat
