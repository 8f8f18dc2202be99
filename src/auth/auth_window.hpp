#pragma once
// Sign-in through a window: the login window "auth" that the program opens, the portal window,
// and the front end's own sign-in window "auth_windows", which is polled. The reader script
// (auth/reader_script.hpp) captures the portal's tokens in the page; they come back either as a
// navigation to the callback scheme or as an address-fragment beacon, and end in `complete_auth`
// (tokens stored, "auth-complete") or `fail_auth` ("auth-error").
//
// Tokens travel in addresses here: no address that may carry one is written to a log or into an
// error text (only origins and paths are).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app_config/config.hpp"
#include "platform/shell/scheme.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/task_fwd.hpp"
#include "types/frontend_records.hpp"

namespace tevra::auth {

namespace shell = platform::shell;
using namespace std::chrono_literals;

inline constexpr std::string_view kAuthWindow = "auth";
inline constexpr std::string_view kPortalWindow = "portal";
inline constexpr std::string_view kFrontendAuthWindow = "auth_windows";
inline constexpr std::string_view kCallbackScheme = "auth-callback";
inline constexpr std::string_view kCallbackDone = "auth-callback://done";
inline constexpr std::string_view kCallbackError = "auth-callback://error";

// The identity provider's and the portal's pages are shown with a desktop browser's agent.
inline constexpr std::string_view kSignInUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
    "Safari/537.36";

// The login page needs time to settle on the done page before its storage is read.
inline constexpr auto kReaderInjectionDelay = 2500ms;
// The front end's window is polled about once a second; five misses in a row end the poller.
inline constexpr auto kPollPeriod = 1s;
inline constexpr int kPollerMissLimit = 5;
// An attempt gives up this long after the first injection, or after the first poll.
inline constexpr auto kInjectionDeadline = 300s;
inline constexpr auto kAttemptDeadline = 1200s;
// A waiting beacon reloads the page once after 12 s and refuses the sign-in after 30 s.
inline constexpr auto kWaitingReloadAfter = 12s;
inline constexpr auto kWaitingRefusalAfter = 30s;
// A beacon stays in the address about 20 s: one claimed address is not acted on again meanwhile.
inline constexpr auto kClaimWindow = 20s;

inline constexpr std::uint16_t kStatusSuccess = 200;
inline constexpr std::uint16_t kStatusFailure = 400;

enum class AuthPollOutcome { NoWindow, KeepPolling, Finished };

// ---- The windows

// Commands: both answer nothing; the outcome of a sign-in arrives as an event.
void open_auth_window(const shell::AppHandle& app, const std::string& login_url, const std::string& done_url);
void open_portal_window(const shell::AppHandle& app, const std::string& url);

// The login window's navigation rule: a callback address is refused (and acted on, once, when the
// page that navigates is the attempt's done page); the done page starts the delayed injection of
// the reader; anything else is allowed.
bool on_auth_window_navigation(const shell::AppHandle& app, const std::string& done_url, const std::string& url);
runtime::Task<void> inject_reader_script_after_delay(shell::AppHandle app);

// Shows, restores and focuses "main", then nudges it one pixel and back so that it repaints in
// front; without "main" nothing happens. From any thread (window work goes to the main thread).
void bring_main_window_to_front(const shell::AppHandle& app);
// Closes "auth" and "auth_windows" (each when it exists), on the main thread.
void close_auth_windows(const shell::AppHandle& app);
void close_auth_windows_and_focus_main(const shell::AppHandle& app);
// Hands `close_auth_windows_and_focus_main` to the main thread; returns at once.
void schedule_close_auth_windows(const shell::AppHandle& app);

// ---- Polling and completion

// Command: resets the attempt when no poller runs, polls once, starts the poller when none runs.
void check_auth_windows(const shell::AppHandle& app, const std::string& done_url);
AuthPollOutcome poll_auth_window(const shell::AppHandle& app, const std::string& done_url);
runtime::Task<void> run_auth_window_poller(shell::AppHandle app, std::string done_url);
bool auth_poller_running(const shell::AppHandle& app);

void reset_auth_poll_state(const shell::AppHandle& app);
// True when the caller may act on the result at `address`: the same address claimed less than
// 20 s ago is refused (the poller and a direct poll both see a beacon).
bool claim_auth_signal(const shell::AppHandle& app, const std::string& address);

// The token query of `address` (form-decoded): tokens when present and not empty, expiries when
// they are signed 64-bit decimal integers; an address that does not parse gives nothing.
types::AuthPayload parse_auth_query(std::string_view address);
// Why a payload cannot be stored as a sign-in: nothing when both tokens are present and neither
// has expired on `now_ms` (milliseconds since the Unix epoch; an expiry of 0 or less is none).
struct PayloadRefusal {
  std::string_view token;   // "Directus" or "Auth0"
  std::string_view reason;  // "absent" or "expiré"
};
std::optional<PayloadRefusal> refuse_payload(const types::AuthPayload& payload, std::int64_t now_ms);

// Both end the running attempt, whichever road reached them: its timers are cleared and the
// login window's callback is no longer heard.
// Stores the tokens of `address` and sends "auth-complete", or refuses them ("auth-error").
void complete_auth(const shell::AppHandle& app, const std::string& address);
// Brings "main" back, sends "auth-error" and closes the sign-in windows.
void fail_auth(const shell::AppHandle& app);

// The "auth-callback" scheme. Acted on only for the login window's web view during an attempt it
// opened, when the page that asks is on that attempt's done address; every request is answered
// 200 with an empty body.
shell::SchemeResponse handle_auth_callback_request(const shell::AppHandle& app, const shell::SchemeRequest& request);

}  // namespace tevra::auth
