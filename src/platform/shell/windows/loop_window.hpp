#pragma once
// The hidden window of the main thread's loop on Windows: woken through it, it runs the queued
// work, and it receives the hot keys, the tray icons' notifications and their menus' commands.
// What a test needs to find it and act as the user or the notification area does.
#include <cstdint>

namespace tevra::platform::shell::win32 {

// Its class; one window of it per application, a top-level window that is never shown (it hears
// the notification area's "TaskbarCreated" broadcast, which a message-only window does not).
inline constexpr wchar_t kLoopWindowClass[] = L"TevraShellLoop";
// The message of the queued work.
inline constexpr std::uint32_t kWakeMessage = 0x8000 + 0x100;
// The tray icons' notifications, NOTIFYICON_VERSION_4: the event in the low word of lParam, the
// icon's id in the high word. The application's n-th tray icon has the id n, from 1.
inline constexpr std::uint32_t kTrayCallbackMessage = 0x8000 + 0x101;
// Sent by another thread to end the window on its own thread.
inline constexpr std::uint32_t kEndMessage = 0x8000 + 0x102;

}  // namespace tevra::platform::shell::win32
