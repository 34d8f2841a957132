#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/entry.h"
#include "platform/win32/wide.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv && i < argc; ++i) args.push_back(plat::narrow(argv[i]));
  if (argv) LocalFree(argv);
  return appMain(args);
}
