#pragma once
// The shell's own commands, the ones a page calls as "plugin:<name>|<command>" in the shell's
// built-in name spaces (app, event, image, menu, path, resources, tray, webview, window): answered
// on the shell's state (its windows on the desktop, its events, its resource ids).
#include <memory>
#include <string_view>

#include "platform/shell/messages.hpp"

namespace tevra::platform::shell {

struct AppCore;

// Answers `request` when its command is one of the shell's own; false (the request untouched)
// when it is not. Runs on the main thread.
bool answer_builtin(const std::shared_ptr<AppCore>& core, InvokeRequest& request);

}  // namespace tevra::platform::shell
