/*
 * Keeps the main window docked as an application bar on the right and fits other applications'
 * windows beside it. dock_main_window registers the bar, installs the subclass procedure and fills
 * the record; after that, window messages and foreground events lead to apply_band, adapt_window
 * or release_dock. apply_band stores the band rectangle that correct_band, limit_sizing and
 * adapt_window work from. The code's own moves cause messages and events too, so the record's
 * `applying` flag marks them and the handlers that would react to them return early. A missing
 * record means not docked, and the functions then do nothing or report it.
 */
#include "dock/band.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/logs.hpp"
#include "dock/window_modes.hpp"
#include "types/frontend_records.hpp"
#include "types/json/record.hpp"

namespace tevra::dock {
namespace {

using desktop::Desktop;
using desktop::Message;
using desktop::MessageResult;
using desktop::Placement;
using desktop::Rect;
using desktop::WindowHandle;

struct WatcherHook {
  desktop::HookHandle hook{};
  desktop::ThreadId thread = 0;
};

struct DockingRecord {
  Desktop* desk = nullptr;
  std::optional<WatcherHook> hook;
  // Each window the band moved, with its placement from before the first move; nothing when that
  // placement could not be read (the window is then left where it is at the end).
  std::map<WindowHandle, std::optional<Placement>> saved_placements;
  WindowHandle main_window{};
  // Chosen once, when docking starts, and not looked up again: later layouts and the choice of
  // windows to adapt all refer to this monitor.
  desktop::MonitorHandle monitor{};
  double ratio = kDefaultRatio;
  // Spans the monitor's full height; code that places the main window limits top and bottom to the
  // work area at that moment.
  Rect band;
  // Read before the main window is restored for docking, so a window that was maximized gets that
  // state back on release.
  Placement main_placement;
  bool always_on_top = true;
  // True while the code itself moves a window. The foreground hook, correct_band and end_resize
  // check it so that they don't answer the band's own moves.
  bool applying = false;
  // True between the enter and exit messages of a user's drag. Meanwhile correct_band and the
  // bar's position notifications leave the window alone.
  bool in_size_move = false;
};

}  // namespace

// The subclass procedure and the watcher thread each hold a shared pointer to this object, so it
// outlives whichever of them ends last. The two mutexes are never held together.
struct DockBand : std::enable_shared_from_this<DockBand> {
  std::mutex record_mutex;
  std::optional<DockingRecord> record_slot;

  std::mutex docked_window_mutex;
  std::optional<platform::shell::Window> docked_window;

  // Set while apply_band runs; a call that finds it set returns without queuing another layout.
  std::atomic<bool> band_layout_running{false};
  std::atomic<bool> adapt_all_running{false};
};

namespace {

// The system shell's own windows, never moved.
constexpr std::array<std::string_view, 6> kShellClasses = {
    "Progman", "WorkerW", "Shell_TrayWnd", "Shell_SecondaryTrayWnd", "Windows.UI.Core.CoreWindow",
    "XamlExplorerHostIslandWindow",
};
// Longer class names are cut to this length before the comparison. Every name in the list above is
// shorter, so a cut name can't become a match.
constexpr std::size_t kClassNameLimit = 64;

bool close_to(const Rect& a, const Rect& b) {
  return std::abs(a.left - b.left) <= kPlacementSlack && std::abs(a.top - b.top) <= kPlacementSlack &&
         std::abs(a.right - b.right) <= kPlacementSlack && std::abs(a.bottom - b.bottom) <= kPlacementSlack;
}

// Widths of the invisible borders between a window's outer rectangle and what the user sees. With
// an outer left of 93 and a visible left of 100, the left margin is 7. If either rectangle can't
// be read, the margins are zero and the outer rectangle counts as visible.
desktop::Margins frame_margins(Desktop& desk, WindowHandle window) {
  auto outer = desk.window_rect(window);
  auto visible = desk.extended_frame_bounds(window);
  if (!outer || !visible) return {};
  return {visible->left - outer->left, visible->top - outer->top, outer->right - visible->right,
          outer->bottom - visible->bottom};
}

std::optional<Rect> visible_outline(Desktop& desk, WindowHandle window) {
  if (auto bounds = desk.extended_frame_bounds(window)) return *bounds;
  if (auto rect = desk.window_rect(window)) return *rect;
  return std::nullopt;
}

desktop::AppBarData app_bar_data(WindowHandle main) {
  desktop::AppBarData data;
  data.window = main;
  data.edge = desktop::AppBarEdge::Right;
  return data;
}

void set_applying(DockBand& docking, bool on) {
  std::lock_guard lock(docking.record_mutex);
  if (docking.record_slot) docking.record_slot->applying = on;
}

// Runs for each foreground change the watcher reports. Events about objects other than a window
// itself are dropped, and so are those that arrive during the band's own moves.
void foreground_hook_proc(DockBand& docking, Desktop& desk, const desktop::WinEvent& event) {
  if (event.object_id != desktop::kObjectIdWindow || event.window == desktop::kNoWindow) return;
  {
    std::lock_guard lock(docking.record_mutex);
    if (!docking.record_slot || docking.record_slot->applying) return;
  }
  // The lock must be released by now, because adapt_window takes the same non-recursive mutex.
  // Unforced, it leaves a window alone that doesn't reach the band.
  if (is_dockable_window(desk, event.window)) adapt_window(docking, event.window, false);
}

// The watcher thread: owns the foreground hook and delivers its events until told to quit.
void foreground_watcher(const std::shared_ptr<DockBand>& band, Desktop& desk, std::promise<WatcherHook>& answer) {
  auto hook = desk.set_foreground_hook(
      [band, &desk](const desktop::WinEvent& event) { foreground_hook_proc(*band, desk, event); }, true);
  // Answered before the message loop starts, since the loop blocks until the quit message and the
  // docking thread is waiting. A hook that failed is reported as kNoHook, and the thread still has
  // to be told to quit.
  answer.set_value(WatcherHook{hook.value_or(desktop::kNoHook), desk.current_thread_id()});
  (void)desk.run_message_loop();
}

// Starts the watcher and waits for its hook. Nothing when the thread could not be made or ended
// without answering: the band then works without following the foreground.
std::optional<WatcherHook> start_foreground_watcher(DockBand& docking, Desktop& desk,
                                                    const core::ThreadStarter& start_thread) {
  // The thread keeps a reference to `desk`, which must therefore outlive it, and a shared pointer
  // to the band.
  auto answer = std::make_shared<std::promise<WatcherHook>>();
  auto future = answer->get_future();
  // Only the thread holds the promise: a thread that ends without answering breaks it.
  auto started = start_thread([band = docking.shared_from_this(), &desk, answer = std::move(answer)]() mutable {
    auto promise = std::move(answer);
    foreground_watcher(band, desk, *promise);
  });
  if (!started) {
    core::append_debug_log(
        fmt::format("[WINDOW] bande : surveillance du premier plan impossible ({}) — fenêtres non adaptées.",
                    started.error()));
    return std::nullopt;
  }
  try {
    // Blocks until the watcher has answered. A broken promise arrives as future_error and is
    // treated like a thread that never started.
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

// Puts the main window back on the band after something else moved or resized it. It runs on every
// position change, so it returns early while the user drags, during the band's own moves and when
// the stored band has no width.
void correct_band(DockBand& docking, Desktop& desk, WindowHandle main) {
  Rect band;
  desktop::MonitorHandle monitor{};
  bool on_top = false;
  {
    std::lock_guard lock(docking.record_mutex);
    if (!docking.record_slot || docking.record_slot->band.right <= docking.record_slot->band.left || docking.record_slot->in_size_move ||
        docking.record_slot->applying)
      return;
    band = docking.record_slot->band;
    monitor = docking.record_slot->monitor;
    on_top = docking.record_slot->always_on_top;
  }
  if (desk.is_minimized(main) || desk.is_maximized(main)) return;
  auto info = desk.monitor_info(monitor);
  if (!info) return;
  const Rect target{band.left, std::max(band.top, info->work.top), band.right, std::min(band.bottom, info->work.bottom)};
  std::optional<Rect> current;
  if (auto bounds = desk.extended_frame_bounds(main)) {
    current = *bounds;
  } else if (auto rect = desk.window_rect(main)) {
    const auto m = frame_margins(desk, main);
    current = Rect{rect->left + m.left, rect->top + m.top, rect->right - m.right, rect->bottom - m.bottom};
  }
  // The slack keeps differences of one or two pixels from causing another move, which would bring
  // another position message.
  if (!current || close_to(*current, target)) return;
  // place_window makes the system send the position message again, straight back into this
  // function; without the flag it would recurse.
  set_applying(docking, true);
  place_window(desk, main, target, on_top);
  set_applying(docking, false);
  core::append_debug_log(fmt::format("[WINDOW] bande : fenetre recalee de ({}, {}, {}, {}) vers ({}, {}, {}, {})",
                                     current->left, current->top, current->right, current->bottom, target.left,
                                     target.top, target.right, target.bottom));
}

// The user drags the band's left edge: the right edge, top and bottom stay; the width stays
// between the floor and 35.75 % of the monitor.
void limit_sizing(DockBand& docking, Desktop& desk, WindowHandle main, Rect& proposed) {
  Rect band;
  desktop::MonitorHandle monitor{};
  {
    std::lock_guard lock(docking.record_mutex);
    if (!docking.record_slot) return;
    band = docking.record_slot->band;
    monitor = docking.record_slot->monitor;
  }
  auto info = desk.monitor_info(monitor);
  if (!info) return;
  const std::int32_t w = info->rect.width();
  const std::int32_t least = round_pixels(kMinRatio * w);
  const std::int32_t most = round_pixels(kMaxRatio * w);
  // On a monitor 1920 pixels wide, least is 275 and most is 686, so the floor is max(275, min(686,
  // 280)) = 280. On a narrow monitor where most is below 280, most becomes the floor, so the two
  // limits never cross.
  const std::int32_t floor = std::max(least, std::min(most, kPreferredLeastBandWidth));
  const auto m = frame_margins(desk, main);
  // `proposed` is the outer rectangle, so the margin is added to get the visible width. With the
  // band's right edge at 1920, a left margin of 7 and a proposed left of 1000, the width is 913.
  // It is cut to 686, and the outer left becomes 1227.
  std::int32_t width = band.right - (proposed.left + m.left);
  if (width < floor) width = floor;
  if (width > most) width = most;
  proposed = Rect{band.right - width - m.left, std::max(band.top, info->work.top) - m.top, band.right + m.right,
                  std::min(band.bottom, info->work.bottom) + m.bottom};
}

// Turns the width the user dragged to into the docking's new ratio. A visible width of 600 on a
// 1920-pixel monitor gives 0.3125. The ratio is stored first because apply_band reads it from the
// record, and the front end is told last, once the layout is done.
void end_resize(DockBand& docking, Desktop& desk, WindowHandle main) {
  desktop::MonitorHandle monitor{};
  {
    std::lock_guard lock(docking.record_mutex);
    if (!docking.record_slot) return;
    // Cleared before any early return; otherwise the band would stay uncorrected after the drag.
    docking.record_slot->in_size_move = false;
    if (docking.record_slot->applying) return;
    monitor = docking.record_slot->monitor;
  }
  auto outline = visible_outline(desk, main);
  auto info = desk.monitor_info(monitor);
  if (!outline || !info || info->rect.width() <= 0) return;
  const double ratio = clamp_ratio(static_cast<double>(outline->width()) / info->rect.width());
  // False means the docking was released in the meantime, so there is nothing to lay out or
  // announce.
  if (!set_docked_ratio(docking, ratio)) return;
  apply_band(docking);
  adapt_all_windows(docking);
  emit_band_mode_changed(docking, ratio);
}

void on_app_bar_notification(DockBand& docking, Desktop& desk, const Message& m) {
  switch (m.wparam) {
    case desktop::app_bar_notify::kPosChanged: {
      {
        std::lock_guard lock(docking.record_mutex);
        if (docking.record_slot && docking.record_slot->in_size_move) return;
      }
      apply_band(docking);
      // apply_band refits the other windows only when the band rectangle changed. This
      // notification can also follow a change elsewhere in the work area, such as the taskbar's
      // height, so they are refitted here in any case.
      adapt_all_windows(docking);
      return;
    }
    // lparam is nonzero when a full-screen application opens and zero when it closes. The band
    // drops to the bottom for the first and returns to topmost for the second; a band that isn't
    // always on top keeps its place.
    case desktop::app_bar_notify::kFullScreenApp: {
      WindowHandle main{};
      {
        std::lock_guard lock(docking.record_mutex);
        if (!docking.record_slot || !docking.record_slot->always_on_top) return;
        main = docking.record_slot->main_window;
      }
      (void)desk.set_window_pos(main, m.lparam != 0 ? desktop::kBottom : desktop::kTopmost, {},
                                desktop::pos::kNoSize | desktop::pos::kNoMove | desktop::pos::kNoActivate);
      return;
    }
    default: return;
  }
}

MessageResult band_subclass_proc(DockBand& docking, Desktop& desk, WindowHandle window, const Message& m,
                                 const desktop::NextProc& next) {
  namespace msg = desktop::msg;
  switch (m.id) {
    case msg::kDestroy:
    // The bar must be unregistered before the window goes, or the system would keep its space
    // reserved. When the docking has already been released, the call does nothing and the error is
    // ignored.
    case msg::kEndSession: (void)release_dock(docking); return next(m);
    // Windows expects an application bar to pass on its activation and position messages, so that
    // the system can keep the order of bars right.
    case msg::kActivate: {
      auto data = app_bar_data(window);
      (void)desk.app_bar_message(desktop::AppBarMessage::Activate, data);
      return next(m);
    }
    case msg::kWindowPosChanged: {
      auto data = app_bar_data(window);
      (void)desk.app_bar_message(desktop::AppBarMessage::WindowPosChanged, data);
      correct_band(docking, desk, window);
      return next(m);
    }
    case msg::kSysCommand: {
      // The system uses the low four bits of this value internally, so they are masked off before
      // comparing. Returning 0 swallows the command: a docked band can be neither minimized nor
      // maximized this way.
      const auto command = m.wparam & desktop::sys_command::kMask;
      if (command == desktop::sys_command::kMinimize || command == desktop::sys_command::kMaximize) return 0;
      return next(m);
    }
    case msg::kSizing:
      if (m.rect) limit_sizing(docking, desk, window, *m.rect);
      return 1;
    case msg::kMoving:
      if (m.rect) {
        // Overwriting the proposed rectangle with the current one pins the window in place while
        // the user drags its title bar.
        if (auto current = desk.window_rect(window)) *m.rect = *current;
      }
      return 1;
    case msg::kEnterSizeMove: {
      {
        std::lock_guard lock(docking.record_mutex);
        if (docking.record_slot) docking.record_slot->in_size_move = true;
      }
      return next(m);
    }
    case msg::kExitSizeMove: end_resize(docking, desk, window); return next(m);
    case kAppBarCallbackMessage: on_app_bar_notification(docking, desk, m); return 0;
    default: return next(m);
  }
}

}  // namespace

std::int32_t round_pixels(double value) { return static_cast<std::int32_t>(std::round(value)); }

std::int32_t band_width(std::int32_t monitor_width, double ratio) {
  const std::int32_t least = round_pixels(kMinRatio * monitor_width);
  const std::int32_t most = round_pixels(kMaxRatio * monitor_width);
  const std::int32_t wanted = round_pixels(ratio * monitor_width);
  // On 1920 pixels, the default ratio 0.2574 gives 494. The smallest ratio gives 275, raised to
  // 280. On 700 pixels, 0.2574 gives 180, but the result is 250, because the most allowed there is
  // already below 280.
  return std::min(most, std::max({wanted, least, std::min(most, kPreferredLeastBandWidth)}));
}

// Accepts only top-level, unowned application windows of other processes. Tool windows and windows
// that refuse activation are out, as are those with neither a caption nor the application-window
// style.
bool is_dockable_window(Desktop& desk, WindowHandle window) {
  if (!desk.is_visible(window) || desk.is_minimized(window)) return false;
  if (desk.window_process_id(window) == desk.current_process_id()) return false;
  if (desk.related_window(window, desktop::Related::Root) != window) return false;
  if (desk.related_window(window, desktop::Related::Owner) != desktop::kNoWindow) return false;
  const auto ex = desk.window_ex_style(window);
  if (ex & (desktop::ex_style::kToolWindow | desktop::ex_style::kNoActivate)) return false;
  // The caption style consists of two bits, so both must be present; a plain nonzero test would
  // also accept a window with only a border.
  const bool caption = (desk.window_style(window) & desktop::style::kCaption) == desktop::style::kCaption;
  if (!(ex & desktop::ex_style::kAppWindow) && !caption) return false;
  // Cloaked windows, such as those on another virtual desktop, count as visible by style but
  // aren't on screen. If the state can't be read, the window is taken as not cloaked.
  if (desk.is_cloaked(window).value_or(false)) return false;
  std::string name = desk.class_name(window);
  if (name.size() > kClassNameLimit) name.resize(kClassNameLimit);
  return std::find(kShellClasses.begin(), kShellClasses.end(), name) == kShellClasses.end();
}

void place_window(Desktop& desk, WindowHandle window, Rect visible, bool topmost) {
  const auto m = frame_margins(desk, window);
  const Rect outer{visible.left - m.left, visible.top - m.top, visible.right + m.right, visible.bottom + m.bottom};
  std::uint32_t flags = desktop::pos::kFrameChanged | desktop::pos::kNoActivate;
  // With this flag the system ignores the insert-after argument, so a window that isn't topmost
  // keeps its position in the stacking order.
  if (!topmost) flags |= desktop::pos::kNoZOrder;
  (void)desk.set_window_pos(window, topmost ? desktop::kTopmost : desktop::kTop, outer, flags);
}

std::expected<void, DockError> dock_main_window(DockBand& docking, DockRequest request) {
  Desktop& desk = *request.desktop;
  const WindowHandle main = request.handle;
  {
    std::lock_guard lock(docking.record_mutex);
    if (docking.record_slot) return std::unexpected(DockError::already_narrow());
  }
  // The application the user was working in: the foreground one, else the first one below.
  WindowHandle chosen{};
  if (auto fg = desk.foreground_window(); fg != desktop::kNoWindow && fg != main && is_dockable_window(desk, fg)) {
    chosen = fg;
  } else {
    WindowHandle current = main;
    // Every window passed counts towards the limit, dockable or not, so the walk ends even if the
    // stacking order changes meanwhile.
    for (int examined = 0; examined < kZOrderWalkLimit; ++examined) {
      current = desk.related_window(current, desktop::Related::Next);
      if (current == desktop::kNoWindow) break;
      if (is_dockable_window(desk, current)) {
        chosen = current;
        break;
      }
    }
  }
  // Must come before the restore below, which would replace the state that release_dock has to
  // give back.
  auto placement = desk.window_placement(main);
  if (!placement) return std::unexpected(DockError::win32(placement.error()));
  if (desk.is_maximized(main) || desk.is_minimized(main)) (void)desk.show_window(main, desktop::ShowCommand::Restore);
  const auto monitor = desk.monitor_from_window(main, desktop::MonitorFallback::Nearest);

  auto bar = app_bar_data(main);
  bar.callback_message = kAppBarCallbackMessage;
  if (desk.app_bar_message(desktop::AppBarMessage::New, bar) == 0)
    return std::unexpected(DockError::win32(kAppBarRefusedText));
  (void)desk.set_window_subclass(main, kBandSubclassId,
                                 [band = docking.shared_from_this(), &desk](WindowHandle w, const Message& m,
                                                                         const desktop::NextProc& next) {
                                   return band_subclass_proc(*band, desk, w, m, next);
                                 });
  {
    std::lock_guard lock(docking.docked_window_mutex);
    docking.docked_window = request.window;
  }
  {
    std::lock_guard lock(docking.record_mutex);
    DockingRecord record;
    record.desk = &desk;
    record.main_window = main;
    record.monitor = monitor;
    record.ratio = clamp_ratio(request.ratio);
    record.main_placement = *placement;
    record.always_on_top = request.always_on_top;
    docking.record_slot = std::move(record);
  }
  // Must precede adapt_window, which needs the stored band and the work area already reduced by
  // the bar.
  apply_band(docking);
  if (chosen != desktop::kNoWindow) {
    adapt_window(docking, chosen, true);
    (void)desk.set_foreground_window(chosen);
  }
  if (request.adapt_other_windows) {
    if (auto hook = start_foreground_watcher(docking, desk, request.start_thread)) {
      bool kept = false;
      {
        std::lock_guard lock(docking.record_mutex);
        // The docking may have ended while this thread waited for the watcher, and a different
        // window may have been docked since; that record must not receive this hook.
        if (docking.record_slot && docking.record_slot->main_window == main) {
          docking.record_slot->hook = *hook;
          kept = true;
        }
      }
      if (!kept) {  // released meanwhile: nobody else would stop the watcher
        (void)desk.unhook(hook->hook);
        (void)desk.post_thread_message(hook->thread, desktop::msg::kQuit);
      }
    }
  }
  return {};
}

std::expected<void, DockError> release_dock(DockBand& docking) {
  std::optional<DockingRecord> record;
  {
    std::lock_guard lock(docking.record_mutex);
    if (!docking.record_slot) return std::unexpected(DockError::not_narrow());
    record = std::move(docking.record_slot);
    // Moving from an optional leaves it engaged, so without the reset the band would still count
    // as docked. With the record gone first, messages caused by the steps below find no docking
    // and correct nothing.
    docking.record_slot.reset();
  }
  {
    std::lock_guard lock(docking.docked_window_mutex);
    docking.docked_window.reset();
  }
  Desktop& desk = *record->desk;
  if (record->hook) {
    (void)desk.unhook(record->hook->hook);
    (void)desk.post_thread_message(record->hook->thread, desktop::msg::kQuit);
  }
  // The bar is removed before any placement is restored, so the windows return to a work area
  // without the reserved strip.
  auto bar = app_bar_data(record->main_window);
  (void)desk.app_bar_message(desktop::AppBarMessage::Remove, bar);
  (void)desk.remove_window_subclass(record->main_window, kBandSubclassId);
  (void)desk.set_window_placement(record->main_window, record->main_placement);
  for (const auto& [window, placement] : record->saved_placements) {
    if (!placement || !desk.is_window(window) || desk.is_maximized(window) || desk.is_minimized(window)) continue;
    (void)desk.set_window_placement(window, *placement);
  }
  return {};
}

bool is_docked(DockBand& docking) {
  std::lock_guard lock(docking.record_mutex);
  return docking.record_slot.has_value();
}

std::optional<double> docked_ratio(DockBand& docking) {
  std::lock_guard lock(docking.record_mutex);
  if (!docking.record_slot) return std::nullopt;
  return docking.record_slot->ratio;
}

// Only stores the clamped value; the window keeps its width until apply_band runs.
bool set_docked_ratio(DockBand& docking, double ratio) {
  std::lock_guard lock(docking.record_mutex);
  if (!docking.record_slot) return false;
  docking.record_slot->ratio = clamp_ratio(ratio);
  return true;
}

// Reserves the strip with the system, then places the main window on it. The system calls can send
// messages that lead back here, and the running flag turns those nested calls into no-ops; Done
// clears it on every return.
void apply_band(DockBand& docking) {
  if (docking.band_layout_running.exchange(true)) return;
  struct Done {
    std::atomic<bool>& running;
    ~Done() { running.store(false); }
  } done{docking.band_layout_running};
  Desktop* desk = nullptr;
  WindowHandle main{};
  desktop::MonitorHandle monitor{};
  double ratio = kDefaultRatio;
  bool on_top = false;
  {
    std::lock_guard lock(docking.record_mutex);
    if (!docking.record_slot) return;
    desk = docking.record_slot->desk;
    main = docking.record_slot->main_window;
    monitor = docking.record_slot->monitor;
    ratio = docking.record_slot->ratio;
    on_top = docking.record_slot->always_on_top;
  }
  auto info = desk->monitor_info(monitor);
  if (!info) return;
  const Rect mon = info->rect;
  const std::int32_t width = band_width(mon.width(), ratio);
  auto bar = app_bar_data(main);
  bar.rect = Rect{mon.right - width, mon.top, mon.right, mon.bottom};
  (void)desk->app_bar_message(desktop::AppBarMessage::QueryPos, bar);
  // The query may have shifted the rectangle around other bars. The horizontal edges are set back
  // to the wanted ones, so only its changes to top and bottom are kept.
  bar.rect.left = mon.right - width;
  bar.rect.right = mon.right;
  (void)desk->app_bar_message(desktop::AppBarMessage::SetPos, bar);

  auto after = desk->monitor_info(monitor);
  const Rect work = after ? after->work : info->work;
  // The work area's right edge shows what was really reserved. If it still equals the monitor's
  // edge, the left edge is computed instead: 1920 - 494 = 1426.
  const std::int32_t left = work.right < mon.right ? work.right : mon.right - width;
  const Rect band{left, mon.top, mon.right, mon.bottom};
  bool changed = true;
  {
    std::lock_guard lock(docking.record_mutex);
    if (docking.record_slot) changed = docking.record_slot->band != band;
  }
  set_applying(docking, true);
  place_window(*desk, main, Rect{left, std::max(work.top, mon.top), mon.right, std::min(work.bottom, mon.bottom)},
               on_top);
  {
    std::lock_guard lock(docking.record_mutex);
    if (docking.record_slot) {
      docking.record_slot->applying = false;
      docking.record_slot->band = band;
    }
  }
  // Windows are refitted only when the band differs from the stored one, and the flag keeps a
  // second such pass from starting inside the first.
  if (changed && !docking.adapt_all_running.exchange(true)) {
    adapt_all_windows(docking);
    docking.adapt_all_running.store(false);
  }
}

// Fits one window into the space beside the band. Forced, it gets the whole work area; otherwise
// it is trimmed or shifted only as far as needed. Minimized and maximized windows and those on
// other monitors are left alone.
void adapt_window(DockBand& docking, WindowHandle window, bool forced) {
  Desktop* desk = nullptr;
  desktop::MonitorHandle monitor{};
  std::int32_t band_left = 0;
  {
    std::lock_guard lock(docking.record_mutex);
    if (!docking.record_slot) return;
    desk = docking.record_slot->desk;
    monitor = docking.record_slot->monitor;
    band_left = docking.record_slot->band.left;
  }
  if (desk->is_minimized(window) || desk->is_maximized(window)) return;
  if (desk->monitor_from_window(window, desktop::MonitorFallback::Nearest) != monitor) return;
  auto info = desk->monitor_info(monitor);
  auto win = visible_outline(*desk, window);
  if (!info || !win) return;
  const Rect work = info->work;
  Rect target = work;
  if (!forced) {
    if (win->right <= band_left) return;
    const std::int32_t visible = std::min(win->right, work.right) - std::max(win->left, work.left);
    const std::int32_t needed = (2 * std::min(work.width(), win->width())) / 3;
    // Take a work area from 0 to 1426. A window from 200 to 1800 shows 1226 pixels and needs 950,
    // so it is cut to 200-1426. One from 900 to 1900 shows 526 and needs 666, so it moves to
    // 426-1426 and keeps its width.
    if (visible >= needed) {
      target = Rect{std::max(win->left, work.left), std::max(win->top, work.top), std::min(win->right, work.right),
                    std::min(win->bottom, work.bottom)};
    } else {
      target = Rect{std::max(work.left, work.right - win->width()), std::max(win->top, work.top), work.right,
                    std::min(win->bottom, work.bottom)};
    }
  }
  {
    std::lock_guard lock(docking.record_mutex);
    // Checked again because the docking may have ended while the geometry was read; without a
    // record, nothing would restore the window.
    if (!docking.record_slot) return;
    // Only the first placement is kept, so later refits don't overwrite the user's original. A
    // window already in place is recorded too, and later passes include it.
    if (!docking.record_slot->saved_placements.contains(window)) {
      auto placement = desk->window_placement(window);
      docking.record_slot->saved_placements.emplace(window, placement ? std::optional<Placement>(*placement) : std::nullopt);
    }
    docking.record_slot->applying = true;
  }
  auto current = desk->window_rect(window);
  if (!current || !close_to(*current, target)) place_window(*desk, window, target, false);
  set_applying(docking, false);
}

// The handles are copied first because adapt_window takes the same mutex and may add to the map.
// The pass is forced, so a window that was only trimmed before now fills the work area.
void adapt_all_windows(DockBand& docking) {
  std::vector<WindowHandle> windows;
  Desktop* desk = nullptr;
  {
    std::lock_guard lock(docking.record_mutex);
    if (!docking.record_slot) return;
    desk = docking.record_slot->desk;
    for (const auto& [window, placement] : docking.record_slot->saved_placements) windows.push_back(window);
  }
  for (WindowHandle window : windows)
    if (desk->is_window(window)) adapt_window(docking, window, true);
}

void emit_band_mode_changed(DockBand& docking, double ratio) {
  std::optional<platform::shell::Window> window;
  {
    std::lock_guard lock(docking.docked_window_mutex);
    window = docking.docked_window;
  }
  // Empty once release_dock has cleared it, so a resize that ends during a release sends no event.
  if (!window) return;
  window->emit(kWindowModeChangedEvent,
               types::json::to_value(types::WindowModeState{types::WindowMode::narrow, ratio, true}));
}

}  // namespace tevra::dock

namespace tevra::dock {

// Shared ownership is required: docking calls shared_from_this, which throws on an object that no
// shared_ptr owns.
std::shared_ptr<DockBand> make_dock_band() { return std::make_shared<DockBand>(); }

}  // namespace tevra::dock
