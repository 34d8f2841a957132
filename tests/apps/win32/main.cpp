// The Windows test program: a plain window with its name and the folder it runs in.
// Without a display (Wine in the tests) the window cannot be made; the program then
// runs without one, so the tests see the same start, stay and stop either way.
#include <windows.h>

#include <string>

#include "testapp.h"
#include "testappinfo.h"

namespace {

// The first call measures and the second fills. The length is passed explicitly, so no terminating
// null is counted; a failed conversion gives an empty string.
std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::wstring envW(const wchar_t* name) {
  // With no buffer the size includes the terminating null, but the second call returns the length
  // without it: "abc" gives 4, then 3, and the resize drops the null.
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring w(n, L'\0');
  n = GetEnvironmentVariableW(name, w.data(), n);
  w.resize(n);
  return w;
}

std::wstring currentDir() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring w(n, L'\0');
  n = GetCurrentDirectoryW(n, w.data());
  w.resize(n);
  return w;
}

std::wstring moduleFile() {
  std::wstring w(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, w.data(), static_cast<DWORD>(w.size()));
    // A path that does not fit returns the full buffer size, so only a smaller result is complete;
    // otherwise the buffer doubles from 260 to 520 and so on. A failure returns 0 and ends the
    // loop with an empty string.
    if (n < w.size()) {
      w.resize(n);
      return w;
    }
    w.resize(w.size() * 2);
  }
}

// What the window procedure needs between messages. The session is borrowed from wWinMain, and the
// reason stays "closed" unless the timer replaces it, which is how a window closed by the user is
// reported.
struct windowState {
  testapp::session* s = nullptr;
  std::string reason = "closed";
  std::wstring title, lines;
  HFONT big = nullptr, small = nullptr;
};

windowState state;

COLORREF appColour() {
  // The constant has red in its high byte, while a COLORREF has it in the low one: 0x112233
  // becomes 0x332211.
  unsigned c = testapp::appColour;
  return RGB((c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff);
}

void paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT all;
  GetClientRect(hwnd, &all);
  RECT band = all;
  band.bottom = 72;
  HBRUSH brush = CreateSolidBrush(appColour());
  FillRect(dc, &band, brush);
  DeleteObject(brush);
  SetBkMode(dc, TRANSPARENT);
  RECT text = band;
  InflateRect(&text, -20, 0);
  SetTextColor(dc, RGB(255, 255, 255));
  // The first font is kept and selected back before EndPaint, so the device context is not handed
  // back holding one of ours.
  HGDIOBJ old = SelectObject(dc, state.big);
  DrawTextW(dc, state.title.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_RTLREADING);
  text = all;
  text.top = band.bottom + 16;
  InflateRect(&text, -20, 0);
  SetTextColor(dc, RGB(40, 40, 40));
  SelectObject(dc, state.small);
  DrawTextW(dc, state.lines.c_str(), -1, &text, DT_WORDBREAK | DT_RTLREADING);
  SelectObject(dc, old);
  EndPaint(hwnd, &ps);
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_TIMER: {
      // Reads the session through the pointer, so the timer may start only after wWinMain has set
      // it. Destroying the window leads to WM_DESTROY, whose quit message ends the loop.
      std::string why = testapp::endReason(*state.s);
      if (!why.empty()) {
        state.reason = why;
        DestroyWindow(hwnd);
      }
      return 0;
    }
    case WM_PAINT: paint(hwnd); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND makeWindow(HINSTANCE inst, const std::wstring& cwd) {
  state.title = wide(testapp::appTitle);
  state.lines =
      L"תוכנת בדיקה של אתר ההדגמה. היא פועלת מתוך התיקייה:\r\n" + cwd + L"\r\n\r\nאפשר לסגור את החלון בכל עת.";
  // A negative height asks for the height of the characters instead of the whole line cell.
  state.big = CreateFontW(-28, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0, L"Segoe UI");
  state.small = CreateFontW(-17, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0, L"Segoe UI");
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = inst;
  wc.hIcon = LoadIconW(inst, MAKEINTRESOURCEW(1));
  wc.hIconSm = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), 0));
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"QuorviTestApp";
  // A null return here or from the creation below sends wWinMain down its path without a window.
  if (!RegisterClassExW(&wc)) return nullptr;
  return CreateWindowExW(WS_EX_LAYOUTRTL | WS_EX_APPWINDOW, wc.lpszClassName, state.title.c_str(), WS_OVERLAPPEDWINDOW,
                         CW_USEDEFAULT, CW_USEDEFAULT, 560, 300, nullptr, nullptr, inst, nullptr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int show) {
  testapp::startInfo info;
  info.id = testapp::appID;
  info.dir = std::filesystem::path(envW(L"QV_TESTAPP_DIR"));
  info.hold = utf8(envW(L"QV_TESTAPP_HOLD"));
  info.pid = GetCurrentProcessId();
  std::wstring cwd = currentDir();
  info.cwd = utf8(cwd);
  info.exe = utf8(moduleFile());

  // The window comes before begin, which must know whether there is one: with neither variable
  // set, a program without a window gets a deadline of now, and one with a window stays until
  // closed.
  HWND hwnd = makeWindow(inst, cwd);
  testapp::session s = testapp::begin(info, hwnd != nullptr);
  state.s = &s;
  if (hwnd) {
    ShowWindow(hwnd, show);
    UpdateWindow(hwnd);
    SetTimer(hwnd, 1, 100, nullptr);
    MSG msg;
    // Zero means the quit message and -1 an error; both end the loop, so the end marker is still
    // written.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    testapp::finish(s, state.reason);
    return 0;
  }
  std::string why;
  while ((why = testapp::endReason(s)).empty()) Sleep(100);
  testapp::finish(s, why);
  return 0;
}
