#include "word_suggest/popup.hpp"

#include <algorithm>
#include <condition_variable>
#include <future>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "runtime/runtime.hpp"
#include "simulation/commands.hpp"
#include "autocorrect/commands.hpp"
#include "vocabulary/console.hpp"
#include "vocabulary/json.hpp"
#include "core/logs.hpp"
#include "core/panic.hpp"
#include "core/thread.hpp"
#include "simulation/insertion.hpp"
#include "simulation/not_delivered.hpp"
#include "simulation/text_insertion.hpp"

namespace tevra::word_suggest {
namespace {

namespace desktop = platform::desktop;
using platform::shell::AppHandle;

std::optional<desktop::WindowHandle> popup_handle(const AppHandle& app) {
  auto window = app.get_window(kPopupLabel);
  if (!window) return std::nullopt;
  auto native = window->native_handle();
  if (!native) return std::nullopt;
  return desktop::WindowHandle{*native};
}

void clear_active(WordSuggestState& state) {
  (void)state.with_active([](std::optional<ActiveSuggestions>& active) { active.reset(); });
}

// One notification per left-button press, from the hook to the dispatcher. The dispatcher ends
// once the sending side is gone and every notification was taken.
class ClickChannel {
 public:
  void send() {
    std::lock_guard lock(mutex_);
    ++pending_;
    changed_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // False when the channel is closed and empty.
  bool receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending_ > 0 || closed_; });
    if (pending_ == 0) return false;
    --pending_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t pending_ = 0;
  bool closed_ = false;
};

void popup_click_close(const AppHandle& app, const std::shared_ptr<runtime::Clock>& clock) {
  clock->block_for(kClickCloseDelay);
  close_suggestions_popup(app, kClickReason);
}

void popup_click_dispatcher(const std::shared_ptr<ClickChannel>& clicks, const AppHandle& app,
                            const std::shared_ptr<runtime::Clock>& clock) {
  while (clicks->receive()) {
    // Once the teardown has begun no closer starts: the popup goes with the application, whose
    // states (the thread registry among them) may already be gone.
    const auto threads = app.try_state<runtime::ThreadRegistry>();
    if (!threads) return;
    auto closer = threads->start("popup closer", [app, clock] { popup_click_close(app, clock); });
    if (!closer) vocabulary::print_stderr_line(fmt::format("[hook] fermeture du popup non démarrée : {}", closer.error()));
  }
}

// The hook thread and the dispatcher of one application, stopped with its states: the hook's
// message loop is asked to quit, then the channel closes and the dispatcher ends.
class PopupClickWatch {
 public:
  PopupClickWatch(desktop::Desktop& d, std::shared_ptr<ClickChannel> clicks) : desktop_(d), clicks_(std::move(clicks)) {}
  ~PopupClickWatch() {
    if (hook_thread_id_ != 0) (void)desktop_.post_thread_message(hook_thread_id_, desktop::msg::kQuit);
    if (hook_thread_) (void)hook_thread_->join();
    clicks_->close();
    if (dispatcher_) (void)dispatcher_->join();
  }

  void start_hook() {
    auto ready = std::make_shared<std::promise<desktop::ThreadId>>();
    auto installed = ready->get_future();
    auto thread = core::spawn_thread({}, [this, ready] { popup_mouse_hook_thread(*ready); });
    if (!thread) core::panic("failed to spawn thread");
    hook_thread_.emplace(std::move(*thread));
    hook_thread_id_ = installed.get();
  }

  void start_dispatcher(const AppHandle& app, std::shared_ptr<runtime::Clock> clock) {
    auto thread = core::spawn_thread({}, [clicks = clicks_, app, clock] { popup_click_dispatcher(clicks, app, clock); });
    if (!thread) core::panic("failed to spawn thread");
    dispatcher_.emplace(std::move(*thread));
  }

 private:
  // Answers the thread's id once the hook is in place (0 when it could not be installed).
  void popup_mouse_hook_thread(std::promise<desktop::ThreadId>& ready) {
    auto clicks = clicks_;
    auto hook = desktop_.set_mouse_hook([this, clicks](int code, desktop::MessageId message,
                                                       const desktop::MouseHookData& data) {
      // Only a left press counts, wherever it is; nothing is swallowed.
      if (code == desktop::kHookAction && message == desktop::msg::kLButtonDown) clicks->send();
      return desktop_.call_next_hook(code, message, data);
    });
    if (!hook) {
      vocabulary::print_stderr_line(fmt::format("[hook] installation impossible : {}", hook.error()));
      clicks->close();  // no sender any more: the dispatcher ends
      ready.set_value(0);
      return;
    }
    ready.set_value(desktop_.current_thread_id());
    (void)desktop_.run_message_loop();
    (void)desktop_.unhook(*hook);
    clicks->close();
  }

  desktop::Desktop& desktop_;
  std::shared_ptr<ClickChannel> clicks_;
  std::optional<core::JoinHandle> hook_thread_;
  desktop::ThreadId hook_thread_id_ = 0;
  std::optional<core::JoinHandle> dispatcher_;
};

}  // namespace

desktop::Rect popup_placement(const WordAtCursor& anchor, std::size_t count, std::optional<std::uint32_t> dpi,
                              std::optional<desktop::Rect> work_area) {
  const double scale = dpi ? static_cast<double>(*dpi) / 96.0 : 1.0;
  const double logical_height =
      count == 0 ? kEmptyHeight
                 : static_cast<double>(kRowHeight) * static_cast<double>(std::min<std::size_t>(count, kMaxRows)) +
                       kFrameHeight;
  const std::int64_t w = to_pixel(kPopupWidth * scale);
  const std::int64_t h = to_pixel(logical_height * scale);
  const desktop::Rect work = work_area.value_or(kFallbackWorkArea);
  const std::int64_t x = anchor.x;
  const std::int64_t y = anchor.y;
  const std::int64_t below = y + anchor.height + kAnchorGap;
  std::int64_t top = 0;
  if (below + h <= work.bottom) {
    top = below;
  } else if (y - h - kAnchorGap >= work.top) {
    top = y - h - kAnchorGap;
  } else {
    top = work.bottom - h;
  }
  std::int64_t left = x + w <= work.right ? x : work.right - w;
  if (left <= work.left) left = work.left;
  auto clamp = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  };
  return {clamp(left), clamp(top), clamp(left + w), clamp(top + h)};
}

Result<platform::shell::Window> ensure_suggestions_popup(const AppHandle& app) {
  if (auto existing = app.get_window(kPopupLabel)) return *existing;
  platform::shell::WindowConfig config;
  config.label = std::string(kPopupLabel);
  config.url = std::string(kPopupPage);
  config.title = std::string(kPopupTitle);
  config.size = {kPopupWidth, kPopupCreatedHeight};
  config.visible = false;
  config.decorations = false;
  config.always_on_top = true;
  config.skip_taskbar = true;
  config.focused = false;
  config.focusable = false;
  auto window = app.create_window(std::move(config));
  if (!window) return std::unexpected(window.error());
  if (auto handle = popup_handle(app)) {
    auto& d = app.desktop();
    (void)d.set_window_ex_style(*handle, d.window_ex_style(*handle) | desktop::ex_style::kNoActivate |
                                             desktop::ex_style::kToolWindow | desktop::ex_style::kTopmost);
  }
  return window;
}

Result<void> show_suggestions_popup_at(const AppHandle& app, const WordAtCursor& anchor, std::size_t count) {
  auto window = ensure_suggestions_popup(app);
  if (!window) return std::unexpected(window.error());
  auto handle = popup_handle(app);
  if (!handle) return {};
  auto& d = app.desktop();
  const auto monitor = d.monitor_from_point({anchor.x, anchor.y}, desktop::MonitorFallback::Nearest);
  auto dpi = d.monitor_dpi(monitor);
  auto info = d.monitor_info(monitor);
  const auto rect = popup_placement(anchor, count, dpi ? std::optional(*dpi) : std::nullopt,
                                    info ? std::optional(info->work) : std::nullopt);
  (void)d.set_window_pos(*handle, desktop::kTopmost, rect, desktop::pos::kShowWindow | desktop::pos::kNoActivate);
  (void)d.show_window(*handle, desktop::ShowCommand::ShowNoActivate);
  return {};
}

void hide_suggestions_popup(const AppHandle& app) {
  if (auto handle = popup_handle(app)) (void)app.desktop().show_window(*handle, desktop::ShowCommand::Hide);
}

Result<std::vector<std::string>> correct_selection(const AppHandle& app) {
  auto at = word_under_cursor(app::uia_of(app));
  if (!at) return std::unexpected(std::string(kNoWordText));
  auto candidates = autocorrect::suggest_corrections_command(app, at->word);
  if (!candidates) return std::unexpected(candidates.error());
  if (candidates->empty()) {
    // The word is read from another application's document: one line whatever it holds.
    core::append_debug_log(
        core::single_log_line(fmt::format("[WORD-SUGGEST] aucune correction pour « {} » — popup masqué", at->word)));
    hide_suggestions_popup(app);
    return std::unexpected(fmt::format("Aucune correction pour « {} »", at->word));
  }
  core::append_debug_log(core::single_log_line(fmt::format("[WORD-SUGGEST] affichage : mot=\"{}\" suggestions={} ancre=({}, {})",
                                                           at->word, candidates->size(), at->x, at->y)));
  auto state = app.try_state<WordSuggestState>();
  if (!state) return std::unexpected(std::string(kStateLockedText));
  auto stored = state->with_active([&](std::optional<ActiveSuggestions>& active) {
    active = ActiveSuggestions{at->word, *candidates, at->ends_with_space};
  });
  if (!stored) return std::unexpected(stored.error());
  if (auto window = ensure_suggestions_popup(app); !window) return std::unexpected(window.error());
  app.emit_to(kPopupLabel, std::string(kShowEvent), Json{{"word", at->word}, {"suggestions", *candidates}});
  if (auto shown = show_suggestions_popup_at(app, *at, candidates->size()); !shown) {
    return std::unexpected(shown.error());
  }
  return candidates;
}

namespace {

Result<std::string> suggestion_text(const std::optional<ActiveSuggestions>& active, std::uint64_t index) {
  if (!active) return std::unexpected(std::string(kNoActiveText));
  if (index >= active->suggestions.size()) return std::unexpected(std::string(kOutOfListText));
  std::string text = active->suggestions[index];
  if (active->append_space && (text.empty() || text.back() != ' ')) text.push_back(' ');
  return text;
}

}  // namespace

Result<std::string> take_suggestion(WordSuggestState& state, std::uint64_t index) {
  auto taken = state.with_active([&](std::optional<ActiveSuggestions>& active) { return suggestion_text(active, index); });
  if (!taken) return std::unexpected(taken.error());
  return std::move(*taken);
}

Result<simulation::LaneTicket> queue_suggestion_pick(const AppHandle& app, std::uint64_t index) {
  auto state = app.try_state<WordSuggestState>();
  if (!state) return std::unexpected(std::string(kStateLockedText));
  // Read and cleared under one lock: of two picks at once (a double click, a click and a spoken
  // number), only the first finds the list; the second is told there is none.
  auto taken = state->with_active([&](std::optional<ActiveSuggestions>& active) -> Result<std::string> {
    auto text = suggestion_text(active, index);
    if (text) active.reset();
    return text;
  });
  if (!taken) return std::unexpected(taken.error());
  if (!*taken) return std::unexpected(taken->error());
  hide_suggestions_popup(app);
  // Behind whatever was handed to the application in front before the pick.
  // A pick that cannot be sent (keys held, a target run as administrator, a locked session) is
  // handed back with its word, as a dictated piece is: the list is gone, the word must not be.
  return simulation::post_to_target_lane(app, "choix d'une suggestion", [app, text = std::move(**taken)](const auto& cx) {
    if (auto why = simulation::copy_paste_text_raw(cx, text))
      app.emit(std::string(simulation::kDictationNotDeliveredEvent), simulation::dictation_not_delivered_payload(text, *why));
  });
}

Result<void> pick_suggestion(const AppHandle& app, std::uint64_t index) {
  auto queued = queue_suggestion_pick(app, index);
  if (!queued) return std::unexpected(queued.error());
  (void)queued->wait();
  return {};
}

Result<void> apply_suggestion_choice(const AppHandle& app, std::uint64_t index) { return pick_suggestion(app, index); }

void dismiss_popup(const AppHandle& app) {
  hide_suggestions_popup(app);
  if (auto state = app.try_state<WordSuggestState>()) clear_active(*state);
}

bool has_active_suggestions(const AppHandle& app) {
  auto state = app.try_state<WordSuggestState>();
  if (!state) return false;
  return state->with_active([](std::optional<ActiveSuggestions>& active) { return active.has_value(); }).value_or(false);
}

void close_suggestions_popup(const AppHandle& app, std::string_view reason) {
  // The list is taken away in the same lock as it is tested: of several closes at once (five
  // quick presses), only the one that found it active logs.
  bool was_active = false;
  if (auto state = app.try_state<WordSuggestState>()) {
    (void)state->with_active([&](std::optional<ActiveSuggestions>& active) {
      was_active = active.has_value();
      active.reset();
    });
  }
  if (was_active) core::append_debug_log(fmt::format("[WORD-SUGGEST] fermeture ({})", reason));
  hide_suggestions_popup(app);
}

void start_popup_click_watch(const AppHandle& app) {
  (void)app.manage(std::make_shared<WordSuggestState>());
  (void)ensure_suggestions_popup(app);
  auto clicks = std::make_shared<ClickChannel>();
  auto watch = std::make_shared<PopupClickWatch>(app.desktop(), clicks);
  watch->start_hook();
  watch->start_dispatcher(app, app.try_state<runtime::Clock>());
  (void)app.manage(std::move(watch));
}

}  // namespace tevra::word_suggest
