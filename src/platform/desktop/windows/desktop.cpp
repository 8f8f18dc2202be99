// Windows of every application, monitors, messages and the message loop, over the Win32 API.
#include "platform/desktop/windows/win32_desktop.hpp"

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <expected>
#include <vector>

#include <fmt/format.h>

namespace tevra::platform::desktop::win32 {
namespace {

constexpr std::size_t kClassNameUnits = 256;  // the longest class name the system keeps

// A handle that names no window gives thread 0, which matches no running thread. The callers below
// then take their cross-thread branch for a destroyed window.
bool own_thread(HWND window) { return ::GetWindowThreadProcessId(window, nullptr) == ::GetCurrentThreadId(); }

// Registers a class of this program's windows once per name. The procedure is the system's
// default: what a window does beyond it comes from its subclass procedures.
bool ensure_class(const std::wstring& name) {
  // Shared by all calls, so two threads that create the first window of a class do not both find
  // it missing and register it.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  // Only the existence of the class counts; the details filled into `existing` are not read.
  if (::GetClassInfoExW(instance, name.c_str(), &existing)) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = ::DefWindowProcW;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.lpszClassName = name.c_str();
  // A class that exists already is as good as one registered here, so that error counts as
  // success.
  return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Only Place::After reads where.window. The other places map to the special handle values that
// SetWindowPos takes instead of a real window.
HWND insert_after_of(InsertAfter where) {
  switch (where.place) {
    case InsertAfter::Place::Top: return HWND_TOP;
    case InsertAfter::Place::Bottom: return HWND_BOTTOM;
    case InsertAfter::Place::Topmost: return HWND_TOPMOST;
    case InsertAfter::Place::NoTopmost: return HWND_NOTOPMOST;
    case InsertAfter::Place::After: return hwnd_of(where.window);
  }
  return HWND_TOP;
}

int show_command_of(ShowCommand command) {
  switch (command) {
    case ShowCommand::Hide: return SW_HIDE;
    case ShowCommand::Show: return SW_SHOW;
    case ShowCommand::ShowNoActivate: return SW_SHOWNOACTIVATE;
    case ShowCommand::Normal: return SW_SHOWNORMAL;
    case ShowCommand::Restore: return SW_RESTORE;
    case ShowCommand::Minimize: return SW_MINIMIZE;
    case ShowCommand::Maximize: return SW_MAXIMIZE;
  }
  return SW_SHOW;
}

// The fallback decides what a window or point that lies on no monitor gets: no monitor at all, the
// closest one or the primary one.
DWORD monitor_flag(MonitorFallback fallback) {
  switch (fallback) {
    case MonitorFallback::Null: return MONITOR_DEFAULTTONULL;
    case MonitorFallback::Nearest: return MONITOR_DEFAULTTONEAREST;
    case MonitorFallback::Primary: return MONITOR_DEFAULTTOPRIMARY;
  }
  return MONITOR_DEFAULTTONULL;
}

// The bits of the HRESULT pass on unchanged: an access denied arrives at error_text as 0x80070005,
// not as the plain system code 5.
std::unexpected<std::string> hresult_error(HRESULT hr) { return std::unexpected(error_text(static_cast<DWORD>(hr))); }

// A window placement's normal rectangle is in work-area coordinates for windows that are not
// tool windows: this is how far those lie from screen coordinates.
POINT workspace_offset(HWND window) {
  if (::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) return {0, 0};
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // The nearest monitor is taken so that a window lying off every screen still gets an offset. If
  // the monitor cannot be read, the coordinates are taken as screen coordinates.
  if (!::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info)) return {0, 0};
  // With a monitor starting at (0, 0) and a 48-pixel taskbar along its top, the work area starts
  // at (0, 48) and the offset is (0, 48). A taskbar at the bottom or right gives (0, 0).
  // window_placement adds this offset and set_window_placement subtracts it.
  return {info.rcWork.left - info.rcMonitor.left, info.rcWork.top - info.rcMonitor.top};
}

}  // namespace

// Call it straight after the function that failed: the error code belongs to the calling thread,
// and a later system call may overwrite it.
std::unexpected<std::string> last_error() { return std::unexpected(error_text(::GetLastError())); }

ProcessId Win32Desktop::current_process_id() const { return ::GetCurrentProcessId(); }
ThreadId Win32Desktop::current_thread_id() { return ::GetCurrentThreadId(); }

unsigned Win32Desktop::processor_count() const {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  // Counts logical processors, and only those of the current processor group, so the answer is at
  // most 64 on a larger machine.
  return info.dwNumberOfProcessors;
}

Result<std::string> Win32Desktop::process_image_path(ProcessId pid) const {
  // The limited query right is enough to read the image path, and the system grants it for more
  // processes than the full query right.
  system::win32::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return last_error();
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // Set again on each pass, because the call reads the buffer's capacity from it and writes the
    // path's length, without the terminator, back into it.
    DWORD size = static_cast<DWORD>(path.size());
    if (::QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) {
      path.resize(size);
      return narrow(path);
    }
    // Only a buffer that is too small is worth another try. The size doubles from 260 through 520
    // and 1040 up to 33280; a failure at that size ends the loop, since it has passed 32768.
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) return last_error();
    path.resize(path.size() * 2);
  }
}

namespace {

// The mandatory integrity level of a process's token (its relative identifier: 0x2000 medium,
// 0x3000 high for a program run as administrator), or the error that kept it unread.
std::expected<DWORD, DWORD> integrity_level(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::unexpected(::GetLastError());
  system::win32::Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenIntegrityLevel, nullptr, 0, &size);
  // The call above has no buffer and is expected to fail; it is made for the size it reports. Only
  // a size still at zero means that the level cannot be read.
  if (size == 0) return std::unexpected(::GetLastError());
  // The label's SID pointer points into this same buffer, so the buffer must live until the level
  // has been read from it.
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token.get(), TokenIntegrityLevel, buffer.data(), size, &size))
    return std::unexpected(::GetLastError());
  const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data());
  const UCHAR count = *::GetSidSubAuthorityCount(label->Label.Sid);
  // Without this check, count - 1u would wrap round to 4294967295 and index far outside the SID.
  if (count == 0) return std::unexpected(static_cast<DWORD>(ERROR_INVALID_SID));
  // The level is the last part of the SID: S-1-16-8192 has one sub-authority, so index 0 gives
  // 8192, which is 0x2000, medium.
  return *::GetSidSubAuthority(label->Label.Sid, count - 1u);
}

}  // namespace

bool Win32Desktop::runs_above_own_integrity(ProcessId pid) const {
  const auto own = integrity_level(::GetCurrentProcess());
  if (!own) return false;  // no level to compare with (a system without integrity levels)
  system::win32::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  // A process that has ended or cannot be opened is not reported as running above this one.
  if (!process) return false;
  const auto theirs = integrity_level(process.get());
  // Equal levels do not count: 0x3000 against an own level of 0x2000 is above, 0x2000 against
  // 0x2000 is not.
  if (theirs) return *theirs > *own;
  // The token of an elevated process is closed to a program below the high level; one at or
  // above it reads every token of its user.
  return theirs.error() == ERROR_ACCESS_DENIED && *own < SECURITY_MANDATORY_HIGH_RID;
}

// An empty optional withdraws the reason, while an empty string is still passed on as a reason.
// The system accepts a reason only from the thread that created the window.
bool Win32Desktop::set_shutdown_block_reason(WindowHandle window, std::optional<std::string> reason) {
  if (!reason) return ::ShutdownBlockReasonDestroy(hwnd_of(window));
  return ::ShutdownBlockReasonCreate(hwnd_of(window), widen(*reason).c_str());
}

// The new window belongs to the calling thread, which has to read messages for it, as
// run_message_loop does. Any failure is returned before the window is shown.
Result<WindowHandle> Win32Desktop::create_window(const WindowSpec& desc) {
  const std::wstring class_name = widen(desc.class_name);
  if (!ensure_class(class_name)) return last_error();
  // The system has a single argument for both relations: it is the parent when the style has
  // WS_CHILD, otherwise the owner. When the description names both, the parent wins.
  const HWND parent = desc.parent != kNoWindow ? hwnd_of(desc.parent) : hwnd_of(desc.owner);
  // A window created with WS_VISIBLE would appear at once and could take activation. It is created
  // hidden instead, and shown below in the way that desc.activate asks for.
  const DWORD style = desc.style & ~static_cast<DWORD>(WS_VISIBLE);
  HWND window = ::CreateWindowExW(desc.ex_style, class_name.c_str(), widen(desc.title).c_str(), style, desc.rect.left,
                                  desc.rect.top, desc.rect.width(), desc.rect.height(), parent, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  if (!window) return last_error();
  if (desc.visible) ::ShowWindow(window, desc.activate ? SW_SHOW : SW_SHOWNOACTIVATE);
  return handle_of(window);
}

// On the window's own thread the window is gone when this returns true. From another thread, true
// only means that WM_CLOSE was queued, and a subclass procedure may still handle that message
// without destroying the window.
bool Win32Desktop::destroy_window(WindowHandle window) {
  HWND h = hwnd_of(window);
  // Only the thread that made a window may destroy it; another thread asks it to, without waiting.
  if (!own_thread(h)) return ::PostMessageW(h, WM_CLOSE, 0, 0) != 0;
  return ::DestroyWindow(h) != 0;
}

// The answer can be out of date as soon as it is returned, since another thread or process may
// destroy the window at any moment.
bool Win32Desktop::is_window(WindowHandle window) const { return window != kNoWindow && ::IsWindow(hwnd_of(window)); }

std::string Win32Desktop::class_name(WindowHandle window) const {
  wchar_t buffer[kClassNameUnits];
  const int length = ::GetClassNameW(hwnd_of(window), buffer, static_cast<int>(kClassNameUnits));
  // A length of 0 means that the call failed, for example on a destroyed window; the caller gets
  // an empty string.
  return length > 0 ? narrow({buffer, static_cast<std::size_t>(length)}) : std::string();
}

std::string Win32Desktop::window_text(WindowHandle window) const {
  // GetWindowTextW reads another process's caption without sending it anything, so a hung
  // application costs nothing here.
  HWND h = hwnd_of(window);
  const int length = ::GetWindowTextLengthW(h);
  // An empty caption and a failed call both give 0 here, and both come back as an empty string.
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(h, text.data(), length + 1);
  // The caption may change between the two calls, and the reported length may be larger than the
  // real one. A length of 5 makes a buffer of 6, and if 3 units are then copied the text is cut to
  // 3; a caption that has grown is truncated.
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return narrow(text);
}

// Unlike window_text, this asks the window itself, because GetWindowTextW does not return the
// contents of a control in another process. The price is that the call may wait for that
// application.
Result<std::string> Win32Desktop::edit_field_text(WindowHandle window) const {
  std::string cls = class_name(window);
  // Folds ASCII capitals only, so that "Edit" becomes "edit" and "RICHEDIT50W" becomes
  // "richedit50w". The plain edit class must match exactly, while rich edit classes match by
  // prefix because their names carry a version.
  for (char& c : cls) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (cls != "edit" && !cls.starts_with("richedit")) return std::unexpected("La fenêtre n'est pas un champ de saisie standard.");
  HWND h = hwnd_of(window);
  // The limit applies to each of the two messages, so a slow application can hold the caller for
  // up to twice this time.
  const auto limit = static_cast<UINT>(kQueryMessageLimit.count());
  // The system carries the text across processes for these two messages.
  DWORD_PTR length = 0;
  if (!::SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, limit, &length)) return last_error();
  // The length is whatever the other application answers, so it is checked before memory is
  // allocated for it.
  if (length > kEditFieldTextLimit) return std::unexpected("Le texte du champ est trop long pour être lu.");
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  DWORD_PTR copied = 0;
  // WM_GETTEXT counts the terminator in its size, hence text.size(), which is one more than the
  // reported length.
  if (!::SendMessageTimeoutW(h, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, limit, &copied)) {
    return last_error();
  }
  // The copied count also comes from the other application; the smaller of the two numbers keeps
  // the terminator, and anything beyond the announced length, out of the result.
  text.resize(std::min<std::size_t>(static_cast<std::size_t>(copied), static_cast<std::size_t>(length)));
  return narrow(text);
}

bool Win32Desktop::set_window_text(WindowHandle window, std::string_view text) {
  HWND h = hwnd_of(window);
  const std::wstring wide = widen(text);
  // For other threads WM_SETTEXT is sent instead, because SetWindowTextW cannot change the text of
  // a control in another application, and the time limit keeps a stuck one from blocking the
  // caller.
  if (own_thread(h)) return ::SetWindowTextW(h, wide.c_str()) != 0;
  DWORD_PTR result = 0;
  // Two things must hold: the message was answered in time, and the window's answer says that it
  // took the text.
  return ::SendMessageTimeoutW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()), SMTO_ABORTIFHUNG,
                               static_cast<UINT>(kQueryMessageLimit.count()), &result) != 0 &&
         result != 0;
}

ProcessId Win32Desktop::window_process_id(WindowHandle window) const {
  DWORD pid = 0;
  // A process id of 0 stands for a window that no longer exists.
  if (!::GetWindowThreadProcessId(hwnd_of(window), &pid)) return 0;
  return pid;
}

ThreadId Win32Desktop::window_thread_id(WindowHandle window) const {
  return ::GetWindowThreadProcessId(hwnd_of(window), nullptr);
}

// A destroyed window also gives 0, which cannot be told apart from a window whose style really is
// 0.
std::uint32_t Win32Desktop::window_style(WindowHandle window) const {
  return static_cast<std::uint32_t>(::GetWindowLongPtrW(hwnd_of(window), GWL_STYLE));
}

std::uint32_t Win32Desktop::window_ex_style(WindowHandle window) const {
  return static_cast<std::uint32_t>(::GetWindowLongPtrW(hwnd_of(window), GWL_EXSTYLE));
}

// Replaces the whole style, so callers must pass the bits they want to keep. The system caches
// frame data: a change to the frame shows only after a set_window_pos with the frame-changed flag.
bool Win32Desktop::set_window_style(WindowHandle window, std::uint32_t style) {
  ::SetLastError(0);
  const LONG_PTR before = ::SetWindowLongPtrW(hwnd_of(window), GWL_STYLE, static_cast<LONG_PTR>(style));
  // The call returns the previous style, so a 0 may be a success on a window whose style was 0.
  // The error code, cleared beforehand, tells the two cases apart.
  return before != 0 || ::GetLastError() == 0;
}

// Tells success from failure as set_window_style does. Changing the tool window bit also changes
// how workspace_offset reads the window's placement. The topmost state is changed through
// set_window_pos, not by setting its bit here.
bool Win32Desktop::set_window_ex_style(WindowHandle window, std::uint32_t ex_style) {
  ::SetLastError(0);
  const LONG_PTR before = ::SetWindowLongPtrW(hwnd_of(window), GWL_EXSTYLE, static_cast<LONG_PTR>(ex_style));
  return before != 0 || ::GetLastError() == 0;
}

WindowHandle Win32Desktop::related_window(WindowHandle window, Related relation) const {
  HWND h = hwnd_of(window);
  HWND related = nullptr;
  switch (relation) {
    // Next goes towards the back of the z-order and Previous towards the front, among windows of
    // the same level.
    case Related::Next: related = ::GetWindow(h, GW_HWNDNEXT); break;
    case Related::Previous: related = ::GetWindow(h, GW_HWNDPREV); break;
    case Related::Owner: related = ::GetWindow(h, GW_OWNER); break;
    case Related::Parent:
      // GetAncestor answers the desktop window for a top-level window: that is no parent here.
      related = ::GetAncestor(h, GA_PARENT);
      if (related == ::GetDesktopWindow()) related = nullptr;
      break;
    // The root is found through parents, not owners, so an owned dialog is its own root.
    case Related::Root: related = ::GetAncestor(h, GA_ROOT); break;
    case Related::FirstChild: related = ::GetWindow(h, GW_CHILD); break;
  }
  return handle_of(related);
}

// The enumeration descends through all levels: grandchildren are in the list beside the direct
// children.
std::vector<WindowHandle> Win32Desktop::child_windows(WindowHandle window) const {
  std::vector<WindowHandle> out;
  ::EnumChildWindows(
      hwnd_of(window),
      [](HWND child, LPARAM list) -> BOOL {
        // A lambda passed as a system callback cannot capture, so the list's address travels in
        // the LPARAM. It stays valid because the enumeration finishes before the call returns.
        reinterpret_cast<std::vector<WindowHandle>*>(list)->push_back(handle_of(child));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

// The list is a snapshot: a window in it may be gone by the time the caller looks at it, and
// hidden windows are included.
std::vector<WindowHandle> Win32Desktop::top_level_windows() const {
  std::vector<WindowHandle> out;
  ::EnumWindows(
      [](HWND top, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<WindowHandle>*>(list)->push_back(handle_of(top));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

// The front of the z-order, from which related_window with Related::Next walks back. This window
// may be hidden.
WindowHandle Win32Desktop::top_window() const { return handle_of(::GetTopWindow(nullptr)); }
// Tells whether the window and its parents are shown, not whether it can be seen: a window wholly
// covered by others still counts as visible.
bool Win32Desktop::is_visible(WindowHandle window) const { return ::IsWindowVisible(hwnd_of(window)); }
bool Win32Desktop::is_minimized(WindowHandle window) const { return ::IsIconic(hwnd_of(window)); }
bool Win32Desktop::is_maximized(WindowHandle window) const { return ::IsZoomed(hwnd_of(window)); }
bool Win32Desktop::is_hung(WindowHandle window) const { return ::IsHungAppWindow(hwnd_of(window)); }

Result<bool> Win32Desktop::is_cloaked(WindowHandle window) const {
  DWORD cloaked = 0;
  const HRESULT hr = ::DwmGetWindowAttribute(hwnd_of(window), DWMWA_CLOAKED, &cloaked, sizeof cloaked);
  if (FAILED(hr)) return hresult_error(hr);
  // The value is a set of bits saying who cloaked the window; any of them makes it cloaked.
  return cloaked != 0;
}

Result<Rect> Win32Desktop::window_rect(WindowHandle window) const {
  RECT r{};
  if (!::GetWindowRect(hwnd_of(window), &r)) return last_error();
  return rect_of(r);
}

// Gives the frame as it is drawn, without the invisible resize borders that window_rect includes,
// so the two can differ for the same window.
Result<Rect> Win32Desktop::extended_frame_bounds(WindowHandle window) const {
  RECT r{};
  const HRESULT hr = ::DwmGetWindowAttribute(hwnd_of(window), DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof r);
  if (FAILED(hr)) return hresult_error(hr);
  return rect_of(r);
}

// The rectangle is relative to the client area itself: left and top are 0, and right and bottom
// are its width and height, not screen positions.
Result<Rect> Win32Desktop::client_rect(WindowHandle window) const {
  RECT r{};
  if (!::GetClientRect(hwnd_of(window), &r)) return last_error();
  return rect_of(r);
}

Result<Placement> Win32Desktop::window_placement(WindowHandle window) const {
  HWND h = hwnd_of(window);
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  if (!::GetWindowPlacement(h, &wp)) return last_error();
  Placement out;
  // Minimized is tested first and hides what comes after it: a window that will be maximized again
  // when restored is reported as Minimized.
  if (::IsIconic(h)) {
    out.state = Placement::State::Minimized;
  } else if (::IsZoomed(h)) {
    out.state = Placement::State::Maximized;
  }
  const POINT offset = workspace_offset(h);
  out.normal_rect = rect_of(wp.rcNormalPosition);
  // With an offset of (0, 48), a stored top of 100 becomes 148 on the screen. All four edges move
  // together, so the size is unchanged.
  out.normal_rect = {out.normal_rect.left + offset.x, out.normal_rect.top + offset.y, out.normal_rect.right + offset.x,
                     out.normal_rect.bottom + offset.y};
  return out;
}

Result<void> Win32Desktop::set_window_placement(WindowHandle window, const Placement& placement) {
  HWND h = hwnd_of(window);
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  // The current placement is read first so that the fields not set below, such as the minimized
  // and maximized positions, go back as they were.
  if (!::GetWindowPlacement(h, &wp)) return last_error();
  const POINT offset = workspace_offset(h);
  const Rect& r = placement.normal_rect;
  // The reverse of window_placement: with an offset of (0, 48), a screen top of 148 is stored as
  // 100, so a placement read and set again lands in the same place.
  wp.rcNormalPosition = {r.left - offset.x, r.top - offset.y, r.right - offset.x, r.bottom - offset.y};
  // Each of these commands also shows the window, so a hidden window becomes visible when its
  // placement is set.
  switch (placement.state) {
    case Placement::State::Normal: wp.showCmd = SW_SHOWNORMAL; break;
    case Placement::State::Minimized: wp.showCmd = SW_SHOWMINIMIZED; break;
    case Placement::State::Maximized: wp.showCmd = SW_SHOWMAXIMIZED; break;
  }
  if (!::SetWindowPlacement(h, &wp)) return last_error();
  return {};
}

Result<void> Win32Desktop::set_window_pos(WindowHandle window, InsertAfter insert_after, Rect rect,
                                          std::uint32_t flags) {
  HWND h = hwnd_of(window);
  // Another thread's window is moved without waiting for it to answer its notifications.
  const UINT async = own_thread(h) ? 0 : SWP_ASYNCWINDOWPOS;
  // The flags go through as the system's own SWP_ bits. The edges become a position and a size:
  // (100, 50, 500, 350) is placed at (100, 50) with 400 by 300. For another thread's window,
  // success only means that the request was passed on.
  if (!::SetWindowPos(h, insert_after_of(insert_after), rect.left, rect.top, rect.width(), rect.height(),
                      flags | async)) {
    return last_error();
  }
  return {};
}

// The result tells whether the window was visible before the call, not whether the command worked.
bool Win32Desktop::show_window(WindowHandle window, ShowCommand command) {
  HWND h = hwnd_of(window);
  if (own_thread(h)) return ::ShowWindow(h, show_command_of(command)) != 0;
  // Read before the request is queued, since the other thread may carry it out at once; the result
  // then means the same as ShowWindow's.
  const bool was_visible = ::IsWindowVisible(h);
  ::ShowWindowAsync(h, show_command_of(command));
  return was_visible;
}

WindowHandle Win32Desktop::foreground_window() const { return handle_of(::GetForegroundWindow()); }
// The system may refuse this to a process that does not currently have the right to take the
// foreground, and then returns false.
bool Win32Desktop::set_foreground_window(WindowHandle window) { return ::SetForegroundWindow(hwnd_of(window)); }

WindowHandle Win32Desktop::focus_window() const {
  HWND fg = ::GetForegroundWindow();
  if (!fg) return kNoWindow;
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  // GetFocus would see only the calling thread's focus, so the foreground thread's own state is
  // read. If that fails or names no focused window, the foreground window stands in for it.
  if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(fg, nullptr), &info) || !info.hwndFocus) return handle_of(fg);
  return handle_of(info.hwndFocus);
}

bool Win32Desktop::set_focus(WindowHandle window) {
  ::SetLastError(0);
  ::SetFocus(hwnd_of(window));
  // SetFocus returns the window that had the focus before, and null may just mean that there was
  // none, so the cleared error code decides. The window must belong to the calling thread's
  // message queue.
  return ::GetLastError() == 0;
}

std::vector<MonitorHandle> Win32Desktop::monitors() const {
  std::vector<MonitorHandle> out;
  ::EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<MonitorHandle>*>(list)->push_back(handle_of(monitor));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

MonitorHandle Win32Desktop::monitor_from_window(WindowHandle window, MonitorFallback fallback) const {
  // For a minimized window the system uses the rectangle it had before it was minimized.
  return handle_of(::MonitorFromWindow(hwnd_of(window), monitor_flag(fallback)));
}

MonitorHandle Win32Desktop::monitor_from_point(Point point, MonitorFallback fallback) const {
  return handle_of(::MonitorFromPoint(POINT{point.x, point.y}, monitor_flag(fallback)));
}

Result<MonitorInfo> Win32Desktop::monitor_info(MonitorHandle monitor) const {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // Any failure is reported as an invalid monitor handle, whatever the thread's last error holds.
  if (!::GetMonitorInfoW(hmonitor_of(monitor), &info)) return std::unexpected(error_text(ERROR_INVALID_MONITOR_HANDLE));
  return MonitorInfo{rect_of(info.rcMonitor), rect_of(info.rcWork), (info.dwFlags & MONITORINFOF_PRIMARY) != 0};
}

Result<std::uint32_t> Win32Desktop::monitor_dpi(MonitorHandle monitor) const {
  UINT x = 0;
  UINT y = 0;
  const HRESULT hr = ::GetDpiForMonitor(hmonitor_of(monitor), MDT_EFFECTIVE_DPI, &x, &y);
  if (FAILED(hr)) return hresult_error(hr);
  // The horizontal and vertical values are the same for this function, so one is enough: 96 is 100
  // percent scaling, 144 is 150 percent.
  return x;
}

Result<MessageResult> Win32Desktop::send_message(WindowHandle window, MessageId message, std::uint64_t wparam,
                                                 std::int64_t lparam, std::chrono::milliseconds limit) {
  HWND h = hwnd_of(window);
  // Checked first so that a destroyed window is reported as an invalid handle and not as a
  // timeout.
  if (!::IsWindow(h)) return std::unexpected(error_text(ERROR_INVALID_WINDOW_HANDLE));
  DWORD_PTR result = 0;
  // A limit of zero or less becomes 1 millisecond. Without the clamp, -1 would turn into
  // 4294967295 milliseconds, about 49 days.
  const UINT timeout = static_cast<UINT>(std::max<std::int64_t>(limit.count(), 1));
  if (!::SendMessageTimeoutW(h, message, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam), SMTO_ABORTIFHUNG,
                             timeout, &result)) {
    const DWORD error = ::GetLastError();
    // A hung window makes the call fail with no error code of its own.
    return std::unexpected(error_text(error != 0 ? error : ERROR_TIMEOUT));
  }
  return static_cast<MessageResult>(result);
}

bool Win32Desktop::post_message(WindowHandle window, MessageId message, std::uint64_t wparam, std::int64_t lparam) {
  // True means that the message was queued, not that it was handled; a full queue makes the call
  // fail.
  return ::PostMessageW(hwnd_of(window), message, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam));
}

// The call fails if the thread has no message queue yet. The message belongs to no window, so
// run_message_loop has no window procedure to dispatch it to, but a posted WM_QUIT ends that loop.
bool Win32Desktop::post_thread_message(ThreadId thread, MessageId message, std::uint64_t wparam, std::int64_t lparam) {
  return ::PostThreadMessageW(thread, message, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam));
}

// Serves the windows of the calling thread only, so it must run on the thread that created them.
std::int64_t Win32Desktop::run_message_loop() {
  MSG m{};
  for (;;) {
    const BOOL got = ::GetMessageW(&m, nullptr, 0, 0);
    // Zero means WM_QUIT, whose wParam carries the exit code given to PostQuitMessage.
    if (got == 0) return static_cast<std::int64_t>(m.wParam);
    // An error is -1, not 0, so a plain test for non-zero would go on to dispatch a message that
    // was never filled in.
    if (got == -1) return -1;
    ::TranslateMessage(&m);
    ::DispatchMessageW(&m);
  }
}

}  // namespace tevra::platform::desktop::win32

namespace tevra::platform::desktop {

// The instance is created on the first call, once even if several threads arrive together, and
// every caller shares it until the program ends.
Desktop& system_desktop() {
  static win32::Win32Desktop instance;
  return instance;
}

// The shell's main thread reads its messages, so the program's windows live on the system's
// desktop.
Desktop& default_desktop() { return system_desktop(); }

}  // namespace tevra::platform::desktop
