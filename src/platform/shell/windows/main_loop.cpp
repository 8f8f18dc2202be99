// The event loop on Windows: the main thread reads its messages (GetMessageW), so that the
// windows, hooks and hot keys made on it get theirs; queued work reaches it as a message to the
// loop's hidden window. Global shortcuts are hot keys of that window (RegisterHotKey), the tray
// icons are the notification area's (Shell_NotifyIconW) with their menus opened by
// TrackPopupMenu. An application whose windows live on a model desktop keeps the in-process loop.
#include "platform/system/windows/win32.hpp"

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/core.h>

#include "core/panic.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/shell/model/main_loop.hpp"
#include "platform/shell/model/state.hpp"
#include "platform/shell/windows/loop_window.hpp"

namespace tevra::platform::shell {
namespace {

using system::win32::error_text;
using system::win32::widen;

// How many queued items one wake runs before the loop reads its other messages again: work that
// keeps queuing work cannot starve the windows' input.
constexpr int kWorkPerWake = 64;
// What the notification area keeps of a tooltip, in UTF-16 units with the terminating null.
constexpr std::size_t kTipUnits = 128;

// An icon of the image, or none for an empty image (the caller checked the pixels' count).
HICON make_icon(const std::optional<Image>& image) {
  if (!image || image->width == 0 || image->height == 0) return nullptr;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(image->width);
  info.bmiHeader.biHeight = -static_cast<LONG>(image->height);  // rows from the top
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP color = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!color) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i + 3 < image->rgba.size(); i += 4) {
    out[i] = image->rgba[i + 2];
    out[i + 1] = image->rgba[i + 1];
    out[i + 2] = image->rgba[i];
    out[i + 3] = image->rgba[i + 3];
  }
  // With an alpha channel in the colour bitmap the mask is not drawn, but it must be there.
  HBITMAP mask = ::CreateBitmap(static_cast<int>(image->width), static_cast<int>(image->height), 1, 1, nullptr);
  ICONINFO icon_info{TRUE, 0, 0, mask, color};
  HICON icon = mask ? ::CreateIconIndirect(&icon_info) : nullptr;
  if (mask) ::DeleteObject(mask);
  ::DeleteObject(color);
  return icon;
}

UINT modifiers_of(const Shortcut& s) {
  UINT mods = MOD_NOREPEAT;  // one press, one event, however long the keys are held
  if (s.control) mods |= MOD_CONTROL;
  if (s.alt) mods |= MOD_ALT;
  if (s.shift) mods |= MOD_SHIFT;
  if (s.super) mods |= MOD_WIN;
  return mods;
}

class Win32Loop final : public MainLoop {
 public:
  explicit Win32Loop(AppCore& core) : core_(core), taskbar_created_(::RegisterWindowMessageW(L"TaskbarCreated")) {}

  void wake() override {
    HWND window = window_.load();
    if (!window) return;  // the loop wakes itself for what was queued before it started
    if (wake_pending_.exchange(true)) return;  // one wake message at a time: the queue stays small
    if (!::PostMessageW(window, win32::kWakeMessage, 0, 0)) wake_pending_ = false;
  }

  void run() override {
    if (!ensure_window()) core::panic("the event loop's window cannot be made: " + error_text(::GetLastError()));
    wake_pending_ = false;
    wake();
    MSG m{};
    while (!core_.ended()) {
      const BOOL got = ::GetMessageW(&m, nullptr, 0, 0);
      if (got == -1) core::panic("the event loop cannot read its messages: " + error_text(::GetLastError()));
      if (got == 0) {
        // WM_QUIT: the thread's loop is asked to end, as an exit would.
        core_.finish(static_cast<int>(m.wParam));
        break;
      }
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
  }

  Result<void> claim_shortcut(const Shortcut& shortcut, std::uint32_t id) override {
    // A hot key belongs to a window of the thread that registers it.
    return core_.call_on_main_thread<Result<void>>([this, shortcut, id]() -> Result<void> {
      if (released_) return std::unexpected(std::string(kLoopEndedText));
      HWND window = ensure_window();
      if (!window) return std::unexpected(error_text(::GetLastError()));
      if (::RegisterHotKey(window, static_cast<int>(id), modifiers_of(shortcut), static_cast<UINT>(shortcut.key))) {
        std::lock_guard lock(mutex_);
        hot_keys_.push_back(static_cast<int>(id));
        return {};
      }
      const DWORD error = ::GetLastError();
      if (error == ERROR_HOTKEY_ALREADY_REGISTERED) {
        return std::unexpected(fmt::format("the shortcut {} is held by another program", shortcut.text()));
      }
      return std::unexpected(fmt::format("the shortcut {} cannot be registered: {}", shortcut.text(), error_text(error)));
    });
  }

  Result<void> add_tray(const std::shared_ptr<TrayState>& tray) override {
    return core_.call_on_main_thread<Result<void>>([this, tray]() -> Result<void> {
      if (released_) return std::unexpected(std::string(kLoopEndedText));
      HWND window = ensure_window();
      if (!window) return std::unexpected(error_text(::GetLastError()));
      std::lock_guard lock(mutex_);
      Icon icon;
      icon.tray = tray;
      icon.uid = next_uid_++;
      {
        std::lock_guard tray_lock(tray->mutex);
        icon.icon = make_icon(tray->icon);
        if (tray->tooltip) icon.tip = widen(*tray->tooltip);
        for (const auto& item : tray->menu) {
          const UINT command = next_command_++;
          icon.commands.push_back(command);
          commands_[command] = {tray, item.id};
        }
      }
      if (icon.tip.size() >= kTipUnits) icon.tip.resize(kTipUnits - 1);
      if (!show(icon, NIM_ADD)) {
        const std::string error = fmt::format("the notification area did not take the tray icon `{}`", tray->id);
        forget(icon);
        return std::unexpected(error);
      }
      icons_.push_back(std::move(icon));
      return {};
    });
  }

  Result<void> update_tray(const TrayState& tray) override {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(icons_.begin(), icons_.end(), [&](const Icon& i) { return i.tray.lock().get() == &tray; });
    if (found == icons_.end()) return {};  // not shown (the application has ended)
    HICON image = nullptr;
    {
      std::lock_guard tray_lock(tray.mutex);
      image = make_icon(tray.icon);
    }
    HICON previous = std::exchange(found->icon, image);
    if (!show(*found, NIM_MODIFY)) {
      found->icon = previous;
      if (image) ::DestroyIcon(image);
      return std::unexpected(fmt::format("the notification area did not take the new image of `{}`", tray.id));
    }
    if (previous) ::DestroyIcon(previous);
    return {};
  }

  void release() override {
    if (released_.exchange(true)) return;
    HWND window = window_.load();
    std::vector<int> hot_keys;
    {
      std::lock_guard lock(mutex_);
      for (auto& icon : icons_) {
        NOTIFYICONDATAW data = notify_data(icon);
        ::Shell_NotifyIconW(NIM_DELETE, &data);
        forget(icon);
      }
      icons_.clear();
      commands_.clear();
      hot_keys.swap(hot_keys_);
    }
    if (!window) return;
    if (::GetWindowThreadProcessId(window, nullptr) == ::GetCurrentThreadId()) {
      for (int id : hot_keys) ::UnregisterHotKey(window, id);
      ::DestroyWindow(window);  // its hot keys go with it
    } else {
      // Only the window's thread may destroy it; until then it no longer reaches this loop.
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      ::PostMessageW(window, win32::kEndMessage, 0, 0);
    }
    window_ = nullptr;
  }

  ~Win32Loop() override { release(); }

 private:
  struct Icon {
    std::weak_ptr<TrayState> tray;
    UINT uid = 0;
    HICON icon = nullptr;
    std::wstring tip;
    std::vector<UINT> commands;  // the menu's items' commands, in the menu's order
  };

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    if (message == win32::kEndMessage) {
      ::DestroyWindow(window);
      return 0;
    }
    auto* self = reinterpret_cast<Win32Loop*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      if (const auto answered = self->handle(window, message, wparam, lparam)) return *answered;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  // The messages of the loop's window; nothing: the default answers.
  std::optional<LRESULT> handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case win32::kWakeMessage: run_queued(); return 0;
      case WM_HOTKEY: press(static_cast<std::uint32_t>(wparam)); return 0;
      case win32::kTrayCallbackMessage: notified(window, LOWORD(lparam), HIWORD(lparam)); return 0;
      case WM_COMMAND:
        if (HIWORD(wparam) == 0) choose(LOWORD(wparam));
        return 0;
      case WM_CLOSE: return 0;  // the window goes with the application only
      default: break;
    }
    if (message == taskbar_created_ && taskbar_created_ != 0) {
      // The notification area was made again (its program restarted): it shows our icons again.
      std::lock_guard lock(mutex_);
      for (auto& icon : icons_) show(icon, NIM_ADD);
      return 0;
    }
    return std::nullopt;
  }

  void run_queued() {
    wake_pending_ = false;
    for (int i = 0; i < kWorkPerWake; ++i) {
      if (!core_.run_one()) return;
    }
    wake();  // more is queued: after the messages that wait
  }

  void press(std::uint32_t id) {
    ShortcutHandler handler;
    Shortcut shortcut;
    {
      std::lock_guard lock(core_.mutex);
      for (const auto& registered : core_.tray_records.shortcuts) {
        if (registered.id == id) {
          handler = registered.handler;
          shortcut = registered.shortcut;
        }
      }
    }
    // Windows tells a hot key's press only, never its release.
    if (handler) handler(AppHandle(core_.shared_from_this()), shortcut, ShortcutState::Pressed);
  }

  void notified(HWND window, UINT event, UINT uid) {
    std::shared_ptr<TrayState> tray;
    std::vector<UINT> commands;
    {
      std::lock_guard lock(mutex_);
      for (const auto& icon : icons_) {
        if (icon.uid == uid) {
          tray = icon.tray.lock();
          commands = icon.commands;
        }
      }
    }
    if (!tray) return;
    std::vector<MenuItem> menu;
    bool on_left_click = false;
    {
      std::lock_guard lock(tray->mutex);
      menu = tray->menu;
      on_left_click = tray->menu_on_left_click;
    }
    const bool right = event == WM_CONTEXTMENU;
    const bool left = event == NIN_SELECT || event == NIN_KEYSELECT;
    if (menu.empty() || !(right || (left && on_left_click))) return;
    HMENU popup = ::CreatePopupMenu();
    if (!popup) return;
    for (std::size_t i = 0; i < menu.size() && i < commands.size(); ++i) {
      std::string text = menu[i].text;
      if (menu[i].accelerator) text += "\t" + *menu[i].accelerator;
      ::AppendMenuW(popup, MF_STRING | (menu[i].enabled ? MF_ENABLED : MF_GRAYED), commands[i], widen(text).c_str());
    }
    POINT at{};
    ::GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if its window is in front, and the
    // message after it lets the menu go for good.
    ::SetForegroundWindow(window);
    ::TrackPopupMenuEx(popup, TPM_RIGHTBUTTON, at.x, at.y, window, nullptr);
    ::PostMessageW(window, WM_NULL, 0, 0);
    ::DestroyMenu(popup);
  }

  void choose(UINT command) {
    std::shared_ptr<TrayState> tray;
    std::string item;
    {
      std::lock_guard lock(mutex_);
      const auto found = commands_.find(command);
      if (found == commands_.end()) return;
      tray = found->second.first.lock();
      item = found->second.second;
    }
    if (!tray) return;
    MenuEventHandler handler;
    {
      std::lock_guard lock(tray->mutex);
      handler = tray->on_menu_event;
    }
    if (handler) handler(AppHandle(core_.shared_from_this()), item);
  }

  // On the main thread: the loop's window, made on first need.
  HWND ensure_window() {
    if (HWND window = window_.load()) return window;
    static std::once_flag registered;
    std::call_once(registered, [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &Win32Loop::procedure;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.lpszClassName = win32::kLoopWindowClass;
      ::RegisterClassExW(&wc);
    });
    HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, win32::kLoopWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                    nullptr, ::GetModuleHandleW(nullptr), this);
    window_ = window;
    return window;
  }

  NOTIFYICONDATAW notify_data(const Icon& icon) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_.load();
    data.uID = icon.uid;
    return data;
  }

  // Adds or changes the icon in the notification area; under mutex_.
  bool show(Icon& icon, DWORD action) {
    NOTIFYICONDATAW data = notify_data(icon);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = win32::kTrayCallbackMessage;
    data.hIcon = icon.icon;
    std::copy(icon.tip.begin(), icon.tip.end(), data.szTip);
    if (!::Shell_NotifyIconW(action, &data)) return false;
    if (action == NIM_ADD) {
      data.uVersion = NOTIFYICON_VERSION_4;
      ::Shell_NotifyIconW(NIM_SETVERSION, &data);
    }
    return true;
  }

  // Drops what the icon holds of its own; under mutex_.
  void forget(Icon& icon) {
    if (icon.icon) ::DestroyIcon(std::exchange(icon.icon, nullptr));
    for (UINT command : icon.commands) commands_.erase(command);
  }

  AppCore& core_;
  const UINT taskbar_created_;
  std::atomic<HWND> window_{nullptr};
  std::atomic<bool> wake_pending_{false};
  std::atomic<bool> released_{false};
  std::mutex mutex_;  // the icons, the commands and the hot keys
  std::vector<Icon> icons_;
  std::map<UINT, std::pair<std::weak_ptr<TrayState>, std::string>> commands_;
  std::vector<int> hot_keys_;
  UINT next_uid_ = 1;
  UINT next_command_ = 1;
};

}  // namespace

std::unique_ptr<MainLoop> make_main_loop(AppCore& core, desktop::Desktop& desktop) {
  // Windows of the system's desktop need the system's message loop on their thread; a model
  // desktop is driven by its control, and so is the loop then.
  if (&desktop == &desktop::system_desktop()) return std::make_unique<Win32Loop>(core);
  return make_model_loop(core);
}

}  // namespace tevra::platform::shell
