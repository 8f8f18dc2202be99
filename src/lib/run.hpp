#pragma once
// The application run: prepares the process, registers everything the desktop shell needs,
// builds the generated context on its own thread and runs the event loop.
#include <filesystem>
#include <optional>
#include <string>

#include "app/states.hpp"
#include "core/panic.hpp"
#include "platform/hid/hid.hpp"
#include "platform/shell/shell.hpp"
#include "platform/uia/automation.hpp"

namespace tevra::lib {

namespace shell = platform::shell;

inline constexpr std::string_view kBootLine = "[APP-BOOT] Démarrage TevraDictée v{} (pid {})";
// The web views' user-data folder, under the local application-data folder.
inline constexpr std::string_view kWebviewDataFolder = "EBWebView";
// Cache folders deleted at every start, in this order.
inline constexpr std::string_view kWebviewCacheFolders[] = {
    "Default/Cache", "Default/Code Cache", "Default/Service Worker/CacheStorage",
    "GrShaderCache", "ShaderCache",        "GraphiteDawnCache",
};

// Deletes the web views' cache folders; each outcome is logged, a failure skips only that folder.
void purge_webview_caches();
// Logs the two WebView2 variables and their state line to "webview.log".
void log_webview_environment();

// The start-up line naming what serves Word's automation and PowerShell with the spooler.
inline constexpr std::string_view kWordAndPowerShellLine = "[APP-BOOT] Word : {} ; PowerShell : {}";

// The start-up line naming what serves UI Automation, or why nothing can (every read of the
// field in front then finds it unreadable).
inline constexpr std::string_view kUiAutomationLine = "[UIA] UI Automation : {}";
inline constexpr std::string_view kUiAutomationMissingLine =
    "[UIA] UI Automation indisponible : {} — le champ au premier plan sera traité comme illisible";
void log_ui_automation(platform::uia::AutomationSource& automation);

// The panic hook installed by the run: stderr and "debug.log" lines, the microphone's LED off on
// `hid` (when given), then the hook before it.
core::PanicHook make_led_off_panic_hook(core::PanicHook previous, std::shared_ptr<platform::hid::HidApi> hid = nullptr);

// The set-up step, run once by the shell when the event loop starts.
tevra::Result<void> setup_app(const shell::AppHandle& app);
// The running instance's answer to a second start: show, restore and focus "main".
void focus_main_window(const shell::AppHandle& app);

struct RunOptions {
  // Where the instances meet for the guard against a second instance (default: the shell's place
  // for the application).
  std::optional<std::filesystem::path> single_instance_place;
  // The services the application runs on: runtime, clock, Word, UI Automation, HID devices
  // (default: the program's own, app::default_app_states).
  std::optional<app::AppStates> states;
};

// Registers the guard, the "auth-callback" scheme, the managed states (`app::manage_app_states`,
// then the docking, the microphone, the paste state and the dictation's), the plugins, the set-up
// step and the command handler, in that order, on `builder`. Split from `run` so tests can build
// the same application.
void register_app(shell::Builder& builder, const RunOptions& options = {});

// The whole run; returns the process exit code.
int run(const RunOptions& options = {});

}  // namespace tevra::lib
