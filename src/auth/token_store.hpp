#pragma once
// The signed-in user's tokens, kept in the shell's key-value store "auth.json" across restarts.
// The store file is written by atomic replacement and is readable by its owner only (the shell's
// store does both). Every request that carries the user's tokens reads them through
// `get_tokens_validated` at the moment it is built, so token failures read the same everywhere.
#include <expected>
#include <string>
#include <string_view>

#include "types/frontend_records.hpp"
#include "vocabulary/result.hpp"

namespace tevra::platform::shell {
class AppHandle;
}
namespace tevra::runtime {
class Clock;
}

namespace tevra::auth {

inline constexpr std::string_view kTokenStoreName = "auth.json";
inline constexpr std::string_view kKeyAccessTokenAuth0 = "access_token_auth0";
inline constexpr std::string_view kKeyExpiresAuth0 = "expires_auth0";
inline constexpr std::string_view kKeyAccessTokenDirectus = "access_token_directus";
inline constexpr std::string_view kKeyExpiresDirectus = "expires_directus";

// Token failures are plain sentences shown to the user; store failures are ErrorReply texts.
inline constexpr std::string_view kTokenMissing = "Token non trouvé, veuillez vous reconnecter";
inline constexpr std::string_view kTokenExpired = "Token expiré";

// Both tokens, present; the expiries were checked when they were read.
struct ValidatedTokens {
  std::string access_token_directus;
  std::string access_token_auth0;
  bool operator==(const ValidatedTokens&) const = default;
};

// Replaces the four keys (an absent member is stored as null) and writes the store to disk.
Result<void> save_tokens(const platform::shell::AppHandle& app, const types::AuthPayload& payload);
// Removes the four keys and writes the store to disk; a store without tokens is no error.
Result<void> erase_tokens(const platform::shell::AppHandle& app);
// Both tokens, checked in this order: content back-end token, its expiry, identity-provider
// token, its expiry. An expiry that is a positive integer is compared with the application's
// clock (milliseconds since the Unix epoch); any other expiry means "no expiry given".
Result<ValidatedTokens> get_tokens_validated(const platform::shell::AppHandle& app);

}  // namespace tevra::auth
