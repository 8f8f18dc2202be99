#pragma once
// The main window's three modes (normal, maximized, narrow), the managed state that remembers the
// chosen one, and the bodies of the front end's three window-mode commands.
#include <memory>
#include <mutex>
#include <optional>

#include "vocabulary/result.hpp"
#include "core/thread_starter.hpp"
#include "dock/band.hpp"
#include "dock/dock_error.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/shell/shell.hpp"
#include "types/frontend_records.hpp"

namespace tevra::dock {

// One per application. The commands hold `mutex` for their whole run, the docking record's lock
// (dock/band.hpp) only ever after it.
struct DockManager {
  explicit DockManager(core::ThreadStarter start_thread) : start_thread(std::move(start_thread)) {}

  std::mutex mutex;
  types::WindowMode mode = types::WindowMode::normal;
  double ratio = kDefaultRatio;  // always a clamp_ratio value
  bool other_app_resized = true;
  // How the narrow mode's foreground watcher is started.
  core::ThreadStarter start_thread;
  // The application's docking.
  std::shared_ptr<DockBand> band = make_dock_band();
};

inline constexpr const char* kWindowModeChangedEvent = "window-mode-changed";

Result<types::WindowModeState> get_window_mode(DockManager& manager, const platform::shell::Window& window);
Result<types::WindowModeState> set_window_mode(DockManager& manager, platform::desktop::Desktop& desk,
                                               platform::shell::Window& window, types::WindowMode mode,
                                               const std::optional<types::NarrowOptions>& options);
Result<types::WindowModeState> set_narrow_ratio(DockManager& manager, platform::shell::Window& window, double ratio);

}  // namespace tevra::dock
