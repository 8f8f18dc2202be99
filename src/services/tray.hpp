#pragma once
// The tray icon "main": its menu (quit, show, minimise) and its image, which follows the
// dictation state the front end gives, together with the microphone's LED.
#include <string>
#include <string_view>

#include "app_config/config.hpp"
#include "vocabulary/result.hpp"
#include "platform/shell/shell.hpp"

namespace tevra::services {

inline constexpr std::string_view kTrayId = "main";

// The images of the dictation states, read from the resource folder at every change.
inline constexpr std::string_view kTrayRecordingIcon = "icons/tray-recording.ico";
inline constexpr std::string_view kTrayPausedIcon = "icons/tray-paused.ico";
inline constexpr std::string_view kTrayActiveIcon = "icons/tray-active.ico";

// Builds the tray "main" with the default window icon and its menu; gives the shell's error.
Result<void> build_tray(const platform::shell::AppHandle& app);
// The tray menu's handler: "quit" ends the application at once (code 0, without the close
// road's save), "show" shows the main window, "minimize" minimises it; others are ignored.
void on_tray_menu_event(const platform::shell::AppHandle& app, const std::string& item_id);
// The body of the command of the same name: the LED first for the four known states, then the
// image. Nothing at all before the tray is built. Never fails.
void set_tray_icon(const platform::shell::AppHandle& app, std::string_view state);

}  // namespace tevra::services
