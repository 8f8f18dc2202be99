#pragma once
// The shell plugins the application registers, as data, and the serving of its own pages.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/messages.hpp"  // the requests the plugins' handlers read
#include "platform/shell/shell.hpp"
#include "platform/shell/store.hpp"     // the store plugin's files

namespace tevra::lib {

// Operating-system information, key-value store, shell open, global shortcuts, dialogs and
// process, in that order.
std::vector<platform::shell::Plugin> shell_plugins();
// Registered by the set-up step.
platform::shell::Plugin updater_plugin();

// What an update command that needs a fetched update answers: the stand-in never has one.
inline constexpr std::string_view kNoPendingUpdate = "aucune mise à jour en attente";

// How `plugin:process|restart` starts the program again once this run has ended. Managed as a
// state where the restart must not start a process (tests); without it, the system's own
// relaunch (platform::system::relaunch_at_exit) is used.
struct Relauncher {
  std::function<void()> relaunch_after_exit;
};

// `plugin:process|restart`: asks for a new start of the program and ends the event loop.
void restart_process(platform::shell::InvokeRequest request);

}  // namespace tevra::lib
