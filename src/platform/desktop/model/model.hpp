#pragma once
// The in-process model of the desktop: this machine's implementation of desktop.hpp,
// clipboard.hpp and keyboard.hpp, and the control of control.hpp. Included only by the model's
// own sources.
//
// Locking: one mutex guards the whole model. It is never held while a subclass procedure, a hook
// procedure or a default window procedure runs: every operation changes the state under the lock,
// collects the notifications the change causes, releases the lock and then delivers them on the
// calling thread. A procedure may therefore call back into the model (move another window, send
// a message, remove its own subclass) without deadlock.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/clipboard.hpp"
#include "platform/desktop/control.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/desktop/keyboard.hpp"

namespace tevra::platform::desktop::model {

// Limits that keep the model's memory bounded in a long stand-in run.
inline constexpr std::size_t kRecordLimit = 4096;     // messages and injected keys kept for reading
inline constexpr std::size_t kThreadQueueLimit = 10000;  // the system's own limit of a thread's queue
// The accessor's retries while another application holds the clipboard.
inline constexpr int kAccessorOpenAttempts = 10;
inline constexpr std::chrono::milliseconds kAccessorRetryDelay{5};
// How often a sender waiting for a window that does not read its messages looks again.
inline constexpr std::chrono::milliseconds kUnreadPoll{5};

class DesktopModel;

class ModelClipboard final : public Clipboard {
 public:
  explicit ModelClipboard(DesktopModel& model) : model_(model) {}
  Result<std::unique_ptr<ClipboardSession>> open() override;
  Result<ClipboardFormat> register_format(std::string_view name) override;
  bool held_by_another() const override;
  std::uint32_t sequence_number() const override;

 protected:
  int open_attempts() const override { return kAccessorOpenAttempts; }
  // On the model's clock, as every other wait of the desktop.
  void pause_between_opens() override;

 private:
  DesktopModel& model_;
};

class ModelKeyboard final : public Keyboard {
 public:
  explicit ModelKeyboard(DesktopModel& model) : model_(model) {}
  Result<std::unique_ptr<KeySimulator>> simulator() override;
  std::size_t send_input(std::span<const KeyInput> events) override;
  Modifiers held_modifiers() const override;

 private:
  DesktopModel& model_;
};

class DesktopModel final : public Desktop, public DesktopControl {
 public:
  explicit DesktopModel(ModelSettings settings);
  ~DesktopModel() override;
  DesktopModel(const DesktopModel&) = delete;
  DesktopModel& operator=(const DesktopModel&) = delete;

  // --- Desktop
  Clipboard& clipboard() override { return clipboard_; }
  Keyboard& keyboard() override { return keyboard_; }
  ProcessId current_process_id() const override { return settings_.own_pid; }
  ThreadId current_thread_id() override;
  unsigned processor_count() const override;
  Result<std::string> process_image_path(ProcessId pid) const override;
  bool runs_above_own_integrity(ProcessId pid) const override;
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
  bool set_shutdown_block_reason(WindowHandle window, std::optional<std::string> reason) override;
  Result<HookHandle> set_foreground_hook(WinEventProc proc, bool skip_own_process) override;
  Result<HookHandle> set_mouse_hook(MouseHookProc proc) override;
  bool unhook(HookHandle hook) override;
  std::int64_t call_next_hook(int code, MessageId message, const MouseHookData& data) override;

  // --- DesktopControl
  Desktop& desktop() override { return *this; }
  MonitorHandle add_monitor(const MonitorSpec& desc) override;
  bool set_monitor_dpi(MonitorHandle monitor, std::uint32_t dpi) override;
  bool set_monitor_queries_fail(MonitorHandle monitor, bool info_fails, bool dpi_fails) override;
  Result<WindowHandle> create_foreign_window(const ForeignWindowSpec& desc) override;
  void set_process_inaccessible(ProcessId pid, bool inaccessible) override;
  void set_process_elevated(ProcessId pid, bool elevated) override;
  Result<void> move_window(WindowHandle window, Rect rect) override;
  bool activate(WindowHandle window) override;
  bool set_cloaked(WindowHandle window, bool cloaked) override;
  bool set_hung(WindowHandle window, bool hung) override;
  bool set_paste_time(WindowHandle window, std::chrono::milliseconds length) override;
  bool set_frame_margins(WindowHandle window, Margins margins) override;
  bool set_query_fails(WindowHandle window, WindowQuery query, bool fails) override;
  void set_processor_count(unsigned count) override;
  Result<Rect> user_resize(WindowHandle window, Rect proposed, std::uint64_t sizing_edge) override;
  Result<Rect> user_move(WindowHandle window, Rect proposed) override;
  MessageResult system_command(WindowHandle window, std::uint64_t command) override;
  void end_session() override;
  std::optional<std::string> shutdown_block_reason(WindowHandle window) const override;
  void click(Point point, MessageId button_down) override;
  void mouse_event(MessageId message, Point point) override;
  bool wait_for_hooks(std::chrono::milliseconds limit) override;
  void set_hooks_refused(bool refused) override;
  void set_app_bar_refused(bool refused) override;
  std::vector<AppBarRecord> app_bars() const override;
  void notify_app_bars_pos_changed() override;
  void notify_full_screen_app(MonitorHandle monitor, bool opened) override;
  std::vector<MessageRecord> messages() const override;
  void clear_messages() override;
  std::unique_ptr<ClipboardHold> hold_clipboard() override;
  void refuse_clipboard_opens(int attempts) override;
  void set_clipboard_set_fails(bool fails) override;
  void alter_next_clipboard_read(std::string text) override;
  std::optional<std::string> clipboard_text() const override;
  std::optional<std::string> clipboard_data(std::string_view format_name) const override;
  void put_clipboard_text(std::string text) override;
  void put_clipboard_content(ClipboardContent content) override;
  ProcessId clipboard_owner() const override;
  void set_clipboard_agent(std::optional<ClipboardAgent> agent) override;
  std::vector<std::string> clipboard_history() const override;
  std::vector<InjectedKey> injected_keys() const override;
  std::string typed_text(std::optional<WindowHandle> focus) const override;
  void clear_injected_keys() override;
  void set_simulator_creation_fails(bool fails) override;
  void limit_injection(std::optional<std::size_t> accepted) override;
  void hold_key(VirtualKey key, bool held) override;
  void set_session_locked(bool locked) override;
  bool make_text_field(WindowHandle window) override;
  std::string field_text(WindowHandle window) const override;
  std::vector<Arrival> arrivals(WindowHandle window) const override;

 private:
  friend class ModelClipboard;
  friend class ModelKeyboard;
  friend class ModelClipboardSession;
  friend class ModelClipboardHold;

  // A key-down as the focused field takes it, with the modifiers held when it was typed.
  struct UnreadKey {
    VirtualKey key{};
    char32_t unicode = 0;
    Modifiers modifiers = 0;
  };
  struct Subclass {
    SubclassId id = 0;
    SubclassProc proc;
  };
  struct WindowRec {
    WindowHandle handle{};
    ProcessId pid = 0;
    ThreadId thread = 0;
    std::string class_name;
    std::string title;
    std::uint32_t style = 0;     // without the visible, minimized and maximized bits, kept below
    std::uint32_t ex_style = 0;  // without the topmost bit, kept below
    bool topmost = false;
    WindowHandle owner{};
    WindowHandle parent{};
    bool visible = true;
    Placement::State state = Placement::State::Normal;
    Rect rect;         // the outer rectangle now
    Rect normal_rect;  // the outer rectangle when neither minimized nor maximized
    Margins frame;
    bool cloaked = false;
    bool hung = false;
    std::optional<std::string> shutdown_reason;
    // Keys typed while the application did not read its messages, or was still pasting, for it
    // to take once it does.
    std::deque<UnreadKey> unread_keys;
    std::chrono::milliseconds paste_time{0};
    std::chrono::steady_clock::time_point busy_until{};  // pasting until then

    bool destroying = false;
    std::set<WindowQuery> failing;
    std::vector<std::shared_ptr<Subclass>> subclasses;  // the most recently installed first
    std::vector<WindowHandle> children;                 // front to back
    WindowHandle focus_child{};
    // A text field of a simulated application (make_text_field).
    struct Field {
      std::string text;
      std::deque<Arrival> arrivals;
    };
    std::optional<Field> field;
  };
  struct MonitorRec {
    MonitorHandle handle{};
    MonitorSpec desc;
    bool info_fails = false;
    bool dpi_fails = false;
  };
  struct ProcessRec {
    std::string image_path;
    bool inaccessible = false;
    bool elevated = false;
    ThreadId thread = 0;  // the thread of its windows
  };
  struct AppBar {
    AppBarRecord record;
    MonitorHandle monitor{};
  };
  struct HookRec {
    ThreadId thread = 0;
    bool skip_own_process = false;
    std::shared_ptr<WinEventProc> foreground;
    std::shared_ptr<MouseHookProc> mouse;
  };
  struct QueueItem {
    enum class Kind { Posted, WinEvt, Mouse } kind = Kind::Posted;
    HookHandle hook{};
    WindowHandle window{};
    MessageId message = 0;
    std::uint64_t wparam = 0;
    std::int64_t lparam = 0;
    WinEvent event;
    MouseHookData mouse;
  };
  // A message to deliver once the lock is released.
  struct Notice {
    WindowHandle window{};
    Message message;
    WindowPosChange pos;  // when message.id is kWindowPosChanged
  };
  using Notices = std::vector<Notice>;

  // Everything below runs with mutex_ held unless its name says otherwise.
  template <class Desc>
  static WindowRec record_of(const Desc& desc, ProcessId pid, ThreadId thread);
  WindowRec* find(WindowHandle h);
  const WindowRec* find(WindowHandle h) const;
  // Another process run as administrator, whose windows drop this program's input and messages.
  bool elevated_locked(ProcessId pid) const;
  Modifiers modifiers_locked() const;
  // Reads one window's record under the lock; fails for an unknown window or a query the test
  // made fail.
  template <class T, class Read>
  Result<T> query_window(WindowHandle h, WindowQuery query, Read&& read) const;
  // Changes one window's record under the lock; false when there is no such window.
  template <class Change>
  bool update_window(WindowHandle h, Change&& change) {
    std::lock_guard lock(mutex_);
    WindowRec* w = find(h);
    if (!w) return false;
    change(*w);
    return true;
  }
  std::uint32_t full_style(const WindowRec& w) const;
  std::uint32_t full_ex_style(const WindowRec& w) const;
  bool visible_chain(const WindowRec& w) const;
  WindowHandle root_of(WindowHandle h) const;
  std::vector<WindowHandle>* siblings_of(const WindowRec& w);
  void raise(WindowRec& w, InsertAfter where);
  void put_in_band(WindowHandle h, bool topmost, bool front);
  WindowHandle allocate_window(WindowRec rec);
  Rect work_area(const MonitorRec& m) const;
  const MonitorRec* monitor_rec(MonitorHandle h) const;
  const MonitorRec* monitor_for_rect(const Rect& r, MonitorFallback fallback) const;
  Rect maximized_rect(const WindowRec& w) const;
  void change_rect(WindowRec& w, Rect rect, std::uint32_t extra_flags, Notices& out, bool force = false);
  void set_foreground(WindowHandle h, Notices& out);
  void leave_foreground(WindowHandle h, Notices& out);
  void refit_maximized(MonitorHandle monitor, Notices& out);
  void record(MessageRecord r);
  ThreadId thread_id_locked();
  bool enqueue(ThreadId thread, QueueItem item);
  void drop_hook_items(HookHandle hook);
  void hook_item_done();
  void record_key(const KeyInput& input);
  // The focused text field's reaction to one key event.
  void key_into_field(const KeyInput& input);
  void key_into(WindowRec& w, const UnreadKey& key);
  void paste_into_field(WindowRec& w, Arrival::Way way);
  // The window takes no key now: it does not read, or is still pasting.
  bool keys_wait(const WindowRec& w) const;
  // Each window that reads again takes the keys that waited for it, up to a paste that keeps it
  // busy; run before anything that another application's reading could change.
  void settle();
  bool agent_holds() const;
  // The clipboard changed (a session that emptied it closed, another application set it).
  void clipboard_changed();
  std::chrono::steady_clock::time_point now() const;
  void pause(std::chrono::milliseconds length) const;

  // Without the lock.
  MessageResult deliver(WindowHandle h, const Message& m);
  MessageResult call_chain(WindowHandle h, const std::vector<std::shared_ptr<Subclass>>& chain, std::size_t i,
                           const Message& m);
  MessageResult default_proc(WindowHandle h, const Message& m);
  void deliver_all(Notices& notices);
  std::size_t inject(std::span<const KeyInput> events);

  ModelSettings settings_;
  ModelClipboard clipboard_{*this};
  ModelKeyboard keyboard_{*this};

  mutable std::mutex mutex_;
  std::condition_variable queue_cv_;  // a thread queue got an item
  std::condition_variable idle_cv_;   // a hook event was delivered

  std::uint64_t next_window_ = 0x10010;
  std::uint64_t next_monitor_ = 0x10001;
  std::uint64_t next_hook_ = 1;
  ThreadId next_thread_ = 1000;
  std::map<WindowHandle, WindowRec> windows_;
  std::vector<WindowHandle> z_;  // top-level windows, front to back; topmost ones first
  WindowHandle foreground_{};
  WindowHandle focus_{};
  std::vector<MonitorRec> monitors_;
  std::map<ProcessId, ProcessRec> processes_;
  std::vector<AppBar> app_bars_;
  bool app_bar_refused_ = false;
  std::map<std::thread::id, ThreadId> threads_;
  std::map<ThreadId, std::deque<QueueItem>> queues_;
  std::map<HookHandle, HookRec> hooks_;
  std::size_t pending_hook_items_ = 0;
  bool hooks_refused_ = false;
  std::deque<MessageRecord> messages_;

  // Clipboard.
  struct ClipboardState {
    std::uint64_t open_session = 0;  // 0: closed
    std::uint64_t next_session = 1;
    std::uint32_t sequence = 1;
    std::uint64_t owner_session = 0;  // the session that emptied it last
    int holds = 0;                    // other applications holding it open
    int refused_opens = 0;
    bool set_fails = false;
    std::optional<std::string> altered_read;
    ProcessId owner_pid = 0;
    std::optional<ClipboardAgent> agent;
    std::chrono::steady_clock::time_point agent_from{};
    std::chrono::steady_clock::time_point agent_until{};
    std::deque<std::string> history;
    std::map<std::uint32_t, std::string> data;
    std::map<std::string, std::uint32_t> formats;  // lower-cased name to format
    std::map<std::uint32_t, std::string> format_names;
    std::uint32_t next_format = 0xC000;
  } clip_;

  // Keyboard.
  std::deque<InjectedKey> keys_;
  bool simulator_fails_ = false;
  std::set<std::uint16_t> keys_down_;  // virtual keys held down by injected input
  std::set<std::uint16_t> user_keys_;  // virtual keys the user holds
  bool session_locked_ = false;
  std::optional<std::size_t> injection_limit_;
};

}  // namespace tevra::platform::desktop::model
