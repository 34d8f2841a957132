/*
 * Reads and sets environment variables and finds the user's folders and the program's path,
 * converting text with widen and narrow around the wide Windows calls.
 */
#include <windows.h>

#include "platform/env.h"
#include "platform/win32/wide.h"

namespace plat {

std::string getEnv(const std::string& name) {
  std::wstring wname = widen(name);
  // This size counts the closing null: a value of 3 characters gives 4 here, then 3 from the
  // second call, and the resize drops the null.
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return "";
  std::wstring buf(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  buf.resize(n);
  return narrow(buf);
}

void setEnv(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str());
}

std::string tempDir() {
  std::wstring buf(MAX_PATH + 2, L'\0');
  DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  if (n >= buf.size()) {
    // A longer path: the answer was the size needed.
    buf.assign(n + 1, L'\0');
    n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    // Still too small on the second try: the result becomes empty.
    if (n >= buf.size()) n = 0;
  }
  // Trailing separators go, except in a root such as C:\, which has just 3 characters.
  std::string t = narrow(std::wstring_view(buf.data(), n));
  while (t.size() > 3 && (t.back() == '\\' || t.back() == '/')) t.pop_back();
  return t;
}

std::string homeDir() { return getEnv("USERPROFILE"); }
std::string roamingDataDir() { return getEnv("APPDATA"); }
std::string localDataDir() { return getEnv("LOCALAPPDATA"); }

std::string executablePath() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return narrow(buf);
}

}  // namespace plat
