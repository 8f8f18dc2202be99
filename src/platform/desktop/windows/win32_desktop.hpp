#pragma once
// The desktop on Windows: desktop.hpp, clipboard.hpp and keyboard.hpp over the Win32 API.
// Included only by this folder's sources.
//
// Handles cross the seam as their numeric values. Every call that another application has to
// answer is bounded: messages to other threads' windows go through SendMessageTimeoutW with
// SMTO_ABORTIFHUNG, windows of other threads are shown without waiting for them, and the
// clipboard accessor gives up after a few short retries while another application holds it.
#include "platform/system/windows/win32.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/desktop/clipboard.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/desktop/keyboard.hpp"

namespace tevra::platform::desktop::win32 {

using system::win32::error_text;
using system::win32::narrow;
using system::win32::widen;

// The accessor's attempts to open the clipboard while another application holds it, and the
// pause between two; after them it fails with the system's text.
inline constexpr int kClipboardOpenAttempts = 10;
inline constexpr std::chrono::milliseconds kClipboardRetryDelay{20};
// How long a text or setting read from another application's window may take.
inline constexpr std::chrono::milliseconds kQueryMessageLimit{500};

inline HWND hwnd_of(WindowHandle h) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(to_integer(h))); }
inline WindowHandle handle_of(HWND h) { return WindowHandle{static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h))}; }
inline HMONITOR hmonitor_of(MonitorHandle h) {
  return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(to_integer(h)));
}
inline MonitorHandle handle_of(HMONITOR h) {
  return MonitorHandle{static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h))};
}
inline Rect rect_of(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }
inline RECT rect_of(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }
// The last error as this interface's failure.
std::unexpected<std::string> last_error();

// The clipboard is opened with a window of ours, as the system requires of a session that sets
// data: a message-only window on a thread of its own that reads its messages, since whoever empties
// the clipboard next sends its owner a message and waits for the answer.
class Win32Clipboard final : public Clipboard {
 public:
  Win32Clipboard() = default;
  ~Win32Clipboard() override;
  Win32Clipboard(const Win32Clipboard&) = delete;
  Win32Clipboard& operator=(const Win32Clipboard&) = delete;
  Result<std::unique_ptr<ClipboardSession>> open() override;
  Result<ClipboardFormat> register_format(std::string_view name) override;
  bool held_by_another() const override;
  std::uint32_t sequence_number() const override { return ::GetClipboardSequenceNumber(); }

 protected:
  int open_attempts() const override { return kClipboardOpenAttempts; }
  void pause_between_opens() override { std::this_thread::sleep_for(kClipboardRetryDelay); }

 private:
  // The owner window, made at the first session; null when it could not be made.
  HWND owner_window();
  std::once_flag owner_once_;
  std::atomic<HWND> owner_{nullptr};
  std::atomic<DWORD> owner_thread_{0};
};

class Win32Keyboard final : public Keyboard {
 public:
  Result<std::unique_ptr<KeySimulator>> simulator() override;
  std::size_t send_input(std::span<const KeyInput> events) override;
  Modifiers held_modifiers() const override;
};

class Win32Desktop final : public Desktop {
 public:
  Win32Desktop() = default;
  Win32Desktop(const Win32Desktop&) = delete;
  Win32Desktop& operator=(const Win32Desktop&) = delete;

  Clipboard& clipboard() override { return clipboard_; }
  Keyboard& keyboard() override { return keyboard_; }
  ProcessId current_process_id() const override;
  ThreadId current_thread_id() override;
  unsigned processor_count() const override;
  Result<std::string> process_image_path(ProcessId pid) const override;
  bool runs_above_own_integrity(ProcessId pid) const override;
  bool set_shutdown_block_reason(WindowHandle window, std::optional<std::string> reason) override;
  Result<WindowHandle> create_window(const WindowSpec& desc) override;
  bool destroy_window(WindowHandle window) override;
  bool is_window(WindowHandle window) const override;
  std::string class_name(WindowHandle window) const override;
  std::string window_text(WindowHandle window) const override;
  bool set_window_text(WindowHandle window, std::string_view text) override;
  ProcessId window_process_id(WindowHandle window) const override;
  ThreadId window_thread_id(WindowHandle window) const override;
  std::uint32_t window_style(WindowHandle window) const override;
  std::uint32_t window_ex_style(WindowHandle window) const override;
  bool set_window_style(WindowHandle window, std::uint32_t style) override;
  bool set_window_ex_style(WindowHandle window, std::uint32_t ex_style) override;
  WindowHandle related_window(WindowHandle window, Related relation) const override;
  std::vector<WindowHandle> child_windows(WindowHandle window) const override;
  std::vector<WindowHandle> top_level_windows() const override;
  WindowHandle top_window() const override;
  bool is_visible(WindowHandle window) const override;
  bool is_minimized(WindowHandle window) const override;
  bool is_maximized(WindowHandle window) const override;
  bool is_hung(WindowHandle window) const override;
  Result<std::string> edit_field_text(WindowHandle window) const override;
  Result<bool> is_cloaked(WindowHandle window) const override;
  Result<Rect> window_rect(WindowHandle window) const override;
  Result<Rect> extended_frame_bounds(WindowHandle window) const override;
  Result<Rect> client_rect(WindowHandle window) const override;
  Result<Placement> window_placement(WindowHandle window) const override;
  Result<void> set_window_placement(WindowHandle window, const Placement& placement) override;
  Result<void> set_window_pos(WindowHandle window, InsertAfter insert_after, Rect rect, std::uint32_t flags) override;
  bool show_window(WindowHandle window, ShowCommand command) override;
  WindowHandle foreground_window() const override;
  bool set_foreground_window(WindowHandle window) override;
  WindowHandle focus_window() const override;
  bool set_focus(WindowHandle window) override;
  std::vector<MonitorHandle> monitors() const override;
  MonitorHandle monitor_from_window(WindowHandle window, MonitorFallback fallback) const override;
  MonitorHandle monitor_from_point(Point point, MonitorFallback fallback) const override;
  Result<MonitorInfo> monitor_info(MonitorHandle monitor) const override;
  Result<std::uint32_t> monitor_dpi(MonitorHandle monitor) const override;
  Result<MessageResult> send_message(WindowHandle window, MessageId message, std::uint64_t wparam, std::int64_t lparam,
                                     std::chrono::milliseconds limit) override;
  bool post_message(WindowHandle window, MessageId message, std::uint64_t wparam, std::int64_t lparam) override;
  bool post_thread_message(ThreadId thread, MessageId message, std::uint64_t wparam, std::int64_t lparam) override;
  std::int64_t run_message_loop() override;
  bool set_window_subclass(WindowHandle window, SubclassId id, SubclassProc proc) override;
  bool remove_window_subclass(WindowHandle window, SubclassId id) override;
  std::uint64_t app_bar_message(AppBarMessage message, AppBarData& data) override;
  Result<HookHandle> set_foreground_hook(WinEventProc proc, bool skip_own_process) override;
  Result<HookHandle> set_mouse_hook(MouseHookProc proc) override;
  bool unhook(HookHandle hook) override;
  std::int64_t call_next_hook(int code, MessageId message, const MouseHookData& data) override;

 private:
  Win32Clipboard clipboard_;
  Win32Keyboard keyboard_;
};

}  // namespace tevra::platform::desktop::win32
