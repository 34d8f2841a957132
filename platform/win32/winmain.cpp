#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/entry.h"
#include "platform/win32/wide.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything can load a DLL: only System32 is searched from here on, so a
  // DLL planted beside a downloaded copy of the program is never loaded. The DLLs
  // that are not KnownDLLs are linked delay-loaded and load after this line.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv && i < argc; ++i) args.push_back(plat::narrow(argv[i]));
  if (argv) LocalFree(argv);
  return appMain(args);
}
