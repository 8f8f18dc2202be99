#pragma once
// The desktop's window services as the program uses them: windows of every application with
// their classes, titles, styles, owners, states and rectangles, the z-order and the foreground
// window, monitors with their work areas and DPI, messages, window subclassing, the application
// bar, the foreground-change hook and the low-level mouse hook with the message loops that
// deliver them.
//
// The back end reaches the desktop only through this header (and clipboard.hpp, keyboard.hpp);
// the implementation is chosen per operating system by the build. Numbers that the operating
// system defines (message identifiers, style bits) keep their system values, so an
// implementation on Windows passes them through unchanged.
//
// Every member may be called from any thread. Messages sent to a window (send_message, and the
// notifications that moving, activating or destroying a window causes) run that window's
// subclass procedures synchronously on the calling thread, with no lock of the desktop held, so a
// procedure may itself move windows, send messages or remove its subclass.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/result.hpp"

namespace tevra::platform::desktop {

class Clipboard;
class Keyboard;

// Opaque identifiers; the zero value is "none".
enum class WindowHandle : std::uint64_t {};
enum class MonitorHandle : std::uint64_t {};
enum class HookHandle : std::uint64_t {};
inline constexpr WindowHandle kNoWindow{};
inline constexpr MonitorHandle kNoMonitor{};
inline constexpr HookHandle kNoHook{};
constexpr std::uint64_t to_integer(WindowHandle h) { return static_cast<std::uint64_t>(h); }
constexpr std::uint64_t to_integer(MonitorHandle h) { return static_cast<std::uint64_t>(h); }

using ProcessId = std::uint32_t;
using ThreadId = std::uint32_t;  // 0: none

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// Screen pixels; right and bottom are exclusive.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  constexpr std::int32_t width() const { return right - left; }
  constexpr std::int32_t height() const { return bottom - top; }
  constexpr bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  bool operator==(const Rect&) const = default;
};

// Widths of the invisible resize borders between a window's rectangle and its visible outline.
struct Margins {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const Margins&) const = default;
};

// Window style bits (system values).
namespace style {
inline constexpr std::uint32_t kChild = 0x40000000;
inline constexpr std::uint32_t kPopup = 0x80000000;
inline constexpr std::uint32_t kVisible = 0x10000000;
inline constexpr std::uint32_t kMinimize = 0x20000000;
inline constexpr std::uint32_t kMaximize = 0x01000000;
inline constexpr std::uint32_t kCaption = 0x00C00000;
inline constexpr std::uint32_t kSysMenu = 0x00080000;
inline constexpr std::uint32_t kThickFrame = 0x00040000;
inline constexpr std::uint32_t kMinimizeBox = 0x00020000;
inline constexpr std::uint32_t kMaximizeBox = 0x00010000;
inline constexpr std::uint32_t kOverlappedWindow = kCaption | kSysMenu | kThickFrame | kMinimizeBox | kMaximizeBox;
}  // namespace style

// Extended window style bits (system values).
namespace ex_style {
inline constexpr std::uint32_t kTopmost = 0x00000008;
inline constexpr std::uint32_t kTransparent = 0x00000020;
inline constexpr std::uint32_t kToolWindow = 0x00000080;
inline constexpr std::uint32_t kAppWindow = 0x00040000;
inline constexpr std::uint32_t kLayered = 0x00080000;
inline constexpr std::uint32_t kNoActivate = 0x08000000;
}  // namespace ex_style

using MessageId = std::uint32_t;

// How long a message sent to a window of another thread waits for its answer unless the caller
// says otherwise: a window that takes longer is treated as not answering.
inline constexpr std::chrono::milliseconds kSendMessageLimit{2000};

// An edit field's text is read only up to this many UTF-16 units.
inline constexpr std::size_t kEditFieldTextLimit = 1u << 20;

// Message identifiers (system values).
namespace msg {
inline constexpr MessageId kNull = 0x0000;  // does nothing: its answer says the window reads its messages
inline constexpr MessageId kDestroy = 0x0002;
inline constexpr MessageId kActivate = 0x0006;
inline constexpr MessageId kClose = 0x0010;
inline constexpr MessageId kQuit = 0x0012;
inline constexpr MessageId kEndSession = 0x0016;
inline constexpr MessageId kWindowPosChanged = 0x0047;
inline constexpr MessageId kSysCommand = 0x0112;
inline constexpr MessageId kMouseMove = 0x0200;
inline constexpr MessageId kLButtonDown = 0x0201;
inline constexpr MessageId kLButtonUp = 0x0202;
inline constexpr MessageId kRButtonDown = 0x0204;
inline constexpr MessageId kRButtonUp = 0x0205;
inline constexpr MessageId kMButtonDown = 0x0207;
inline constexpr MessageId kMButtonUp = 0x0208;
inline constexpr MessageId kMouseWheel = 0x020A;
inline constexpr MessageId kSizing = 0x0214;
inline constexpr MessageId kMoving = 0x0216;
inline constexpr MessageId kEnterSizeMove = 0x0231;
inline constexpr MessageId kExitSizeMove = 0x0232;
inline constexpr MessageId kCopy = 0x0301;
inline constexpr MessageId kPaste = 0x0302;
inline constexpr MessageId kUser = 0x0400;
inline constexpr MessageId kApp = 0x8000;  // first identifier free for an application's own messages
}  // namespace msg

// wParam of kSysCommand, masked with 0xFFF0 (system values).
namespace sys_command {
inline constexpr std::uint64_t kMask = 0xFFF0;
inline constexpr std::uint64_t kSize = 0xF000;
inline constexpr std::uint64_t kMove = 0xF010;
inline constexpr std::uint64_t kMinimize = 0xF020;
inline constexpr std::uint64_t kMaximize = 0xF030;
inline constexpr std::uint64_t kClose = 0xF060;
inline constexpr std::uint64_t kRestore = 0xF120;
}  // namespace sys_command

// wParam of kActivate.
namespace activate {
inline constexpr std::uint64_t kInactive = 0;
inline constexpr std::uint64_t kActive = 1;
inline constexpr std::uint64_t kClickActive = 2;
}  // namespace activate

// What a position change did, in WindowPosChange::flags and in set_window_pos's flags (system
// values).
namespace pos {
inline constexpr std::uint32_t kNoSize = 0x0001;
inline constexpr std::uint32_t kNoMove = 0x0002;
inline constexpr std::uint32_t kNoZOrder = 0x0004;
inline constexpr std::uint32_t kNoActivate = 0x0010;
inline constexpr std::uint32_t kFrameChanged = 0x0020;
inline constexpr std::uint32_t kShowWindow = 0x0040;
inline constexpr std::uint32_t kHideWindow = 0x0080;
}  // namespace pos

// Where set_window_pos puts the window in the z-order (ignored with pos::kNoZOrder).
struct InsertAfter {
  enum class Place { Top, Bottom, Topmost, NoTopmost, After };
  Place place = Place::Top;
  WindowHandle window{};  // for Place::After: the window to go just below
  static constexpr InsertAfter after(WindowHandle w) { return {Place::After, w}; }
  bool operator==(const InsertAfter&) const = default;
};
inline constexpr InsertAfter kTop{InsertAfter::Place::Top};
inline constexpr InsertAfter kBottom{InsertAfter::Place::Bottom};
inline constexpr InsertAfter kTopmost{InsertAfter::Place::Topmost};
inline constexpr InsertAfter kNoTopmost{InsertAfter::Place::NoTopmost};

// The payload of kWindowPosChanged: the window's new rectangle and which of its aspects the
// change touched (pos:: flags: kNoMove when it did not move, kNoSize when it kept its size,
// kShowWindow / kHideWindow when its visibility changed).
struct WindowPosChange {
  WindowHandle window{};
  Rect rect;
  std::uint32_t flags = 0;
};

// A message as a window procedure receives it. Messages whose system form carries a pointer
// carry it as a typed member instead: kSizing and kMoving the proposed rectangle, which the
// procedure may change; kWindowPosChanged the change.
struct Message {
  MessageId id = 0;
  std::uint64_t wparam = 0;
  std::int64_t lparam = 0;
  Rect* rect = nullptr;
  const WindowPosChange* pos = nullptr;
};
using MessageResult = std::int64_t;

// A subclass procedure: it receives every message sent to the window and either answers it or
// passes it on with `next` (the procedure below it, down to the window's default handling).
using NextProc = std::function<MessageResult(const Message&)>;
using SubclassProc = std::function<MessageResult(WindowHandle window, const Message& message, const NextProc& next)>;
using SubclassId = std::uint64_t;

enum class ShowCommand {
  Hide,
  Show,            // shows and activates
  ShowNoActivate,  // shows without activating
  Normal,          // restores from minimized or maximized, shows and activates
  Restore,         // same as Normal
  Minimize,
  Maximize,
};

struct Placement {
  enum class State { Normal, Minimized, Maximized };
  State state = State::Normal;
  // The rectangle the window has when neither minimized nor maximized, in screen coordinates.
  Rect normal_rect;
  bool operator==(const Placement&) const = default;
};

enum class Related {
  Next,      // below in the z-order (siblings: next sibling)
  Previous,  // above in the z-order
  Owner,
  Parent,
  Root,        // the top-level window at the head of the parent chain (the window itself when top-level)
  FirstChild,  // topmost child
};

enum class MonitorFallback { Null, Nearest, Primary };

struct MonitorInfo {
  Rect rect;  // the whole monitor
  Rect work;  // without the task bar and the application bars
  bool primary = false;
  bool operator==(const MonitorInfo&) const = default;
};

// The application bar (system values in comments).
enum class AppBarMessage { New, Remove, QueryPos, SetPos, GetState, GetTaskbarPos, Activate, WindowPosChanged };
enum class AppBarEdge : std::uint32_t { Left = 0, Top = 1, Right = 2, Bottom = 3 };
// Notifications an application bar receives through its callback message, in wParam.
namespace app_bar_notify {
inline constexpr std::uint64_t kStateChange = 0;
inline constexpr std::uint64_t kPosChanged = 1;
inline constexpr std::uint64_t kFullScreenApp = 2;  // lParam: non-zero when a full-screen application opens
inline constexpr std::uint64_t kWindowArrange = 3;
}  // namespace app_bar_notify
struct AppBarData {
  WindowHandle window{};
  MessageId callback_message = 0;  // New only
  AppBarEdge edge = AppBarEdge::Right;
  Rect rect;                       // QueryPos and SetPos: proposed on entry, granted on return
  std::int64_t lparam = 0;
};

// The foreground-change hook.
inline constexpr std::uint32_t kEventSystemForeground = 0x0003;
inline constexpr std::int32_t kObjectIdWindow = 0;
struct WinEvent {
  std::uint32_t event = kEventSystemForeground;
  WindowHandle window{};
  std::int32_t object_id = kObjectIdWindow;
  std::int32_t child_id = 0;
  ThreadId thread = 0;  // the thread of the window's application
};
using WinEventProc = std::function<void(const WinEvent& event)>;

// The low-level mouse hook.
inline constexpr int kHookAction = 0;
struct MouseHookData {
  Point point;
  std::uint32_t mouse_data = 0;  // wheel delta in the high word
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
};
// Returns the result of call_next_hook to pass the event on, or non-zero to swallow it.
using MouseHookProc = std::function<std::int64_t(int code, MessageId message, const MouseHookData& data)>;

// What the program's own windows are created with. They belong to this process and to the
// thread that creates them.
struct WindowSpec {
  std::string class_name;
  std::string title;
  Rect rect;
  std::uint32_t style = style::kOverlappedWindow;
  std::uint32_t ex_style = 0;
  WindowHandle owner{};
  WindowHandle parent{};  // a child window when set
  bool visible = true;
  bool activate = true;   // shown windows come to the foreground unless this is false
  Margins frame;          // invisible resize borders around the visible outline
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  virtual Clipboard& clipboard() = 0;
  virtual Keyboard& keyboard() = 0;

  // --- This process
  virtual ProcessId current_process_id() const = 0;
  virtual ThreadId current_thread_id() = 0;
  virtual unsigned processor_count() const = 0;
  // The full path of a process's executable; fails when the process cannot be opened.
  virtual Result<std::string> process_image_path(ProcessId pid) const = 0;
  // True when the process runs at a higher integrity level than this one (an application started
  // as administrator): the system drops the input and the messages this process sends to its
  // windows, while reporting them sent. False when it does not, or when neither level can be read.
  virtual bool runs_above_own_integrity(ProcessId pid) const = 0;

  // --- The program's own windows
  virtual Result<WindowHandle> create_window(const WindowSpec& desc) = 0;
  // Sends kDestroy to the window (then to its children and owned windows, which go with it).
  virtual bool destroy_window(WindowHandle window) = 0;

  // --- Any window
  virtual bool is_window(WindowHandle window) const = 0;
  virtual std::string class_name(WindowHandle window) const = 0;  // empty when invalid
  virtual std::string window_text(WindowHandle window) const = 0;
  virtual bool set_window_text(WindowHandle window, std::string_view text) = 0;
  virtual ProcessId window_process_id(WindowHandle window) const = 0;  // 0 when invalid
  virtual ThreadId window_thread_id(WindowHandle window) const = 0;    // 0 when invalid
  virtual std::uint32_t window_style(WindowHandle window) const = 0;
  virtual std::uint32_t window_ex_style(WindowHandle window) const = 0;
  virtual bool set_window_style(WindowHandle window, std::uint32_t style) = 0;
  virtual bool set_window_ex_style(WindowHandle window, std::uint32_t ex_style) = 0;
  virtual WindowHandle related_window(WindowHandle window, Related relation) const = 0;
  // Every descendant, depth first, each parent before its children.
  virtual std::vector<WindowHandle> child_windows(WindowHandle window) const = 0;
  // Top-level windows in z-order, front to back.
  virtual std::vector<WindowHandle> top_level_windows() const = 0;
  virtual WindowHandle top_window() const = 0;

  // Visible when the window and all its parents are.
  virtual bool is_visible(WindowHandle window) const = 0;
  virtual bool is_minimized(WindowHandle window) const = 0;
  virtual bool is_maximized(WindowHandle window) const = 0;
  // The application is not answering messages.
  virtual bool is_hung(WindowHandle window) const = 0;
  // The text of a standard edit field of any application (window classes "Edit" and "RichEdit…"),
  // line breaks as the field holds them; fails for another kind of window and for a text longer
  // than kEditFieldTextLimit.
  virtual Result<std::string> edit_field_text(WindowHandle window) const = 0;
  // Hidden by the window manager although visible (another virtual desktop, a suspended app).
  virtual Result<bool> is_cloaked(WindowHandle window) const = 0;
  virtual Result<Rect> window_rect(WindowHandle window) const = 0;
  // The visible outline, without the invisible resize borders.
  virtual Result<Rect> extended_frame_bounds(WindowHandle window) const = 0;
  // {0, 0, width, height} of the visible outline.
  virtual Result<Rect> client_rect(WindowHandle window) const = 0;
  virtual Result<Placement> window_placement(WindowHandle window) const = 0;
  virtual Result<void> set_window_placement(WindowHandle window, const Placement& placement) = 0;

  // Moves, resizes, restacks, shows or hides the window; kWindowPosChanged reaches its subclass
  // procedures before this returns. Without pos::kNoActivate a visible top-level window also
  // comes to the foreground.
  virtual Result<void> set_window_pos(WindowHandle window, InsertAfter insert_after, Rect rect, std::uint32_t flags) = 0;
  // True when the window was visible before.
  virtual bool show_window(WindowHandle window, ShowCommand command) = 0;

  // --- Foreground and focus
  virtual WindowHandle foreground_window() const = 0;
  virtual bool set_foreground_window(WindowHandle window) = 0;
  // The window with the keyboard focus: the foreground window or one of its children.
  virtual WindowHandle focus_window() const = 0;
  virtual bool set_focus(WindowHandle window) = 0;

  // --- Monitors
  virtual std::vector<MonitorHandle> monitors() const = 0;
  virtual MonitorHandle monitor_from_window(WindowHandle window, MonitorFallback fallback) const = 0;
  virtual MonitorHandle monitor_from_point(Point point, MonitorFallback fallback) const = 0;
  virtual Result<MonitorInfo> monitor_info(MonitorHandle monitor) const = 0;
  // Effective DPI (96 at 100 %).
  virtual Result<std::uint32_t> monitor_dpi(MonitorHandle monitor) const = 0;

  // --- Messages
  // Runs the window's procedures and returns their answer. A window of another thread answers on
  // its own thread: the call waits for that answer at most `limit`, and gives up sooner when the
  // system already sees that thread as hung. A message its window had not yet read when the wait
  // ended is taken back: the window never sees it (one it had begun to handle runs to its end).
  // Fails for a window that does not exist and for one that did not answer.
  virtual Result<MessageResult> send_message(WindowHandle window, MessageId message, std::uint64_t wparam = 0,
                                             std::int64_t lparam = 0,
                                             std::chrono::milliseconds limit = kSendMessageLimit) = 0;
  // Queues the message for the window's thread; false when the window does not exist or the
  // queue is full.
  virtual bool post_message(WindowHandle window, MessageId message, std::uint64_t wparam = 0, std::int64_t lparam = 0) = 0;
  virtual bool post_thread_message(ThreadId thread, MessageId message, std::uint64_t wparam = 0, std::int64_t lparam = 0) = 0;
  // The calling thread's message loop: dispatches its posted messages and delivers its hooks'
  // events, in order, until kQuit arrives; returns the quit message's wParam.
  virtual std::int64_t run_message_loop() = 0;

  // --- Subclassing: the procedure goes on top of the window's chain; an id already installed on
  // the window is replaced in place.
  virtual bool set_window_subclass(WindowHandle window, SubclassId id, SubclassProc proc) = 0;
  virtual bool remove_window_subclass(WindowHandle window, SubclassId id) = 0;

  // --- The end of the session: the reason shown to the user, beside the program's window, while
  // the program holds the session's end up (nothing: the reason is taken back). Only on the
  // window's own thread.
  virtual bool set_shutdown_block_reason(WindowHandle window, std::optional<std::string> reason) = 0;

  // --- The application bar: New, Remove, SetPos, Activate and WindowPosChanged answer 1 for
  // success and 0 for a refusal; QueryPos and SetPos write the granted rectangle into data.rect.
  virtual std::uint64_t app_bar_message(AppBarMessage message, AppBarData& data) = 0;

  // --- Hooks. Events are delivered on the installing thread while it runs run_message_loop, in
  // the order they happened.
  // Foreground changes of every application's windows; skip_own_process leaves out this
  // process's windows.
  virtual Result<HookHandle> set_foreground_hook(WinEventProc proc, bool skip_own_process) = 0;
  virtual Result<HookHandle> set_mouse_hook(MouseHookProc proc) = 0;
  virtual bool unhook(HookHandle hook) = 0;
  virtual std::int64_t call_next_hook(int code, MessageId message, const MouseHookData& data) = 0;
};

// The program's desktop: the operating system's own.
Desktop& default_desktop();
// The operating system's own desktop: the Win32 back end on Windows; on Linux, which has none,
// the in-process model (the tests make desktops of their own with make_desktop_model).
Desktop& system_desktop();

}  // namespace tevra::platform::desktop
