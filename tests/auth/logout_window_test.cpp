// Logout through the identity provider's page in a window of its own.
#include "auth/logout_window.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "tests/auth/sign_in_fixture.hpp"

namespace tevra::auth::test {
namespace {

// Runs the "logout_window" command through the event loop, and calls its navigation handler
// directly to pin down which addresses count as a logout. Results are read in three places: the
// token store through stored(), the "logout-complete" events sent so far, and the presence of the
// "logout" window. The command may reply before its window is gone, so tests that care about the
// closing keep turning the loop until it disappears.
struct LogoutTest : SignInTest {
  void logout() { EXPECT_TRUE(null_reply(call("logout_window"))); }
};

TEST_F(LogoutTest, TheLogoutPageErasesTheTokensTellsTheFrontEndAndCloses) {
  store_tokens("d", "a");
  logout();
  EXPECT_EQ(stored(), "Token non trouvé, veuillez vous reconnecter");
  EXPECT_EQ(events("logout-complete"), (std::vector<std::string>{"200 Success_logout"}));
  EXPECT_TRUE(drive_until([&] { return !window("logout"); }));
  // Again, with tokens stored since.
  store_tokens("d", "a");
  logout();
  EXPECT_EQ(stored(), "Token non trouvé, veuillez vous reconnecter");
  // events() gathers everything sent since the application started, so two here means exactly one
  // for each logout.
  EXPECT_EQ(events("logout-complete").size(), 2u);
}

TEST_F(LogoutTest, TheWindowIsSmallOnTheLogoutPageWithTheWebViewsOwnAgent) {
  // Read while the logout page is being decided: the window closes right after.
  auto seen = std::make_shared<std::vector<std::string>>();
  // The listener shares ownership of `seen`, so the vector stays valid for as long as the handler
  // is kept. If the event never came, the vector would stay empty and the comparison below would
  // fail.
  handle.listen("logout-complete", [this, seen](const shell::EmittedEvent&) {
    auto w = *window("logout");
    const auto size = *w.inner_size();
    *seen = {*w.url(), *w.title(), fmt::format("{}x{}", size.width, size.height), *w.user_agent()};
  });
  logout();
  EXPECT_EQ(*seen, (std::vector<std::string>{std::string(kLogoutUrl), "Logout", "50x70", std::string(shell::control::kDefaultUserAgent)}));
}

TEST_F(LogoutTest, OnlyTheExactLogoutAddressLogsOut) {
  const std::string logout_url(kLogoutUrl);
  store_tokens("d", "a");
  // The comparison is exact: an added query or a single trailing slash lets the navigation pass
  // but leaves "d/a" in the store.
  EXPECT_TRUE(on_logout_window_navigation(handle, logout_url, logout_url + "?returnTo=x"));
  EXPECT_TRUE(on_logout_window_navigation(handle, logout_url, logout_url + "/"));
  EXPECT_TRUE(on_logout_window_navigation(handle, logout_url, "https://tevra.eu.auth0.com/u/login"));
  EXPECT_EQ(stored(), "d/a");
  // The callback scheme is the one address here that gets false, and it changes neither the tokens
  // nor the events.
  EXPECT_FALSE(on_logout_window_navigation(handle, logout_url, "auth-callback://done?access_token_directus=x"));
  EXPECT_EQ(stored(), "d/a");
  EXPECT_TRUE(events("logout-complete").empty());
  EXPECT_TRUE(on_logout_window_navigation(handle, logout_url, logout_url));
  EXPECT_EQ(stored(), "Token non trouvé, veuillez vous reconnecter");
  EXPECT_EQ(events("logout-complete").size(), 1u);
}

TEST_F(LogoutTest, WithoutMainTheTokensGoButNoEventIsSent) {
  store_tokens("d", "a");
  ASSERT_TRUE(main().destroy());
  app.pump();
  // call() goes through main(), which dereferences a window that no longer exists here, so the
  // command is sent from a second window.
  EXPECT_TRUE(null_reply(page(*handle.create_window({.label = "other"})).invoke("logout_window")));
  EXPECT_EQ(stored(), "Token non trouvé, veuillez vous reconnecter");
  EXPECT_TRUE(events("logout-complete").empty());
  EXPECT_TRUE(drive_until([&] { return !window("logout"); }));
}

TEST_F(LogoutTest, TokensThatCannotBeErasedInTheStoreLeaveTheDiskWithTheirFile) {
  store_tokens("d", "a");
  const auto file = (*handle.stores()->open("auth.json"))->file();
  // The store can no longer replace its file: a folder stands in its place.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  // The log is copied inside the listener because reading it after the logout could not show which
  // came first, the line or the event.
  auto log_at_event = std::make_shared<std::string>();
  handle.listen("logout-complete", [this, log_at_event](const shell::EmittedEvent&) { *log_at_event = debug_log(); });
  logout();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(events("logout-complete").size(), 1u);
  // The line was written before the event went out.
  const auto line = log_at_event->find("[AUTH] déconnexion : jetons non effacés (");
  ASSERT_NE(line, std::string::npos) << *log_at_event;
  // The search starts at the failure line, so the removal of the file must be logged after it.
  EXPECT_NE(log_at_event->find("→ fichier auth.json supprimé", line), std::string::npos);
  EXPECT_EQ(stored(), "Token non trouvé, veuillez vous reconnecter");
}

}  // namespace
}  // namespace tevra::auth::test
