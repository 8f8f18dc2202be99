#pragma once
// Logging out: the identity provider's logout page in a small window of its own; when the window
// navigates there, the tokens are erased, "logout-complete" is sent and the window closes.
#include <string>
#include <string_view>

#include "vocabulary/result.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/task_fwd.hpp"

namespace tevra::auth {

inline constexpr std::string_view kLogoutWindow = "logout";
// The identity provider's logout page (a deployment setting).
inline constexpr std::string_view kLogoutUrl = "https://tevra.eu.auth0.com/oidc/logout";

// Command: nothing once the window is open; the logout finishes in its navigation rule.
runtime::Task<Result<void>> logout_window(platform::shell::AppHandle app);

// The logout window's rule: the logout page itself (the exact address) erases the tokens, sends
// "logout-complete" and closes the window; a callback address closes the sign-in windows.
bool on_logout_window_navigation(const platform::shell::AppHandle& app, const std::string& logout_url,
                                 const std::string& url);

}  // namespace tevra::auth
