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

// The address-fragment beacons the reader script writes into the page address: success (followed
// by the token query), waiting for a fresh portal session, failure.
inline constexpr std::string_view kSuccessMarker = "#AUTH_SUCCESS:";
inline constexpr std::string_view kWaitingMarker = "AUTH_WAITING";
inline constexpr std::string_view kErrorMarker = "#AUTH_ERROR";

// The done address the front end gives, under the rule every sign-in road applies: the page
// shown is on its site (scheme, host and port) and within its path. Beacons and callbacks of any
// other page are not heard: a page the portal links to, or a look-alike site, could write them.
inline bool on_done_page(std::string_view page, std::string_view done_url) {
  return platform::shell::url_within(page, done_url);
}
inline bool carries_beacon(std::string_view address) {
  return address.find(kSuccessMarker) != std::string_view::npos ||
         address.find(kWaitingMarker) != std::string_view::npos ||
         address.find(kErrorMarker) != std::string_view::npos;
}
// The log line of a beacon or callback refused because of its page: the page in its logged form,
// so no token reaches the log.
inline std::string off_done_page_line(std::string_view prefix, std::string_view what, std::string_view page) {
  return std::string(prefix) + " " + std::string(what) + " de la page " + logged_address(page) +
         " ignoré : hors de l'adresse de fin de connexion";
}

// The log line of a beacon that is not heard: off the done page, or on it without the attempt's
// seal (another page wrote it). The page in its logged form, so no token reaches the log.
inline std::string unheard_beacon_line(std::string_view prefix, std::string_view page, bool on_done) {
  if (!on_done) return off_done_page_line(prefix, "signal", page);
  return std::string(prefix) + " signal de la page " + logged_address(page) +
         " ignoré : il ne vient pas du lecteur de cette tentative";
}

// Why `url` is not an absolute address, in words that never repeat the address; nothing when it is.
inline std::optional<std::string> absolute_address_error(std::string_view url) {
  if (!platform::shell::url_scheme(url)) return "relative URL without a base";
  if (!platform::shell::url_origin(url)) return "invalid absolute URL";
  return std::nullopt;
}

}  // namespace tevra::auth
