// The shell's interface on the in-process model: windows are records of this process, the event
// loop is a queue of work run by the main thread.
#include "platform/shell/shell.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/core.h>

#include "vocabulary/json_depth.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/env.hpp"
#include "platform/shell/acl.hpp"
#include "platform/shell/model/builtins.hpp"
#include "platform/shell/model/state.hpp"
#include "platform/system/system.hpp"

namespace tevra::platform::shell {

namespace fs = std::filesystem;

namespace detail {
std::string demangled_type_name(const std::type_info& type) {
  // The demangler returns a buffer from malloc, so it is copied into a string before being freed;
  // freeing a null pointer does nothing. When demangling fails, the raw name from type_info is
  // used, so the caller always has some text to show.
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name != nullptr ? name : type.name();
  std::free(name);
  return out;
}
}  // namespace detail

namespace {
std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

// Schemes that belong to the web view itself and cannot be taken over.
bool is_reserved_scheme(std::string_view scheme) {
  // The comparison covers the whole name, letter for letter: "http" is refused here, while a
  // longer name that merely starts with it, such as "httpx", is not.
  for (std::string_view reserved : {"http", "https", "file", "data", "about", "blob", "javascript", "ws", "wss"}) {
    if (scheme == reserved) return true;
  }
  return false;
}

// A URL that already has a scheme is kept as it is; anything else is taken as a page of the
// application and turned into its full address.
std::string resolve_window_url(const std::string& url) { return url_scheme(url) ? url : app_page_url(url); }

// The desktop's class of the shell's windows.
constexpr std::string_view kWindowClass = "TevraShellWindow";
// The shell's own subclass of each of its windows.
constexpr desktop::SubclassId kCloseSubclass = 0x5E11;

constexpr std::int32_t pixels(double length) { return static_cast<std::int32_t>(length + 0.5); }

// Where a window without a position goes: centred in the work area of the primary monitor, as
// the window manager places a new window (the top left corner of the screen when the desktop
// reports no monitor).
Position default_position(const desktop::Desktop& d, Size size) {
  const auto monitor = d.monitor_from_point({0, 0}, desktop::MonitorFallback::Primary);
  const auto info = d.monitor_info(monitor);
  if (!info) return {};
  // For a work area from 0 to 1920 across and 0 to 1040 down, an 800 by 600 window lands at 560,
  // 220. A window wider than the area gets a negative share and sticks out equally on both sides:
  // 2000 wide gives a left edge of -40.
  return {info->work.left + (info->work.width() - pixels(size.width)) / 2,
          info->work.top + (info->work.height() - pixels(size.height)) / 2};
}

// If the executable's path is not known, the working directory stands in. The overload with an
// error code does not throw, so the worst result is an empty path.
fs::path executable_dir() {
  if (const auto exe = system::executable_path()) return exe->parent_path();
  std::error_code error;
  return fs::current_path(error);
}
}  // namespace

// The application's own origin is tested before the scheme table, so a registered scheme cannot
// take over its pages. The handler is returned as a copy, which lets the caller run it without the
// lock; an empty handler means that nothing serves the URL.
SchemeHandler AppCore::scheme_handler_for(const std::string& url) const {
  std::lock_guard lock(mutex);
  if (url_origin(url) == std::string(kAppOrigin)) return asset_protocol;
  if (const auto scheme = url_scheme(url)) {
    if (const auto found = schemes.find(*scheme); found != schemes.end()) return found->second;
  }
  return {};
}

// Records the event for the application and for the windows it is meant for, then calls the
// listeners. A target narrows only the windows: listeners are chosen by event name alone, so an
// event sent to one label still reaches each listener of that name.
void AppCore::deliver(const EmittedEvent& event) {
  std::vector<std::function<void(const EmittedEvent&)>> called;
  {
    std::lock_guard lock(mutex);
    push_bounded(emitted, event);
    for (const auto& window : windows) {
      if (event.target && *event.target != window->label) continue;
      // The lock order is the application first, then the window. Code that holds a window's lock
      // must not ask for the application's, or the two could wait on each other.
      std::lock_guard window_lock(window->mutex);
      push_bounded(window->received, event);
    }
    for (const auto& [id, listener] : listeners) {
      if (listener.first == event.event) called.push_back(listener.second);
    }
  }
  // The listeners are copies called with no lock held, so they may emit, listen or unlisten
  // themselves. The price is that a listener removed by another thread during a delivery can still
  // be called once more.
  for (const auto& listener : called) listener(event);
}

// Returns true when the work is queued, which does not mean it will run: ending the loop drops
// whatever is still waiting. Work offered after the end is refused and destroyed unrun.
bool AppCore::post(std::move_only_function<void()> work) {
  {
    std::lock_guard lock(queue_mutex);
    if (loop_ended) return false;
    queue.push_back(std::move(work));
  }
  // The loop is woken after the queue lock is released, so the main thread does not wake only to
  // wait for that lock.
  loop->wake();
  return true;
}

bool AppCore::ended() {
  std::lock_guard lock(queue_mutex);
  return loop_ended;
}

// Ends the loop from the main thread, as queued work posted by AppHandle::exit. The handler is
// copied out first and gets ExitRequested and then Exit without a lock, while the loop still
// counts as running; work it posts is accepted but dropped with the rest of the queue below.
void AppCore::finish(int code) {
  RunEventHandler handler;
  {
    std::lock_guard lock(mutex);
    handler = on_run_event;
  }
  const AppHandle app(shared_from_this());
  if (handler) handler(app, RunEvent{RunEventKind::ExitRequested, code});
  if (handler) handler(app, RunEvent{RunEventKind::Exit, code});
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(queue_mutex);
    // The first exit code wins: once the loop has ended, a later call changes neither the code nor
    // the queue.
    if (loop_ended) return;
    loop_ended = true;
    exit_code = code;
    dropped.swap(queue);
  }
  loop->wake();
  // Destroyed outside the lock: dropping queued work may reply to pages or wake waiting threads.
  dropped.clear();
}

// Takes one piece of work off the front and runs it outside the lock, so the work may itself post
// more. Returns false, having run nothing, when the queue is empty or the loop has ended.
bool AppCore::run_one() {
  std::move_only_function<void()> work;
  {
    std::lock_guard lock(queue_mutex);
    if (queue.empty() || loop_ended) return false;
    work = std::move(queue.front());
    queue.pop_front();
  }
  work();
  return true;
}

void AppCore::start(const std::shared_ptr<AppCore>& self, RunEventHandler on_run) {
  // Must come before the windows are made: create_window hands its job to the main thread when
  // called from another one, and the loop that would run that job has not started yet.
  main_thread = std::this_thread::get_id();
  SetupHandler setup_step;
  {
    std::lock_guard lock(mutex);
    if (started) return;
    started = true;
    on_run_event = on_run;
    setup_step = setup;
  }
  const AppHandle app(self);
  // The order is configured windows, then the setup step, then Ready, so setup can already look up
  // the configured windows. An exit requested in setup is only queued and takes effect after
  // Ready, once the loop runs. A failure in either of the first two steps ends the program with a
  // panic.
  for (const auto& config : configured_windows) {
    // The configuration was checked when the application was built.
    if (auto window = app.create_window(config); !window) core::panic(window.error());
  }
  if (setup_step) {
    if (auto done = setup_step(app); !done) core::panic("Failed to setup app: " + done.error());
  }
  if (on_run) on_run(app, RunEvent{RunEventKind::Ready, 0});
}

// Takes the core apart when the Application ends. The handlers are cleared here by hand because
// they may hold an AppHandle, which owns the core; left in place, such a handler and the core
// would keep each other alive.
void AppCore::shutdown() {
  guard.reset();  // joins the listener thread while the core is still whole
  loop->release();
  std::vector<std::shared_ptr<WindowState>> gone;
  // The states end after the lock is let go: a state's end may wait on a thread that still asks
  // the application for a state, which then finds none instead of waiting on this lock for ever.
  std::unordered_map<std::type_index, std::shared_ptr<void>> ending_states;
  {
    std::lock_guard lock(mutex);
    gone.swap(windows);
    ending_states.swap(states);
    plugins.clear();
    schemes.clear();
    asset_protocol = {};
    invoke_handler = {};
    permission_check = {};
    setup = {};
    on_run_event = {};
    listeners.clear();
    builtins.reset();
    tray_records.trays.clear();
    tray_records.shortcuts.clear();
  }
  ending_states.clear();
  // Unlike destroy_now, this sends no Destroyed event: the windows are marked and their handlers
  // emptied before the desktop is told, so a notification arriving during the destruction finds a
  // closed window with nothing to call.
  for (const auto& window : gone) {
    {
      std::lock_guard lock(window->mutex);
      window->destroyed = true;
      window->on_navigation = {};
      window->on_page_load = {};
      window->event_handlers.clear();
      window->script_handler = {};
    }
    (void)desktop->destroy_window(window->handle);
  }
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(queue_mutex);
    dropped.swap(queue);
    // From here on post refuses work. The exit code is left alone, so an application that ends
    // without finish having run has none.
    loop_ended = true;
  }
  loop->wake();
  // Destroyed outside the lock: dropping queued work may reply to pages or wake waiting threads.
  dropped.clear();
}

// ---------------------------------------------------------------------------------------------
// Window

Window::Window(std::shared_ptr<WindowState> state) : state_(std::move(state)) {}

const std::string& Window::label() const { return state_->label; }

bool Window::exists() const {
  std::lock_guard lock(state_->mutex);
  return !state_->destroyed;
}

namespace {
// Reads or changes a window under its lock; fails once the window is destroyed.
template <class F>
auto with_window(WindowState& state, F&& f) -> Result<decltype(f(state))> {
  // The function runs with the window's lock held, so it should only read or change the record.
  // Calls to the desktop or to handlers go elsewhere, as they may come back and ask for the same
  // lock.
  std::lock_guard lock(state.mutex);
  if (state.destroyed) return std::unexpected(closed_window_text(state.label));
  if constexpr (std::is_void_v<decltype(f(state))>) {
    f(state);
    return {};
  } else {
    return f(state);
  }
}
}  // namespace

namespace {
// The window's place on the desktop, once it is known to be open. Desktop calls are made without
// any lock of the shell held: the desktop delivers its notifications synchronously, and a
// subclass procedure may call back into the shell.
Result<desktop::WindowHandle> open_handle(const WindowState& state) {
  {
    std::lock_guard lock(state.mutex);
    if (state.destroyed) return std::unexpected(closed_window_text(state.label));
  }
  // Read without the lock: create_window writes the handle once, before the state joins the
  // application's list of windows, and it does not change after that.
  return state.handle;
}

// A window refers to its application only weakly, so that the two do not keep each other alive.
// Null means that the application is gone, which on_desktop reports in the same words as a closed
// window.
desktop::Desktop* desktop_of(const WindowState& state) {
  const auto app = state.app.lock();
  return app ? app->desktop : nullptr;
}

// Runs `f(desktop, handle)` for an open window.
template <class F>
auto on_desktop(const WindowState& state, F&& f) -> Result<decltype(f(std::declval<desktop::Desktop&>(), state.handle))> {
  auto handle = open_handle(state);
  if (!handle) return std::unexpected(handle.error());
  desktop::Desktop* d = desktop_of(state);
  if (d == nullptr) return std::unexpected(closed_window_text(state.label));
  // The result of the function is wrapped once more. When the function itself returns a Result,
  // the caller gets two layers: the outer one fails for a closed window, the inner one when the
  // desktop refuses. Callers have to look at both.
  if constexpr (std::is_void_v<decltype(f(*d, *handle))>) {
    f(*d, *handle);
    return {};
  } else {
    return f(*d, *handle);
  }
}

}  // namespace

Result<std::string> Window::url() const {
  return with_window(*state_, [](WindowState& s) { return s.url; });
}
Result<std::string> Window::title() const {
  return on_desktop(*state_, [](desktop::Desktop& d, desktop::WindowHandle h) { return d.window_text(h); });
}
Result<std::string> Window::user_agent() const {
  return with_window(*state_, [](WindowState& s) { return s.user_agent; });
}
Result<Size> Window::inner_size() const {
  auto rect = on_desktop(*state_, [](desktop::Desktop& d, desktop::WindowHandle h) { return d.window_rect(h); });
  if (!rect) return std::unexpected(rect.error());
  if (!*rect) return std::unexpected(rect->error());
  return Size{static_cast<double>((*rect)->width()), static_cast<double>((*rect)->height())};
}
Result<void> Window::set_size(Size size) {
  // The limits are copied out under the lock and applied after it, since the desktop is called
  // without it. The maximum comes first and the minimum second, so the minimum wins if they
  // conflict: with a maximum width of 800 and a minimum of 900, a request for 1000 is cut to 800
  // and then raised to 900.
  auto limits = with_window(*state_, [](WindowState& s) { return std::pair{s.min_size, s.max_size}; });
  if (!limits) return std::unexpected(limits.error());
  if (const auto& max_size = limits->second) {
    size.width = std::min(size.width, max_size->width);
    size.height = std::min(size.height, max_size->height);
  }
  if (const auto& min_size = limits->first) {
    size.width = std::max(size.width, min_size->width);
    size.height = std::max(size.height, min_size->height);
  }
  auto done = on_desktop(*state_, [&](desktop::Desktop& d, desktop::WindowHandle h) {
    // Only the width and height of this rectangle count; the flags tell the desktop to leave the
    // position, the stacking order and the activation as they are.
    return d.set_window_pos(h, desktop::kTop, desktop::Rect{0, 0, pixels(size.width), pixels(size.height)},
                            desktop::pos::kNoMove | desktop::pos::kNoZOrder | desktop::pos::kNoActivate);
  });
  return done ? *done : std::unexpected(done.error());
}
Result<Position> Window::outer_position() const {
  auto rect = on_desktop(*state_, [](desktop::Desktop& d, desktop::WindowHandle h) { return d.window_rect(h); });
  if (!rect) return std::unexpected(rect.error());
  if (!*rect) return std::unexpected(rect->error());
  return Position{(*rect)->left, (*rect)->top};
}
Result<void> Window::set_position(Position position) {
  auto done = on_desktop(*state_, [&](desktop::Desktop& d, desktop::WindowHandle h) {
    // The rectangle has no extent because the size is excluded by the flag; only its top left
    // corner is used.
    return d.set_window_pos(h, desktop::kTop, desktop::Rect{position.x, position.y, position.x, position.y},
                            desktop::pos::kNoSize | desktop::pos::kNoZOrder | desktop::pos::kNoActivate);
  });
  return done ? *done : std::unexpected(done.error());
}
Result<void> Window::show() {
  return on_desktop(*state_, [](desktop::Desktop& d, desktop::WindowHandle h) {
    (void)d.show_window(h, desktop::ShowCommand::ShowNoActivate);
  });
}
Result<void> Window::hide() {
  return on_desktop(*state_, [](desktop::Desktop& d, desktop::WindowHandle h) {
    (void)d.show_window(h, desktop::ShowCommand::Hide);
  });
}
Result<bool> Window::is_visible() const {
  return on_desktop(*state_, [](desktop::Desktop& d, desktop::WindowHandle h) { return d.is_visible(h); });
}

namespace {
// Puts the window in `state` without activating it (minimizing, maximizing and restoring are not
// focus changes).
Result<void> place_in_state(desktop::Desktop& d, desktop::WindowHandle h, desktop::Placement::State state) {
  // The current placement is read, changed in one field and written back, so the rest of it is
  // kept. A window already in the wanted state is left untouched.
  auto placement = d.window_placement(h);
  if (!placement) return std::unexpected(placement.error());
  if (placement->state == state) return {};
  placement->state = state;
  return d.set_window_placement(h, *placement);
}
}  // namespace

Result<void> Window::minimize() {
  return on_desktop(*state_, [](desktop::Desktop& d, desktop::WindowHandle h) {
    (void)d.show_window(h, desktop::ShowCommand::Minimize);
  });
}
Result<void> Window::unminimize() {
  auto done = on_desktop(*state_, [](desktop::Desktop& d, desktop::WindowHandle h) -> Result<void> {
    // Without this test a maximized window that is not minimized would be put into the normal
    // state as well. A window that is minimized goes to normal, whatever it was before.
    if (!d.is_minimized(h)) return {};
    return place_in_state(d, h, desktop::Placement::State::Normal);
  });
  return done ? *done : std::unexpected(done.error());
}
Result<bool> Window::is_minimized() const {
  return on_desktop(*state_, [](desktop::Desktop& d, desktop::WindowHandle h) { return d.is_minimized(h); });
}
Result<void> Window::maximize() {
  auto done = on_desktop(*state_, [](desktop::Desktop& d, desktop::WindowHandle h) {
    return place_in_state(d, h, desktop::Placement::State::Maximized);
  });
  return done ? *done : std::unexpected(done.error());
}
Result<void> Window::unmaximize() {
  auto done = on_desktop(*state_, [](desktop::Desktop& d, desktop::WindowHandle h) -> Result<void> {
    // Leaves a window that is not maximized alone, so a minimized one is not brought back by this
    // call.
    if (!d.is_maximized(h)) return {};
    return place_in_state(d, h, desktop::Placement::State::Normal);
  });
  return done ? *done : std::unexpected(done.error());
}
Result<bool> Window::is_maximized() const {
  return on_desktop(*state_, [](desktop::Desktop& d, desktop::WindowHandle h) { return d.is_maximized(h); });
}
Result<void> Window::set_focus() {
  auto done = on_desktop(*state_, [&](desktop::Desktop& d, desktop::WindowHandle h) -> Result<void> {
    if (!d.set_foreground_window(h)) return std::unexpected(fmt::format("the window `{}` cannot take the focus", label()));
    return {};
  });
  return done ? *done : std::unexpected(done.error());
}
Result<bool> Window::is_focused() const {
  return on_desktop(*state_, [](desktop::Desktop& d, desktop::WindowHandle h) { return d.foreground_window() == h; });
}
Result<void> Window::set_always_on_top(bool on_top) {
  auto done = on_desktop(*state_, [&](desktop::Desktop& d, desktop::WindowHandle h) {
    // The stacking order is what changes here, so the flag that freezes it is missing, unlike in
    // set_size and set_position. The empty rectangle is ignored because both move and size are
    // switched off.
    return d.set_window_pos(h, on_top ? desktop::kTopmost : desktop::kNoTopmost, {},
                            desktop::pos::kNoMove | desktop::pos::kNoSize | desktop::pos::kNoActivate);
  });
  return done ? *done : std::unexpected(done.error());
}
Result<bool> Window::is_always_on_top() const {
  return on_desktop(*state_, [](desktop::Desktop& d, desktop::WindowHandle h) {
    return (d.window_ex_style(h) & desktop::ex_style::kTopmost) != 0;
  });
}
Result<bool> Window::is_decorated() const {
  return on_desktop(*state_, [](desktop::Desktop& d, desktop::WindowHandle h) {
    // The whole mask is compared, not just tested for a common bit. If the caption style were made
    // of the bits 110, a window with only 010 would share a bit with it but not count as
    // decorated.
    return (d.window_style(h) & desktop::style::kCaption) == desktop::style::kCaption;
  });
}
Result<std::uint64_t> Window::native_handle() const {
  auto handle = open_handle(*state_);
  if (!handle) return std::unexpected(handle.error());
  return desktop::to_integer(*handle);
}
Result<void> Window::open_devtools() {
  return with_window(*state_, [](WindowState& s) { s.devtools_open = true; });
}
Result<bool> Window::is_devtools_open() const {
  return with_window(*state_, [](WindowState& s) { return s.devtools_open; });
}

// The script is recorded under the lock, then handed to the script handler after the lock is
// released, so the handler may use the window. Without a handler the script is only recorded, and
// the call still succeeds.
Result<void> Window::eval(std::string script) {
  auto handler = with_window(*state_, [&](WindowState& s) {
    push_bounded(s.scripts, script);
    return s.script_handler;
  });
  if (!handler) return std::unexpected(handler.error());
  if (*handler) (*handler)(script);
  return {};
}

namespace {
// Works on a copy of the handlers, so one of them may add another or close the window. All of them
// see the same event object in the order they were added, and a refusal by one does not stop the
// rest from being called.
void fire_window_event(const std::shared_ptr<WindowState>& state, WindowEvent& event) {
  std::vector<WindowEventHandler> handlers;
  {
    std::lock_guard lock(state->mutex);
    handlers = state->event_handlers;
  }
  const Window window(state);
  for (const auto& handler : handlers) handler(window, event);
}

// Runs on the main thread and does nothing the second time. The application's lock and the
// window's are taken one after the other, never together, because deliver nests them in the order
// application, then window.
void destroy_now(const std::shared_ptr<WindowState>& state) {
  {
    std::lock_guard lock(state->mutex);
    if (state->destroyed) return;
  }
  if (const auto app = state->app.lock()) {
    std::lock_guard lock(app->mutex);
    std::erase(app->windows, state);
  }
  {
    std::lock_guard lock(state->mutex);
    // Set before the desktop destroys the window: that call may send notifications at once, and
    // code reached through them must already find the window closed. By the time the Destroyed
    // handlers run, get_window no longer finds the window and its other calls fail.
    state->destroyed = true;
  }
  if (desktop::Desktop* d = desktop_of(*state)) (void)d->destroy_window(state->handle);
  WindowEvent event(WindowEventKind::Destroyed);
  fire_window_event(state, event);
  // The handlers often hold the application handle: drop them with the window.
  std::lock_guard lock(state->mutex);
  state->event_handlers.clear();
  state->on_navigation = {};
  state->on_page_load = {};
  state->script_handler = {};
}

void close_now(const std::shared_ptr<WindowState>& state) {
  {
    std::lock_guard lock(state->mutex);
    if (state->destroyed) return;
  }
  WindowEvent event(WindowEventKind::CloseRequested);
  fire_window_event(state, event);
  // The handlers answer through the shared event object. If one of them prevented the close, the
  // window stays as it is.
  if (!event.close_prevented()) destroy_now(state);
}

// Runs `work` now on the main thread, or posts it there from any other thread.
Result<void> on_main_thread(const std::shared_ptr<WindowState>& state, std::function<void()> work) {
  const auto app = state->app.lock();
  if (!app) return std::unexpected(closed_window_text(state->label));
  // On the main thread the work is finished when this returns. From another thread success only
  // means that it was queued, so the window may still be open when close or destroy comes back.
  if (app->main_thread.load() == std::this_thread::get_id()) {
    work();
    return {};
  }
  if (!app->post(std::move(work))) return std::unexpected(std::string(kLoopEndedText));
  return {};
}
}  // namespace

// Plays the load of a page: the init scripts are noted as those of this page and run, and only
// then is the load handler told, so it meets a page already prepared. Everything needed is copied
// out first, as the scripts and the handler run without the lock.
void page_loaded(const std::shared_ptr<WindowState>& state) {
  std::vector<std::string> scripts;
  std::function<void(const std::string&)> run;
  PageLoadHandler on_load;
  std::string url;
  {
    std::lock_guard lock(state->mutex);
    if (state->destroyed) return;
    scripts = state->init_scripts;
    state->page_init_scripts = scripts;
    run = state->script_handler;
    on_load = state->on_page_load;
    url = state->url;
  }
  if (run) {
    for (const auto& script : scripts) run(script);
  }
  if (on_load) on_load(Window(state), url);
}

Result<void> Window::close() {
  if (!exists()) return std::unexpected(closed_window_text(state_->label));
  // The work owns the window's state, so it stays valid while queued. It checks again for a
  // destroyed window when it runs, because another close may have come first.
  return on_main_thread(state_, [state = state_] { close_now(state); });
}

Result<void> Window::destroy() {
  if (!exists()) return std::unexpected(closed_window_text(state_->label));
  return on_main_thread(state_, [state = state_] { destroy_now(state); });
}

void Window::on_window_event(WindowEventHandler handler) {
  std::lock_guard lock(state_->mutex);
  // A destroyed window has already dropped its handlers; one added now would never be called, yet
  // would keep alive whatever it holds.
  if (!state_->destroyed) state_->event_handlers.push_back(std::move(handler));
}

void Window::emit(std::string event, Json payload) const {
  // With no target set, the event goes to the windows of the whole application, not just to this
  // one; the label goes along in the last field. If the application is gone, the event is lost
  // silently.
  if (const auto app = state_->app.lock()) {
    app->deliver(EmittedEvent{std::move(event), std::move(payload), std::nullopt, state_->label});
  }
}

// ---------------------------------------------------------------------------------------------
// AppHandle

AppHandle::AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

const AppInfo& AppHandle::info() const { return core_->info; }

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  std::lock_guard lock(core_->mutex);
  for (const auto& window : core_->windows) {
    if (window->label == label) return Window(window);
  }
  return std::nullopt;
}

std::vector<Window> AppHandle::windows() const {
  std::vector<Window> out;
  for (const auto& window : core_->live_windows()) out.emplace_back(window);
  return out;
}

Result<Window> AppHandle::create_window(WindowConfig config) const {
  if (config.label.empty()) return std::unexpected("a window needs a label");
  // Windows are made on the main thread only. This also means that two threads cannot both pass
  // the check for a free label below before either has added its window.
  if (!core_->is_main_thread()) {
    return core_->call_on_main_thread<Result<Window>>(
        [app = *this, config = std::move(config)]() mutable { return app.create_window(std::move(config)); });
  }
  auto state = std::make_shared<WindowState>();
  state->label = config.label;
  state->app = core_;
  state->url = resolve_window_url(config.url);
  state->user_agent = config.user_agent.value_or(std::string(control::kDefaultUserAgent));
  state->min_size = config.min_size;
  state->on_navigation = std::move(config.on_navigation);
  state->on_page_load = std::move(config.on_page_load);
  state->init_scripts = core_->init_scripts;
  // The application's scripts come first and the window's own after them, so the latter can build
  // on the former.
  state->init_scripts.insert(state->init_scripts.end(), config.init_scripts.begin(), config.init_scripts.end());
  Size size = config.size;
  if (config.min_size) {
    // Only the size asked for is raised to the minimum: 300 wide with a minimum of 400 opens at
    // 400.
    size.width = std::max(size.width, config.min_size->width);
    size.height = std::max(size.height, config.min_size->height);
  }
  {
    std::lock_guard lock(core_->mutex);
    for (const auto& window : core_->windows) {
      if (window->label == state->label) {
        return std::unexpected(fmt::format("a window with the label `{}` already exists", state->label));
      }
    }
  }
  desktop::Desktop& d = *core_->desktop;
  const Position position = config.position.value_or(default_position(d, size));
  desktop::WindowSpec desc;
  desc.class_name = std::string(kWindowClass);
  desc.title = std::move(config.title);
  // The rectangle is given by its edges, not by a size: position 560, 220 with 800 by 600 becomes
  // 560, 220, 1360, 820.
  desc.rect = {position.x, position.y, position.x + pixels(size.width), position.y + pixels(size.height)};
  desc.style = config.decorations ? desktop::style::kOverlappedWindow : desktop::style::kPopup;
  desc.ex_style = config.always_on_top ? desktop::ex_style::kTopmost : 0;
  // Left out of the taskbar: a tool window. Not focusable: it never takes activation.
  if (config.skip_taskbar) desc.ex_style |= desktop::ex_style::kToolWindow;
  if (!config.focusable) desc.ex_style |= desktop::ex_style::kNoActivate;
  desc.visible = config.visible;
  // A window that cannot take the focus is not activated, even if the configuration asks for
  // focus.
  desc.activate = config.focused && config.focusable;
  auto handle = d.create_window(desc);
  // Nothing needs undoing here: the state is not yet in the application's list and goes away with
  // this call.
  if (!handle) return std::unexpected(handle.error());
  state->handle = *handle;
  // The user's close (the caption button, the system menu) is a close request the window-event
  // handlers may refuse, handled on the main thread.
  (void)d.set_window_subclass(*handle, kCloseSubclass,
                              [weak = std::weak_ptr<WindowState>(state)](desktop::WindowHandle, const desktop::Message& m,
                                                                         const desktop::NextProc& next) {
                                if (m.id != desktop::msg::kClose) return next(m);
                                if (auto window = weak.lock()) (void)on_main_thread(window, [window] { close_now(window); });
                                // The close message ends here and is not passed on, so the close
                                // is decided by close_now alone. The procedure holds the state
                                // weakly, so it does not keep a window's record alive.
                                return desktop::MessageResult{0};
                              });
  {
    std::lock_guard lock(core_->mutex);
    core_->windows.push_back(state);
  }
  // The first page, once the window is known to the application (the rule may look it up).
  NavigationHandler rule;
  std::string first_url;
  {
    std::lock_guard lock(state->mutex);
    // Without this option the rule stays empty and the first page loads without asking.
    if (config.ask_navigation_on_first_load) rule = state->on_navigation;
    first_url = state->url;
  }
  // The rule runs without a lock, so it may use the window. If it refuses, the window still exists
  // and is returned, but it shows the blank page, and neither init scripts nor the load handler
  // run.
  if (rule && !rule(first_url)) {
    std::lock_guard lock(state->mutex);
    if (!state->destroyed) state->url = std::string(kBlankPage);
  } else {
    page_loaded(state);
  }
  return Window(state);
}

void AppHandle::emit(std::string event, Json payload) const {
  core_->deliver(EmittedEvent{std::move(event), std::move(payload), std::nullopt, std::nullopt});
}

void AppHandle::emit_to(std::string_view label, std::string event, Json payload) const {
  core_->deliver(EmittedEvent{std::move(event), std::move(payload), std::string(label), std::nullopt});
}

ListenerId AppHandle::listen(std::string event, std::function<void(const EmittedEvent&)> listener) const {
  std::lock_guard lock(core_->mutex);
  const ListenerId id = core_->next_listener++;
  core_->listeners.emplace(id, std::pair{std::move(event), std::move(listener)});
  return id;
}

void AppHandle::unlisten(ListenerId id) const {
  std::lock_guard lock(core_->mutex);
  core_->listeners.erase(id);
}

bool AppHandle::manage_erased(const std::type_info& type, std::shared_ptr<void> value) const {
  std::lock_guard lock(core_->mutex);
  // The first value of a type stays and a second one is turned down with false, whereas the
  // builder panics on a duplicate. The key is the exact type, so a value stored under a derived
  // type is not found under its base.
  return core_->states.emplace(std::type_index(type), std::move(value)).second;
}

std::shared_ptr<void> AppHandle::find_state(const std::type_info& type) const {
  std::lock_guard lock(core_->mutex);
  const auto found = core_->states.find(std::type_index(type));
  // The caller shares ownership, so the state lives on while in use, even if shutdown takes it out
  // of the table meanwhile.
  return found == core_->states.end() ? nullptr : found->second;
}

Result<void> AppHandle::register_plugin(Plugin plugin) const {
  std::lock_guard lock(core_->mutex);
  for (const auto& existing : core_->plugins) {
    // Names must stay unique because handle_invoke picks a plugin by name; build makes the same
    // check for plugins given to the builder.
    if (existing.name == plugin.name) return std::unexpected(fmt::format("the plugin {} is already registered", plugin.name));
  }
  core_->plugins.push_back(std::move(plugin));
  return {};
}

std::vector<std::string> AppHandle::plugin_names() const {
  std::lock_guard lock(core_->mutex);
  std::vector<std::string> names;
  for (const auto& plugin : core_->plugins) names.push_back(plugin.name);
  return names;
}

std::shared_ptr<StoreCollection> AppHandle::stores() const { return core_->stores; }

fs::path AppHandle::resource_dir() const { return core_->resource_dir; }

desktop::Desktop& AppHandle::desktop() const { return *core_->desktop; }

Result<void> AppHandle::run_on_main_thread(std::move_only_function<void()> work) const {
  // This queues the work even when called on the main thread, unlike close and destroy, which run
  // at once there. Success means queued, not done.
  if (!core_->post(std::move(work))) return std::unexpected(std::string(kLoopEndedText));
  return {};
}

bool AppHandle::is_main_thread() const { return core_->is_main_thread(); }

void AppHandle::exit(int code) const {
  // The core owns the queue, so queued work that owned the core would form a cycle. Exit takes its
  // turn behind the work already waiting and does nothing once the loop has ended.
  std::weak_ptr<AppCore> weak = core_;
  (void)core_->post([weak, code] {
    if (const auto core = weak.lock()) core->finish(code);
  });
}

void AppHandle::exit_process(int code) const {
  // What the system shows for the application (its tray icon) goes with it, not after it.
  core_->loop->release();
  // This path goes round finish: no ExitRequested or Exit event is sent and the queue is not
  // emptied.
  core_->process_exit(code);
}


std::optional<int> AppHandle::exit_code() const {
  std::lock_guard lock(core_->queue_mutex);
  // Empty until finish has ended the loop, which tells a running application from one that ended
  // with code 0.
  return core_->exit_code;
}

// Answers one call from a page in fixed steps: the depth of the arguments, the permission check,
// then a plugin or built-in command, or else the application's handler. The check and the handlers
// are copied out under the lock and run without it, so a command may use the application freely.
void handle_invoke(const std::shared_ptr<AppCore>& core, InvokeRequest request) {
  // A page's value is measured before anything copies or walks it: those recurse once per level.
  if (const auto* args = std::get_if<Json>(&request.body); args != nullptr && !vocabulary::within_json_depth(*args)) {
    request.responder.reject(std::string(vocabulary::json_depth_text));
    return;
  }
  PermissionCheck check;
  CommandHandler handler;
  {
    std::lock_guard lock(core->mutex);
    check = core->permission_check;
    handler = core->invoke_handler;
  }
  if (check) {
    if (auto refusal = check(request.command, request.window_label, request.origin)) {
      request.responder.reject(std::move(*refusal));
      return;
    }
  }
  // A plugin's name space: answered by the plugin alone, never by the application's handler.
  if (request.command.starts_with(kPluginPrefix)) {
    PluginCommand plugin_command;
    if (const auto split = split_plugin_command(request.command)) {
      std::lock_guard lock(core->mutex);
      for (const auto& plugin : core->plugins) {
        if (plugin.name != split->first) continue;
        for (const auto& [name, entry] : plugin.commands) {
          // The entry is copied so that it can run after the lock is released. A plugin's command
          // is looked for before the built-in ones and so hides a built-in of the same name.
          if (name == split->second) plugin_command = entry;
        }
      }
    }
    if (plugin_command) {
      plugin_command(std::move(request));
    } else if (!answer_builtin(core, request)) {
      request.responder.reject(not_found_text(request.command));
    }
    return;
  }
  // A handler that returns false did not know the command, and the page gets the same answer as
  // when there is no handler.
  if (!handler || !handler(request)) request.responder.reject(not_found_text(request.command));
}

// ---------------------------------------------------------------------------------------------
// Application

Application::Application(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

Application::~Application() {
  // The pointer is null in an Application that was moved from; only the one that still holds the
  // core shuts it down.
  if (core_) core_->shutdown();
}

AppHandle Application::handle() const { return AppHandle(core_); }

int Application::run(RunEventHandler on_run_event) {
  // The calling thread becomes the main thread here, and the loop then runs on it until the end.
  // The result is 0 when no exit code was set.
  core_->start(core_, std::move(on_run_event));
  core_->loop->run();
  std::lock_guard lock(core_->queue_mutex);
  return core_->exit_code.value_or(0);
}

// ---------------------------------------------------------------------------------------------
// Builder

struct Builder::Parts {
  // Left empty, the application takes no part in the single-instance check, and a second start
  // runs beside the first.
  std::optional<SecondStartHandler> on_second_start;
  std::optional<fs::path> place;
  std::chrono::milliseconds main_thread_wait_limit = kMainThreadWaitLimit;
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  SchemeHandler asset_protocol;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  std::vector<Plugin> plugins;
  SetupHandler setup;
  CommandHandler invoke_handler;
  PermissionCheck permission_check;
  // By default the open streams are flushed and the process ends at once, without running
  // destructors or exit handlers. It can be replaced, so code after a call to it must cope with it
  // returning.
  std::function<void(int)> process_exit = [](int code) {
    std::fflush(nullptr);
    std::_Exit(code);
  };
  std::optional<SecondStart> start;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::single_instance(SecondStartHandler on_second, std::optional<fs::path> place) {
  parts_->on_second_start = std::move(on_second);
  parts_->place = std::move(place);
  return *this;
}

Builder& Builder::register_uri_scheme(std::string scheme, SchemeHandler handler) {
  // The name is only collected here and judged in build, which can return an error.
  parts_->schemes.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}

Builder& Builder::asset_protocol(SchemeHandler handler) {
  parts_->asset_protocol = std::move(handler);
  return *this;
}

Builder& Builder::manage_erased(const std::type_info& type, std::shared_ptr<void> value) {
  if (!parts_->states.emplace(std::type_index(type), std::move(value)).second) {
    core::panic(fmt::format("state for type '{}' is already being managed", detail::demangled_type_name(type)));
  }
  return *this;
}

Builder& Builder::plugin(Plugin plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHandler handler) {
  parts_->setup = std::move(handler);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  parts_->invoke_handler = std::move(handler);
  return *this;
}

Builder& Builder::permission_check(PermissionCheck check) {
  parts_->permission_check = std::move(check);
  return *this;
}

Builder& Builder::process_exit(std::function<void(int)> exit) {
  parts_->process_exit = std::move(exit);
  return *this;
}

Builder& Builder::start_info(SecondStart start) {
  parts_->start = std::move(start);
  return *this;
}

Builder& Builder::main_thread_wait_limit(std::chrono::milliseconds limit) {
  parts_->main_thread_wait_limit = limit;
  return *this;
}

Result<Application> Builder::build(AppConfig config) {
  // The handlers, states and plugins are moved out of the parts below, so a builder is used up by
  // its build.
  Parts& parts = *parts_;
  for (std::size_t i = 0; i < config.windows.size(); ++i) {
    const auto& window = config.windows[i];
    if (window.label.empty()) return std::unexpected("a configured window has no label");
    for (std::size_t j = 0; j < i; ++j) {
      // Each label is compared with those before it. A duplicate is returned as an error here,
      // whereas in start it would fail in create_window and bring the program down.
      if (config.windows[j].label == window.label) {
        return std::unexpected(fmt::format("the window label `{}` is configured twice", window.label));
      }
    }
  }
  std::map<std::string, SchemeHandler> schemes;
  for (auto& [name, handler] : parts.schemes) {
    // A name is accepted only if, with a colon after it, it is read back unchanged as a URL's
    // scheme; otherwise scheme_handler_for could not match it against a real URL.
    if (url_scheme(name + ":") != name || is_reserved_scheme(name)) {
      return std::unexpected(fmt::format("the scheme {} cannot be registered", name));
    }
    // A scheme registered twice is no error: the later handler replaces the earlier one.
    schemes[name] = std::move(handler);
  }
  for (std::size_t i = 0; i < parts.plugins.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (parts.plugins[j].name == parts.plugins[i].name) {
        return std::unexpected(fmt::format("the plugin {} is registered twice", parts.plugins[i].name));
      }
    }
  }

  auto core = std::make_shared<AppCore>();
  core->info = config.info;
  core->resource_dir = config.resource_dir.value_or(executable_dir());
  core->tray_records.default_window_icon = std::move(config.default_window_icon);
  core->configured_windows = std::move(config.windows);
  core->init_scripts = std::move(config.init_scripts);
  core->process_exit = parts.process_exit;
  core->main_thread_wait_limit = parts.main_thread_wait_limit;
  // The desktop comes as the other services do, as a managed state; without one the windows live
  // on the program's (a process-wide object: the handle must not delete it).
  auto& desktop_state = parts.states[std::type_index(typeid(desktop::Desktop))];
  if (!desktop_state) desktop_state = std::shared_ptr<void>(&desktop::default_desktop(), [](void*) {});
  // The cast from an untyped pointer is valid only because the entry is keyed by Desktop itself
  // and so has to hold a pointer to exactly that type.
  core->desktop = static_cast<desktop::Desktop*>(desktop_state.get());
  // Made before anything can post, since post wakes the loop without testing whether there is one.
  core->loop = make_main_loop(*core, *core->desktop);
  // The folder is worked out when the stores ask for it, not now: the application's identifier
  // under the local data folder, or nothing if the system reports no such folder.
  core->stores = std::make_shared<StoreCollection>([identifier = config.info.identifier]() -> std::optional<fs::path> {
    const auto data = local_app_data_dir();
    if (!data) return std::nullopt;
    return *data / identifier;
  });
  core->schemes = std::move(schemes);
  core->asset_protocol = std::move(parts.asset_protocol);
  core->states = std::move(parts.states);
  core->plugins = std::move(parts.plugins);
  core->setup = std::move(parts.setup);
  core->invoke_handler = std::move(parts.invoke_handler);
  core->permission_check = std::move(parts.permission_check);
  // From this point an early return destroys this object, which shuts the core down properly. The
  // fields above are filled without a lock because no other thread knows the core yet.
  Application application(core);

  if (parts.on_second_start) {
    const auto socket = parts.place ? parts.place : single_instance_socket_path(config.info.identifier);
    if (!socket) return std::unexpected("no folder for the single-instance socket");
    std::weak_ptr<AppCore> weak = core;
    // May be called from the guard's thread as soon as the guard is acquired, which is why the
    // core is complete by now. The core owns both the guard and the queue, so the callback and the
    // work it posts hold it only weakly. A second start arriving early waits in the queue until
    // the loop runs.
    auto on_second = [weak, handler = *parts.on_second_start](SecondStart start) {
      const auto core = weak.lock();
      if (!core) return;
      (void)core->post([weak, handler, start = std::move(start)] {
        if (const auto core = weak.lock()) handler(AppHandle(core), start);
      });
    };
    // There are three outcomes besides an error: the running instance cannot be reached, it has
    // taken over this start, or this process is the first and gets the guard.
    auto acquired = SingleInstanceGuard::acquire(*socket, parts.start.value_or(current_start()), std::move(on_second));
    if (!acquired) return std::unexpected("single-instance guard: " + acquired.error());
    if (const auto* unreachable = std::get_if<SingleInstanceGuard::Unreachable>(&*acquired)) {
      std::fprintf(stderr, "%s\n", unreachable->line.c_str());
      core->process_exit(kUnreachableInstanceExitCode);
      // Reached only if process_exit was replaced by a function that returns; the caller then gets
      // an error instead of an application. The same goes for the handed-over start below.
      return std::unexpected(unreachable->line);
    }
    if (std::holds_alternative<SingleInstanceGuard::HandedOver>(*acquired)) {
      core->process_exit(0);
      return std::unexpected("the start was handed over to the running instance");
    }
    // The core keeps the guard for as long as it runs, and shutdown lets go of it first.
    core->guard = std::move(std::get<std::unique_ptr<SingleInstanceGuard>>(*acquired));
  }
  return application;
}

}  // namespace tevra::platform::shell
