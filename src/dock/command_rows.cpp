/*
 * Answers the window-mode commands by reading their arguments, finding the window that made the
 * call and handing both to the DockManager held in the application's state. Any failure on the way
 * returns at once as the command's error, so no mode or ratio changes until every input has been
 * read.
 */
#include "dock/command_rows.hpp"

#include "dock/window_modes.hpp"

namespace tevra::dock {
using commands::CommandCall;
using commands::CommandResult;
using commands::reply_value;
namespace shell = platform::shell;

namespace {

// The label is put in the error so the front end can tell which window was missing.
Result<shell::Window> calling_window(const CommandCall& call) {
  auto window = call.window();
  if (!window) return std::unexpected("window not found: " + call.window_label);
  return *window;
}

CommandResult reply_state(const Result<types::WindowModeState>& state) {
  if (!state) return std::unexpected(state.error());
  return reply_value(*state);
}

}  // namespace

CommandResult get_window_mode_command(const CommandCall& call) {
  auto window = calling_window(call);
  if (!window) return std::unexpected(window.error());
  return reply_state(dock::get_window_mode(call.app.state<dock::DockManager>(), *window));
}

CommandResult set_window_mode_command(const CommandCall& call) {
  // Arguments are read before the window, so a bad mode is reported even if the window is gone
  // too.
  auto mode = call.arg<types::WindowMode>("mode");
  if (!mode) return std::unexpected(mode.error());
  auto options = call.optional_arg<types::NarrowOptions>("options");
  if (!options) return std::unexpected(options.error());
  auto window = calling_window(call);
  if (!window) return std::unexpected(window.error());
  return reply_state(
      dock::set_window_mode(call.app.state<dock::DockManager>(), call.app.desktop(), *window, *mode, *options));
}

CommandResult set_narrow_ratio_command(const CommandCall& call) {
  auto ratio = call.arg<double>("ratio");
  if (!ratio) return std::unexpected(ratio.error());
  auto window = calling_window(call);
  if (!window) return std::unexpected(window.error());
  return reply_state(dock::set_narrow_ratio(call.app.state<dock::DockManager>(), *window, *ratio));
}

}  // namespace tevra::dock
