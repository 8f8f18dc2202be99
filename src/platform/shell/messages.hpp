#pragma once
// The two messages that carry JSON values between the pages and the back end: a call of a
// command through the bridge, and an event. Apart from the rest of the shell's interface because
// a value held by a member needs the whole JSON library, which only their readers should pay for.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/shell/invoke.hpp"
#include "platform/shell/shell.hpp"

namespace tevra::platform::shell {

// One call of a named command by a page.
struct InvokeRequest {
  std::string command;
  InvokeBody body;
  std::string window_label;  // the calling window (its web view carries the same label)
  std::string origin;        // origin of the calling page
  AppHandle app;
  Responder responder;

  std::optional<Window> window() const { return app.get_window(window_label); }
};

// An event as it was sent: to every window (no target) or to one.
struct EmittedEvent {
  std::string event;
  Json payload;
  std::optional<std::string> target;   // the window it was sent to; nothing: every window
  std::optional<std::string> emitter;  // the window that sent it; nothing: the application
  bool operator==(const EmittedEvent&) const = default;
};

}  // namespace tevra::platform::shell
