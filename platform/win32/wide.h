// UTF-8 <-> UTF-16 at the Win32 boundary.
#pragma once
#include <windows.h>

#include <string>
#include <string_view>

namespace plat {
// A first call with no output buffer returns the length in UTF-16 units, and the second fills a
// string of that size. The length is passed explicitly, so the view needs no terminator and none
// is counted.
inline std::wstring widen(std::string_view s) {
  // The API rejects a length of zero as an error, so empty text never reaches it.
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}
inline std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}
// The default argument is read at the call, so call this before another API call replaces the
// thread's last error.
inline std::string lastErrorText(DWORD code = GetLastError()) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system takes the address of buf, hence the cast, and LocalFree must
  // release it.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) {
    text = narrow(std::wstring_view(buf, n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  }
  if (buf) LocalFree(buf);
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}
}  // namespace plat
