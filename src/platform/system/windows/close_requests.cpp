#include "platform/system/windows/close_requests.hpp"

#include <mutex>
#include <thread>
#include <utility>

#include <windows.h>

namespace tevra::platform::system::win32 {

namespace {

// Without a session-end handler, how long WM_ENDSESSION is held after the request to end, so that
// the program ends in its own order before the session ends it (the console's grace never
// applies to a program with windows).
constexpr DWORD kEndSessionGraceMs = 10000;

std::function<void()>& handler() {
  static std::function<void()> on_request;
  return on_request;
}

std::mutex& session_end_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void()>& session_end_handler() {
  static std::function<void()> handler;
  return handler;
}

void on_session_end_message() {
  std::function<void()> close;
  {
    std::lock_guard lock(session_end_mutex());
    close = session_end_handler();
  }
  if (close) {
    close();
    return;
  }
  handler()();
  // The process ends from under this wait once its close is done.
  ::Sleep(kEndSessionGraceMs);
}

LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      handler()();
      return 0;  // the window stays: the program ends in its own order
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wparam) on_session_end_message();
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

void set_session_end_handler(std::function<void()> handler) {
  std::lock_guard lock(session_end_mutex());
  session_end_handler() = std::move(handler);
}

void watch_close_requests(std::function<void()> on_request) {
  static std::once_flag once;
  std::call_once(once, [&] {
    handler() = std::move(on_request);
    // A top-level window, never shown: a message-only window would not be sent these.
    std::thread([] {
      const HINSTANCE instance = GetModuleHandleW(nullptr);
      WNDCLASSW type{};
      type.lpfnWndProc = &on_message;
      type.hInstance = instance;
      type.lpszClassName = L"TevraDictationCloseRequests";
      if (RegisterClassW(&type) == 0) return;
      if (CreateWindowExW(0, type.lpszClassName, L"Tevra Dictation", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                          instance, nullptr) == nullptr)
        return;
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    }).detach();
  });
}

}  // namespace tevra::platform::system::win32
