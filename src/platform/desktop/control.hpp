#pragma once
// Control of the in-process desktop model: what the rest of the desktop (other applications, the
// user, the window manager) does, and what tests read back. Used by tests and by the program's
// stand-in run; the back end's code never includes this header.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/clipboard.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/desktop/keyboard.hpp"

namespace tevra::platform::desktop {

struct MonitorSpec {
  Rect rect{0, 0, 1920, 1080};
  Rect work{0, 0, 1920, 1040};  // the task bar takes the rest
  std::uint32_t dpi = 96;
  bool primary = false;  // the first monitor is primary when none says so
};

// A window of another application.
struct ForeignWindowSpec {
  ProcessId pid = 0;
  std::string image_path;  // the process's executable, e.g. "C:\\Program Files\\App\\app.exe"
  std::string class_name;
  std::string title;
  Rect rect;
  std::uint32_t style = style::kOverlappedWindow;
  std::uint32_t ex_style = 0;
  WindowHandle owner{};
  WindowHandle parent{};
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  bool cloaked = false;
  Margins frame;
};

// Queries that can be made to fail for one window.
enum class WindowQuery { Rect, FrameBounds, Cloaked, Placement };

// A message sent or posted through the desktop's send_message, post_message or
// post_thread_message (not the notifications the desktop generates itself).
struct MessageRecord {
  WindowHandle window{};  // none for a thread message
  ThreadId thread = 0;    // the receiving thread for a thread message
  MessageId message = 0;
  std::uint64_t wparam = 0;
  std::int64_t lparam = 0;
  bool posted = false;
  bool operator==(const MessageRecord&) const = default;
};

struct AppBarRecord {
  WindowHandle window{};
  MessageId callback_message = 0;
  AppBarEdge edge = AppBarEdge::Right;
  std::optional<Rect> rect;  // the space reserved by SetPos
};

// One injected key event and where it went.
struct InjectedKey {
  VirtualKey key{};      // 0 for a Unicode character
  char32_t unicode = 0;  // the character typed, for Unicode input
  bool up = false;
  WindowHandle focus{};       // the window with the keyboard focus at that moment
  WindowHandle foreground{};  // the foreground window at that moment
  std::chrono::steady_clock::time_point at{};
  bool operator==(const InjectedKey&) const = default;
};

// What reached a text field of a simulated application, one entry per paste (the clipboard's
// text as the application read it) or per run of typed input.
struct Arrival {
  enum class Way { PasteMessage, ControlV, Typed };
  Way way = Way::Typed;
  std::string text;
  bool operator==(const Arrival&) const = default;
};

// Keeps the clipboard open as another application would, until dropped.
class ClipboardHold {
 public:
  virtual ~ClipboardHold() = default;
};

// Another application's clipboard agent (clipboard history, remote-desktop redirection, a password
// manager): at each change of the clipboard it opens it `reacts_after` later, keeps the text unless
// the content carries the monitor markers, and holds the clipboard open for `holds_for`.
struct ClipboardAgent {
  std::chrono::milliseconds reacts_after{5};
  std::chrono::milliseconds holds_for{0};
};

class DesktopControl {
 public:
  virtual ~DesktopControl() = default;

  // The desktop the back end sees.
  virtual Desktop& desktop() = 0;

  // --- Monitors
  virtual MonitorHandle add_monitor(const MonitorSpec& desc) = 0;
  virtual bool set_monitor_dpi(MonitorHandle monitor, std::uint32_t dpi) = 0;
  // Makes monitor_info and monitor_dpi fail for the monitor.
  virtual bool set_monitor_queries_fail(MonitorHandle monitor, bool info_fails, bool dpi_fails) = 0;

  // --- Other applications' windows, created in front of the other non-topmost windows (or of
  // the topmost ones with ex_style::kTopmost), without activating them.
  virtual Result<WindowHandle> create_foreign_window(const ForeignWindowSpec& desc) = 0;
  virtual void set_process_inaccessible(ProcessId pid, bool inaccessible) = 0;
  // The process runs as administrator (true): its windows drop the keys and messages of this
  // program, which are reported sent all the same; sent messages fail as denied.
  virtual void set_process_elevated(ProcessId pid, bool elevated) = 0;
  // The user or the other application moves the window; notifications on the calling thread.
  virtual Result<void> move_window(WindowHandle window, Rect rect) = 0;
  // The user activates the window: it comes to the top of its band and to the foreground.
  virtual bool activate(WindowHandle window) = 0;
  virtual bool set_cloaked(WindowHandle window, bool cloaked) = 0;
  // The window's application stops reading its messages (true), or reads them again. is_hung
  // reports it at once. A message sent to the window meanwhile waits for the sender's limit (as
  // Windows makes it wait while the thread has not been silent long enough to count as hung) and
  // is then taken back unread; one the application reads again in time is answered. Keys typed
  // into it meanwhile wait in its queue: it takes them, in order, once it reads again.
  virtual bool set_hung(WindowHandle window, bool hung) = 0;
  // Each paste takes the application this long (on the model's clock) once it has read the
  // clipboard: keys typed into it meanwhile wait in its queue, and a paste among them reads the
  // clipboard when its turn comes. A message sent to it waits until it has taken its queue.
  virtual bool set_paste_time(WindowHandle window, std::chrono::milliseconds length) = 0;
  virtual bool set_frame_margins(WindowHandle window, Margins margins) = 0;
  virtual bool set_query_fails(WindowHandle window, WindowQuery query, bool fails) = 0;
  virtual void set_processor_count(unsigned count) = 0;

  // --- The user acting on a window, as the window manager delivers it: each sends its messages
  // synchronously on the calling thread.
  // A drag of an edge or corner: kEnterSizeMove, kSizing with the proposed outer rectangle (which
  // the window may change), the move, kExitSizeMove. Returns the rectangle applied.
  virtual Result<Rect> user_resize(WindowHandle window, Rect proposed, std::uint64_t sizing_edge) = 0;
  // A drag by the caption: the same with kMoving.
  virtual Result<Rect> user_move(WindowHandle window, Rect proposed) = 0;
  // A system-menu or caption-button command: kSysCommand, then its default effect unless the
  // window answers it itself.
  virtual MessageResult system_command(WindowHandle window, std::uint64_t command) = 0;
  // The Windows session ends: kEndSession to every window of this process. It returns once every
  // window has answered: the session, and this program, may end from then on.
  virtual void end_session() = 0;
  // The reason the window gives for holding the session's end up, if it gives one.
  virtual std::optional<std::string> shutdown_block_reason(WindowHandle window) const = 0;
  // A press and release of a mouse button at a point: the low-level mouse hooks see both, then
  // the top-level window under the point is activated (unless it does not take activation).
  virtual void click(Point point, MessageId button_down = msg::kLButtonDown) = 0;
  // One raw mouse event for the low-level hooks only.
  virtual void mouse_event(MessageId message, Point point) = 0;
  // Waits until every hook event queued so far has been delivered; false after the limit.
  virtual bool wait_for_hooks(std::chrono::milliseconds limit) = 0;
  virtual void set_hooks_refused(bool refused) = 0;

  // --- The application bar
  virtual void set_app_bar_refused(bool refused) = 0;
  virtual std::vector<AppBarRecord> app_bars() const = 0;
  // The task bar or another bar changed: every bar gets app_bar_notify::kPosChanged.
  virtual void notify_app_bars_pos_changed() = 0;
  // A full-screen application opens (true) or closes on the monitor: its bars get
  // app_bar_notify::kFullScreenApp.
  virtual void notify_full_screen_app(MonitorHandle monitor, bool opened) = 0;

  // --- Messages
  virtual std::vector<MessageRecord> messages() const = 0;
  virtual void clear_messages() = 0;

  // --- Clipboard
  // Another application opens the clipboard and keeps it open until the hold is dropped.
  virtual std::unique_ptr<ClipboardHold> hold_clipboard() = 0;
  // The next `attempts` opens fail as if another application held the clipboard.
  virtual void refuse_clipboard_opens(int attempts) = 0;
  // Setting data fails (no memory to copy it).
  virtual void set_clipboard_set_fails(bool fails) = 0;
  // The next text read gives this instead of what is on the clipboard (another application
  // changed it in between).
  virtual void alter_next_clipboard_read(std::string text) = 0;
  // What is on the clipboard now, without opening it.
  virtual std::optional<std::string> clipboard_text() const = 0;
  virtual std::optional<std::string> clipboard_data(std::string_view format_name) const = 0;
  // Another application puts text on the clipboard.
  virtual void put_clipboard_text(std::string text) = 0;
  // Another application puts these formats on the clipboard (an image, its own formats).
  virtual void put_clipboard_content(ClipboardContent content) = 0;
  // The process of the window that owns the clipboard's content (the last to empty it); 0: none.
  virtual ProcessId clipboard_owner() const = 0;
  // Starts (or, with nothing, ends) the agent; times pass on the model's clock.
  virtual void set_clipboard_agent(std::optional<ClipboardAgent> agent) = 0;
  // The texts the agent kept, oldest first.
  virtual std::vector<std::string> clipboard_history() const = 0;

  // --- Keyboard
  virtual std::vector<InjectedKey> injected_keys() const = 0;
  // The Unicode characters typed (key-downs), in order; with a window, only those typed while it
  // had the focus.
  virtual std::string typed_text(std::optional<WindowHandle> focus = std::nullopt) const = 0;
  virtual void clear_injected_keys() = 0;
  virtual void set_simulator_creation_fails(bool fails) = 0;
  // The system accepts at most this many events of each later batch (nothing: all).
  virtual void limit_injection(std::optional<std::size_t> accepted) = 0;
  // The user holds the key down (true) or lets it go. Injected keys do not lift it: a field takes
  // a key typed under a held modifier as that chord.
  virtual void hold_key(VirtualKey key, bool held) = 0;
  // The session is locked or disconnected (true): no input desktop, so no simulator can be made
  // and every injected batch is refused whole; false when the user is back.
  virtual void set_session_locked(bool locked) = 0;

  // --- Simulated applications
  // Makes the window a text field of its application, as a user would see it: a paste message
  // sent to it, or Control+V while it has the keyboard focus, inserts the clipboard's Unicode
  // text; typed characters, Space, Tab and Enter insert themselves; Backspace removes the last
  // character. False for an unknown window. Its text reads through edit_field_text, as a
  // standard edit control's does. A paste finds nothing while another application holds the
  // clipboard open.
  virtual bool make_text_field(WindowHandle window) = 0;
  // The field's text, line breaks as LF; empty for a window that is not a text field.
  virtual std::string field_text(WindowHandle window) const = 0;
  virtual std::vector<Arrival> arrivals(WindowHandle window) const = 0;
};

struct ModelSettings {
  ProcessId own_pid = 4242;
  std::string own_image_path = "C:\\Program Files\\Tevra\\tevra-dictation-app.exe";
  std::vector<MonitorSpec> monitors{MonitorSpec{}};
  // The desktop and task-bar windows of the system shell ("Progman", "Shell_TrayWnd").
  bool shell_windows = false;
  unsigned processor_count = 8;
  // Time stamps of injected keys and the time limits of sent messages (a test passes its manual
  // clock's), and the pause between two looks at a window that does not answer (a test passes
  // its clock's wait, so that a sender's limit passes on that clock).
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> pause;
};

// A fresh model of a desktop, for one test. Clipboard sessions, holds and key simulators taken
// from it must be dropped before it is.
std::unique_ptr<DesktopControl> make_desktop_model(ModelSettings settings = {});

}  // namespace tevra::platform::desktop
