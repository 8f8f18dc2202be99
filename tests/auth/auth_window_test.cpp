// Sign-in through the login window (callback scheme) and the front end's window (polled beacons).
#include "auth/auth_window.hpp"

#include "app_config/context.hpp"
#include "app_config/shell_glue.hpp"
#include "auth/reader_script.hpp"
#include "tests/auth/sign_in_fixture.hpp"

namespace tevra::auth::test {
namespace {

constexpr std::string_view kLogin = "https://idp.example.com/authorize?client=x";
constexpr std::string_view kDone = "https://portal.example.fr/done";
// Expiries of 0 are accepted and stored as 0, so this query makes a complete, valid sign-in.
constexpr std::string_view kQuery = "access_token_directus=tok-d&access_token_auth0=tok-a&expires_directus=0&expires_auth0=0";

// Starts a sign-in through the open_auth_window command, as the front end would, and hands back
// the window it made. The helpers use EXPECT because ASSERT cannot be used in a function that
// returns a value.
struct LoginWindowTest : SignInTest {
  shell::Window open_login() {
    EXPECT_TRUE(null_reply(call("open_auth_window", {{"loginUrl", kLogin}, {"doneUrl", kDone}})));
    auto auth = window("auth");
    EXPECT_TRUE(auth);
    return *auth;
  }
  // The login window once the portal has brought it to the done page, where the reader answers.
  shell::Window open_login_on_done_page() {
    auto auth = open_login();
    // The extra query shows that the done page is recognised by its address without the query.
    EXPECT_EQ(*page(auth).navigate(std::string(kDone) + "?session=1"), shell::control::NavigationOutcome::Loaded);
    return auth;
  }
};

TEST_F(LoginWindowTest, TheLoginWindowOpensOnTheLoginPageAndHidesMain) {
  auto auth = open_login();
  EXPECT_EQ(*auth.url(), kLogin);
  EXPECT_EQ(*auth.title(), "Connexion");
  EXPECT_EQ(*auth.user_agent(), kSignInUserAgent);
  EXPECT_EQ(*auth.inner_size(), (shell::Size{500, 700}));
  EXPECT_FALSE(*main().is_visible());

  // A second sign-in replaces the window. The old handle remains usable for asking whether its
  // window still exists.
  auto again = open_login();
  EXPECT_FALSE(auth.exists());
  EXPECT_TRUE(again.exists());
  EXPECT_TRUE(null_reply(call("open_portal_window", {{"url", "https://portal.example.fr/"}})));
  auto portal = *window("portal");
  EXPECT_EQ(*portal.title(), "Tevra Portal");
  EXPECT_EQ(*portal.inner_size(), (shell::Size{1100, 750}));
  EXPECT_EQ(*portal.user_agent(), kSignInUserAgent);
  EXPECT_TRUE(events("auth-error").empty());
}

TEST_F(LoginWindowTest, AnInvalidAddressFailsTheSignInOrOpensNoPortal) {
  // Hides main by hand, so finding it visible below proves that the failed sign-in brought it
  // back.
  ASSERT_TRUE(main().hide());
  // The command itself still replies with null; the failure is reported to the front end by an
  // event.
  EXPECT_TRUE(null_reply(call("open_auth_window", {{"loginUrl", "/relative"}, {"doneUrl", kDone}})));
  app.pump();
  EXPECT_FALSE(window("auth"));
  EXPECT_EQ(events("auth-error"), (std::vector<std::string>{"400 Error_authentication"}));
  EXPECT_TRUE(*main().is_visible());

  EXPECT_TRUE(null_reply(call("open_portal_window", {{"url", "portal"}})));
  EXPECT_FALSE(window("portal"));
  // Still the one event from the sign-in: a portal address that cannot be opened raises no sign-in
  // error.
  EXPECT_EQ(events("auth-error").size(), 1u);
  // A missing argument is an error of the call itself, reported before a sign-in begins.
  EXPECT_EQ(error_of(call("open_auth_window", {{"loginUrl", kLogin}})),
            "invalid args `doneUrl` for command `open_auth_window`: command open_auth_window missing required key doneUrl");
}

TEST_F(LoginWindowTest, TheDoneSiteStartsTheReaderTwoAndAHalfSecondsLater) {
  auto auth = open_login();
  // A deeper path such as /done/step belongs to the done site, but /doner only shares its letters,
  // and a host that merely begins with the portal's name is another site.
  const struct {
    std::string url;
    bool injects;
  } cases[] = {
      {"https://portal.example.fr/done?session=1#top", true},
      {"https://portal.example.fr/done/step", true},
      {"https://portal.example.fr/other", false},
      {"https://portal.example.fr/doner", false},
      {"https://portal.example.fr.evil.net/done", false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(*page(auth).navigate(c.url), shell::control::NavigationOutcome::Loaded);
    if (c.injects) {
      // The delay runs in a task. Advancing the clock before the task sleeps would start its wait
      // from the later time, so the test first waits for the sleeper.
      ASSERT_TRUE(clock->wait_for_sleepers(1)) << c.url;
      // 2499 ms must not be enough; the 1 ms added below completes the 2500 ms.
      clock->advance(2499ms);
      EXPECT_TRUE(page(auth).evaluated_scripts().empty());
      clock->advance(1ms);
      // The script is evaluated some time after the clock moves, so the test keeps driving the
      // application until it shows up.
      ASSERT_TRUE(drive_until([&] { return !page(auth).evaluated_scripts().empty(); })) << c.url;
      EXPECT_EQ(page(auth).evaluated_scripts().back(), build_auth_reader_script(kLoginFill));
      ASSERT_TRUE(auth.destroy());  // a fresh window for the next case
      app.pump();
      auth = open_login();
    } else {
      // With no sleep pending no reader was scheduled, so there is no need to advance the clock to
      // see that none runs.
      EXPECT_EQ(clock->pending_sleeps(), 0u) << c.url;
    }
  }
}

TEST_F(LoginWindowTest, TheRuleThatMeetsTheDoneCallbackCompletesTheSignInOnce) {
  // Existing tokens make it visible that the sign-in overwrites what was stored.
  store_tokens("old-d", "old-a");
  auto auth = open_login_on_done_page();
  const std::string callback = "auth-callback://done?" + std::string(kQuery);
  // The navigation rule takes the tokens from the address and refuses to leave the page, so
  // Refused is the outcome of a successful sign-in here.
  EXPECT_EQ(*page(auth).navigate(callback), shell::control::NavigationOutcome::Refused);
  // A web view that also hands the same navigation to the scheme: nothing happens twice.
  auto late = page(auth).fetch(callback);
  // The late request still gets a normal empty answer; that it was ignored shows only in the
  // single event checked below.
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 200);
  EXPECT_TRUE(late->body.empty());
  app.pump();
  EXPECT_EQ(stored(), "tok-d/tok-a");
  EXPECT_EQ(events("auth-complete"), (std::vector<std::string>{"200 Success_authentication"}));
  EXPECT_FALSE(window("auth"));
  EXPECT_TRUE(*main().is_visible());
  EXPECT_TRUE(*main().is_focused());
  EXPECT_TRUE(logged("[AUTH] connexion validée : jetons portail enregistrés"));
}

TEST_F(LoginWindowTest, TheSchemeCompletesOrFailsTheLoginWindowsAttempt) {
  auto auth = open_login_on_done_page();
  // Only the scheme is used here, without a navigation, so this path has to complete the sign-in
  // by itself.
  ASSERT_TRUE(page(auth).fetch("auth-callback://done?" + std::string(kQuery)));
  app.pump();
  EXPECT_EQ(stored(), "tok-d/tok-a");
  EXPECT_EQ(events("auth-complete").size(), 1u);
  EXPECT_FALSE(window("auth"));

  // The first attempt ended with its success, so the error needs a new attempt to act on.
  auth = open_login_on_done_page();
  ASSERT_TRUE(page(auth).fetch("auth-callback://error"));
  app.pump();
  EXPECT_EQ(events("auth-error"), (std::vector<std::string>{"400 Error_authentication"}));
  EXPECT_FALSE(window("auth"));
}

TEST_F(LoginWindowTest, OnlyTheLoginWindowThisProgramOpenedMayUseTheCallback) {
  // Other forms of the scheme change nothing, even from the login window.
  auto auth = open_login();
  // The word after the scheme has to match in full: doneX is not done, even with a query behind
  // it.
  for (const std::string other : {"auth-callback://other?access_token_directus=x", "auth-callback://doneX?a=1"}) {
    const auto response = page(auth).fetch(other);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
  }
  app.pump();
  EXPECT_TRUE(window("auth"));

  store_tokens("old-d", "old-a");
  const std::string callback = "auth-callback://done?" + std::string(kQuery);
  // Another web view, even during an attempt.
  open_login();
  // A refused caller gets the same 200 and empty body as an accepted one; the difference is in the
  // stored tokens, the events and the log.
  auto portal_reply = page(main()).fetch(callback);
  ASSERT_TRUE(portal_reply);
  EXPECT_EQ(portal_reply->status, 200);
  EXPECT_TRUE(portal_reply->body.empty());
  // A window labelled "auth" that the program did not open (the front end's, say).
  ASSERT_TRUE(window("auth")->destroy());
  // Lets the destruction be processed before another window takes the same label.
  app.pump();
  auto imposter = *handle.create_window({.label = "auth", .url = "https://evil.example.net/"});
  // Label and callback are both right, but the window was not made by open_auth_window, so neither
  // success nor error may count.
  ASSERT_TRUE(page(imposter).fetch(callback));
  ASSERT_TRUE(page(imposter).fetch("auth-callback://error"));
  app.pump();
  EXPECT_EQ(stored(), "old-d/old-a");
  EXPECT_TRUE(events("auth-complete").empty());
  EXPECT_TRUE(events("auth-error").empty());
  EXPECT_TRUE(logged("[AUTH] rappel auth-callback de la fenêtre « main » ignoré"));
}

// The login window shows the identity provider's and the portal's pages, and whatever they link
// to: only the done page of the running attempt may answer through the callback.
TEST_F(LoginWindowTest, OnlyTheDonePageOfTheAttemptMayAnswerThroughTheCallback) {
  store_tokens("old-d", "old-a");
  auto auth = open_login();
  const std::string forged = "auth-callback://done?access_token_directus=evil-d&access_token_auth0=evil-a";
  // In order: another host, a host that only begins with the portal's name, another path, a path
  // that leaves /done once its dots are resolved, and http in place of https.
  for (const std::string foreign : {"https://evil.example.net/done", "https://portal.example.fr.evil.net/done",
                                    "https://portal.example.fr/other", "https://portal.example.fr/done/../other",
                                    "http://portal.example.fr/done"}) {
    ASSERT_EQ(*page(auth).navigate(foreign), shell::control::NavigationOutcome::Loaded) << foreign;
    ASSERT_TRUE(page(auth).fetch(forged)) << foreign;
    ASSERT_TRUE(page(auth).fetch("auth-callback://error")) << foreign;
    // The same through the navigation rule (which also closes the sign-in windows).
    EXPECT_EQ(*page(auth).navigate(forged), shell::control::NavigationOutcome::Refused) << foreign;
    app.pump();
    EXPECT_EQ(stored(), "old-d/old-a") << foreign;
    // Goes on with the login window if this round left one open, and otherwise starts a new
    // attempt, so the next address is also tried during a live attempt.
    auth = window("auth") ? *window("auth") : open_login();
  }
  EXPECT_TRUE(events("auth-complete").empty());
  EXPECT_TRUE(events("auth-error").empty());
  EXPECT_TRUE(logged("[AUTH] rappel auth-callback de la page https://evil.example.net/done ignoré : "
                     "hors de l'adresse de fin de connexion"));
  // The log names the page that was ignored but must not contain the tokens it sent.
  EXPECT_EQ(debug_log().find("evil-d"), std::string::npos);

  // The done page of the attempt itself is heard.
  auth = open_login_on_done_page();
  ASSERT_TRUE(page(auth).fetch("auth-callback://done?" + std::string(kQuery)));
  app.pump();
  EXPECT_EQ(stored(), "tok-d/tok-a");
  EXPECT_EQ(events("auth-complete").size(), 1u);
}

// The front end's window completes the sign-in while the login window is still open on the done
// page: the attempt is over, a late callback from the login window changes nothing.
TEST_F(LoginWindowTest, AnAttemptCompletedByPollingTakesNoLaterCallback) {
  auto auth = open_login_on_done_page();
  // The two sign-in windows have different labels, auth and auth_windows, but belong to one
  // attempt, so finishing through either one ends it for both.
  auto frontend = *handle.create_window({.label = "auth_windows", .url = std::string(kDone)});
  EXPECT_EQ(poll_auth_window(handle, std::string(kDone)), AuthPollOutcome::KeepPolling);  // the reader runs
  // The seal handed to the reader in this window is appended to the beacon; without it the poll
  // would ignore the address.
  ASSERT_TRUE(page(frontend).set_url(std::string(kDone) + "#AUTH_SUCCESS:" + std::string(kQuery) + seal_in(frontend)));
  EXPECT_EQ(poll_auth_window(handle, std::string(kDone)), AuthPollOutcome::Finished);
  app.pump();
  EXPECT_EQ(stored(), "tok-d/tok-a");
  ASSERT_TRUE(window("auth"));  // the poll closes the window it polled
  // The login window is still on the done page and would have been heard a moment ago. It is
  // refused now only because the attempt is over.
  ASSERT_TRUE(page(auth).fetch("auth-callback://done?access_token_directus=late-d&access_token_auth0=late-a"));
  ASSERT_TRUE(page(auth).fetch("auth-callback://error"));
  app.pump();
  EXPECT_EQ(stored(), "tok-d/tok-a");
  EXPECT_EQ(events("auth-complete").size(), 1u);
  EXPECT_TRUE(events("auth-error").empty());
}

TEST_F(LoginWindowTest, ARefusedPayloadFailsTheSignInAndKeepsTheWorkingTokens) {
  store_tokens("old-d", "old-a");
  // One millisecond before the application's manual clock, so the expiry has passed without any
  // waiting.
  const auto past = std::to_string(now_ms() - 1);
  const struct {
    std::string query;
    std::string log;
  } cases[] = {
      {"access_token_directus=&access_token_auth0=a", "[AUTH] payload Directus absent refusé — pas de connexion factice"},
      {"access_token_directus=d&access_token_auth0=a&expires_directus=" + past,
       "[AUTH] payload Directus expiré refusé — pas de connexion factice"},
      {"access_token_directus=d&access_token_auth0=", "[AUTH] jeton Auth0 absent refusé — pas de connexion factice"},
      {"access_token_directus=d&access_token_auth0=a&expires_auth0=" + past,
       "[AUTH] jeton Auth0 expiré refusé — pas de connexion factice"},
  };
  std::size_t failures = 0;
  for (const auto& c : cases) {
    // A refusal ends the attempt, so each case needs a new one.
    auto auth = open_login_on_done_page();
    EXPECT_EQ(*page(auth).navigate("auth-callback://done?" + c.query), shell::control::NavigationOutcome::Refused);
    app.pump();
    // The count grows by one per case, which shows that each refusal raises exactly one event.
    EXPECT_EQ(events("auth-error").size(), ++failures) << c.query;
    EXPECT_TRUE(logged(c.log)) << c.log;
    EXPECT_EQ(stored(), "old-d/old-a");
  }
  EXPECT_TRUE(events("auth-complete").empty());
}

TEST(TokenQuery, TheQueryIsReadAsAFormWithStrictExpiries) {
  // In the first case %2B becomes a plus and a bare plus a space, so a%2Bb+c reads as "a+b c" and
  // %2B17 as 17. In the second, trailing letters and a number beyond 64 bits give no expiry.
  const struct {
    std::string_view address;
    types::AuthPayload payload;
  } cases[] = {
      {"auth-callback://done?access_token_directus=a%2Bb+c&access_token_auth0=x&expires_directus=%2B17&expires_auth0=-3",
       {"a+b c", "x", 17, -3}},
      {"auth-callback://done?access_token_directus=&expires_directus=12abc&expires_auth0=99999999999999999999",
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"auth-callback://done?access_token_directus=first&access_token_directus=second&expires_directus=%2B-1&expires_auth0=+1",
       {"second", std::nullopt, std::nullopt, std::nullopt}},
      {"auth-callback://done", {}},
      {"auth-callback://done?access_token_directus=%zz", {}},
  };
  // In the third case the later of two equal keys wins, +-1 is no number, and the bare plus of +1
  // turns into a space, which is refused too. A broken escape such as %zz yields no token.
  for (const auto& c : cases) EXPECT_EQ(parse_auth_query(c.address), c.payload) << c.address;
}

TEST_F(SignInTest, ARemotePageInASignInWindowCannotCallTheProgramsCommands) {
  auto context = std::make_shared<const app_config::Context>(app_config::generate_context(app_config::embedded_asset_store()));
  // Builds a second application that uses the real permission check, with the grants of the
  // generated context.
  auto guarded = build([&](shell::Builder& builder) { builder.permission_check(app_config::permission_check(context)); });
  auto auth = *guarded.handle().create_window({.label = "auth", .url = "https://idp.example.com/login"});
  const auto refused = page(auth).invoke("save_tokens", Json{{"payload", {{"access_token_directus", "forged"}}}});
  // The window carries the label of the login window, yet its remote page is refused before the
  // command can store the forged token.
  EXPECT_EQ(shell::test::error_of(refused), "Command save_tokens not allowed by ACL");
  EXPECT_EQ(shell::test::error_of(page(auth).invoke("check_auth_windows", Json{{"doneUrl", kDone}})),
            "Command check_auth_windows not allowed by ACL");
}

// ---- The front end's window, polled

struct PolledWindowTest : SignInTest {
  // The default address is not the done page, so no reader is started until a test brings the
  // window there.
  shell::Window open_frontend_window(std::string url = "https://idp.example.com/login") {
    auto made = handle.create_window({.label = "auth_windows", .url = std::move(url)});
    EXPECT_TRUE(made) << made.error();
    return *made;
  }
  // Makes one poll on the spot, so a test decides exactly when each one happens. check() below
  // starts the repeating background poller instead.
  AuthPollOutcome poll() { return poll_auth_window(handle, std::string(kDone)); }
  // Brings the window to the done page, where a poll starts the reader, and gives what its
  // `beacon` looks like in the address.
  std::string reader_beacon(shell::Window& frontend, const std::string& beacon) {
    // The seal is made for the attempt and can be read only after a poll has started the reader,
    // so the order is done page, poll, then seal. The caller still has to put the returned address
    // into the window.
    EXPECT_TRUE(page(frontend).set_url(std::string(kDone)));
    EXPECT_EQ(poll(), AuthPollOutcome::KeepPolling);
    const auto seal = seal_in(frontend);
    EXPECT_FALSE(seal.empty()) << "no reader ran";
    return std::string(kDone) + beacon + seal;
  }
  // Goes through the command, which polls at once and then leaves a poller sleeping on the clock
  // between polls.
  void check() { EXPECT_TRUE(null_reply(call("check_auth_windows", {{"doneUrl", kDone}}))); }
  bool poller_stopped() {
    return drive_until([&] { return !auth_poller_running(handle); });
  }
};

TEST_F(PolledWindowTest, WithoutTheWindowThePollerStopsAfterFiveMoreMisses) {
  // This poll is itself a miss, and the poller then allows five more.
  check();
  EXPECT_TRUE(auth_poller_running(handle));
  check();  // no second poller: still one task on the clock
  for (int miss = 1; miss <= 4; ++miss) {
    advance(1s);
    // The poller must be asleep again before the clock moves on, or that second would pass
    // unnoticed. Four misses leave it running, and the fifth, below, ends it.
    ASSERT_TRUE(clock->wait_for_sleepers(1)) << "the poller stopped after " << miss << " misses";
    EXPECT_EQ(clock->pending_sleeps(), 1u);
  }
  advance(1s);
  EXPECT_TRUE(poller_stopped());
}

TEST_F(PolledWindowTest, ASecondCheckDuringARunningPollKeepsTheAttemptsClock) {
  open_frontend_window("https://portal.example.fr/done");
  check();  // first injection now
  // 150 s before the second check and 150 s after it make 300. Had the second check restarted the
  // count, only 150 s would have passed and the poller would go on.
  advance(150s);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  check();  // the poller runs: no reset
  advance(150s);  // 300 s after the first injection
  EXPECT_TRUE(poller_stopped());
  ASSERT_TRUE(drive_until([&] { return !window("auth_windows"); }));
  EXPECT_EQ(events("auth-error").size(), 1u);
}

TEST_F(PolledWindowTest, ASuccessBeaconSeenByThePollerCompletesTheSignIn) {
  auto frontend = open_frontend_window("https://portal.example.fr/done");
  check();
  const auto seal = seal_in(frontend);
  // A seal is the fixed prefix followed by 32 characters.
  EXPECT_EQ(seal.size(), kBeaconSealPrefix.size() + 32);
  // Exactly one script ran, built for beacons and with the seal inside; the login window's reader
  // is built without one.
  EXPECT_EQ(page(frontend).evaluated_scripts(), (std::vector<std::string>{build_auth_reader_script(kBeaconFill, seal)}));
  ASSERT_TRUE(page(frontend).set_url("https://portal.example.fr/done#AUTH_SUCCESS:" + std::string(kQuery) + seal));
  // One second is the poller's interval, so this lets it poll once more and find the beacon.
  advance(1s);
  EXPECT_TRUE(poller_stopped());
  ASSERT_TRUE(drive_until([&] { return !window("auth_windows"); }));
  EXPECT_EQ(stored(), "tok-d/tok-a");
  auto expiries = handle.stores()->open("auth.json");
  // An expiry of 0 is stored as the number 0 and is not dropped as if it were absent.
  EXPECT_EQ((*expiries)->get("expires_directus"), Json(0));
  EXPECT_EQ((*expiries)->get("expires_auth0"), Json(0));
  EXPECT_EQ(events("auth-complete"), (std::vector<std::string>{"200 Success_authentication"}));
  // The window's address was logged without its fragment; no token reached the log.
  EXPECT_TRUE(logged("[AUTH] fenêtre d'authentification sur https://portal.example.fr/done\n"));
  // The address held the tokens in its fragment, so a poller that logged it in full would fail
  // here.
  EXPECT_EQ(debug_log().find("tok-d"), std::string::npos);
}

// The attempt's secret ends with it: the beacon left in the address is not acted on again.
TEST_F(PolledWindowTest, OneBeaconIsActedOnOnce) {
  auto frontend = open_frontend_window();
  // Keeps the window open after the sign-in, so that later polls meet the same beacon again.
  frontend.on_window_event([](const shell::Window&, shell::WindowEvent& event) { event.prevent_close(); });
  ASSERT_TRUE(page(frontend).set_url(reader_beacon(frontend, "#AUTH_SUCCESS:" + std::string(kQuery))));
  EXPECT_EQ(poll(), AuthPollOutcome::Finished);
  app.pump();
  // The tokens and the seal in the address are still the right ones, but the seal's attempt has
  // ended, so the beacon counts as foreign.
  EXPECT_EQ(poll(), AuthPollOutcome::KeepPolling);  // a second poller sees the same beacon
  clock->advance(20s);
  EXPECT_EQ(poll(), AuthPollOutcome::KeepPolling);
  app.pump();
  EXPECT_EQ(events("auth-complete").size(), 1u);
}

// A page shown in the window may send it to the done page with a beacon of its own: without the
// attempt's seal nothing is stored, the reader runs there all the same, and its beacon is heard.
TEST_F(PolledWindowTest, ABeaconWithoutTheAttemptsSealIsIgnoredOnTheDonePage) {
  store_tokens("old-d", "old-a");
  auto frontend = open_frontend_window("https://portal.example.fr/done");
  EXPECT_EQ(poll(), AuthPollOutcome::KeepPolling);
  // Kept to show at the end that the forged beacons did not make the program change its secret.
  const std::string first_seal = seal_in(frontend);
  const std::string forged = "#AUTH_SUCCESS:access_token_directus=evil-d&access_token_auth0=evil-a";
  // A beacon without a seal, one behind a query, one with an empty attempt value, and unsealed
  // error and waiting signals: none may store, refuse or start the waiting time.
  for (const std::string& address : {std::string(kDone) + forged, std::string(kDone) + "?x=1" + forged,
                                    std::string(kDone) + forged + "&attempt=", std::string(kDone) + "#AUTH_ERROR:x",
                                    std::string(kDone) + "#AUTH_WAITING"}) {
    ASSERT_TRUE(page(frontend).set_url(address));
    EXPECT_EQ(poll(), AuthPollOutcome::KeepPolling) << address;
  }
  clock->advance(kWaitingRefusalAfter);  // the forged waiting beacon neither reloads nor refuses
  EXPECT_EQ(poll(), AuthPollOutcome::KeepPolling);
  app.pump();
  EXPECT_EQ(stored(), "old-d/old-a");
  EXPECT_TRUE(events("auth-complete").empty());
  EXPECT_TRUE(events("auth-error").empty());
  EXPECT_TRUE(logged("[AUTH] signal de la page https://portal.example.fr/done ignoré : "
                     "il ne vient pas du lecteur de cette tentative"));
  EXPECT_EQ(debug_log().find("evil-d"), std::string::npos);
  EXPECT_EQ(seal_in(frontend), first_seal);  // one secret for the attempt

  // The attempt outlived the forgeries, and a query before the fragment does not stop a sealed
  // beacon from being heard.
  ASSERT_TRUE(page(frontend).set_url(std::string(kDone) + "?x=1#AUTH_SUCCESS:" + std::string(kQuery) + first_seal));
  EXPECT_EQ(poll(), AuthPollOutcome::Finished);
  EXPECT_EQ(stored(), "tok-d/tok-a");
}

TEST_F(PolledWindowTest, AWaitingPortalIsReloadedAtTwelveSecondsAndRefusedAtThirty) {
  auto frontend = open_frontend_window();
  ASSERT_TRUE(page(frontend).set_url(reader_beacon(frontend, "#AUTH_WAITING")));
  // Counts the reloads among the scripts run so far, since the reader script is in the same list.
  const auto reloads = [&] {
    const auto scripts = page(frontend).evaluated_scripts();
    return std::count(scripts.begin(), scripts.end(), "window.location.reload();");
  };
  // The waiting time starts with this poll, the first to see the beacon. The steps below reach 11,
  // 12, 13, 29 and 30 seconds.
  EXPECT_EQ(poll(), AuthPollOutcome::KeepPolling);
  clock->advance(11s);
  EXPECT_EQ(poll(), AuthPollOutcome::KeepPolling);
  EXPECT_EQ(reloads(), 0);
  clock->advance(1s);
  EXPECT_EQ(poll(), AuthPollOutcome::KeepPolling);
  // At 13 s the limit of 12 is still exceeded, yet the page must not be reloaded a second time.
  clock->advance(1s);
  EXPECT_EQ(poll(), AuthPollOutcome::KeepPolling);
  EXPECT_EQ(reloads(), 1);
  EXPECT_TRUE(logged("[AUTH] payload portail périmé → rechargement de la page du portail"));
  // 13 + 16 = 29 s, the last second at which the attempt must still be alive; one more reaches the
  // 30 at which it is refused.
  clock->advance(16s);
  EXPECT_EQ(poll(), AuthPollOutcome::KeepPolling);
  EXPECT_TRUE(events("auth-error").empty());
  clock->advance(1s);
  EXPECT_EQ(poll(), AuthPollOutcome::Finished);
  app.pump();
  EXPECT_EQ(events("auth-error"), (std::vector<std::string>{"400 Error_authentication"}));
  EXPECT_TRUE(logged("[AUTH] payload portail toujours périmé après 30 s → connexion refusée (portail ou antivirus ?)"));
  EXPECT_FALSE(window("auth_windows"));
}

TEST_F(PolledWindowTest, AnAttemptEndsThreeHundredSecondsAfterTheFirstInjection) {
  auto frontend = open_frontend_window("https://portal.example.fr/done");
  // The window is already on the done page, so this first poll injects the reader and starts the
  // 300 seconds.
  EXPECT_EQ(poll(), AuthPollOutcome::KeepPolling);
  // One second short of the limit, so the attempt has to survive this poll and end at the next.
  clock->advance(299s);
  EXPECT_EQ(poll(), AuthPollOutcome::KeepPolling);
  clock->advance(1s);
  EXPECT_EQ(poll(), AuthPollOutcome::Finished);
  app.pump();
  EXPECT_EQ(events("auth-error").size(), 1u);
  EXPECT_TRUE(logged("[AUTH] tentative abandonnée (payload jamais transmis) → fermeture de la fenêtre et échec signalé"));
}

TEST_F(PolledWindowTest, AnAttemptEndsTwelveHundredSecondsAfterTheFirstPoll) {
  auto frontend = open_frontend_window();  // still on the identity provider: never injected
  // Starts the overall limit of 1200 s. The limit of 300 s does not apply, because it counts from
  // an injection and none takes place in this test.
  EXPECT_EQ(poll(), AuthPollOutcome::KeepPolling);
  ASSERT_TRUE(page(frontend).set_url("https://portal.example.fr.evil.net/done"));  // not the portal
  clock->advance(1199s);
  EXPECT_EQ(poll(), AuthPollOutcome::KeepPolling);
  // The look-alike host must not receive the reader; if it did, the shorter limit would already
  // have ended the attempt.
  EXPECT_TRUE(page(frontend).evaluated_scripts().empty());
  clock->advance(1s);
  EXPECT_EQ(poll(), AuthPollOutcome::Finished);
  app.pump();
  EXPECT_EQ(events("auth-error").size(), 1u);
  EXPECT_FALSE(window("auth_windows"));
}

// A page the portal links to, or a look-alike site, can write a beacon into the window's address
// too: only the done page's beacons are acted on.
TEST_F(PolledWindowTest, ABeaconOfAnotherPageIsIgnored) {
  store_tokens("old-d", "old-a");
  auto frontend = open_frontend_window();
  const std::string forged = "access_token_directus=evil-d&access_token_auth0=evil-a&expires_directus=0";
  // Another host, a look-alike host, another path, and a path whose dots lead out of /done. The
  // scripts checked below show that none of them received a reader either.
  for (const std::string foreign : {"https://evil.example.net/done", "https://portal.example.fr.evil.net/done",
                                    "https://portal.example.fr/other", "https://portal.example.fr/done/../other"}) {
    // The second element is spelled as a std::string because a braced list in a range loop needs
    // one common type.
    for (const std::string& beacon : {"#AUTH_SUCCESS:" + forged, std::string("#AUTH_ERROR:payload-perime")}) {
      ASSERT_TRUE(page(frontend).set_url(foreign + beacon));
      EXPECT_EQ(poll(), AuthPollOutcome::KeepPolling) << foreign << beacon;
    }
  }
  ASSERT_TRUE(page(frontend).set_url("https://evil.example.net/#AUTH_WAITING"));
  EXPECT_EQ(poll(), AuthPollOutcome::KeepPolling);
  clock->advance(kWaitingRefusalAfter);  // no reload, no refusal
  EXPECT_EQ(poll(), AuthPollOutcome::KeepPolling);
  app.pump();
  EXPECT_EQ(stored(), "old-d/old-a");
  EXPECT_TRUE(events("auth-complete").empty());
  EXPECT_TRUE(events("auth-error").empty());
  EXPECT_TRUE(page(frontend).evaluated_scripts().empty());
  EXPECT_TRUE(logged("[AUTH] signal de la page https://portal.example.fr.evil.net/done ignoré : "
                     "hors de l'adresse de fin de connexion"));
  EXPECT_EQ(debug_log().find("evil-d"), std::string::npos);

  // The ignored signals did not use up the attempt: the reader can still start and complete it.
  ASSERT_TRUE(page(frontend).set_url(reader_beacon(frontend, "#AUTH_SUCCESS:" + std::string(kQuery))));
  EXPECT_EQ(poll(), AuthPollOutcome::Finished);
  EXPECT_EQ(stored(), "tok-d/tok-a");
}

TEST_F(PolledWindowTest, AnErrorBeaconRefusesAndWithoutMainNothingIsStored) {
  auto frontend = open_frontend_window();
  // An error beacon needs the seal too, so it goes through the same helper as a success.
  ASSERT_TRUE(page(frontend).set_url(reader_beacon(frontend, "#AUTH_ERROR:payload-perime")));
  EXPECT_EQ(poll(), AuthPollOutcome::Finished);
  app.pump();
  EXPECT_EQ(events("auth-error").size(), 1u);
  EXPECT_TRUE(logged("[AUTH] payload portail toujours périmé après attente → connexion refusée (reconnecter le portail)"));

  ASSERT_TRUE(main().destroy());
  app.pump();
  // The refusal closed the first window, so the second attempt needs a new one.
  frontend = open_frontend_window();
  ASSERT_TRUE(page(frontend).set_url(reader_beacon(frontend, "#AUTH_SUCCESS:" + std::string(kQuery))));
  // The attempt ends even without main, but its tokens are dropped, although the beacon is valid
  // and sealed.
  EXPECT_EQ(poll(), AuthPollOutcome::Finished);
  app.pump();
  // No sign-in has succeeded in this test, so reading the tokens gives the message for a missing
  // token.
  EXPECT_EQ(stored(), "Token non trouvé, veuillez vous reconnecter");
}

}  // namespace
}  // namespace tevra::auth::test
