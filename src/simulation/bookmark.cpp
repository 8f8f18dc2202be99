// Field navigation. In a text editor the buttons move between bracketed placeholders through the
// editor's automation; that road needs the editor detection and the Word automation of the text
// insertion, which this build does not have yet, so every application gets the form road: Tab
// and Shift+Tab.
#include "simulation/bookmark.hpp"

#include "core/logs.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/desktop/keyboard.hpp"

namespace tevra::simulation {

namespace desktop = platform::desktop;

namespace {

Result<void> send_tab(desktop::Desktop& d, bool with_shift) {
  auto keys = d.keyboard().simulator();
  if (!keys) return std::unexpected(keys.error());
  auto& sim = **keys;
  const auto shift = desktop::Key::virtual_key(desktop::vk::kShift);
  if (with_shift) {
    if (auto pressed = sim.press(shift); !pressed) return pressed;
  }
  auto tab = sim.click(desktop::Key::virtual_key(desktop::vk::kTab));
  // Shift is let go whatever became of the Tab, so that it is not left held down.
  if (with_shift) {
    if (auto released = sim.release(shift); !released && tab) return released;
  }
  return tab;
}

}  // namespace

Result<void> navigate_bookmark_next(desktop::Desktop& d) {
  core::append_debug_log("[BOOKMARK] Not a text editor — sending Tab for field navigation");
  return send_tab(d, false);
}

Result<void> navigate_bookmark_prev(desktop::Desktop& d) {
  core::append_debug_log("[BOOKMARK] Not a text editor — sending Shift+Tab for field navigation");
  return send_tab(d, true);
}

}  // namespace tevra::simulation
