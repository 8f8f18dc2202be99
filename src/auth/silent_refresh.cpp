/*
 * Renews the stored tokens by loading the login page in an off-screen window and polling that
 * window's address. `refresh_tokens_silently` builds the window, then alternates a sleep with
 * `look_at_window` until a look gives a result or the time limit passes. A look evaluates the
 * reader script on the done page, and a later look picks up the beacon it wrote. Only a beacon on
 * the done page that carries this refresh's seal is acted on; its tokens go through
 * `apply_refreshed_tokens` into the store.
 */
#include "auth/silent_refresh.hpp"

#include <memory>
#include <optional>

#include <fmt/format.h>

#include "app/main_thread.hpp"
#include "auth/auth_window.hpp"
#include "auth/reader_script.hpp"
#include "auth/sign_in_support.hpp"
#include "auth/token_store.hpp"
#include "core/logs.hpp"
#include "runtime/clock.hpp"
#include "runtime/task.hpp"

namespace tevra::auth {

namespace {

shell::WindowConfig refresh_window_config(const std::string& login_url) {
  shell::WindowConfig config;
  config.label = std::string(kSilentWindow);
  config.url = login_url;
  config.title = "Tevra";
  config.user_agent = std::string(kSignInUserAgent);
  config.size = {400, 600};
  config.position = shell::Position{-32000, -32000};  // off every screen
  config.focused = false;
  return config;
}

// Replaces any earlier refresh window by a new one, on the main thread.
runtime::Task<Result<void>> build_refresh_window(shell::AppHandle app, std::string login_url) {
  auto built = std::make_shared<Result<void>>(std::unexpected(std::string(platform::shell::kLoopEndedText)));
  auto build = [app, built, config = refresh_window_config(login_url)]() mutable {
    // The old window is closed in the same main-thread step that creates its successor, since both
    // use one label.
    if (auto old = app.get_window(kSilentWindow)) (void)old->close();
    auto window = app.create_window(std::move(config));
    *built = window ? Result<void>{} : Result<void>(std::unexpected(window.error()));
  };
  // This failure means that the step did not run; a window that could not be created is reported
  // by `*built` below.
  if (auto ran = co_await app::on_main_thread(app, std::move(build)); !ran) co_return std::unexpected(ran.error());
  co_return *built;
}

// What one look at the refresh window found; nothing while the refresh goes on.
// What one refresh remembers between its looks at the window.
struct Watch {
  bool done_page_logged = false;
  std::optional<std::string> ignored_address;  // the last beacon refused for its page or seal (logged once)
  // Drawn anew for each refresh, so a beacon sealed for an earlier one is not heard.
  std::string secret = new_attempt_secret();   // seals the beacons of this refresh's reader
};

// The two layers differ: an empty optional keeps the polling going, while a held Result ends it,
// be it success or failure.
std::optional<Result<void>> look_at_window(const shell::AppHandle& app, const std::string& done_url, Watch& watch) {
  auto window = app.get_window(kSilentWindow);
  if (!window) {
    core::append_debug_log("[REFRESH] fenêtre de renouvellement fermée avant le signal");
    return Result<void>(std::unexpected(std::string(kRefreshWindowClosed)));
  }
  const auto address = window->url();
  // An address that cannot be read now is not a failure; the next look tries again.
  if (!address) return std::nullopt;
  const bool done_page = on_done_page(*address, done_url);
  const bool heard = done_page && sealed_by(*address, watch.secret);
  // A beacon stays in the address over several looks; remembering it keeps the log to one line
  // until the address changes.
  if (carries_beacon(*address) && !heard && watch.ignored_address != *address) {
    watch.ignored_address = *address;
    core::append_debug_log(unheard_beacon_line("[REFRESH]", *address, done_page));
  }
  // Still on the identity provider's pages, or on a page that is not heard.
  if (!done_page) return std::nullopt;
  if (heard) {
    if (const auto at = address->find(kSuccessMarker); at != std::string::npos) {
      const std::string callback = std::string(kCallbackDone) + "?" + address->substr(at + kSuccessMarker.size());
      // The reason, never the address: it carries the tokens.
      if (!shell::url_query_form(callback)) {
        return Result<void>(std::unexpected(std::string("Payload de renouvellement illisible : requête mal formée")));
      }
      return apply_refreshed_tokens(app, parse_auth_query(callback));
    }
    // Any other sealed beacon ends nothing: control falls through to the evaluation below and the
    // polling goes on.
    if (address->find(kErrorMarker) != std::string::npos) {
      core::append_debug_log(
          "[REFRESH] le portail n'a pas fourni de payload frais (session Auth0 expirée ?) → reconnexion nécessaire");
      return Result<void>(std::unexpected(std::string(kRefreshNotRenewable)));
    }
  }
  // The reader runs where its beacons are heard (also under a beacon another page wrote there).
  (void)window->eval(build_auth_reader_script(kSilentFill, beacon_seal(watch.secret)));
  // The script is evaluated at every look on the done page, but its arrival there is logged once.
  if (!watch.done_page_logged) {
    watch.done_page_logged = true;
    core::append_debug_log("[REFRESH] page du portail atteinte : attente d'un payload frais");
  }
  return std::nullopt;
}

}  // namespace

// `refuse_payload` returns a value when it refuses. The check comes before the save, so an absent
// or expired token never replaces the stored ones.
Result<void> apply_refreshed_tokens(const shell::AppHandle& app, const types::AuthPayload& payload) {
  if (refuse_payload(payload, now_ms(app))) {
    core::append_debug_log("[REFRESH] payload portail absent ou périmé refusé → reconnexion nécessaire");
    return std::unexpected(std::string(kRefreshStale));
  }
  if (auto saved = save_tokens(app, payload); !saved) return std::unexpected(saved.error());
  core::append_debug_log("[REFRESH] session prolongée : nouveaux jetons portail enregistrés");
  return {};
}

runtime::Task<Result<void>> refresh_tokens_silently(shell::AppHandle app, std::string login_url, std::string done_url) {
  // Closed before the address is checked, so even a call with an invalid `login_url` removes the
  // window of an earlier refresh.
  if (auto old = app.get_window(kSilentWindow)) (void)old->close();
  if (auto invalid = absolute_address_error(login_url)) {
    co_return std::unexpected(fmt::format("Invalid login_url for silent refresh: {}", *invalid));
  }
  if (auto built = co_await build_refresh_window(app, login_url); !built) {
    core::append_debug_log(fmt::format("[REFRESH] fenêtre de renouvellement impossible à créer : {}", built.error()));
    co_return std::unexpected(fmt::format("Failed to build silent refresh window: {}", built.error()));
  }
  core::append_debug_log("[REFRESH] jetons du portail périmés : renouvellement silencieux en cours");
  auto clock = app.try_state<runtime::Clock>();
  // Taken after the window is built, so the time spent creating it does not count towards the
  // limit.
  const auto started = clock->now();
  Watch watch;
  std::optional<Result<void>> result;
  while (!result) {
    // Tested before the sleep, not after it: a round begun at 29.8 s still sleeps 0.5 s and looks
    // at about 30.3 s, and a result found then is accepted.
    if (clock->now() - started >= kSilentRefreshLimit) {
      core::append_debug_log("[REFRESH] délai dépassé sans payload frais → reconnexion nécessaire");
      result = std::unexpected(std::string(kRefreshTimedOut));
      break;
    }
    co_await clock->sleep_for(kSilentPollPeriod);
    result = look_at_window(app, done_url, watch);
  }
  // Every outcome of the loop passes here, the timeout included; the window is already gone when
  // its closing was what ended the refresh.
  if (auto window = app.get_window(kSilentWindow)) (void)window->close();
  co_return std::move(*result);
}

}  // namespace tevra::auth
