// The control of the in-process shell: the page side of its web views and the manual event loop.
#include "platform/shell/control.hpp"

#include <fmt/core.h>

#include "platform/shell/model/state.hpp"

namespace tevra::platform::shell::control {

using detail::Access;

void start(Application& app, RunEventHandler on_run_event) {
  const auto& core = Access::core(app);
  core->start(core, std::move(on_run_event));
}

// Runs queued work until run_one returns false, so work queued by a task while it runs is also run
// and counted; a task that keeps queuing more keeps this from returning.
std::size_t pump(Application& app) {
  std::size_t ran = 0;
  while (Access::core(app)->run_one()) ++ran;
  return ran;
}

// Returns a snapshot copied under the core's mutex, so the caller can walk it while further events
// are being recorded.
std::vector<EmittedEvent> emitted_events(const AppHandle& app) {
  const auto& core = Access::core(app);
  std::lock_guard lock(core->mutex);
  return {core->emitted.begin(), core->emitted.end()};
}

namespace {
// Gives null once the app is gone, since the window state holds it weakly; callers check before
// use.
std::shared_ptr<AppCore> app_of(const Window& window) { return Access::state(window)->app.lock(); }
}  // namespace

// Failures come through the returned handle, which the caller gets in every case: a closed window,
// a vanished app or an ended loop rejects it.
ReplyHandle Page::invoke(std::string command, InvokeBody body) const {
  auto [responder, handle] = make_reply_channel(command);
  const auto core = app_of(window_);
  const auto url = window_.url();
  if (!core || !url) {
    responder.reject(closed_window_text(window_.label()));
    return handle;
  }
  // An address without an origin is sent as the text "null". The command is moved only here,
  // because the reply channel above needed it too.
  InvokeRequest request{std::move(command), std::move(body), window_.label(), url_origin(*url).value_or("null"),
                        AppHandle(core), std::move(responder)};
  if (core->is_main_thread()) {
    handle_invoke(core, std::move(request));
    return handle;
  }
  // A web view's messages reach the back end on the main thread, in the order they were sent.
  auto pending = std::make_shared<InvokeRequest>(std::move(request));
  // Held weakly so that a message waiting in the queue doesn't keep the app alive.
  const std::weak_ptr<AppCore> weak = core;
  // The request is shared with the task, so its responder is still at hand here if the post is
  // refused.
  if (!core->post([weak, pending] {
        if (const auto app = weak.lock()) handle_invoke(app, std::move(*pending));
      })) {
    pending->responder.reject(std::string(kLoopEndedText));
  }
  return handle;
}

Result<NavigationOutcome> Page::navigate(std::string url) const {
  if (!url_scheme(url)) return std::unexpected(fmt::format("invalid address {}", url));
  const auto core = app_of(window_);
  if (!core) return std::unexpected(closed_window_text(window_.label()));
  // Navigation callbacks run on the main thread.
  return core->call_on_main_thread<Result<NavigationOutcome>>([state = Access::state(window_), url = std::move(url)]()
                                                                  -> Result<NavigationOutcome> {
    // The rule is copied out and called with the mutex released, so it may itself use this window
    // without deadlocking.
    NavigationHandler rule;
    {
      std::lock_guard lock(state->mutex);
      if (state->destroyed) return std::unexpected(closed_window_text(state->label));
      rule = state->on_navigation;
    }
    if (rule && !rule(url)) return NavigationOutcome::Refused;
    std::string left;
    {
      std::lock_guard lock(state->mutex);
      // Checked again because the window could have been destroyed while the rule ran unlocked.
      if (state->destroyed) return std::unexpected(closed_window_text(state->label));
      left = std::exchange(state->url, url);
    }
    const auto app = state->app.lock();
    if (!app) return NavigationOutcome::Loaded;
    // The handler's response is dropped, and an address no handler serves still counts as loaded.
    if (const auto handler = app->scheme_handler_for(url)) {
      (void)handler(AppHandle(app), SchemeRequest{state->label, "GET", url, {}, {}, std::move(left)});
    }
    page_loaded(state);
    return NavigationOutcome::Loaded;
  });
}

// Passes through navigate, so the navigation rule is asked again and can refuse the reload.
Result<NavigationOutcome> Page::reload() const {
  const auto url = window_.url();
  if (!url) return std::unexpected(url.error());
  return navigate(*url);
}

std::vector<std::string> Page::init_scripts() const {
  const auto& state = Access::state(window_);
  std::lock_guard lock(state->mutex);
  return state->page_init_scripts;
}

// Only replaces the stored address: no navigation rule, scheme handler or page load runs, unlike
// navigate.
Result<void> Page::set_url(std::string url) const {
  if (!url_scheme(url)) return std::unexpected(fmt::format("invalid address {}", url));
  const auto& state = Access::state(window_);
  std::lock_guard lock(state->mutex);
  if (state->destroyed) return std::unexpected(closed_window_text(state->label));
  state->url = std::move(url);
  return {};
}

// Calls the handler directly on the calling thread and leaves the window's address unchanged; that
// address goes along as the request's last field, or empty if it can't be read.
Result<SchemeResponse> Page::fetch(std::string url, std::string method) const {
  if (!window_.exists()) return std::unexpected(closed_window_text(window_.label()));
  const auto core = app_of(window_);
  if (!core) return std::unexpected(closed_window_text(window_.label()));
  const auto handler = core->scheme_handler_for(url);
  if (!handler) return std::unexpected(fmt::format("no handler serves {}", url));
  return handler(AppHandle(core),
                 SchemeRequest{window_.label(), std::move(method), std::move(url), {}, {}, window_.url().value_or("")});
}

std::vector<std::string> Page::evaluated_scripts() const {
  const auto& state = Access::state(window_);
  std::lock_guard lock(state->mutex);
  return {state->scripts.begin(), state->scripts.end()};
}

// Replaces any earlier handler; on a destroyed window the new one is silently dropped.
void Page::set_script_handler(std::function<void(const std::string&)> handler) const {
  const auto& state = Access::state(window_);
  std::lock_guard lock(state->mutex);
  if (!state->destroyed) state->script_handler = std::move(handler);
}

std::vector<EmittedEvent> Page::received_events() const {
  const auto& state = Access::state(window_);
  std::lock_guard lock(state->mutex);
  return {state->received.begin(), state->received.end()};
}

}  // namespace tevra::platform::shell::control
