#pragma once
// The in-process shell's records, shared by its implementation of the interface (shell.cpp) and
// its control (control.cpp). Windows are records; a window's page is whatever the control makes
// it do.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <fmt/core.h>

#include "platform/desktop/desktop.hpp"
#include "platform/shell/control.hpp"
#include "platform/shell/messages.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/single_instance.hpp"
#include "platform/shell/store.hpp"
#include "platform/shell/model/main_loop.hpp"
#include "platform/shell/model/tray_state.hpp"

namespace tevra::platform::shell {

// Where a web view stays when its first page is refused.
inline constexpr std::string_view kBlankPage = "about:blank";

inline std::string closed_window_text(const std::string& label) {
  return fmt::format("the window `{}` is closed", label);
}

template <class T>
void push_bounded(std::deque<T>& records, T value) {
  records.push_back(std::move(value));
  while (records.size() > control::kRecordLimit) records.pop_front();
}

// A window's title, rectangle, visibility, state, place in the z-order and focus are the desktop's;
// the shell keeps what belongs to its web view.
struct WindowState {
  std::string label;
  std::weak_ptr<AppCore> app;
  desktop::WindowHandle handle{};  // set once, before the window is shared

  mutable std::mutex mutex;
  bool destroyed = false;
  std::string url;
  std::string user_agent;
  std::optional<Size> min_size;
  std::optional<Size> max_size;  // set by the page (window|set_max_size)
  // The rectangle to go back to when the window leaves full screen; nothing: not full screen.
  std::optional<desktop::Rect> fullscreen_restore;
  double zoom = 1.0;
  bool devtools_open = false;
  NavigationHandler on_navigation;
  std::vector<WindowEventHandler> event_handlers;
  std::function<void(const std::string&)> script_handler;
  std::deque<std::string> scripts;
  std::deque<EmittedEvent> received;
  PageLoadHandler on_page_load;
  std::vector<std::string> init_scripts;  // the application's, then the window's
  std::vector<std::string> page_init_scripts;  // those run in the page shown now
};

// What a web view does once a page has loaded (the address already set): runs the
// initialization scripts in it, then tells the page-load handler. On the main thread.
void page_loaded(const std::shared_ptr<WindowState>& state);

struct BuiltinState;  // model/builtins.cpp

struct AppCore : std::enable_shared_from_this<AppCore> {
  AppInfo info;
  std::filesystem::path resource_dir;
  std::vector<WindowConfig> configured_windows;
  std::vector<std::string> init_scripts;  // run in every page of every window
  std::shared_ptr<StoreCollection> stores;
  std::function<void(int)> process_exit;
  std::chrono::milliseconds main_thread_wait_limit = kMainThreadWaitLimit;
  desktop::Desktop* desktop = nullptr;  // where the windows live; outlives the application

  mutable std::mutex mutex;  // taken before any window's mutex, never after
  std::vector<std::shared_ptr<WindowState>> windows;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  std::vector<Plugin> plugins;
  std::map<std::string, SchemeHandler> schemes;
  SchemeHandler asset_protocol;
  CommandHandler invoke_handler;
  PermissionCheck permission_check;
  SetupHandler setup;
  RunEventHandler on_run_event;
  std::map<ListenerId, std::pair<std::string, std::function<void(const EmittedEvent&)>>> listeners;
  ListenerId next_listener = 1;
  std::deque<EmittedEvent> emitted;
  std::shared_ptr<BuiltinState> builtins;  // the built-in commands' records, made on first use
  TrayShortcutRecords tray_records;  // tray icons and global shortcuts (model/tray.cpp)
  std::unique_ptr<SingleInstanceGuard> guard;
  bool started = false;

  // How the main thread waits for the queue and is woken for it (the system's message loop on
  // Windows); set at the build, before the core is shared.
  std::unique_ptr<MainLoop> loop;
  std::mutex queue_mutex;
  std::deque<std::move_only_function<void()>> queue;
  bool loop_ended = false;
  std::optional<int> exit_code;
  std::atomic<std::thread::id> main_thread{std::this_thread::get_id()};

  bool is_main_thread() const { return main_thread.load() == std::this_thread::get_id(); }

  std::vector<std::shared_ptr<WindowState>> live_windows() const {
    std::lock_guard lock(mutex);
    return windows;
  }

  SchemeHandler scheme_handler_for(const std::string& url) const;
  void deliver(const EmittedEvent& event);
  // Queues `work` for the main thread; false (and `work` is dropped) once the loop has ended.
  bool post(std::move_only_function<void()> work);
  // Runs one queued item; false when there was none.
  bool run_one();
  // Whether the loop has ended (by an exit or with the application).
  bool ended();
  // On the main thread: sends the run events ExitRequested and Exit, then ends the loop with
  // `code`, dropping the work still queued.
  void finish(int code);
  // Creates the configured windows, runs the set-up step and sends Ready, once.
  void start(const std::shared_ptr<AppCore>& self, RunEventHandler on_run_event);
  void shutdown();

  // Runs `work` (which gives a Result) on the main thread and gives its result: at once on the
  // main thread; from another thread, waiting at most `main_thread_wait_limit`. Work that has not
  // started when the wait gives up never runs; work already running is waited for.
  template <class R, class F>
  R call_on_main_thread(F work) {
    if (is_main_thread()) return work();
    struct Call {
      std::mutex mutex;
      std::condition_variable changed;
      enum class Phase { waiting, running, done, dropped, abandoned } phase = Phase::waiting;
      std::optional<R> result;
      void set(Phase next) {
        {
          std::lock_guard lock(mutex);
          phase = next;
        }
        changed.notify_all();
      }
    };
    using Phase = typename Call::Phase;
    auto call = std::make_shared<Call>();
    // Marks the call dropped when the queue discards the work unrun (the loop ended meanwhile).
    struct DropGuard {
      std::shared_ptr<Call> call;
      ~DropGuard() {
        if (!call) return;
        std::lock_guard lock(call->mutex);
        if (call->phase == Phase::waiting) call->phase = Phase::dropped;
        call->changed.notify_all();
      }
    };
    auto guard = std::make_unique<DropGuard>();
    guard->call = call;
    const bool posted = post([call, work = std::move(work), guard = std::move(guard)]() mutable {
      {
        std::lock_guard lock(call->mutex);
        if (call->phase != Phase::waiting) return;
        call->phase = Phase::running;
      }
      auto out = work();
      {
        std::lock_guard lock(call->mutex);
        call->result.emplace(std::move(out));
        call->phase = Phase::done;
      }
      call->changed.notify_all();
    });
    if (!posted) return std::unexpected(std::string(kLoopEndedText));
    std::unique_lock lock(call->mutex);
    call->changed.wait_for(lock, main_thread_wait_limit, [&] { return call->phase != Phase::waiting; });
    if (call->phase == Phase::waiting) {
      call->phase = Phase::abandoned;
      return std::unexpected(
          fmt::format("the main thread did not answer within {} ms", main_thread_wait_limit.count()));
    }
    call->changed.wait(lock, [&] { return call->phase != Phase::running; });
    if (call->phase == Phase::dropped) return std::unexpected(std::string(kLoopEndedText));
    return std::move(*call->result);
  }
};

// The bridge: a page's call, checked, then answered by a plugin or the command handler. Runs on
// the main thread.
void handle_invoke(const std::shared_ptr<AppCore>& core, InvokeRequest request);

namespace detail {
struct Access {
  static const std::shared_ptr<WindowState>& state(const Window& window) { return window.state_; }
  static const std::shared_ptr<AppCore>& core(const AppHandle& app) { return app.core_; }
  static const std::shared_ptr<AppCore>& core(const Application& app) { return app.core_; }
};
}  // namespace detail

}  // namespace tevra::platform::shell
