#pragma once
// The narrow mode's docking band: the main window as an application bar on the right edge of its
// monitor, the other applications fitted into the space left of it and restored afterwards.
//
// There is one docking per application. Its record sits in the application's `DockBand` (owned by
// its `DockManager`) under a lock that is held only to copy or update members, never across a call
// that can send a message to a window (the main window's subclass procedure takes it on the
// event-loop thread).
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "core/thread_starter.hpp"
#include "dock/dock_error.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/shell/shell.hpp"

namespace tevra::dock {

namespace desktop = platform::desktop;

inline constexpr desktop::SubclassId kBandSubclassId = 657313;
inline constexpr desktop::MessageId kAppBarCallbackMessage = desktop::msg::kApp + 0x51;
// The least band width wanted, in pixels, unless the most allowed is smaller.
inline constexpr std::int32_t kPreferredLeastBandWidth = 280;
// How many windows below the main window are examined for the application to fit.
inline constexpr int kZOrderWalkLimit = 513;
// Rectangles whose edges are all this close count as the same (no move, no correction).
inline constexpr std::int32_t kPlacementSlack = 2;
inline constexpr const char* kAppBarRefusedText = "ABM_NEW refusé (déjà enregistrée ?)";

// Halves away from zero, as a signed 32-bit integer.
std::int32_t round_pixels(double value);
// The band's width on a monitor `monitor_width` pixels wide: the ratio's share, at least the larger
// of 14.3 % and 280 pixels, never more than 35.75 %.
std::int32_t band_width(std::int32_t monitor_width, double ratio);

// The docking record of one application and the main window it docked.
struct DockBand;
std::shared_ptr<DockBand> make_dock_band();

struct DockRequest {
  desktop::Desktop* desktop = nullptr;
  platform::shell::Window window;  // the main window, for the band's own "window-mode-changed"
  desktop::WindowHandle handle{};
  double ratio = kDefaultRatio;
  bool always_on_top = true;
  bool adapt_other_windows = true;
  // Starts the foreground watcher when other windows are to be adapted.
  core::ThreadStarter start_thread;
};

std::expected<void, DockError> dock_main_window(DockBand& band, DockRequest request);
// Ends the docking: the application bar goes, the main window and every window the band moved get
// their placements back (except those the user has since maximized or minimized). NotNarrow when
// there is no docking; only the first of several callers acts.
std::expected<void, DockError> release_dock(DockBand& band);

bool is_docked(DockBand& band);
// The docking's ratio, when docked.
std::optional<double> docked_ratio(DockBand& band);
// Stores a new ratio in the docking record; false when not docked.
bool set_docked_ratio(DockBand& band, double ratio);

void apply_band(DockBand& band);
void adapt_window(DockBand& band, desktop::WindowHandle window, bool forced);
void adapt_all_windows(DockBand& band);
bool is_dockable_window(desktop::Desktop& desk, desktop::WindowHandle window);
// One move of a window to a visible outline, widened by its invisible borders.
void place_window(desktop::Desktop& desk, desktop::WindowHandle window, desktop::Rect visible, bool topmost);
// "window-mode-changed" {narrow, ratio, true} through the docked main window.
void emit_band_mode_changed(DockBand& band, double ratio);

}  // namespace tevra::dock
