/*
 * Keeps the two access tokens and their expiries in one named store, the tokens sealed and the
 * expiries as plain numbers. `save_tokens` and `erase_tokens` change the four entries and then
 * save the store once. `get_tokens_validated` opens the seals again and returns both tokens or
 * neither, so a caller never receives half a sign-in.
 */
#include "auth/token_store.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/core.h>

#include "app/states.hpp"
#include "types/error_reply.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/store.hpp"
#include "platform/system/system.hpp"
#include "runtime/clock.hpp"

namespace tevra::auth {

namespace shell = platform::shell;

namespace {

std::expected<std::shared_ptr<shell::Store>, std::string> open_store(const shell::AppHandle& app) {
  return app.stores()->open(std::string(kTokenStoreName));
}

// An absent expiry is written as null, which replaces the value of an earlier sign-in; `expired`
// reads null as no expiry.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// A token that does not open (sealed by another user or machine, or altered) is no token.
std::optional<std::string> token_of(const shell::Store& store, std::string_view key) {
  auto value = store.get(std::string(key));
  // Covers a key that was never set as well as the null that `save_tokens` writes for an absent
  // token.
  if (!value || !value->is_string()) return std::nullopt;
  auto opened = platform::system::open_secret(value->get<std::string>());
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

// Tokens are kept sealed to the user where the system can seal them.
Result<Json> sealed_or_null(const std::optional<std::string>& token) {
  // An absent token is a success holding null; only a failed sealing is an error, and
  // `save_tokens` relies on the difference.
  if (!token) return Json(nullptr);
  auto sealed = platform::system::seal_secret(*token);
  if (!sealed) return std::unexpected(sealed.error());
  return Json(std::move(*sealed));
}

// True only for an expiry that is a positive signed 64-bit integer at or before `now_ms`.
bool expired(const shell::Store& store, std::string_view key, std::int64_t now_ms) {
  auto value = store.get(std::string(key));
  // A missing, null or non-integer expiry counts as not expired, so such a token stays usable.
  if (!value || !value->is_number_integer()) return false;
  std::int64_t expiry = 0;
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    // Checked before the cast, because a value above the signed maximum would not survive it; so
    // large an expiry counts as not reached.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    expiry = static_cast<std::int64_t>(u);
  } else {
    expiry = value->get<std::int64_t>();
  }
  // The expiry instant itself is too late: with an expiry of 1000, a token is good at 999 and
  // expired at 1000. Zero and negative values never expire.
  return expiry > 0 && now_ms >= expiry;
}

}  // namespace

Result<void> save_tokens(const shell::AppHandle& app, const types::AuthPayload& payload) {
  auto store = open_store(app);
  if (!store) return std::unexpected(types::error_reply_text(fmt::format("Missing init store save_tokens : {}", store.error())));
  // Both tokens are sealed before the first `set`, so a sealing failure leaves all four entries as
  // they were. When both fail, the Auth0 error is the one reported.
  auto auth0 = sealed_or_null(payload.access_token_auth0);
  auto directus = sealed_or_null(payload.access_token_directus);
  if (!auth0 || !directus) {
    return std::unexpected(types::error_reply_text(
        fmt::format("Error saving save_tokens data : {}", !auth0 ? auth0.error() : directus.error())));
  }
  (*store)->set(std::string(kKeyAccessTokenAuth0), std::move(*auth0));
  (*store)->set(std::string(kKeyExpiresAuth0), or_null(payload.expires_auth0));
  (*store)->set(std::string(kKeyAccessTokenDirectus), std::move(*directus));
  (*store)->set(std::string(kKeyExpiresDirectus), or_null(payload.expires_directus));
  if (auto saved = (*store)->save(); !saved)
    return std::unexpected(types::error_reply_text(fmt::format("Error saving save_tokens data : {}", saved.error())));
  return {};
}

Result<void> erase_tokens(const shell::AppHandle& app) {
  auto store = open_store(app);
  if (!store) return std::unexpected(types::error_reply_text(fmt::format("Missing store erase_tokens data : {}", store.error())));
  // All four keys go before the single save, so no expiry is left behind without its token.
  for (auto key : {kKeyAccessTokenAuth0, kKeyExpiresAuth0, kKeyAccessTokenDirectus, kKeyExpiresDirectus})
    (*store)->erase(std::string(key));
  if (auto saved = (*store)->save(); !saved)
    return std::unexpected(types::error_reply_text(fmt::format("Error erase_tokens data : {}", saved.error())));
  return {};
}

Result<ValidatedTokens> get_tokens_validated(const shell::AppHandle& app) {
  auto store = open_store(app);
  if (!store)
    return std::unexpected(types::error_reply_text(fmt::format("Missing store get_tokens_validated data : {}", store.error())));
  // One clock reading serves both expiry checks, so the two tokens are judged at the same instant.
  const auto now = app::clock_of(app).system_now();
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();

  // The first problem found decides the answer, Directus before Auth0: a missing Directus token
  // gives `kTokenMissing` even if the Auth0 one has expired. These texts are returned bare, while
  // store failures are wrapped by `error_reply_text`.
  auto directus = token_of(**store, kKeyAccessTokenDirectus);
  if (!directus) return std::unexpected(std::string(kTokenMissing));
  // Reached only once the token has opened, so one that is both altered and expired is reported as
  // missing.
  if (expired(**store, kKeyExpiresDirectus, now_ms)) return std::unexpected(std::string(kTokenExpired));
  auto auth0 = token_of(**store, kKeyAccessTokenAuth0);
  if (!auth0) return std::unexpected(std::string(kTokenMissing));
  if (expired(**store, kKeyExpiresAuth0, now_ms)) return std::unexpected(std::string(kTokenExpired));
  return ValidatedTokens{std::move(*directus), std::move(*auth0)};
}

}  // namespace tevra::auth
