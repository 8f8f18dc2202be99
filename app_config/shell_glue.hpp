#pragma once
// What the shell is given from the context: its configuration, the handler of the application's
// own pages and the check of every command call (the last two keep the context alive).
#include <memory>

#include "app_config/context.hpp"
#include "platform/shell/shell.hpp"

namespace tevra::app_config {

// The shell's view of the configuration: identity and the configured windows.
platform::shell::AppConfig shell_app_config(const Context& context);

// Serves the embedded front end under kAppOrigin with the configured policy: 200 with the bytes
// (and "Content-Security-Policy" for pages), 404 when nothing answers, 500 for a corrupt entry.
platform::shell::SchemeHandler asset_protocol(std::shared_ptr<const Context> context);

// The permission authority's decision for each call of the command bridge.
platform::shell::PermissionCheck permission_check(std::shared_ptr<const Context> context);

}  // namespace tevra::app_config
