#pragma once
// The desktop-application shell, as the back end uses it: the application with its windows and
// web views, events, managed states, the command bridge, custom URI schemes, plugins, the
// key-value store, the guard against a second instance, main-thread posting and the event loop.
//
// This header is the interface only; the build picks the implementation for the operating system
// (see this folder's CMakeLists.txt). What a page does (calls, navigations, requests) and what
// tests read back come through platform/shell/control.hpp, which the back end never includes.
//
// The main thread is the thread that runs the event loop (until then, the one that built the
// application). Window creation, the command bridge, navigation callbacks and window events run
// on it, one at a time; other threads post to it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "vocabulary/json.hpp"
#include "core/panic.hpp"
#include "vocabulary/result.hpp"
#include "platform/shell/invoke.hpp"
#include "platform/shell/scheme.hpp"
#include "platform/shell/tray.hpp"

namespace tevra::platform::desktop {
class Desktop;
}

namespace tevra::platform::shell {

// The failure of work handed to the main thread after its event loop has ended.
inline constexpr std::string_view kLoopEndedText = "the event loop has ended";

struct AppCore;
struct WindowState;
struct Plugin;
class AppHandle;
// Defined in platform/shell/messages.hpp: both carry JSON values, which need the whole library.
struct InvokeRequest;
struct EmittedEvent;
// Defined with the guard against a second instance, in the implementation's own headers.
struct SecondStart;
class StoreCollection;  // platform/shell/store.hpp

namespace detail {
// The implementation's way into the handles below.
struct Access;
}  // namespace detail

// Sizes and positions in screen pixels of the desktop (platform/desktop/desktop.hpp).
struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};
struct Position {
  int x = 0;
  int y = 0;
  bool operator==(const Position&) const = default;
};

// Asked before a navigation of the window's web view starts: true allows it.
using NavigationHandler = std::function<bool(const std::string& url)>;

class Window;
// Called on the main thread once a page has loaded in the window's web view (its first page, each
// allowed navigation, each reload), after the initialization scripts ran in it.
using PageLoadHandler = std::function<void(const Window& window, const std::string& url)>;

struct WindowConfig {
  std::string label;
  // An application page ("index.html", served under kAppOrigin) or an absolute address.
  std::string url = "index.html";
  std::string title;
  std::optional<std::string> user_agent;  // nothing: the web view's own
  Size size{800, 600};
  std::optional<Size> min_size;
  std::optional<Position> position;  // nothing: the window manager's choice
  bool visible = true;
  bool focused = true;
  bool always_on_top = false;
  bool decorations = true;
  bool focusable = true;      // false: the window never takes the keyboard focus
  bool skip_taskbar = false;  // true: no taskbar button
  NavigationHandler on_navigation;
  // Also ask `on_navigation` about the window's first page, as the web view does for every
  // navigation (a refused first page leaves the web view on "about:blank"). Off: the first page
  // loads unasked.
  bool ask_navigation_on_first_load = false;
  PageLoadHandler on_page_load;
  // Run in every page the window loads, before the page's own scripts, after the application's
  // (AppConfig::init_scripts).
  std::vector<std::string> init_scripts;
};

enum class WindowEventKind { CloseRequested, Destroyed };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // Keeps the window open; meaningful for CloseRequested only.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

using WindowEventHandler = std::function<void(const Window& window, WindowEvent& event)>;

// How long a thread other than the main thread waits for the main thread to do something it
// must do there (create a window, say) before giving up with an error: a main thread that is
// stuck, or waiting for the caller, cannot block the caller for ever.
inline constexpr std::chrono::milliseconds kMainThreadWaitLimit{5000};

// A handle to one window and its web view. Operations on a window that has been destroyed fail.
class Window {
 public:
  explicit Window(std::shared_ptr<WindowState> state);

  const std::string& label() const;
  bool exists() const;

  Result<std::string> url() const;
  Result<std::string> title() const;
  Result<std::string> user_agent() const;
  Result<Size> inner_size() const;
  Result<void> set_size(Size size);  // kept at or above the minimum size
  Result<Position> outer_position() const;
  Result<void> set_position(Position position);
  Result<void> show();
  Result<void> hide();
  Result<bool> is_visible() const;
  Result<void> minimize();
  Result<void> unminimize();
  Result<bool> is_minimized() const;
  Result<void> maximize();
  Result<void> unmaximize();
  Result<bool> is_maximized() const;
  Result<void> set_focus();
  Result<bool> is_focused() const;
  Result<void> set_always_on_top(bool on_top);
  Result<bool> is_always_on_top() const;
  Result<bool> is_decorated() const;
  // The window's handle on the desktop (platform/desktop/desktop.hpp: WindowHandle{native_handle}).
  Result<std::uint64_t> native_handle() const;
  Result<void> open_devtools();
  Result<bool> is_devtools_open() const;

  // Runs a script in the page.
  Result<void> eval(std::string script);

  // Asks the window to close: the window-event handlers may refuse. Off the main thread the
  // request is posted to it.
  Result<void> close();
  // Destroys the window without asking.
  Result<void> destroy();
  void on_window_event(WindowEventHandler handler);

  // Sends an event to every window with this window as emitter.
  void emit(std::string event, Json payload) const;

  bool operator==(const Window& other) const { return state_ == other.state_; }

 private:
  friend struct detail::Access;
  std::shared_ptr<WindowState> state_;
};

enum class RunEventKind { Ready, ExitRequested, Exit };
struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;
};
using RunEventHandler = std::function<void(const AppHandle& app, const RunEvent& event)>;

using ListenerId = std::uint64_t;

struct AppInfo {
  std::string identifier;
  std::string product_name;
  std::string version;
};

namespace detail {
std::string demangled_type_name(const std::type_info& type);
}

// A copyable handle to the application, usable from any thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core);

  const AppInfo& info() const;

  std::optional<Window> get_window(std::string_view label) const;
  std::vector<Window> windows() const;
  // Creates the window on the main thread: from another thread the call waits for it, at most
  // kMainThreadWaitLimit (or the builder's limit), and fails when the main thread does not get
  // to it in time (the window is then not created).
  Result<Window> create_window(WindowConfig config) const;

  void emit(std::string event, Json payload) const;
  void emit_to(std::string_view label, std::string event, Json payload) const;
  // Back-end listeners: called on the emitting thread for every event of that name.
  ListenerId listen(std::string event, std::function<void(const EmittedEvent&)> listener) const;
  void unlisten(ListenerId id) const;

  // Managed states by type. `manage` at run time returns false (and discards the value) when a
  // state of that type is already managed.
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  // Panics "state() called before manage() for {}" when no state of that type is managed.
  template <class T>
  T& state() const {
    auto found = find_state(typeid(T));
    if (!found) core::panic("state() called before manage() for " + detail::demangled_type_name(typeid(T)));
    return *static_cast<T*>(found.get());
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(find_state(typeid(T)));
  }

  // Plugins registered after the build (the set-up step's). Fails when the name is taken.
  Result<void> register_plugin(Plugin plugin) const;
  std::vector<std::string> plugin_names() const;

  std::shared_ptr<StoreCollection> stores() const;

  // The folder of the application's resource files (beside the executable unless configured).
  std::filesystem::path resource_dir() const;
  // The desktop the application's windows live on (platform/desktop/desktop.hpp): its managed
  // `platform::desktop::Desktop` state.
  platform::desktop::Desktop& desktop() const;

  // Tray icons (platform/shell/tray.hpp). Creating one fails when the id is taken or the menu is
  // invalid (an item without id, two items with one id).
  Result<Tray> create_tray(TrayConfig config) const;
  std::optional<Tray> tray_by_id(std::string_view id) const;
  // The window icon of the configuration, for trays and windows that set none.
  const Image& default_window_icon() const;
  // Claims the combination from the system for the life of the application; fails when it is
  // already registered, by this application or by another program.
  Result<void> register_global_shortcut(Shortcut shortcut, ShortcutHandler handler) const;

  // Queues `work` for the main thread; queued work runs there in the order it was queued. Fails
  // once the event loop has ended.
  Result<void> run_on_main_thread(std::move_only_function<void()> work) const;
  bool is_main_thread() const;

  // Ends the event loop with `code` (run events ExitRequested, then Exit).
  void exit(int code) const;
  // Ends the process at once with `code` (through the builder's process exit; in tests it may
  // return).
  void exit_process(int code) const;
  // The code of the exit, once the event loop has ended.
  std::optional<int> exit_code() const;

  bool operator==(const AppHandle& other) const { return core_ == other.core_; }

 private:
  friend struct detail::Access;
  bool manage_erased(const std::type_info& type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> find_state(const std::type_info& type) const;
  std::shared_ptr<AppCore> core_;
};

// The application's own command handler, called on the main thread: true when it took the
// request over (it replies, now or later); false when the name is not one of its commands: the
// shell then replies "Command {} not found" with the name.
using CommandHandler = std::function<bool(InvokeRequest& request)>;

// Called before any handler with the command name, the calling window and the page's origin: a
// refusal text (sent as the error reply), or nothing when the call is admitted.
using PermissionCheck = std::function<std::optional<std::string>(
    std::string_view command, std::string_view window_label, std::string_view origin)>;

// A shell plugin, registered as data: its name and the handlers of its commands, called by the
// page as "plugin:<name>|<command>", on the main thread. A handler owns the request and must
// reply.
using PluginCommand = std::function<void(InvokeRequest request)>;
struct Plugin {
  std::string name;
  std::vector<std::pair<std::string, PluginCommand>> commands;
};

using SchemeHandler = std::function<SchemeResponse(const AppHandle& app, const SchemeRequest& request)>;
using SetupHandler = std::function<Result<void>(const AppHandle& app)>;
using SecondStartHandler = std::function<void(const AppHandle& app, const SecondStart& start)>;

struct AppConfig {
  AppInfo info;
  std::vector<WindowConfig> windows;  // created when the event loop starts
  std::optional<std::filesystem::path> resource_dir;
  // Run in every page of every window, first (the global API of the front end, say).
  std::vector<std::string> init_scripts;
  Image default_window_icon;
};

class Application {
 public:
  Application(Application&&) noexcept = default;
  Application& operator=(Application&&) noexcept = default;
  ~Application();  // drops windows, handlers and states

  AppHandle handle() const;

  // Makes the calling thread the main thread, creates the configured windows, runs the set-up
  // step (an error panics "Failed to setup app: {}"), sends the Ready run event, then runs the
  // event loop until the application exits; returns the exit code.
  int run(RunEventHandler on_run_event = {});

 private:
  friend class Builder;
  friend struct detail::Access;
  explicit Application(std::shared_ptr<AppCore> core);
  std::shared_ptr<AppCore> core_;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // The guard against a second instance. `place` overrides where the instances of the
  // application meet (by default the platform's place for its identifier). A later start hands
  // over to this instance and `on_second` runs on its main thread.
  Builder& single_instance(SecondStartHandler on_second, std::optional<std::filesystem::path> place = {});
  Builder& register_uri_scheme(std::string scheme, SchemeHandler handler);
  // Serves the application's own pages (addresses under kAppOrigin).
  Builder& asset_protocol(SchemeHandler handler);

  // Registering a type twice panics "state for type '{}' is already being managed". The desktop
  // the windows live on is the `platform::desktop::Desktop` state (default: the program's
  // desktop, then managed by the build); it outlives the application.
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  Builder& plugin(Plugin plugin);
  Builder& setup(SetupHandler handler);
  Builder& invoke_handler(CommandHandler handler);
  Builder& permission_check(PermissionCheck check);
  // How `exit_process` and a handed-over second start end the process (default: flush the
  // standard streams and end at once).
  Builder& process_exit(std::function<void(int)> exit);
  // This process's start, handed to the running instance when there is one (default: this
  // process's own arguments and working directory).
  Builder& start_info(SecondStart start);
  // How long other threads wait for the main thread (default: kMainThreadWaitLimit).
  Builder& main_thread_wait_limit(std::chrono::milliseconds limit);

  // Fails on an invalid configuration (duplicate window label or plugin name, an invalid scheme
  // name or address), when the guard cannot be set up, or after handing the start over to the
  // running instance (when the process exit returned).
  Result<Application> build(AppConfig config);

 private:
  Builder& manage_erased(const std::type_info& type, std::shared_ptr<void> value);
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace tevra::platform::shell
