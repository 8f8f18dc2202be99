/*
 * Unpacks the named arguments of a command call, hands them to the sign-in functions and turns the
 * outcome into a command result. The first argument that cannot be read ends the row with its own
 * error, before any window is touched. The window rows run synchronously and reply null as soon as
 * the call returns. The refresh and logout rows are coroutines that await their work and pass its
 * failure text on.
 */
#pragma once
// The dispatcher's adapters of the sign-in commands, for the command table.
#include <string>
#include <utility>

#include "auth/auth_window.hpp"
#include "auth/logout_window.hpp"
#include "auth/silent_refresh.hpp"
#include "commands/command_call.hpp"
#include "runtime/task.hpp"

namespace tevra::auth {

// "loginUrl", "doneUrl" -> null
inline commands::CommandResult open_auth_window_row(const commands::CommandCall& call) {
  auto login_url = call.arg<std::string>("loginUrl");
  if (!login_url) return std::unexpected(login_url.error());
  auto done_url = call.arg<std::string>("doneUrl");
  if (!done_url) return std::unexpected(done_url.error());
  open_auth_window(call.app, *login_url, *done_url);
  return commands::reply_null();
}

// "url" -> null
inline commands::CommandResult open_portal_window_row(const commands::CommandCall& call) {
  auto url = call.arg<std::string>("url");
  if (!url) return std::unexpected(url.error());
  open_portal_window(call.app, *url);
  return commands::reply_null();
}

// "doneUrl" -> null
inline commands::CommandResult check_auth_windows_row(const commands::CommandCall& call) {
  auto done_url = call.arg<std::string>("doneUrl");
  if (!done_url) return std::unexpected(done_url.error());
  check_auth_windows(call.app, *done_url);
  return commands::reply_null();
}

// "loginUrl", "doneUrl" -> null, or the failure text
inline runtime::Task<commands::CommandResult> refresh_tokens_silently_row(commands::CommandCall call) {
  // `call` is taken by value here, unlike in the synchronous rows: the coroutine can be suspended
  // after its caller has moved on, and its frame must own the call.
  auto login_url = call.arg<std::string>("loginUrl");
  if (!login_url) co_return std::unexpected(login_url.error());
  auto done_url = call.arg<std::string>("doneUrl");
  if (!done_url) co_return std::unexpected(done_url.error());
  auto refreshed = co_await refresh_tokens_silently(call.app, std::move(*login_url), std::move(*done_url));
  if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
  co_return commands::reply_null();
}

// no arguments -> null, or the failure text
inline runtime::Task<commands::CommandResult> logout_window_row(commands::CommandCall call) {
  // A null reply means that the window was built, not that the user is logged out: the tokens are
  // erased later, by the window's navigation rule.
  auto opened = co_await logout_window(call.app);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return commands::reply_null();
}

}  // namespace tevra::auth
