// Silent token refresh in the off-screen window.
#include "auth/reader_script.hpp"
#include "auth/silent_refresh.hpp"
#include "tests/auth/sign_in_fixture.hpp"

namespace tevra::auth::test {
namespace {

// Plays the identity provider and the portal against "refresh_tokens_silently" by changing the
// address of the hidden window between steps of a manual clock. started() has to come first: it
// fills `pending`, which tick() and failure() read. Each tick moves the clock 500 ms and lets the
// refresh look at the window's address once. A result is accepted only on the done page and only
// when it ends with the seal of the reader that ran there, so tests let the reader run before they
// build a valid beacon.
constexpr std::string_view kSilentLogin = "https://idp.example.com/authorize?prompt=none";
constexpr std::string_view kSilentDone = "https://portal.example.fr/done";

struct SilentRefreshTest : SignInTest {
  shell::ReplyHandle refresh() { return call("refresh_tokens_silently", {{"loginUrl", kSilentLogin}, {"doneUrl", kSilentDone}}); }
  // Starts a refresh and waits for its window and its first wait.
  shell::Window started() {
    // emplace drops the handle of an earlier refresh, which lets one test start several in a row.
    pending.emplace(refresh());
    // Waiting for the sleep as well as the window means the refresh is parked on the clock before
    // the test touches the address.
    EXPECT_TRUE(drive_until([&] { return window("auth_silent").has_value() && clock->pending_sleeps() == 1; }));
    return *window("auth_silent");
  }
  // One tick of the refresh: the clock passes 500 ms and the refresh looks at its window.
  void tick() {
    advance(500ms);
    // The tick that ends the refresh is followed by no further sleep, so a ready reply has to end
    // the wait too.
    ASSERT_TRUE(drive_until([&] { return clock->pending_sleeps() == 1 || pending->ready(); }));
  }
  std::string failure() { return error_of(*pending); }
  // Brings the window to the done page, where the next tick starts the reader, and gives what
  // its `beacon` looks like in the address.
  std::string reader_beacon(shell::Window& silent, const std::string& beacon) {
    EXPECT_TRUE(page(silent).set_url(std::string(kSilentDone)));
    tick();
    // The seal can be read only after the tick above has run the reader, and it goes last because
    // the beacon must end with it.
    const auto seal = seal_in(silent);
    EXPECT_FALSE(seal.empty()) << "no reader ran";
    return std::string(kSilentDone) + beacon + seal;
  }
  // Empty until started() runs; it then holds the reply of the latest refresh.
  std::optional<shell::ReplyHandle> pending;
};

TEST_F(SilentRefreshTest, AnIdentityProviderWithoutSessionTimesOutAtThirtySeconds) {
  auto silent = started();
  EXPECT_EQ(*silent.url(), kSilentLogin);
  EXPECT_EQ(*silent.title(), "Tevra");
  EXPECT_EQ(*silent.inner_size(), (shell::Size{400, 600}));
  EXPECT_EQ(*silent.outer_position(), (shell::Position{-32000, -32000}));
  EXPECT_EQ(*silent.user_agent(), kSignInUserAgent);
  // 59 ticks of 500 ms make 29.5 s, still inside the limit; the next one reaches 30 s and ends the
  // refresh.
  for (int i = 0; i < 59; ++i) tick();
  EXPECT_FALSE(pending->ready());
  tick();
  EXPECT_EQ(failure(), "Silent refresh timed out");
  EXPECT_TRUE(drive_until([&] { return !window("auth_silent"); }));
  EXPECT_TRUE(logged("[REFRESH] délai dépassé sans payload frais → reconnexion nécessaire"));
}

TEST_F(SilentRefreshTest, ThePortalWithoutFreshSessionEndsWithTheErrorBeacon) {
  store_tokens("old-d", "old-a");
  auto silent = started();
  ASSERT_TRUE(page(silent).navigate("https://portal.example.fr/done?code=1"));
  tick();
  tick();
  const auto seal = seal_in(silent);
  // Two ticks on the done page evaluate the reader twice. Both copies are compared with the last
  // seal, so the seal must stay the same throughout one refresh. The "?code=1" query does not keep
  // the page from matching the done address.
  EXPECT_EQ(page(silent).evaluated_scripts(),
            (std::vector<std::string>(2, build_auth_reader_script(kSilentFill, seal))));
  ASSERT_TRUE(page(silent).set_url("https://portal.example.fr/done?code=1#AUTH_ERROR:payload-perime" + seal));
  tick();
  EXPECT_EQ(failure(), "Session du portail non renouvelable");
  EXPECT_EQ(stored(), "old-d/old-a");
  const auto log = debug_log();
  const std::string reached = "[REFRESH] page du portail atteinte : attente d'un payload frais";
  EXPECT_NE(log.find(reached), std::string::npos);
  EXPECT_EQ(log.find(reached), log.rfind(reached));  // once per refresh
}

TEST_F(SilentRefreshTest, ASuccessBeaconStoresTheNewTokens) {
  store_tokens("old-d", "old-a");
  auto silent = started();
  // now_ms() is read before reader_beacon() ticks, so after both ticks the first token still has
  // 59 s left of its 60. An expiry of 0 does not get the payload refused.
  ASSERT_TRUE(page(silent).set_url(reader_beacon(silent, "#AUTH_SUCCESS:access_token_directus=new-d&"
                                   "access_token_auth0=new-a&expires_directus=" + std::to_string(now_ms() + 60'000) +
                                   "&expires_auth0=0")));
  tick();
  EXPECT_TRUE(null_reply(*pending));
  EXPECT_EQ(stored(), "new-d/new-a");
  EXPECT_TRUE(logged("[REFRESH] session prolongée : nouveaux jetons portail enregistrés"));
  // Token values must stay out of the log, even when the refresh succeeds.
  EXPECT_EQ(debug_log().find("new-d"), std::string::npos);
}

TEST_F(SilentRefreshTest, APayloadTheStoreWouldRefuseIsNotStored) {
  store_tokens("old-d", "old-a");
  // Read once before the loop. Each round moves the clock 1000 ms, so this expiry is 2 s old when
  // the second query is judged and 4 s old at the fourth.
  const auto past = std::to_string(now_ms());
  for (const std::string& query : std::vector<std::string>{"access_token_directus=&access_token_auth0=a",
                                  "access_token_directus=d&access_token_auth0=a&expires_directus=" + past,
                                  "access_token_directus=d",  // no identity token
                                  "access_token_directus=d&access_token_auth0=a&expires_auth0=" + past}) {
    auto silent = started();
    ASSERT_TRUE(page(silent).set_url(reader_beacon(silent, "#AUTH_SUCCESS:" + query)));
    tick();
    EXPECT_EQ(failure(), "Payload de renouvellement périmé") << query;
    EXPECT_EQ(stored(), "old-d/old-a") << query;
    // The old window must be gone before the next round, or started() could find it under the same
    // label and return it.
    ASSERT_TRUE(drive_until([&] { return !window("auth_silent"); }));
  }
  EXPECT_TRUE(logged("[REFRESH] payload portail absent ou périmé refusé → reconnexion nécessaire"));
}

TEST_F(SilentRefreshTest, ABeaconOfAnotherPageIsIgnored) {
  store_tokens("old-d", "old-a");
  auto silent = started();
  for (const std::string beacon : {"#AUTH_SUCCESS:access_token_directus=evil-d&access_token_auth0=evil-a",
                                   "#AUTH_ERROR:payload-perime"}) {
    // One address has a host that merely begins with the portal's name, the other has the right
    // host with a different path. Both beacons are ignored on both, and the refresh goes on
    // waiting.
    for (const std::string foreign : {"https://portal.example.fr.evil.net/done", "https://portal.example.fr/other"}) {
      ASSERT_TRUE(page(silent).set_url(foreign + beacon));
      tick();
      EXPECT_FALSE(pending->ready()) << foreign << beacon;
    }
  }
  EXPECT_EQ(stored(), "old-d/old-a");
  EXPECT_TRUE(logged("[REFRESH] signal de la page https://portal.example.fr/other ignoré : "
                     "hors de l'adresse de fin de connexion"));
  EXPECT_EQ(debug_log().find("evil-d"), std::string::npos);
  ASSERT_TRUE(page(silent).set_url(std::string(kSilentDone) + "?x=1#AUTH_SUCCESS:access_token_directus=evil-d&"
                                   "access_token_auth0=evil-a"));  // on the done page, but not the reader's
  tick();
  EXPECT_FALSE(pending->ready());
  // The logged address lacks the "?x=1" and the fragment of the real one, which keeps the tokens
  // carried there out of the log.
  EXPECT_TRUE(logged("[REFRESH] signal de la page https://portal.example.fr/done ignoré : "
                     "il ne vient pas du lecteur de cette tentative"));
  // Apart from the token values, this address differs from the refused one only by the seal at its
  // end, and that is enough to have it accepted.
  ASSERT_TRUE(page(silent).set_url(std::string(kSilentDone) + "?x=1#AUTH_SUCCESS:access_token_directus=new-d&"
                                   "access_token_auth0=new-a" + seal_in(silent)));
  tick();
  EXPECT_TRUE(null_reply(*pending));
  EXPECT_EQ(stored(), "new-d/new-a");
}

TEST_F(SilentRefreshTest, AWindowClosedByHandOrALookAlikeSiteEndsOrStallsTheRefresh) {
  auto silent = started();
  ASSERT_TRUE(page(silent).navigate("https://portal.example.fr.evil.net/done"));
  tick();
  // The reader is never evaluated on a look-alike host, so such a page cannot learn the seal from
  // it.
  EXPECT_TRUE(page(silent).evaluated_scripts().empty());
  // Closing the window does not end the refresh by itself here; the test moves the clock one more
  // tick before it reads the error.
  ASSERT_TRUE(silent.close());
  tick();
  EXPECT_EQ(failure(), "Silent refresh window closed");
  // "idp" has no scheme and cannot be parsed as an absolute address. The error arrives without the
  // clock being moved, so no wait of the refresh comes before it.
  EXPECT_EQ(error_of(call("refresh_tokens_silently", {{"loginUrl", "idp"}, {"doneUrl", kSilentDone}})),
            "Invalid login_url for silent refresh: relative URL without a base");
}

}  // namespace
}  // namespace tevra::auth::test
