#include "auth/auth_window.hpp"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/reader_script.hpp"
#include "auth/sign_in_support.hpp"
#include "auth/token_store.hpp"
#include "core/logs.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "types/json/record.hpp"

namespace tevra::auth {

namespace {

using steady_time = runtime::Clock::steady_time;

constexpr std::string_view kReloadScript = "window.location.reload();";

// The sign-in attempt of one application. The attempt's elements share one lock, held only to
// read or change them (never across a window operation or a log write); the claim has its own.
struct SignInState {
  std::mutex mutex;
  std::optional<std::string> last_logged_address;
  std::optional<steady_time> first_poll_at;
  std::optional<steady_time> injected_at;
  std::optional<steady_time> waiting_since;
  bool reloaded = false;
  // The last beacon address refused for its page or its seal (logged once).
  std::optional<std::string> ignored_address;
  // The secret the attempt's reader seals its beacons with; made with the first injection.
  std::string secret;
  // The login window this program opened and the done address of its attempt, while that attempt
  // is open: the callback scheme acts for that web view's done page alone.
  std::optional<shell::Window> login_window;
  std::string login_done_url;

  std::atomic<bool> poller_running{false};

  std::mutex claim_mutex;
  std::optional<std::pair<std::string, steady_time>> last_claim;
};

std::shared_ptr<SignInState> sign_in_state(const shell::AppHandle& app) {
  if (auto state = app.try_state<SignInState>()) return state;
  (void)app.manage(std::make_shared<SignInState>());  // a concurrent first call may win: use its
  if (auto state = app.try_state<SignInState>()) return state;
  return std::make_shared<SignInState>();  // the application is shutting down
}

void emit_auth_event(const shell::AppHandle& app, std::string event, std::uint16_t status, std::string message) {
  auto main = app.get_window(app_config::kMainWindowLabel);
  if (!main) return;
  main->emit(std::move(event), types::json::to_value(types::AuthEventPayload{status, std::move(message)}));
}

// Signed 64-bit decimal: an optional sign, then digits only, without overflow.
std::optional<std::int64_t> parse_int64(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Acts on a callback address that the page `page` of the web view `label` asked for: completion
// for the done form, failure for the error form. Only for the login window this program opened,
// during its attempt, from that attempt's done page, once per address (the navigation rule and
// the scheme handler may both see the same navigation).
bool act_on_callback(const shell::AppHandle& app, std::string_view label, std::string_view page, const std::string& url) {
  const auto origin = shell::url_origin(url);
  const bool done = origin == std::string(kCallbackDone);
  const bool error = origin == std::string(kCallbackError);
  if (!done && !error) return false;
  auto state = sign_in_state(app);
  const auto window = label == kAuthWindow ? app.get_window(label) : std::nullopt;
  bool opened_by_us = false;
  std::string done_url;
  {
    std::lock_guard lock(state->mutex);
    opened_by_us = window && state->login_window && *window == *state->login_window;
    done_url = state->login_done_url;
  }
  if (!opened_by_us) {
    core::append_debug_log(
        fmt::format("[AUTH] rappel auth-callback de la fenêtre « {} » ignoré : aucune connexion ouverte par l'application", label));
    return false;
  }
  if (!on_done_page(page, done_url)) {
    core::append_debug_log(off_done_page_line("[AUTH]", "rappel auth-callback", page));
    return false;
  }
  if (!claim_auth_signal(app, url)) return false;
  if (done) {
    complete_auth(app, url);
  } else {
    fail_auth(app);
  }
  schedule_close_auth_windows(app);
  return true;
}

void reset_locked(SignInState& state) {
  state.last_logged_address.reset();
  state.first_poll_at.reset();
  state.injected_at.reset();
  state.waiting_since.reset();
  state.reloaded = false;
  state.ignored_address.reset();
  state.secret.clear();
}

// Ends the attempt however it ends (completed, refused, failed): its timers are cleared and the
// login window's callback is no longer heard.
void end_attempt(const shell::AppHandle& app) {
  auto state = sign_in_state(app);
  std::lock_guard lock(state->mutex);
  reset_locked(*state);
  state->login_window.reset();
  state->login_done_url.clear();
}

// Runs the reader in the front end's window, sealing its beacons with the attempt's secret.
void inject_beacon_reader(SignInState& state, shell::Window& window, steady_time now) {
  std::string secret;
  {
    std::lock_guard lock(state.mutex);
    if (!state.injected_at) state.injected_at = now;
    if (state.secret.empty()) state.secret = new_attempt_secret();
    secret = state.secret;
  }
  (void)window.eval(build_auth_reader_script(kBeaconFill, beacon_seal(secret)));
}

// Ends an attempt of the front end's window with a refusal: once per address.
AuthPollOutcome refuse_attempt(const shell::AppHandle& app, shell::Window& window, const std::string& address,
                               std::string_view log_line) {
  if (claim_auth_signal(app, address)) {
    core::append_debug_log(log_line);
    reset_auth_poll_state(app);
    fail_auth(app);
    (void)window.close();
  }
  return AuthPollOutcome::Finished;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The windows

void bring_main_window_to_front(const shell::AppHandle& app) {
  on_main(app, [app] {
    auto main = app.get_window(app_config::kMainWindowLabel);
    if (!main) return;
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
    // A move makes the window manager raise and repaint it where a focus request alone may not.
    if (const auto position = main->outer_position()) {
      (void)main->set_position({position->x + 1, position->y});
      (void)main->set_position(*position);
    }
  });
}

void close_auth_windows(const shell::AppHandle& app) {
  for (auto label : {kAuthWindow, kFrontendAuthWindow}) {
    if (auto window = app.get_window(label)) (void)window->close();
  }
}

void close_auth_windows_and_focus_main(const shell::AppHandle& app) {
  close_auth_windows(app);
  bring_main_window_to_front(app);
}

void schedule_close_auth_windows(const shell::AppHandle& app) {
  (void)app.run_on_main_thread([app] { close_auth_windows_and_focus_main(app); });
}

void open_auth_window(const shell::AppHandle& app, const std::string& login_url, const std::string& done_url) {
  if (auto old = app.get_window(kAuthWindow)) (void)old->close();
  end_attempt(app);
  auto state = sign_in_state(app);
  if (auto invalid = absolute_address_error(login_url)) {
    std::fprintf(stderr, "Invalid login_url for auth window: %s\n", invalid->c_str());
    fail_auth(app);
    return;
  }
  if (auto main = app.get_window(app_config::kMainWindowLabel)) (void)main->hide();
  shell::WindowConfig config;
  config.label = std::string(kAuthWindow);
  config.url = login_url;
  config.title = "Connexion";
  config.user_agent = std::string(kSignInUserAgent);
  config.size = {500, 700};
  config.ask_navigation_on_first_load = true;
  config.on_navigation = [app, done_url](const std::string& url) { return on_auth_window_navigation(app, done_url, url); };
  auto window = app.create_window(std::move(config));
  if (!window) {
    std::fprintf(stderr, "Failed to build auth window: %s\n", window.error().c_str());
    fail_auth(app);
    return;
  }
  std::lock_guard lock(state->mutex);
  if (window->exists()) {
    state->login_window = *window;
    state->login_done_url = done_url;
  }
}

void open_portal_window(const shell::AppHandle& app, const std::string& url) {
  if (auto old = app.get_window(kPortalWindow)) (void)old->close();
  if (auto invalid = absolute_address_error(url)) {
    std::fprintf(stderr, "Invalid portal URL: %s\n", invalid->c_str());
    return;
  }
  shell::WindowConfig config;
  config.label = std::string(kPortalWindow);
  config.url = url;
  config.title = "Tevra Portal";
  config.user_agent = std::string(kSignInUserAgent);
  config.size = {1100, 750};
  if (auto window = app.create_window(std::move(config)); !window) {
    std::fprintf(stderr, "Failed to build portal window: %s\n", window.error().c_str());
  }
}

bool on_auth_window_navigation(const shell::AppHandle& app, const std::string& done_url, const std::string& url) {
  if (shell::url_scheme(url) == std::string(kCallbackScheme)) {
    // A web view may hand the callback to this rule instead of the scheme handler: the sign-in
    // ends here then (the claim keeps it from ending twice when both see it). The page that
    // navigates is the one the window still shows.
    std::string page;
    if (const auto window = app.get_window(kAuthWindow)) page = window->url().value_or("");
    if (!act_on_callback(app, kAuthWindow, page, url)) schedule_close_auth_windows(app);
    return false;
  }
  if (on_done_page(url, done_url)) {
    if (auto runtime = app.try_state<runtime::Runtime>()) runtime->spawn(inject_reader_script_after_delay(app));
  }
  return true;
}

runtime::Task<void> inject_reader_script_after_delay(shell::AppHandle app) {
  auto clock = app.try_state<runtime::Clock>();
  if (!clock) co_return;
  co_await clock->sleep_for(kReaderInjectionDelay);
  auto window = app.get_window(kAuthWindow);
  if (!window) co_return;
  (void)window->eval(build_auth_reader_script(kLoginFill));
}

// ---------------------------------------------------------------------------------------------
// Polling

void reset_auth_poll_state(const shell::AppHandle& app) {
  auto state = sign_in_state(app);
  std::lock_guard lock(state->mutex);
  reset_locked(*state);
}

bool claim_auth_signal(const shell::AppHandle& app, const std::string& address) {
  auto state = sign_in_state(app);
  const auto now = app.state<runtime::Clock>().now();
  {
    std::lock_guard lock(state->claim_mutex);
    if (!state->last_claim || state->last_claim->first != address || now - state->last_claim->second >= kClaimWindow) {
      state->last_claim.emplace(address, now);
      return true;
    }
  }
  core::append_debug_log("[AUTH] signal déjà traité (second sondeur) → ignoré");
  return false;
}

bool auth_poller_running(const shell::AppHandle& app) { return sign_in_state(app)->poller_running.load(); }

void check_auth_windows(const shell::AppHandle& app, const std::string& done_url) {
  auto state = sign_in_state(app);
  if (!state->poller_running.load()) reset_auth_poll_state(app);
  (void)poll_auth_window(app, done_url);
  if (!state->poller_running.exchange(true)) {
    if (auto runtime = app.try_state<runtime::Runtime>()) {
      runtime->spawn(run_auth_window_poller(app, done_url));
    } else {
      state->poller_running = false;
    }
  }
}

runtime::Task<void> run_auth_window_poller(shell::AppHandle app, std::string done_url) {
  auto state = sign_in_state(app);
  // Cleared however the poller ends, a dropped task included.
  struct Running {
    std::shared_ptr<SignInState> state;
    ~Running() { state->poller_running = false; }
  } running{state};
  auto clock = app.try_state<runtime::Clock>();
  if (!clock) co_return;
  int misses = 0;
  for (;;) {
    co_await clock->sleep_for(kPollPeriod);
    switch (poll_auth_window(app, done_url)) {
      case AuthPollOutcome::KeepPolling:
        misses = 0;
        break;
      case AuthPollOutcome::NoWindow:
        if (++misses >= kPollerMissLimit) co_return;
        break;
      case AuthPollOutcome::Finished:
        co_return;
    }
  }
}

AuthPollOutcome poll_auth_window(const shell::AppHandle& app, const std::string& done_url) {
  auto state = sign_in_state(app);
  auto window = app.get_window(kFrontendAuthWindow);
  if (!window) {
    reset_auth_poll_state(app);
    return AuthPollOutcome::NoWindow;
  }
  const auto address = window->url();
  if (!address) return AuthPollOutcome::KeepPolling;

  const std::string logged = logged_address(*address);
  bool changed = false;
  const auto now = app.state<runtime::Clock>().now();
  steady_time first_poll;
  std::optional<steady_time> injected;
  {
    std::lock_guard lock(state->mutex);
    if (state->last_logged_address != logged) {
      state->last_logged_address = logged;
      changed = true;
    }
    if (!state->first_poll_at) state->first_poll_at = now;
    first_poll = *state->first_poll_at;
    injected = state->injected_at;
  }
  if (changed) core::append_debug_log(fmt::format("[AUTH] fenêtre d'authentification sur {}", logged));

  if ((injected && now - *injected >= kInjectionDeadline) || now - first_poll >= kAttemptDeadline) {
    return refuse_attempt(app, *window, *address,
                          "[AUTH] tentative abandonnée (payload jamais transmis) → fermeture de la fenêtre et échec signalé");
  }

  const bool done_page = on_done_page(*address, done_url);
  std::string secret;
  {
    std::lock_guard lock(state->mutex);
    secret = state->secret;
  }
  if (carries_beacon(*address) && !(done_page && sealed_by(*address, secret))) {
    bool first = false;
    {
      std::lock_guard lock(state->mutex);
      first = state->ignored_address != *address;
      if (first) state->ignored_address = *address;
    }
    if (first) core::append_debug_log(unheard_beacon_line("[AUTH]", *address, done_page));
    // A beacon another page put on the done page: the reader runs there all the same.
    if (done_page) inject_beacon_reader(*state, *window, now);
    return AuthPollOutcome::KeepPolling;
  }

  if (const auto at = address->find(kSuccessMarker); at != std::string::npos) {
    const std::string callback = std::string(kCallbackDone) + "?" + address->substr(at + kSuccessMarker.size());
    if (!shell::url_query_form(callback)) return AuthPollOutcome::Finished;
    if (!claim_auth_signal(app, *address)) return AuthPollOutcome::Finished;
    reset_auth_poll_state(app);
    complete_auth(app, callback);
    (void)window->close();
    return AuthPollOutcome::Finished;
  }

  if (address->find(kWaitingMarker) != std::string::npos) {
    bool reload = false;
    bool refuse = false;
    {
      std::lock_guard lock(state->mutex);
      if (!state->waiting_since) state->waiting_since = now;
      const auto waited = now - *state->waiting_since;
      if (waited >= kWaitingRefusalAfter) {
        refuse = true;
      } else if (waited >= kWaitingReloadAfter && !state->reloaded) {
        state->reloaded = true;
        reload = true;
      }
    }
    if (refuse) {
      return refuse_attempt(app, *window, *address,
                            "[AUTH] payload portail toujours périmé après 30 s → connexion refusée (portail ou antivirus ?)");
    }
    if (reload) {
      core::append_debug_log("[AUTH] payload portail périmé → rechargement de la page du portail");
      (void)window->eval(std::string(kReloadScript));
    }
    return AuthPollOutcome::KeepPolling;
  }

  if (address->find(kErrorMarker) != std::string::npos) {
    return refuse_attempt(app, *window, *address,
                          "[AUTH] payload portail toujours périmé après attente → connexion refusée (reconnecter le portail)");
  }

  // The reader runs where its beacons are heard.
  if (done_page) inject_beacon_reader(*state, *window, now);
  return AuthPollOutcome::KeepPolling;
}

// ---------------------------------------------------------------------------------------------
// Completion

types::AuthPayload parse_auth_query(std::string_view address) {
  types::AuthPayload out;
  const auto pairs = shell::url_query_form(address);
  if (!pairs) return out;
  std::map<std::string, std::string, std::less<>> form;
  for (const auto& [name, value] : *pairs) form[name] = value;  // a later pair replaces an earlier one
  const auto token = [&](std::string_view name) -> std::optional<std::string> {
    const auto found = form.find(name);
    if (found == form.end() || found->second.empty()) return std::nullopt;
    return found->second;
  };
  const auto expiry = [&](std::string_view name) -> std::optional<std::int64_t> {
    const auto found = form.find(name);
    if (found == form.end()) return std::nullopt;
    return parse_int64(found->second);
  };
  out.access_token_directus = token(kKeyAccessTokenDirectus);
  out.access_token_auth0 = token(kKeyAccessTokenAuth0);
  out.expires_directus = expiry(kKeyExpiresDirectus);
  out.expires_auth0 = expiry(kKeyExpiresAuth0);
  return out;
}

std::optional<PayloadRefusal> refuse_payload(const types::AuthPayload& payload, std::int64_t now_ms) {
  const auto expired = [now_ms](const std::optional<std::int64_t>& expiry) {
    return expiry && *expiry > 0 && now_ms >= *expiry;
  };
  if (expired(payload.expires_directus)) return PayloadRefusal{"Directus", "expiré"};
  if (!payload.access_token_directus) return PayloadRefusal{"Directus", "absent"};
  // The token store would refuse these on their first use: storing them would replace working
  // tokens with a sign-in that cannot be used.
  if (expired(payload.expires_auth0)) return PayloadRefusal{"Auth0", "expiré"};
  if (!payload.access_token_auth0) return PayloadRefusal{"Auth0", "absent"};
  return std::nullopt;
}

void complete_auth(const shell::AppHandle& app, const std::string& address) {
  end_attempt(app);
  const auto payload = parse_auth_query(address);
  if (const auto refusal = refuse_payload(payload, now_ms(app))) {
    if (refusal->token == "Directus") {
      std::fprintf(stderr, "Auth refusée : payload Directus %s — pas de connexion factice\n",
                   std::string(refusal->reason).c_str());
      core::append_debug_log(fmt::format("[AUTH] payload Directus {} refusé — pas de connexion factice", refusal->reason));
    } else {
      std::fprintf(stderr, "Auth refusée : jeton Auth0 %s — pas de connexion factice\n",
                   std::string(refusal->reason).c_str());
      core::append_debug_log(fmt::format("[AUTH] jeton Auth0 {} refusé — pas de connexion factice", refusal->reason));
    }
    fail_auth(app);
    return;
  }
  bring_main_window_to_front(app);
  if (!app.get_window(app_config::kMainWindowLabel)) return;
  if (auto saved = save_tokens(app, payload); !saved) {
    std::fprintf(stderr, "Erreur save_tokens: %s\n", saved.error().c_str());
    emit_auth_event(app, "auth-error", kStatusFailure, "Error_authentication");
    return;
  }
  core::append_debug_log("[AUTH] connexion validée : jetons portail enregistrés");
  emit_auth_event(app, "auth-complete", kStatusSuccess, "Success_authentication");
}

void fail_auth(const shell::AppHandle& app) {
  end_attempt(app);
  bring_main_window_to_front(app);
  emit_auth_event(app, "auth-error", kStatusFailure, "Error_authentication");
  (void)app.run_on_main_thread([app] { close_auth_windows(app); });
}

shell::SchemeResponse handle_auth_callback_request(const shell::AppHandle& app, const shell::SchemeRequest& request) {
  (void)act_on_callback(app, request.webview_label, request.page_url, request.url);
  return shell::SchemeResponse{200, {}, {}};
}

}  // namespace tevra::auth
