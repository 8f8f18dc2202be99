// The other application of the desktop tests on Windows: a window of a given class and title
// holding one text field (an Edit, or a RichEdit), as an editor the physician dictates into.
//
//   tevra_desktop_target CLASS TITLE [edit|richedit]
//
// It prints its process id on the first line of its output, then one line per paste message its
// field receives (one sent to the window goes to the field). The test drives it with messages posted to its window:
//   kFreeze  stop reading messages until the event "Local\tevra-target-thaw-<pid>" is set (at
//            most a minute); "Local\tevra-target-frozen-<pid>" is set once it has stopped;
//   kHold    open the clipboard and keep it open until kRelease;
//   kPasteTime  (wParam: milliseconds) from now on, each paste takes that long after it read the
//            clipboard;
//   kWatch   (wParam: milliseconds) from now on, act as a clipboard agent: at each change open
//            the clipboard, print "kept:", the clipboard's sequence number, ":" and its text unless
//            the content carries the monitors' exclusion marker ("seen" then), and keep it open
//            that long;
//   WM_CLOSE end.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr UINT kFreeze = WM_APP + 1;
constexpr UINT kHold = WM_APP + 2;
constexpr UINT kRelease = WM_APP + 3;
constexpr UINT kPasteTime = WM_APP + 4;
constexpr UINT kWatch = WM_APP + 5;
constexpr DWORD kLongestFreeze = 60000;
constexpr DWORD kLongestWait = 5000;
// Opening a clipboard another has open is tried again this many times, this often.
constexpr int kAgentOpenAttempts = 200;
constexpr DWORD kAgentOpenRetry = 2;

HWND field = nullptr;
DWORD paste_time = 0;
DWORD agent_hold = 0;

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

// Another reader (Wine's own clipboard manager among them) may have it open for a moment.
bool open_clipboard(HWND window) {
  for (int attempt = 0; attempt < kAgentOpenAttempts; ++attempt) {
    if (OpenClipboard(window)) return true;
    Sleep(kAgentOpenRetry);
  }
  return false;
}

// What a well-behaved clipboard history does at each change.
void watch_change(HWND window) {
  if (!open_clipboard(window)) return;
  const UINT excluded = RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing");
  std::string line = "seen";
  if (!IsClipboardFormatAvailable(excluded)) {
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* text = static_cast<const wchar_t*>(GlobalLock(data))) {
        line = "kept:" + std::to_string(GetClipboardSequenceNumber()) + ":" + utf8(text);
        GlobalUnlock(data);
      }
    }
  }
  print_line(line);
  Sleep(std::min(agent_hold, kLongestWait));
  CloseClipboard();
}

std::wstring event_name(const wchar_t* what) {
  return std::wstring(L"Local\\tevra-target-") + what + L"-" + std::to_wstring(GetCurrentProcessId());
}

LRESULT CALLBACK field_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
  if (message == WM_PASTE) {
    print_line("paste");
    const LRESULT result = DefSubclassProc(window, message, wparam, lparam);
    // A slow application: the input typed meanwhile waits in its queue.
    if (paste_time > 0) Sleep(std::min(paste_time, kLongestWait));
    return result;
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      if (field) MoveWindow(field, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
      return 0;
    case WM_SETFOCUS:
      if (field) SetFocus(field);
      return 0;
    case kFreeze: {
      HANDLE thaw = CreateEventW(nullptr, TRUE, FALSE, event_name(L"thaw").c_str());
      HANDLE frozen = CreateEventW(nullptr, TRUE, FALSE, event_name(L"frozen").c_str());
      SetEvent(frozen);
      WaitForSingleObject(thaw, kLongestFreeze);
      ResetEvent(frozen);
      CloseHandle(frozen);
      CloseHandle(thaw);
      return 0;
    }
    // A paste message to the window goes to its field, as a word processor's document window
    // pastes into the document.
    case WM_PASTE: return field ? SendMessageW(field, WM_PASTE, 0, 0) : 0;
    case kHold: return open_clipboard(window) ? 1 : 0;
    case kRelease: return CloseClipboard() ? 1 : 0;
    case kPasteTime: paste_time = static_cast<DWORD>(wparam); return 0;
    case kWatch:
      agent_hold = static_cast<DWORD>(wparam);
      return AddClipboardFormatListener(window) ? 1 : 0;
    case WM_CLIPBOARDUPDATE: watch_change(window); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring class_name = argv[1];
  const std::wstring title = argv[2];
  const bool rich = argc > 3 && std::wstring(argv[3]) == L"richedit";
  const HINSTANCE instance = GetModuleHandleW(nullptr);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.lpszClassName = class_name.c_str();
  if (!RegisterClassExW(&wc)) return 3;
  HWND window = CreateWindowExW(0, class_name.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW, 200, 150, 700, 500, nullptr,
                                nullptr, instance, nullptr);
  if (!window) return 4;
  const wchar_t* field_class = L"Edit";
  if (rich && LoadLibraryW(L"riched20.dll")) field_class = L"RichEdit20W";
  field = CreateWindowExW(0, field_class, L"",
                          WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, 0, 0,
                          700, 500, window, nullptr, instance, nullptr);
  if (!field) return 5;
  SetWindowSubclass(field, field_proc, 1, 0);
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  SetFocus(field);
  print_line(std::to_string(GetCurrentProcessId()));

  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}
