/*
 * Drives the in-process shell from start-up through windows, navigation, scripts and custom
 * schemes, and checks how page addresses are reduced to origins. Building validates the
 * configuration, start creates the configured windows and runs the set-up step, and window
 * requests then take effect on the main thread. A request from another thread is queued until the
 * test calls pump or run, so several tests depend on whether they join that thread before or after
 * the loop turns. The desktop tests look at the same windows from the other side, through the
 * desktop model that holds their rectangles, focus and styles.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tests/platform/shell/shell_fixture.hpp"

namespace tevra::platform::shell::test {
namespace {

TEST(Startup, ConfiguredWindowsExistWhenTheSetUpStepRunsOnceBeforeReady) {
  std::vector<std::string> order;
  auto app = build_app(std::move(Builder().setup([&](const AppHandle& handle) -> Result<void> {
    order.push_back(handle.get_window("main") ? "setup with main" : "setup without main");
    return {};
  })));
  // Building creates no window yet; start does, before it calls the set-up step.
  EXPECT_FALSE(app.handle().get_window("main"));
  const RunEventHandler on_run = [&](const AppHandle&, const RunEvent& event) {
    if (event.kind == RunEventKind::Ready) order.push_back("ready");
  };
  app.start(on_run);
  // A second start does nothing: the list below holds one set-up and one ready, not two of each.
  app.start(on_run);
  EXPECT_EQ(order, (std::vector<std::string>{"setup with main", "ready"}));
  auto main = *app.handle().get_window("main");
  EXPECT_EQ(*main.url(), "http://luvex.localhost/index.html");
  EXPECT_EQ(*main.title(), "Shell Test");
}

TEST(Startup, ASetUpErrorEndsStartUpWithAPanic) {
  auto app = build_app(std::move(Builder().setup([](const AppHandle&) -> Result<void> {
    return std::unexpected("tray refused");
  })));
  // The set-up error does not come back as a result; start raises it as a panic with a fixed
  // prefix before the step's own text.
  EXPECT_EQ(panic_message([&] { app.start(); }), "Failed to setup app: tray refused");
}

TEST(Startup, AnInvalidConfigurationIsRefusedAtBuild) {
  auto twice = test_config();
  // The argument is an element of the same vector, which push_back must handle even when it
  // reallocates.
  twice.windows.push_back(twice.windows[0]);
  EXPECT_EQ(Builder().build(twice).error(), "the window label `main` is configured twice");
  // Registering reports nothing by itself; the refusal appears at build. Besides http, which the
  // shell does not hand out, the names fail for a capital letter, a space and being empty.
  for (const std::string scheme : {"http", "Auth", "a b", ""}) {
    Builder builder;
    builder.register_uri_scheme(scheme, [](const AppHandle&, const SchemeRequest&) { return SchemeResponse{}; });
    EXPECT_EQ(builder.build(test_config()).error(), "the scheme " + scheme + " cannot be registered");
  }
  Builder plugins;
  // As with schemes, the duplicate is accepted here and reported by build.
  plugins.plugin({"os", {}}).plugin({"os", {}});
  EXPECT_EQ(plugins.build(test_config()).error(), "the plugin os is registered twice");
}

// Gives each test a started application, so the configured main window already exists. The handle
// comes from app and must be declared after it.
struct WindowFixture : ::testing::Test {
  TestApp app = build_app();
  AppHandle handle = app.handle();
  void SetUp() override { app.start(); }
  // The label argument replaces the one in config. The new window takes the focus unless the
  // config makes it not focusable, which the focus tests count on.
  Window open(std::string label, WindowConfig config = {}) {
    config.label = std::move(label);
    auto window = handle.create_window(std::move(config));
    EXPECT_TRUE(window) << window.error();
    return *window;
  }
};

TEST_F(WindowFixture, AWindowKeepsWhatItWasBuiltWith) {
  WindowConfig config;
  config.url = "https://login.example.com/authorize";
  config.title = "Connexion";
  config.user_agent = "Agent/1";
  config.size = {500, 700};
  // Far off the desktop and yet kept exactly as given: an explicit position is not pulled back
  // onto a monitor.
  config.position = Position{-32000, -32000};
  auto auth = open("auth", config);
  EXPECT_EQ(*auth.url(), "https://login.example.com/authorize");
  EXPECT_EQ(*auth.title(), "Connexion");
  EXPECT_EQ(*auth.user_agent(), "Agent/1");
  EXPECT_EQ(*auth.inner_size(), (Size{500, 700}));
  EXPECT_EQ(*auth.outer_position(), (Position{-32000, -32000}));
  EXPECT_EQ(*open("logout").user_agent(), control::kDefaultUserAgent);
  EXPECT_NE(*auth.native_handle(), *handle.get_window("main")->native_handle());
  // Labels are unique among open windows, and the second request fails without touching the first
  // window.
  EXPECT_EQ(handle.create_window({.label = "auth"}).error(), "a window with the label `auth` already exists");
}

TEST_F(WindowFixture, ShowRestoreAndFocusAreSeparateOperations) {
  auto main = *handle.get_window("main");
  // Opened after main, so it has the focus until set_focus moves it. The checks in between show
  // that neither showing nor restoring main takes the focus along.
  auto other = open("other");
  ASSERT_TRUE(main.minimize());
  ASSERT_TRUE(main.hide());
  ASSERT_TRUE(main.show());
  EXPECT_TRUE(*main.is_visible());
  EXPECT_TRUE(*main.is_minimized());  // showing does not restore
  ASSERT_TRUE(main.unminimize());
  EXPECT_FALSE(*main.is_minimized());
  EXPECT_TRUE(*other.is_focused());
  ASSERT_TRUE(main.set_focus());
  EXPECT_TRUE(*main.is_focused());
  EXPECT_FALSE(*other.is_focused());  // one window has the focus
  ASSERT_TRUE(main.maximize());
  EXPECT_TRUE(*main.is_maximized());
  ASSERT_TRUE(main.unmaximize());
  EXPECT_FALSE(*main.is_maximized());
}

TEST_F(WindowFixture, AWindowIsNeverSmallerThanItsMinimumSize) {
  // Each dimension is raised on its own: 50 by 20 becomes 107 by 64, and the later 550 by 10
  // becomes 550 by 64, keeping the width that was large enough.
  auto small = open("small", {.size = {50, 20}, .min_size = Size{107, 64}});
  EXPECT_EQ(*small.inner_size(), (Size{107, 64}));
  ASSERT_TRUE(small.set_size({550, 10}));
  EXPECT_EQ(*small.inner_size(), (Size{550, 64}));
}

TEST_F(WindowFixture, ACloseRequestThatAHandlerPreventsLeavesTheWindowOpen) {
  auto main = *handle.get_window("main");
  int requests = 0;
  // The handler receives a const Window and hides through a copy. Copies refer to the same window,
  // so main reports the change afterwards. Other kinds of event return early, so that only close
  // requests are counted.
  main.on_window_event([&](const Window& window, WindowEvent& event) {
    if (event.kind() != WindowEventKind::CloseRequested) return;
    ++requests;
    event.prevent_close();
    (void)Window(window).hide();
  });
  // A prevented close still returns success: the request was delivered, whatever the handler
  // decided. Repeating it shows that the handler is asked again each time.
  ASSERT_TRUE(main.close());
  ASSERT_TRUE(main.close());
  EXPECT_EQ(requests, 2);
  EXPECT_TRUE(main.exists());
  EXPECT_FALSE(*main.is_visible());
}

TEST_F(WindowFixture, AnUnpreventedCloseDestroysTheWindowAndLaterOperationsFail) {
  auto auth = open("auth");
  std::vector<WindowEventKind> events;
  auth.on_window_event([&](const Window&, WindowEvent& event) { events.push_back(event.kind()); });
  ASSERT_TRUE(auth.close());
  // The handler hears the request first and the destruction second, both within the close call,
  // since no pump comes between.
  EXPECT_EQ(events, (std::vector{WindowEventKind::CloseRequested, WindowEventKind::Destroyed}));
  EXPECT_FALSE(handle.get_window("auth"));
  EXPECT_FALSE(auth.exists());
  // The Window object outlives the window it names. Its operations then return an error with the
  // label instead of acting on a later window.
  EXPECT_EQ(auth.url().error(), "the window `auth` is closed");
  EXPECT_FALSE(auth.close());
  EXPECT_TRUE(open("auth").exists());  // the label is free again
}

TEST_F(WindowFixture, ACloseAskedFromAnotherThreadRunsOnTheMainThread) {
  auto auth = open("auth");
  std::thread::id handled_on;
  auth.on_window_event([&](const Window&, WindowEvent&) { handled_on = std::this_thread::get_id(); });
  // Success here means that the request was queued. The main thread sits in join and cannot handle
  // it yet, so the exists check that follows is not a race.
  std::thread([&] { ASSERT_TRUE(auth.close()); }).join();
  EXPECT_TRUE(auth.exists());  // not yet: the request waits for the main thread
  // One queued item covers the whole close: the request, the handler and the destruction.
  EXPECT_EQ(app.pump(), 1u);
  EXPECT_FALSE(auth.exists());
  EXPECT_EQ(handled_on, std::this_thread::get_id());
}

TEST_F(WindowFixture, AWindowAskedForFromAnotherThreadIsMadeByTheMainThread) {
  // Two layers: an empty optional means the thread never got an answer, an error inside means the
  // creation failed.
  std::optional<Result<Window>> made;
  // create_window waits here until the main thread has made the window, so the loop must already
  // be turning, or about to. Joining before run would leave nobody to answer. The exit comes after
  // the answer and is what lets run return.
  std::thread asker([&] {
    made = handle.create_window({.label = "popup"});
    handle.exit(0);
  });
  EXPECT_EQ(app.run(), 0);
  // Needed before made is read, since the other thread writes it without a lock.
  asker.join();
  ASSERT_TRUE(made && *made) << (made ? made->error() : "no answer");
  EXPECT_TRUE(handle.get_window("popup"));
  auto& desk = app.desktop().desktop();
  EXPECT_EQ(desk.window_thread_id(desktop::WindowHandle{*(*made)->native_handle()}), desk.current_thread_id());
}

TEST(MainThreadWait, AWindowTheMainThreadDoesNotMakeInTimeIsNeverMade) {
  // With no waiting time and the main thread held in join, the request is certain to be given up
  // before anyone can serve it.
  auto app = build_app(std::move(Builder().main_thread_wait_limit(0ms)));
  app.start();
  auto handle = app.handle();
  std::optional<Result<Window>> made;
  std::thread([&] { made = handle.create_window({.label = "popup"}); }).join();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->error(), "the main thread did not answer within 0 ms");
  // The caller was told that it failed, so making the window now would leave one that nobody knows
  // about.
  app.pump();  // the abandoned request comes up now and is skipped
  EXPECT_FALSE(handle.get_window("popup"));

  handle.exit(0);
  // The exit is handled here. From then on a request is turned down for a different reason,
  // instead of waiting out the limit.
  app.pump();
  std::thread([&] { made = handle.create_window({.label = "late"}); }).join();
  EXPECT_EQ(made->error(), "the event loop has ended");
}

TEST_F(WindowFixture, ANavigationFromAnotherThreadIsDecidedOnTheMainThread) {
  std::thread::id decided_on;
  auto auth = open("auth", {.url = "https://login.example.com/", .on_navigation = [&](const std::string&) {
                              decided_on = std::this_thread::get_id();
                              return true;
                            }});
  std::optional<Result<NavigationOutcome>> outcome;
  std::thread navigator([&] {
    // Like a window request, the navigation waits for the main thread's decision, which is why run
    // is called before join.
    outcome = page(auth).navigate("https://portal.example.com/");
    handle.exit(0);
  });
  EXPECT_EQ(app.run(), 0);
  navigator.join();
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(**outcome, NavigationOutcome::Loaded);
  EXPECT_EQ(decided_on, std::this_thread::get_id());
}

TEST_F(WindowFixture, TheNavigationRuleDecidesBeforeTheAddressChanges) {
  std::vector<std::string> asked;
  // The rule is asked about navigations only, not about the address the window opens with:
  // login.example.com never shows up in asked.
  auto auth = open("auth", {.url = "https://login.example.com/", .on_navigation = [&](const std::string& url) {
                              asked.push_back(url);
                              return !url.starts_with("auth-callback:");
                            }});
  // A refusal is a successful call with the outcome Refused, and the address stays. Only text that
  // is no address at all gives an error, further down, and then the rule is not asked.
  EXPECT_EQ(*page(auth).navigate("auth-callback://done?x=1"), NavigationOutcome::Refused);
  EXPECT_EQ(*auth.url(), "https://login.example.com/");
  EXPECT_EQ(*page(auth).navigate("https://portal.example.com/done"), NavigationOutcome::Loaded);
  EXPECT_EQ(*auth.url(), "https://portal.example.com/done");
  EXPECT_EQ(asked, (std::vector<std::string>{"auth-callback://done?x=1", "https://portal.example.com/done"}));
  EXPECT_FALSE(page(auth).navigate("not an address"));
  // Moves the address directly, as a page does when it changes its own fragment. The count stays
  // at two, so neither this nor the malformed address reached the rule.
  ASSERT_TRUE(page(auth).set_url("https://portal.example.com/done#AUTH_WAITING"));
  EXPECT_EQ(asked.size(), 2u);  // a change of fragment is no navigation
}

TEST_F(WindowFixture, ScriptsAreRecordedAndHandedToThePage) {
  auto main = *handle.get_window("main");
  std::vector<std::string> seen_by_page;
  page(main).set_script_handler([&](const std::string& script) { seen_by_page.push_back(script); });
  ASSERT_TRUE(main.eval("window.location.reload();"));
  ASSERT_TRUE(main.eval("1+1"));
  EXPECT_EQ(page(main).evaluated_scripts(), (std::vector<std::string>{"window.location.reload();", "1+1"}));
  // The handler is given the same texts in the same order as the record, one call for each eval.
  EXPECT_EQ(seen_by_page, page(main).evaluated_scripts());
  EXPECT_FALSE(*main.is_devtools_open());
  ASSERT_TRUE(main.open_devtools());
  EXPECT_TRUE(*main.is_devtools_open());
}

// The shell's windows as the rest of the desktop sees them.
struct DesktopWindowFixture : WindowFixture {
  desktop::Desktop& desk = app.desktop().desktop();
  // Both sides share the native handle's value, so it is enough to wrap it in the desktop's type.
  // The window must still be open, since the result is dereferenced unchecked.
  static desktop::WindowHandle handle_of(const Window& window) { return desktop::WindowHandle{*window.native_handle()}; }
};

TEST_F(DesktopWindowFixture, AShellWindowIsADesktopWindowOfThisProcessWithItsRectangleAndTitle) {
  auto auth = open("auth", {.title = "Connexion", .size = {500, 700}, .position = Position{40, 30}});
  const auto h = handle_of(auth);
  EXPECT_TRUE(desk.is_window(h));
  EXPECT_EQ(desk.window_process_id(h), desk.current_process_id());
  EXPECT_EQ(desk.window_thread_id(h), desk.current_thread_id());  // made by the main thread
  EXPECT_EQ(desk.window_text(h), "Connexion");
  // The desktop stores edges, not sizes: 40 + 500 = 540 on the right and 30 + 700 = 730 at the
  // bottom.
  EXPECT_EQ(*desk.window_rect(h), (desktop::Rect{40, 30, 540, 730}));
  // Changes made on the desktop are the window's, and the other way round.
  ASSERT_TRUE(app.desktop().move_window(h, {100, 200, 600, 900}));
  EXPECT_EQ(*auth.outer_position(), (Position{100, 200}));
  ASSERT_TRUE(auth.set_size({320, 240}));
  // Resizing keeps the top left corner where the desktop move put it: 100 + 320 = 420 and 200 +
  // 240 = 440.
  EXPECT_EQ(*desk.window_rect(h), (desktop::Rect{100, 200, 420, 440}));
  ASSERT_TRUE(auth.hide());
  EXPECT_FALSE(desk.is_visible(h));
  ASSERT_TRUE(auth.destroy());
  // The handle dies with the window at once, without a pump.
  EXPECT_FALSE(desk.is_window(h));
}

TEST_F(DesktopWindowFixture, TheMainWindowIsCentredOnThePrimaryMonitorsWorkArea) {
  const auto h = handle_of(*handle.get_window("main"));
  // With the Null fallback a window that lies on no monitor gives kNoMonitor. A nearest-monitor
  // fallback would hide a window placed off the screen.
  const auto monitor = desk.monitor_from_window(h, desktop::MonitorFallback::Null);
  ASSERT_NE(monitor, desktop::kNoMonitor);
  const auto work = desk.monitor_info(monitor)->work;  // 1920 x 1040 on the model's monitor
  // For 1920 by 1040 and a window of 800 by 600 this is 560, 220, 1360, 820. The formula takes the
  // work area to start at 0, 0, as it would not on a monitor with a bar at its top or left.
  EXPECT_EQ(*desk.window_rect(h), (desktop::Rect{(work.width() - 800) / 2, (work.height() - 600) / 2,
                                                 (work.width() + 800) / 2, (work.height() + 600) / 2}));
}

TEST_F(DesktopWindowFixture, FocusIsTheDesktopsForegroundAndAlwaysOnTopIsTheTopmostBand) {
  auto main = *handle.get_window("main");
  auto other = open("other");
  EXPECT_EQ(desk.foreground_window(), handle_of(other));
  ASSERT_TRUE(app.desktop().activate(handle_of(main)));  // the user clicks the main window
  EXPECT_TRUE(*main.is_focused());
  EXPECT_FALSE(*other.is_focused());
  // Main is active at this point, so other rises above the active window without becoming it.
  // Stacking order and focus are separate.
  ASSERT_TRUE(other.set_always_on_top(true));
  EXPECT_TRUE(*other.is_always_on_top());
  EXPECT_EQ(desk.top_window(), handle_of(other));
  EXPECT_TRUE(*main.is_focused());  // going on top is no activation
}

TEST_F(DesktopWindowFixture, AWindowThatIsNotFocusableNeverTakesActivationAndOneOutOfTheTaskbarIsAToolWindow) {
  const auto main = handle_of(*handle.get_window("main"));
  // Fixes the starting point: without it, the check after opening tip could pass or fail for an
  // unrelated reason.
  ASSERT_EQ(desk.foreground_window(), main);
  auto tip = open("tip", {.focusable = false, .skip_taskbar = true});
  EXPECT_EQ(desk.foreground_window(), main) << "shown without taking the focus";
  EXPECT_FALSE(*tip.is_focused());
  const auto ex = desk.window_ex_style(handle_of(tip));
  // Masked, so that other style bits may change freely; both of these must be set.
  EXPECT_EQ(ex & (desktop::ex_style::kNoActivate | desktop::ex_style::kToolWindow),
            desktop::ex_style::kNoActivate | desktop::ex_style::kToolWindow);
  // The counterpart: a window with the default options has neither bit, so the two styles come
  // from the options and not from every window.
  EXPECT_EQ(desk.window_ex_style(handle_of(open("plain"))) &
                (desktop::ex_style::kNoActivate | desktop::ex_style::kToolWindow),
            0u);
}

TEST_F(DesktopWindowFixture, TheUsersCloseIsACloseRequestTheHandlersMayRefuse) {
  auto auth = open("auth");
  const auto h = handle_of(auth);
  int requests = 0;
  bool refuse = true;
  // Reads refuse by reference, so the same handler turns down the first close and lets the second
  // through.
  auth.on_window_event([&](const Window&, WindowEvent& event) {
    if (event.kind() != WindowEventKind::CloseRequested) return;
    ++requests;
    if (refuse) event.prevent_close();
  });
  (void)app.desktop().system_command(h, desktop::sys_command::kClose);
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(auth.exists());
  refuse = false;
  (void)app.desktop().system_command(h, desktop::sys_command::kClose);
  EXPECT_EQ(requests, 2);
  EXPECT_FALSE(auth.exists());
  EXPECT_FALSE(desk.is_window(h));
}

TEST(Schemes, ACustomSchemeServesNavigationsAndRequestsWithTheCallingWebView) {
  std::vector<std::string> requests;
  auto app = build_app(std::move(Builder()
                                     .register_uri_scheme("auth-callback",
                                                          [&](const AppHandle&, const SchemeRequest& request) {
                                                            // Records the label along with the address, which
                                                            // proves that the handler learns which web view is
                                                            // asking.
                                                            requests.push_back(request.webview_label + " " + request.url);
                                                            return SchemeResponse{200, {}, {}};
                                                          })
                                     .asset_protocol([](const AppHandle&, const SchemeRequest& request) {
                                       const std::string body = "page " + request.url;
                                       return SchemeResponse{200, {{"Content-Type", "text/html"}}, {body.begin(), body.end()}};
                                     })));
  app.start();
  auto main = *app.handle().get_window("main");
  // The capitals matter: the scheme is matched without regard to case, but the handler gets the
  // address exactly as written.
  EXPECT_EQ(*page(main).navigate("AUTH-CALLBACK://done?access_token_directus=a"), NavigationOutcome::Loaded);
  const auto response = page(main).fetch("auth-callback://error", "POST");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(requests, (std::vector<std::string>{"main AUTH-CALLBACK://done?access_token_directus=a",
                                                "main auth-callback://error"}));
  // An address on the application's own origin goes to the asset handler, although its scheme is
  // plain http. The echoed address in the body tells which handler answered.
  const auto popup = page(main).fetch(app_page_url("/popup.html"));
  ASSERT_TRUE(popup);
  EXPECT_EQ(std::string(popup->body.begin(), popup->body.end()), "page http://luvex.localhost/popup.html");
  EXPECT_EQ(page(main).fetch("other://x").error(), "no handler serves other://x");
}

TEST(Urls, OriginsAreSchemeAndAuthority) {
  // Four things happen here: scheme and host are lower-cased, the user part is dropped, 443 goes
  // because it is the default for https, and everything from the path on is cut. The next line
  // keeps 8443.
  EXPECT_EQ(url_origin("HTTPS://User:pw@Example.COM:443/a?b#c"), "https://example.com");
  EXPECT_EQ(url_origin("https://example.com:8443/"), "https://example.com:8443");
  // The port is compared as a number: 0080 is 80, the default for ws.
  EXPECT_EQ(url_origin("ws://example.com:0080/"), "ws://example.com");
  EXPECT_EQ(url_origin("http://luvex.localhost/index.html"), kAppOrigin);
  // A custom scheme has an origin too, made of its scheme and what follows the slashes.
  EXPECT_EQ(url_origin("auth-callback://done?x"), "auth-callback://done");
  // With no authority only the scheme and its colon remain, which still differs from having no
  // origin, as the next two addresses do.
  EXPECT_EQ(url_origin("about:blank"), "about:");
  EXPECT_FALSE(url_origin("index.html"));
  EXPECT_FALSE(url_origin("://x"));
  EXPECT_EQ(app_page_url("index.html"), "http://luvex.localhost/index.html");
}

// Reading an address differently from the browser would assign a page to the wrong origin, so each
// case fixes one rule of the browser's parsing.
TEST(Urls, OriginsAreReadAsABrowserReadsTheAddress) {
  // An empty origin means that the address is refused. Percent signs are decoded in the host: %2E
  // becomes a dot and is accepted, while %2F becomes a slash, which no host may contain; before
  // the "@" it belongs to the discarded user part and does no harm. Tabs, line ends and outer
  // blanks are removed first, and port 99999 is over the limit of 65535.
  const struct {
    std::string_view url;
    std::optional<std::string> origin;
  } cases[] = {
      // In special schemes "\" is a "/": the host ends before it.
      {"http://evil.com\\@luvex.localhost/", "http://evil.com"},
      {"http://evil.com\\luvex.localhost", "http://evil.com"},
      {"http:\\\\evil.com\\x", "http://evil.com"},
      {"http:/evil.com/", "http://evil.com"},
      {"http:evil.com", "http://evil.com"},
      {"https:///evil.com/", "https://evil.com"},
      {"http://user@evil.com@luvex.localhost/", "http://luvex.localhost"},  // the last "@" ends the user
      {"http://luvex.localhost\\@evil.com", "http://luvex.localhost"},
      {"  http://LUVEX.localhost/\n", "http://luvex.localhost"},
      {"http://luvex.local\thost/", "http://luvex.localhost"},
      {"http://luvex%2Elocalhost/", "http://luvex.localhost"},
      {"http://evil.com%2F@luvex.localhost/", "http://luvex.localhost"},
      {"http://evil%2Fcom/", std::nullopt},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://luvex.localhost:99999/", std::nullopt},
      {"http:///", std::nullopt},
      // Outside special schemes a backslash is not a separator (and not valid).
      {"auth-callback://done\\@x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
  EXPECT_TRUE(same_origin("http://luvex.localhost/a", "HTTP://luvex.localhost/b?c"));
  EXPECT_FALSE(same_origin("http://evil.com\\@luvex.localhost/", kAppOrigin));
  // Two addresses without an origin are not the same origin, even when their texts are equal.
  // Comparing the empty results directly would say that they are.
  EXPECT_FALSE(same_origin("bad", "bad"));
}

}  // namespace
}  // namespace tevra::platform::shell::test
