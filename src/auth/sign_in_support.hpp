#pragma once
// Small helpers the sign-in files share.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/scheme.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/clock.hpp"

namespace tevra::auth {

// Runs window work on the main thread: at once when called there, queued from any other thread.
inline void on_main(const platform::shell::AppHandle& app, std::move_only_function<void()> work) {
  if (app.is_main_thread()) {
    work();
  } else {
    (void)app.run_on_main_thread(std::move(work));
  }
}

// The application's wall-clock time in milliseconds since the Unix epoch (token expiries).
inline std::int64_t now_ms(const platform::shell::AppHandle& app) {
  const auto now = app.state<runtime::Clock>().system_now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

// An address as it may be logged: its origin and path, never its query or fragment (where tokens
// travel).
inline std::string logged_address(std::string_view url) {
  const auto origin = platform::shell::url_origin(url);
  const auto path = platform::shell::url_path(url);
  if (!origin || !path) return "<url illisible>";
  return *origin + *path;
}

// Why `url` is not an absolute address, in words that never repeat the address; nothing when it is.
inline std::optional<std::string> absolute_address_error(std::string_view url) {
  if (!platform::shell::url_scheme(url)) return "relative URL without a base";
  if (!platform::shell::url_origin(url)) return "invalid absolute URL";
  return std::nullopt;
}

}  // namespace tevra::auth
