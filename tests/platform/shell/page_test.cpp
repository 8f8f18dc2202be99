// Page loads: the navigation rule on the first page, the page-load event, initialization scripts;
// and the address helpers that compare sites and read token queries.
#include <gtest/gtest.h>

#include "tests/platform/shell/shell_fixture.hpp"

namespace tevra::platform::shell::test {
namespace {

struct PageFixture : ::testing::Test {
  // The lambda sets the application-wide script in the configuration before the application is
  // built from it. The member comes before the handle because the handle is taken from it.
  TestApp app = [] {
    auto config = test_config();
    config.init_scripts = {"app-api"};
    return build_app(Builder(), config);
  }();
  AppHandle handle = app.handle();
  void SetUp() override { app.start(); }
};

TEST_F(PageFixture, TheFirstPageIsAskedWhenTheWindowSaysSoAndTheRuleSeesItsWindow) {
  std::vector<std::string> asked;
  bool found_itself = false;
  WindowConfig config{.label = "logout", .url = "https://idp.example.com/oidc/logout"};
  config.ask_navigation_on_first_load = true;
  config.on_navigation = [&](const std::string& url) {
    asked.push_back(url);
    // The rule runs while create_window is still working, so the window has to be findable by
    // then, and the lookup must not wait on anything the creation holds.
    found_itself = handle.get_window("logout").has_value();
    return true;
  };
  auto logout = *handle.create_window(config);
  EXPECT_EQ(asked, (std::vector<std::string>{"https://idp.example.com/oidc/logout"}));
  EXPECT_TRUE(found_itself);

  // Refused, the web view stays blank and no page loads.
  int loads = 0;
  // The same configuration is used again, so the label has to change, as two windows cannot share
  // one.
  config.label = "refused";
  config.on_navigation = [](const std::string&) { return false; };
  config.on_page_load = [&](const Window&, const std::string&) { ++loads; };
  auto refused = *handle.create_window(config);
  // A refused first page does not make the creation fail. The window exists with a blank page, no
  // load is reported and no initialization script has run.
  EXPECT_EQ(*refused.url(), "about:blank");
  EXPECT_EQ(loads, 0);
  EXPECT_TRUE(page(refused).init_scripts().empty());

  // Without the flag the first page loads unasked.
  asked.clear();
  // The list was just cleared of the first window's entry, so an address found in it at the end
  // could come only from this window.
  config.label = "unasked";
  config.ask_navigation_on_first_load = false;
  config.on_navigation = [&](const std::string& url) {
    asked.push_back(url);
    return true;
  };
  (void)*handle.create_window(config);
  EXPECT_TRUE(asked.empty());
}

TEST_F(PageFixture, TheFirstPageMayCloseItsOwnWindowFromTheRule) {
  WindowConfig config{.label = "logout", .url = "https://idp.example.com/oidc/logout"};
  config.ask_navigation_on_first_load = true;
  config.on_navigation = [this](const std::string&) {
    // The window closes itself in the middle of its own creation, and the rule still answers true,
    // so the creation goes on with a window that is already gone.
    if (auto self = handle.get_window("logout")) (void)self->close();
    return true;
  };
  auto logout = handle.create_window(config);
  // The creation still succeeds and returns a handle, but the window behind it no longer exists.
  // Callers with such a rule must check exists() before they use it.
  ASSERT_TRUE(logout);
  EXPECT_FALSE(logout->exists());
  EXPECT_FALSE(handle.get_window("logout"));
}

TEST_F(PageFixture, EveryPageLoadRunsTheInitScriptsThenTellsTheHandler) {
  std::vector<std::string> seen;
  WindowConfig config{.label = "auth", .url = "https://login.example.com/"};
  config.init_scripts = {"window-api"};
  config.on_page_load = [&](const Window& window, const std::string& url) {
    seen.push_back("load " + window.label() + " " + url);
  };
  auto auth = *handle.create_window(config);
  // The application's scripts come before the window's own, and the order of the run entries below
  // depends on it.
  EXPECT_EQ(page(auth).init_scripts(), (std::vector<std::string>{"app-api", "window-api"}));
  // The handler is set after the first page has loaded, so the expected list begins with a load
  // entry that has no run entries before it.
  page(auth).set_script_handler([&](const std::string& script) { seen.push_back("run " + script); });

  ASSERT_TRUE(page(auth).navigate("https://portal.example.com/done"));
  // Only the fragment changes, so no script runs and no load is reported. The new address is kept
  // all the same, and the reload that follows reports it with its fragment.
  ASSERT_TRUE(page(auth).set_url("https://portal.example.com/done#AUTH_WAITING"));  // no load
  ASSERT_TRUE(page(auth).reload());
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "load auth https://login.example.com/",
                      "run app-api", "run window-api", "load auth https://portal.example.com/done",
                      "run app-api", "run window-api", "load auth https://portal.example.com/done#AUTH_WAITING"}));
  // Initialization scripts are not the back end's evaluations.
  EXPECT_TRUE(page(auth).evaluated_scripts().empty());
  // The configured window gets the application's scripts too.
  EXPECT_EQ(page(*handle.get_window("main")).init_scripts(), (std::vector<std::string>{"app-api"}));
}

TEST(Urls, AnAddressIsWithinASiteByOriginAndWholePathSegments) {
  // Each row asks whether the address lies in the site given by base. The scheme, host and
  // effective port must match, and the base path must match whole segments, so done/step is within
  // done but doner is not. A port written 0443 counts as 443, and done/.. resolves to the root,
  // which is outside done. An input that is not an address is within nothing.
  const struct {
    std::string_view url;
    std::string_view base;
    bool within;
  } cases[] = {
      {"https://portal.example.fr/done", "https://portal.example.fr/done", true},
      {"https://portal.example.fr/done?x=1#AUTH_WAITING", "https://portal.example.fr/done", true},
      {"https://portal.example.fr/done/step", "https://portal.example.fr/done", true},
      {"https://PORTAL.example.fr/done", "https://portal.example.fr/done/", true},
      {"https://portal.example.fr/anything", "https://portal.example.fr", true},
      {"https://portal.example.fr/doner", "https://portal.example.fr/done", false},
      {"https://portal.example.fr/other", "https://portal.example.fr/done", false},
      {"https://portal.example.fr.evil.net/done", "https://portal.example.fr/done", false},
      {"https://portal.example.fr.evil.net/", "https://portal.example.fr", false},
      {"https://evil.net/?https://portal.example.fr/done", "https://portal.example.fr/done", false},
      {"http://portal.example.fr/done", "https://portal.example.fr/done", false},
      {"https://portal.example.fr:8443/done", "https://portal.example.fr/done", false},
      {"https://evil.net\\@portal.example.fr/done", "https://portal.example.fr/done", false},
      {"not an address", "https://portal.example.fr/done", false},
      {"https://portal.example.fr/done", "not an address", false},
      // The scheme's default port is no port at all; another port is another site.
      {"https://portal.example.fr:443/done", "https://portal.example.fr/done", true},
      {"https://portal.example.fr/done", "https://portal.example.fr:443/done", true},
      {"http://portal.example.fr:80/done", "http://portal.example.fr/done", true},
      {"https://portal.example.fr:0443/done", "https://portal.example.fr/done", true},
      {"https://portal.example.fr:80/done", "https://portal.example.fr/done", false},
      // Dot segments are resolved before the path is compared, as the browser resolves them.
      {"https://portal.example.fr/done/../secret", "https://portal.example.fr/done", false},
      {"https://portal.example.fr/done/%2e%2E/secret", "https://portal.example.fr/done", false},
      {"https://portal.example.fr/done/..", "https://portal.example.fr/done", false},
      {"https://portal.example.fr/done\\..\\secret", "https://portal.example.fr/done", false},
      {"https://portal.example.fr/x/../done/./step", "https://portal.example.fr/done", true},
      {"https://portal.example.fr/other", "https://portal.example.fr/done/../other", true},
  };
  for (const auto& c : cases) EXPECT_EQ(url_within(c.url, c.base), c.within) << c.url << " in " << c.base;
  EXPECT_EQ(url_path("https://portal.example.fr"), "/");
  EXPECT_EQ(url_path("https://portal.example.fr/a/b?c#d"), "/a/b");
  // The single dot is dropped, b is cancelled by the two dots after it, and %2e is read as another
  // dot. That last one leaves its slash behind, so the result is /a/c/.
  EXPECT_EQ(url_path("https://portal.example.fr/a/./b/../c/%2e"), "/a/c/");
  EXPECT_FALSE(url_path("nope"));
}

TEST(Urls, AQueryIsDecodedAsAFormInItsOrder) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // %2B becomes a plus sign and a bare plus becomes a space, so a%2Bb+c gives "a+b c". A name
  // without an equals sign gets an empty value, and a repeated name is kept twice in its place, so
  // callers must choose which one they want.
  EXPECT_EQ(url_query_form("auth-callback://done?access_token_directus=a%2Bb+c&expires_directus=0&flag&"
                           "access_token_directus=%C3%A9"),
            (Pairs{{"access_token_directus", "a+b c"}, {"expires_directus", "0"}, {"flag", ""},
                   {"access_token_directus", "\xC3\xA9"}}));
  // No question mark gives an empty list, while a question mark with nothing after it gives one
  // pair of empty strings. Callers cannot take a non-empty list as proof of a real parameter.
  EXPECT_EQ(url_query_form("auth-callback://done"), Pairs{});
  EXPECT_EQ(url_query_form("auth-callback://done?"), (Pairs{{"", ""}}));
  // One bad escape makes the whole query fail instead of dropping that pair, so the empty result
  // here differs from the valid empty list above.
  EXPECT_FALSE(url_query_form("auth-callback://done?a=%zz"));
  EXPECT_FALSE(url_query_form("no address"));
}

}  // namespace
}  // namespace tevra::platform::shell::test
