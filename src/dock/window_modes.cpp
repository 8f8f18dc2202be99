/*
 * Switches the main window between normal, maximized and docked, and reports the outcome both as
 * the command's answer and as an event. Each command locks the manager first, and the state it
 * answers is built under that same lock, after the window and the docking have been dealt with.
 * The two setters also emit that state; the getter emits nothing. The manager's ratio outlives a
 * change of mode and is what the next docking uses. A step that fails returns early, so no event
 * goes out for it.
 */
#include "dock/window_modes.hpp"

#include <nlohmann/json.hpp>

#include "dock/band.hpp"
#include "types/json/record.hpp"

namespace tevra::dock {
namespace {

using types::WindowMode;
using types::WindowModeState;

// Under the manager's lock. Narrow is what the manager says; the other two are read back from the
// window (a failing query counts as not maximized).
WindowModeState build_state(const DockManager& manager, const platform::shell::Window& window, bool narrow) {
  WindowMode mode = WindowMode::normal;
  if (narrow || manager.mode == WindowMode::narrow) {
    mode = WindowMode::narrow;
  } else if (window.is_maximized().value_or(false)) {
    mode = WindowMode::maximized;
  }
  return WindowModeState{mode, manager.ratio, manager.other_app_resized};
}

void emit_state(const platform::shell::Window& window, const WindowModeState& state) {
  window.emit(kWindowModeChangedEvent, types::json::to_value(state));
}

}  // namespace

Result<WindowModeState> get_window_mode(DockManager& manager, const platform::shell::Window& window) {
  std::lock_guard lock(manager.mutex);
  return build_state(manager, window, false);
}

Result<WindowModeState> set_window_mode(DockManager& manager, platform::desktop::Desktop& desk,
                                        platform::shell::Window& window, WindowMode mode,
                                        const std::optional<types::NarrowOptions>& options) {
  std::lock_guard lock(manager.mutex);
  // Stored before the mode is looked at, so the ratio is kept even when the target is normal or
  // maximized.
  if (options && options->ratio) manager.ratio = clamp_ratio(*options->ratio);
  bool narrowed = false;
  if (manager.mode == WindowMode::narrow && mode == WindowMode::narrow) {
    narrowed = true;  // already docked: nothing changes on screen
  } else {
    // The dock is released before the window is touched. If that fails, the mode stays narrow and
    // a later call tries the release again.
    if (manager.mode == WindowMode::narrow) {
      if (auto released = release_dock(*manager.band); !released) return std::unexpected(dock_error_text(released.error()));
    }
    switch (mode) {
      case WindowMode::normal: {
        // A failing query skips unmaximize, and the switch to normal still succeeds.
        if (window.is_maximized().value_or(false)) {
          if (auto done = window.unmaximize(); !done) return std::unexpected(done.error());
        }
        manager.mode = WindowMode::normal;
        break;
      }
      case WindowMode::maximized: {
        if (auto done = window.maximize(); !done) return std::unexpected(done.error());
        manager.mode = WindowMode::maximized;
        break;
      }
      case WindowMode::narrow: {
        auto native = window.native_handle();
        if (!native) return std::unexpected(native.error());
        const platform::desktop::WindowHandle handle{*native};
        if (handle == platform::desktop::kNoWindow || !desk.is_window(handle))
          return std::unexpected("la fenêtre n'a pas de handle natif");
        // Both switches default to on: without options they are true, with options that leave them
        // unset they are true, and only an explicit false turns them off.
        DockRequest request{
            .desktop = &desk,
            .window = window,
            .handle = handle,
            .ratio = manager.ratio,
            .always_on_top = !options || options->always_on_top.value_or(true),
            .adapt_other_windows = !options || options->adapt_other_windows.value_or(true),
            .start_thread = manager.start_thread,
        };
        if (auto docked = dock_main_window(*manager.band, std::move(request)); !docked)
          return std::unexpected(dock_error_text(docked.error()));
        manager.other_app_resized = true;
        // Reached only once docking has succeeded; a failure above leaves the previous mode in
        // place.
        manager.mode = WindowMode::narrow;
        narrowed = true;
        break;
      }
    }
  }
  auto state = build_state(manager, window, narrowed);
  emit_state(window, state);
  return state;
}

Result<WindowModeState> set_narrow_ratio(DockManager& manager, platform::shell::Window& window, double ratio) {
  std::lock_guard lock(manager.mutex);
  manager.ratio = clamp_ratio(ratio);
  bool narrowed = false;
  if (manager.mode == WindowMode::narrow) {
    if (!set_docked_ratio(*manager.band, manager.ratio)) return std::unexpected(dock_error_text(DockError::not_narrow()));
    // Both calls must follow set_docked_ratio, which has just put the new ratio into the band they
    // work on.
    apply_band(*manager.band);
    adapt_all_windows(*manager.band);
    narrowed = true;
  }
  auto state = build_state(manager, window, narrowed);
  emit_state(window, state);
  return state;
}

}  // namespace tevra::dock
