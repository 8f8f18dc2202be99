/*
 * Polls for an Xplore window in use and turns what it finds into front-end events that attach to
 * it, follow it and let it go. Each watcher step asks UI Automation first and the foreground
 * window's title second, then decides from two atomic flags what to emit. The listeners for
 * dictation's end and F2 clear the anchored flag themselves, so they and the watcher meet only in
 * those flags. A separate record under a mutex ties the watcher to the main window: its
 * destruction waits for a step under way, and the thread ends at its next wake.
 */
#include "services/xplore_anchor.hpp"

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "app_config/config.hpp"
#include "runtime/clock.hpp"
#include "simulation/form_fields.hpp"
#include "core/logs.hpp"
#include "types/json/record.hpp"
#include "vocabulary/console.hpp"

namespace tevra::services {
namespace {

namespace desktop = platform::desktop;
namespace uia = platform::uia;

constexpr std::string_view kSearchWord = "xplore";

// Only A to Z change; bytes of multi-byte UTF-8 characters pass untouched, so the text stays
// valid.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The first `limit` UTF-16 units of a UTF-8 text (a character beyond the basic plane counts two).
std::string first_utf16_units(const std::string& text, std::size_t limit) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::size_t width = length == 4 ? 2 : 1;
    // A character that would cross the limit is left out whole: with 511 of 512 units used, a
    // four-byte character, worth two, ends the cut before it.
    if (units + width > limit) break;
    units += width;
    i += length;
  }
  return text.substr(0, std::min(i, text.size()));
}

// A failed read and a value of another type than T both give nothing, so callers handle one case.
template <class T>
std::optional<T> read_property(const uia::Element& element, int property_id) {
  auto value = element.current_property_value(property_id);
  if (!value) return std::nullopt;
  if (const auto* v = std::get_if<T>(&value->value)) return *v;
  return std::nullopt;
}

// Whether the focused element takes text, as far as its control type tells.
bool is_text_field(const uia::Element& element, std::int32_t control_type) {
  switch (control_type) {
    // An edit control counts only when its read-only state can be read and is false; an unreadable
    // state rejects it.
    case uia::control_type::kEdit: {
      auto read_only = read_property<bool>(element, uia::property::kValueIsReadOnly);
      return read_only && !*read_only;
    }
    case uia::control_type::kComboBox:
    case uia::control_type::kDocument:
      return read_property<bool>(element, uia::property::kIsKeyboardFocusable).value_or(false);
    case uia::control_type::kCustom:
    case uia::control_type::kPane: return true;
    default: return false;
  }
}

std::optional<types::AnchorRect> probe_automation(desktop::Desktop& desk, const uia::AutomationFactory& factory) {
  if (!factory) return std::nullopt;
  auto client = factory();
  if (!client || !*client) return std::nullopt;
  auto focused = (*client)->focused_element();
  if (!focused || !*focused) return std::nullopt;
  // An unreadable process id becomes 0 and the probe goes on; only a match with this process stops
  // it here.
  const auto pid = read_property<std::int32_t>(**focused, uia::property::kProcessId).value_or(0);
  if (static_cast<desktop::ProcessId>(pid) == desk.current_process_id()) return std::nullopt;
  auto control_type = read_property<std::int32_t>(**focused, uia::property::kControlType);
  if (!control_type || !is_text_field(**focused, *control_type)) return std::nullopt;
  uia::ElementRef current = std::move(*focused);
  // Climbs from the focused element towards the root. A window without the word in its name does
  // not end the climb, so a dialog nested in an Xplore window still leads to that outer window.
  // Running out of parents ends it with nothing.
  for (;;) {
    auto parent = (*client)->control_view_parent(*current);
    if (!parent || !*parent) return std::nullopt;
    current = std::move(*parent);
    if (read_property<std::int32_t>(*current, uia::property::kControlType) != uia::control_type::kWindow) continue;
    auto name = current->current_name();
    if (!name || ascii_lower(*name).find(kSearchWord) == std::string::npos) continue;
    auto rect = current->current_bounding_rectangle();
    if (!rect) return std::nullopt;
    // The automation rectangle counts both edges.
    return types::AnchorRect{rect->left, rect->top, rect->right - rect->left + 1, rect->bottom - rect->top + 1};
  }
}

std::optional<types::AnchorRect> probe_foreground_title(desktop::Desktop& desk) {
  const auto window = desk.foreground_window();
  if (window == desktop::kNoWindow) return std::nullopt;
  const std::string title = ascii_lower(first_utf16_units(desk.window_text(window), kXploreTitleLimit));
  if (title.empty()) return std::nullopt;
  // The application's own windows are excluded by title here, since this road checks no process
  // id.
  if (title.find(kSearchWord) == std::string::npos || title.find(simulation::kOwnNameFragment) != std::string::npos)
    return std::nullopt;
  auto rect = desk.window_rect(window);
  if (!rect) return std::nullopt;
  return types::AnchorRect{rect->left, rect->top, rect->width(), rect->height()};
}

void emit_rect(const platform::shell::AppHandle& app, const char* event, const types::AnchorRect& rect) {
  app.emit(event, types::json::to_value(rect));
}

}  // namespace

// The title road runs whenever automation gives nothing, even when it rejected the focused
// control, so an Xplore window in the foreground can be found without a text field in focus.
std::optional<types::AnchorRect> find_xplore_field(desktop::Desktop& desk, const uia::AutomationFactory& automation) {
  if (auto found = probe_automation(desk, automation)) return found;
  return probe_foreground_title(desk);
}

void xplore_watch_step(const platform::shell::AppHandle& app, XploreAnchorFlags& flags,
                       const uia::AutomationFactory& automation) {
  const bool anchored = flags.anchored.load();
  const auto found = find_xplore_field(app.desktop(), automation);
  if (anchored) {
    // While anchored, an empty probe sends nothing and keeps the anchor; only the listeners end
    // it.
    if (found) emit_rect(app, "xplore-position", *found);
    return;
  }
  if (!found) {
    // An empty probe lifts the F2 suppression, so the next successful one may anchor again.
    flags.suppressed.store(false);
    return;
  }
  if (flags.suppressed.load()) return;
  flags.anchored.store(true);
  vocabulary::print_stdout_line(fmt::format("[Xplore] Anchored at ({},{} {}x{})", found->x, found->y, found->width, found->height));
  emit_rect(app, "xplore-anchor", *found);
}

void on_stop_recording_unanchor(const platform::shell::AppHandle& app, XploreAnchorFlags& flags) {
  // The exchange lets just one caller see true, so stop and F2 arriving together send a single
  // "xplore-unanchor". Suppression is left as it was.
  if (!flags.anchored.exchange(false)) return;
  app.emit("xplore-unanchor", nullptr);
  vocabulary::print_stdout_line("[Xplore] Unanchored (dictation stopped)");
}

void on_f2_unanchor(const platform::shell::AppHandle& app, XploreAnchorFlags& flags) {
  if (!flags.anchored.exchange(false)) return;
  flags.suppressed.store(true);
  app.emit("xplore-unanchor", nullptr);
  vocabulary::print_stdout_line("[Xplore] Unanchored (F2 pressed)");
}

namespace {

// The watcher outlives nothing it reads: the main window's destruction (the application's end)
// waits for a probe under way and stops the probes after it.
struct WatchLife {
  // Held by the watcher for a whole step and by the destroy handler while it sets `ended`.
  std::mutex mutex;
  bool ended = false;
};
constexpr desktop::SubclassId kWatchLifeSubclassId = 0x58504C;

void end_watch_with_main_window(const platform::shell::AppHandle& app, const std::shared_ptr<WatchLife>& life) {
  auto main = app.get_window(app_config::kMainWindowLabel);
  // Without a window or its handle no hook is set, and the watcher then ends by its stop signal
  // alone.
  if (!main) return;
  auto handle = main->native_handle();
  if (!handle) return;
  (void)app.desktop().set_window_subclass(
      desktop::WindowHandle{*handle}, kWatchLifeSubclassId,
      [life](desktop::WindowHandle, const desktop::Message& m, const desktop::NextProc& next) {
        if (m.id == desktop::msg::kDestroy) {
          std::lock_guard lock(life->mutex);
          life->ended = true;
        }
        return next(m);
      });
}

}  // namespace

std::shared_ptr<XploreAnchorFlags> start_xplore_watch(const platform::shell::AppHandle& app,
                                                      XploreWatchOptions options) {
  auto flags = std::make_shared<XploreAnchorFlags>();
  auto life = std::make_shared<WatchLife>();
  end_watch_with_main_window(app, life);
  (void)app.listen("stop-recording", [app, flags](const platform::shell::EmittedEvent&) {
    on_stop_recording_unanchor(app, *flags);
  });
  (void)app.listen("f2-pressed", [app, flags](const platform::shell::EmittedEvent&) { on_f2_unanchor(app, *flags); });
  auto clock = app.try_state<runtime::Clock>();
  // The empty deleter makes this a non-owning pointer: the application keeps ownership of its
  // clock.
  if (!clock) clock = std::shared_ptr<runtime::Clock>(&app::clock_of(app), [](runtime::Clock*) {});  // panics: unwired
  if (!options.start_thread) options.start_thread = app::threads_of(app).starter("Xplore watcher");
  if (!options.stop) options.stop = app::threads_of(app).stopping();
  auto started = options.start_thread([app, flags, life, clock, automation = options.automation, stop = *options.stop] {
    vocabulary::print_stdout_line("[Xplore] Watcher thread started");
    // The wait comes first, so the first probe runs one period after the start; a true result ends
    // the loop.
    while (!clock->block_for(kXploreProbePeriod, stop)) {
      std::lock_guard lock(life->mutex);
      // Checked under the lock, so the window cannot be destroyed between this check and the end
      // of the step.
      if (life->ended) return;
      xplore_watch_step(app, *flags, automation);
    }
  });
  if (!started)
    core::append_debug_log(fmt::format("[Xplore] Surveillance impossible à démarrer ({}) — pas d'ancrage.", started.error()));
  return flags;
}

}  // namespace tevra::services
