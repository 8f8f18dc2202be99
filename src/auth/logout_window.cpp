/*
 * Opens a small window on the logout address and leaves the logging out to that window's
 * navigation rule. `logout_window` checks the address, builds the window on the main thread and
 * returns; the rule then sees the first page load, erases the tokens, tells the main window and
 * queues the close. A failed erase is only logged, so the event and the close follow either way.
 */
#include "auth/logout_window.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/main_thread.hpp"
#include "auth/auth_window.hpp"
#include "auth/sign_in_support.hpp"
#include "auth/token_store.hpp"
#include "core/logs.hpp"
#include "platform/shell/store.hpp"
#include "runtime/task.hpp"
#include "types/json/record.hpp"

namespace tevra::auth {

namespace {

// The tokens must leave the disk even when the store cannot write its file: the file goes.
void erase_tokens_or_their_file(const shell::AppHandle& app) {
  auto erased = erase_tokens(app);
  if (erased) return;
  // Opened again only to learn the path of the file; when this fails there is nothing to delete,
  // and the log line is the only trace.
  auto store = app.stores()->open(std::string(kTokenStoreName));
  if (!store) {
    core::append_debug_log(fmt::format("[AUTH] déconnexion : jetons non effacés ({}), fichier introuvable", erased.error()));
    return;
  }
  std::error_code error;
  // This overload reports through `error` instead of throwing. A file that is already absent is no
  // error, so it is logged as deleted too.
  std::filesystem::remove((*store)->file(), error);
  if (error) {
    core::append_debug_log(fmt::format("[AUTH] déconnexion : jetons non effacés ({}) et fichier {} impossible à supprimer : {}",
                                       erased.error(), kTokenStoreName, error.message()));
  } else {
    core::append_debug_log(
        fmt::format("[AUTH] déconnexion : jetons non effacés ({}) → fichier {} supprimé", erased.error(), kTokenStoreName));
  }
}

}  // namespace

bool on_logout_window_navigation(const shell::AppHandle& app, const std::string& logout_url, const std::string& url) {
  // Returning false refuses the navigation: a callback address is a signal, not a page to load.
  if (shell::url_scheme(url) == std::string(kCallbackScheme)) {
    schedule_close_auth_windows(app);
    return false;
  }
  // The comparison is exact: the logout address followed by "?a=1", or a page it redirects to, is
  // allowed to load but erases nothing.
  if (url != logout_url) return true;
  erase_tokens_or_their_file(app);
  if (auto main = app.get_window(app_config::kMainWindowLabel)) {
    main->emit("logout-complete", types::json::to_value(types::AuthEventPayload{kStatusSuccess, "Success_logout"}));
  }
  // Closed once this navigation has been decided, so the logout page gets its request.
  (void)app.run_on_main_thread([app] {
    // Looked up again by label when the task runs, since the window may have gone by then.
    if (auto window = app.get_window(kLogoutWindow)) (void)window->close();
  });
  return true;
}

runtime::Task<Result<void>> logout_window(shell::AppHandle app) {
  if (auto invalid = absolute_address_error(kLogoutUrl)) {
    const auto text = fmt::format("Invalid LOGOUT_URL: {}", *invalid);
    std::fprintf(stderr, "%s\n", text.c_str());
    co_return std::unexpected(text);
  }
  shell::WindowConfig config;
  config.label = std::string(kLogoutWindow);
  config.url = std::string(kLogoutUrl);
  config.title = "Logout";
  config.size = {50, 70};
  // The web view asks the rule about the first page too: the logout completes on exactly that.
  config.ask_navigation_on_first_load = true;
  // The rule outlives this coroutine, so it holds its own copy of the app handle.
  config.on_navigation = [app](const std::string& url) {
    return on_logout_window_navigation(app, std::string(kLogoutUrl), url);
  };
  // Starts as the loop-ended failure, so a build step that never runs cannot pass for success. It
  // is shared because the closure is moved away while the coroutine still reads the result.
  auto built = std::make_shared<Result<void>>(std::unexpected(std::string(platform::shell::kLoopEndedText)));
  auto build = [app, built, config = std::move(config)]() mutable {
    if (auto old = app.get_window(kLogoutWindow)) (void)old->close();
    auto window = app.create_window(std::move(config));
    *built = window ? Result<void>{} : Result<void>(std::unexpected(window.error()));
  };
  auto ran = co_await app::on_main_thread(app, std::move(build));
  // Folds two failures into one: `ran` fails when the step could not run on the main thread,
  // `*built` when it ran but the window was not created.
  if (ran && !*built) ran = std::unexpected(built->error());
  if (!ran) {
    const auto text = fmt::format("Failed to build logout window: {}", ran.error());
    std::fprintf(stderr, "%s\n", text.c_str());
    co_return std::unexpected(text);
  }
  co_return Result<void>{};
}

}  // namespace tevra::auth
