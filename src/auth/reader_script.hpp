#pragma once
// The reader script that sign-in evaluates in its windows: it reads the portal's session from the
// page's local storage and answers through one of three statements the caller fills in.
#include <string>
#include <string_view>

namespace tevra::auth {

// The statements put in place of "__SUCCESS__" (run once, with the fresh session in `data`),
// "__WAITING__" (run once, at the first tick without a fresh session) and "__ERROR__" (run once,
// at the reader's deadline). They may call the script's `query(data)` (the token query),
// `applySignal(fragment)` (a final address-fragment beacon) and `markWaiting()`.
struct ReaderFill {
  std::string_view success;
  std::string_view waiting;
  std::string_view error;
};

// The login window answers by navigating to the callback scheme.
inline constexpr ReaderFill kLoginFill{
    "window.location.href = 'auth-callback://done?' + query(data);",
    "console.log('[Luvex] attente du rafraichissement du payload portail');",
    "window.location.href = 'auth-callback://error';",
};
// The front end's own sign-in window answers through the address fragment, which is polled.
inline constexpr ReaderFill kBeaconFill{
    "applySignal('AUTH_SUCCESS:' + query(data));",
    "console.log('[Luvex] payload portail encore perime, attente...'); markWaiting();",
    "applySignal('AUTH_ERROR:payload-perime');",
};
// The off-screen refresh window answers through the address fragment too.
inline constexpr ReaderFill kSilentFill{
    "applySignal('AUTH_SUCCESS:' + query(data));",
    "console.log('[Luvex] renouvellement silencieux : payload portail encore perime');",
    "applySignal('AUTH_ERROR:payload-perime');",
};

// The script with its four markers, as embedded in the program (auth_reader.js).
std::string_view auth_reader_template();

// What ends every beacon of an attempt: kBeaconSealPrefix and the attempt's secret, which no other
// page knows. A page shown in a sign-in window may write a beacon into its own address, or send
// the window to the done page with one: only the beacons that end with the current seal are the
// reader's.
inline constexpr std::string_view kBeaconSealPrefix = "&attempt=";
// A fresh secret for an attempt: 128 random bits in hexadecimal.
std::string new_attempt_secret();
std::string beacon_seal(std::string_view secret);
// Whether `address` ends with the seal of `secret` (never for an empty secret).
bool sealed_by(std::string_view address, std::string_view secret);

// The template with each marker replaced by its statement, and "__SEAL__" by `seal`.
std::string build_auth_reader_script(std::string_view success, std::string_view waiting, std::string_view error,
                                     std::string_view seal = {});
inline std::string build_auth_reader_script(const ReaderFill& fill, std::string_view seal = {}) {
  return build_auth_reader_script(fill.success, fill.waiting, fill.error, seal);
}

}  // namespace tevra::auth
