// The entry point of a small test program: its arguments as UTF-8 text on both
// builds (on Windows split from the command line by CommandLineToArgvW, as any
// Windows program would see them). The program defines toolMain.
#pragma once
#include <string>
#include <vector>

int toolMain(const std::vector<std::string>& args);  // args[0] is the program itself

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

int wmain(int, wchar_t**) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; argv && i < argc; ++i) {
    std::wstring_view w(argv[i]);
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    args.push_back(std::move(s));
  }
  if (argv) LocalFree(argv);
  return toolMain(args);
}
#else
int main(int argc, char** argv) { return toolMain(std::vector<std::string>(argv, argv + argc)); }
#endif
