// Subclassing, the application bar and the hooks on Windows.
#include "platform/desktop/windows/win32_desktop.hpp"

#include <commctrl.h>
#include <shellapi.h>

#include <vector>

namespace tevra::platform::desktop::win32 {
namespace {

// --- Subclassing. A procedure is kept alive by the table until it is removed or its window is
// destroyed, and by each delivery under way, so that one removing or replacing itself while it
// runs goes on with what it started with.
struct Installed {
  SubclassProc proc;
};
std::mutex subclass_mutex;
std::map<std::pair<HWND, SubclassId>, std::shared_ptr<Installed>> subclasses;

LRESULT CALLBACK subclass_entry(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                DWORD_PTR ref) {
  std::shared_ptr<Installed> installed;
  {
    std::lock_guard lock(subclass_mutex);
    auto it = subclasses.find({window, id});
    if (it != subclasses.end() && reinterpret_cast<DWORD_PTR>(it->second.get()) == ref) installed = it->second;
  }
  if (message == WM_NCDESTROY) {
    ::RemoveWindowSubclass(window, subclass_entry, id);
    std::lock_guard lock(subclass_mutex);
    subclasses.erase({window, id});
  }
  if (!installed) return ::DefSubclassProc(window, message, wparam, lparam);

  // Messages whose system form carries a pointer carry it typed.
  Message m{message, static_cast<std::uint64_t>(wparam), static_cast<std::int64_t>(lparam)};
  Rect rect;
  WindowPosChange change;
  if ((message == WM_SIZING || message == WM_MOVING) && lparam) {
    rect = rect_of(*reinterpret_cast<RECT*>(lparam));
    m.rect = &rect;
  } else if (message == WM_WINDOWPOSCHANGED && lparam) {
    const auto* wp = reinterpret_cast<const WINDOWPOS*>(lparam);
    change.window = handle_of(wp->hwnd);
    change.rect = {wp->x, wp->y, wp->x + wp->cx, wp->y + wp->cy};
    change.flags = wp->flags;
    m.pos = &change;
  }
  const NextProc next = [&](const Message& passed) -> MessageResult {
    if (passed.rect && lparam) *reinterpret_cast<RECT*>(lparam) = rect_of(*passed.rect);
    const LPARAM l = passed.rect || passed.pos ? lparam : static_cast<LPARAM>(passed.lparam);
    return ::DefSubclassProc(window, passed.id, static_cast<WPARAM>(passed.wparam), l);
  };
  const MessageResult result = installed->proc(handle_of(window), m, next);
  if (m.rect && lparam) *reinterpret_cast<RECT*>(lparam) = rect_of(rect);
  return static_cast<LRESULT>(result);
}

// --- Hooks: the system calls a plain function; the procedures are found by the hook's handle
// (the foreground hook) or are those of the calling thread (the mouse hook, which the system
// calls on the thread that installed it).
std::mutex hook_mutex;
std::map<HWINEVENTHOOK, std::shared_ptr<WinEventProc>> event_hooks;
struct MouseHook {
  HHOOK hook = nullptr;
  DWORD thread = 0;
  std::shared_ptr<MouseHookProc> proc;
};
std::uint64_t next_mouse_hook = 1;
std::map<std::uint64_t, MouseHook> mouse_hooks;  // by installation order

void CALLBACK win_event_entry(HWINEVENTHOOK hook, DWORD event, HWND window, LONG object, LONG child, DWORD thread,
                              DWORD) {
  std::shared_ptr<WinEventProc> proc;
  {
    std::lock_guard lock(hook_mutex);
    auto it = event_hooks.find(hook);
    if (it == event_hooks.end()) return;
    proc = it->second;
  }
  (*proc)(WinEvent{event, handle_of(window), object, child, thread});
}

// The system calls this once per installed hook along its chain: the first time for the hook
// installed last, then again each time a procedure passes the event on with CallNextHookEx. The
// depth says which of this thread's procedures is next.
thread_local std::size_t mouse_depth = 0;

LRESULT CALLBACK mouse_entry(int code, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<MouseHookProc> proc;
  {
    std::lock_guard lock(hook_mutex);
    const DWORD thread = ::GetCurrentThreadId();
    std::size_t seen = 0;
    // Newest first: the map is ordered by installation.
    for (auto it = mouse_hooks.rbegin(); it != mouse_hooks.rend(); ++it) {
      if (it->second.thread != thread) continue;
      if (seen++ == mouse_depth) {
        proc = it->second.proc;
        break;
      }
    }
  }
  if (code != HC_ACTION || !proc) return ::CallNextHookEx(nullptr, code, wparam, lparam);
  const auto* s = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
  const MouseHookData data{{s->pt.x, s->pt.y}, s->mouseData, s->flags, s->time};
  ++mouse_depth;
  const auto result = (*proc)(code, static_cast<MessageId>(wparam), data);
  --mouse_depth;
  return static_cast<LRESULT>(result);
}

DWORD app_bar_code(AppBarMessage message) {
  switch (message) {
    case AppBarMessage::New: return ABM_NEW;
    case AppBarMessage::Remove: return ABM_REMOVE;
    case AppBarMessage::QueryPos: return ABM_QUERYPOS;
    case AppBarMessage::SetPos: return ABM_SETPOS;
    case AppBarMessage::GetState: return ABM_GETSTATE;
    case AppBarMessage::GetTaskbarPos: return ABM_GETTASKBARPOS;
    case AppBarMessage::Activate: return ABM_ACTIVATE;
    case AppBarMessage::WindowPosChanged: return ABM_WINDOWPOSCHANGED;
  }
  return ABM_GETSTATE;
}

}  // namespace

bool Win32Desktop::set_window_subclass(WindowHandle window, SubclassId id, SubclassProc proc) {
  if (!proc) return false;
  HWND h = hwnd_of(window);
  auto installed = std::make_shared<Installed>(Installed{std::move(proc)});
  std::lock_guard lock(subclass_mutex);
  if (!::SetWindowSubclass(h, subclass_entry, static_cast<UINT_PTR>(id), reinterpret_cast<DWORD_PTR>(installed.get())))
    return false;
  subclasses[{h, id}] = std::move(installed);
  return true;
}

bool Win32Desktop::remove_window_subclass(WindowHandle window, SubclassId id) {
  HWND h = hwnd_of(window);
  const bool removed = ::RemoveWindowSubclass(h, subclass_entry, static_cast<UINT_PTR>(id));
  std::lock_guard lock(subclass_mutex);
  subclasses.erase({h, id});
  return removed;
}

std::uint64_t Win32Desktop::app_bar_message(AppBarMessage message, AppBarData& data) {
  APPBARDATA abd{};
  abd.cbSize = sizeof abd;
  abd.hWnd = hwnd_of(data.window);
  abd.uCallbackMessage = data.callback_message;
  abd.uEdge = static_cast<UINT>(data.edge);
  abd.rc = rect_of(data.rect);
  abd.lParam = static_cast<LPARAM>(data.lparam);
  const UINT_PTR result = ::SHAppBarMessage(app_bar_code(message), &abd);
  if (message == AppBarMessage::QueryPos || message == AppBarMessage::SetPos ||
      message == AppBarMessage::GetTaskbarPos) {
    data.rect = rect_of(abd.rc);
    data.edge = static_cast<AppBarEdge>(abd.uEdge);
  }
  return static_cast<std::uint64_t>(result);
}

Result<HookHandle> Win32Desktop::set_foreground_hook(WinEventProc proc, bool skip_own_process) {
  auto shared = std::make_shared<WinEventProc>(std::move(proc));
  std::lock_guard lock(hook_mutex);
  const DWORD flags = WINEVENT_OUTOFCONTEXT | (skip_own_process ? WINEVENT_SKIPOWNPROCESS : 0);
  HWINEVENTHOOK hook = ::SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, win_event_entry,
                                         0, 0, flags);
  if (!hook) return last_error();
  event_hooks[hook] = std::move(shared);
  return HookHandle{static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hook)) << 1};
}

Result<HookHandle> Win32Desktop::set_mouse_hook(MouseHookProc proc) {
  auto shared = std::make_shared<MouseHookProc>(std::move(proc));
  std::lock_guard lock(hook_mutex);
  HHOOK hook = ::SetWindowsHookExW(WH_MOUSE_LL, mouse_entry, ::GetModuleHandleW(nullptr), 0);
  if (!hook) return last_error();
  const std::uint64_t id = next_mouse_hook++;
  mouse_hooks[id] = MouseHook{hook, ::GetCurrentThreadId(), std::move(shared)};
  // The low bit tells the two kinds apart.
  return HookHandle{(id << 1) | 1};
}

bool Win32Desktop::unhook(HookHandle hook) {
  const auto value = static_cast<std::uint64_t>(hook);
  std::lock_guard lock(hook_mutex);
  if (value & 1) {
    auto it = mouse_hooks.find(value >> 1);
    if (it == mouse_hooks.end()) return false;
    const HHOOK h = it->second.hook;
    mouse_hooks.erase(it);
    return ::UnhookWindowsHookEx(h);
  }
  HWINEVENTHOOK h = reinterpret_cast<HWINEVENTHOOK>(static_cast<std::uintptr_t>(value >> 1));
  if (!event_hooks.erase(h)) return false;
  return ::UnhookWinEvent(h);
}

std::int64_t Win32Desktop::call_next_hook(int code, MessageId message, const MouseHookData& data) {
  MSLLHOOKSTRUCT s{};
  s.pt = {data.point.x, data.point.y};
  s.mouseData = data.mouse_data;
  s.flags = data.flags;
  s.time = data.time;
  return static_cast<std::int64_t>(::CallNextHookEx(nullptr, code, message, reinterpret_cast<LPARAM>(&s)));
}

}  // namespace tevra::platform::desktop::win32
