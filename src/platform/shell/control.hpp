#pragma once
// The control of the shell's in-process implementation: what a page does in its web view (calls
// of commands, navigations, requests, changes of its own address, reactions to scripts), what
// tests read back (events sent and received, scripts evaluated), and the manual turning of the
// event loop.
//
// Tests use it. The back end's code never does: the build's seam check refuses an include of this
// header anywhere outside src/platform and tests.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vocabulary/result.hpp"
#include "platform/shell/invoke.hpp"
#include "platform/shell/messages.hpp"
#include "platform/shell/scheme.hpp"
#include "platform/shell/shell.hpp"

namespace tevra::platform::shell::control {

// How many emitted events, received events and evaluated scripts are kept for reading back:
// the oldest go first, so a long-running program does not grow without bound.
inline constexpr std::size_t kRecordLimit = 1024;

// The user agent of this implementation's web view (a Linux one), which a window that sets none
// gets.
inline constexpr std::string_view kDefaultUserAgent = "Mozilla/5.0 (X11; Linux x86_64) LuvexWebView/1.0";

// What `Application::run` does before its loop, without the loop: makes the calling thread the
// main thread, creates the configured windows, runs the set-up step and sends Ready; once (later
// calls do nothing). A set-up error panics "Failed to setup app: {}".
void start(Application& app, RunEventHandler on_run_event = {});
// Runs the queued main-thread work until none is left; returns how many items ran.
std::size_t pump(Application& app);

// Every event sent, oldest first.
std::vector<EmittedEvent> emitted_events(const AppHandle& app);

enum class NavigationOutcome { Refused, Loaded };

// The page shown in one window's web view. Calls made off the main thread reach the back end on
// the main thread, as a web view's messages do.
class Page {
 public:
  explicit Page(Window window) : window_(std::move(window)) {}

  // Calls a command of the back end; the request carries this window's label and the origin of
  // the page's current address.
  ReplyHandle invoke(std::string command, InvokeBody body = Json::object()) const;
  // A navigation of the web view: asks the navigation handler, then loads the address (through
  // its custom-scheme handler or the application's asset handler when one serves it).
  Result<NavigationOutcome> navigate(std::string url) const;
  // The page reloads its address: a navigation to it (asked, loaded, initialization scripts run).
  Result<NavigationOutcome> reload() const;
  // The page changes its own address without a navigation (fragment, history entry).
  Result<void> set_url(std::string url) const;
  // A request of the page for a resource of a custom scheme or of the application's own pages.
  Result<SchemeResponse> fetch(std::string url, std::string method = "GET") const;

  // The scripts the back end evaluated in the page, oldest first.
  std::vector<std::string> evaluated_scripts() const;
  // The initialization scripts that ran in the page shown now, in their order.
  std::vector<std::string> init_scripts() const;
  // What the page does with each evaluated script (tests make the page react).
  void set_script_handler(std::function<void(const std::string& script)> handler) const;
  // The events the page received, oldest first.
  std::vector<EmittedEvent> received_events() const;

 private:
  Window window_;
};

inline Page page(const Window& window) { return Page(window); }

// ---- Tray icons and global shortcuts: what the user sees and does.

struct TrayView {
  std::string id;
  std::optional<Image> icon;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = true;
};
std::optional<TrayView> tray(const AppHandle& app, std::string_view id);
// The user chooses an item of the tray's menu. The menu handler runs on the main thread: at once
// when called there, otherwise queued for it. Fails when there is no such tray, item or handler.
Result<void> click_tray_menu_item(const AppHandle& app, std::string_view tray_id, std::string_view item_id);
// While set, creating a tray fails with `error`.
void fail_tray_creation(const AppHandle& app, std::optional<std::string> error);

// The combinations the application registered, in registration order.
std::vector<Shortcut> registered_shortcuts(const AppHandle& app);
// Another program holds the combination: registering it fails with `error`.
void take_shortcut_elsewhere(const AppHandle& app, Shortcut shortcut, std::string error);
// The user presses or lets go of the combination (the handler runs as for menu items). False
// when the application has not registered it.
bool use_shortcut(const AppHandle& app, Shortcut shortcut, ShortcutState state);

}  // namespace tevra::platform::shell::control
