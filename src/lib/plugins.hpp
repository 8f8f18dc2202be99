#pragma once
// The shell plugins the application registers, as data, and the serving of its own pages.
#include <string>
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

}  // namespace tevra::lib
