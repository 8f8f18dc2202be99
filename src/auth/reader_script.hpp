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

// The script with its three markers, as embedded in the program (auth_reader.js).
std::string_view auth_reader_template();

// The template with each marker replaced by its statement.
std::string build_auth_reader_script(std::string_view success, std::string_view waiting, std::string_view error);
inline std::string build_auth_reader_script(const ReaderFill& fill) {
  return build_auth_reader_script(fill.success, fill.waiting, fill.error);
}

}  // namespace tevra::auth
