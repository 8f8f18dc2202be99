/*
 * Checks the start-up steps of the application, some called directly as free functions and others
 * through a fully built application. The direct tests purge webview caches, log the webview and
 * automation state, or run the panic hook, then read the lines back from the log files in the
 * temporary folder. The tests with an application look at its registered states and plugins, its
 * main window, the commands a page may call, and a second start that hands over to the first. What
 * they share is the environment, which must be set before the step under test reads it.
 */
#include "lib/run.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/logs.hpp"
#include "platform/uia/control.hpp"
#include "services/command_rows.hpp"
#include "tests/lib/lib_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "types/transcription_types.hpp"

namespace tevra::lib::test {
namespace {

using tevra::testing::eventually;

using testing::read_file;
using testing::ScopedEnv;

// Drops the prefix up to and including the first "] ", so "[stamp] [CACHE] purge x" becomes
// "[CACHE] purge x"; brackets later in the line are kept. Expects each line of the file to carry
// such a prefix.
std::vector<std::string> log_lines(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::istringstream in(read_file(file));
  for (std::string l; std::getline(in, l);) out.push_back(l.substr(l.find("] ") + 2));
  return out;
}

// Builds no application by itself: a test that needs one calls build, and the others rely on the
// base class having pointed LOCALAPPDATA at the temporary folder.
class RunStepsTest : public AppFixture {
 protected:
  std::filesystem::path logs() const { return dir.path() / "tevra-dictation-app"; }
  std::filesystem::path user_data() const { return dir.path() / "com.tevra.tevra-luvex-app" / "EBWebView"; }
};

// The cache that resists deletion sits between two that do not in the purge order, so the line for
// the last one shows that the loop went on after the failure.
TEST_F(RunStepsTest, ThePurgeDeletesPresentCachesLogsEachAndGoesOnAfterAFailure) {
  std::filesystem::create_directories(user_data() / "Default/Cache/sub");
  std::ofstream(user_data() / "Default/Cache/sub/f") << "x";
  std::filesystem::create_directories(user_data() / "GraphiteDawnCache");
  // A cache that cannot be deleted: its parent refuses changes.
  std::filesystem::create_directories(user_data() / "Default/Service Worker/CacheStorage/entry");
  // Read and execute without write: on POSIX, removing an entry needs write permission on the
  // folder that holds it, so the purge cannot remove "entry".
  std::filesystem::permissions(user_data() / "Default/Service Worker/CacheStorage", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
#ifdef _WIN32
  const bool can_lock = false;  // POSIX modes do not lock a folder on Windows
#else
  // The superuser is not bound by permission bits, so under that account the deletion succeeds and
  // the test expects the plain line instead.
  const bool can_lock = ::geteuid() != 0;
#endif

  purge_webview_caches();
  EXPECT_FALSE(std::filesystem::exists(user_data() / "Default/Cache"));
  EXPECT_FALSE(std::filesystem::exists(user_data() / "GraphiteDawnCache"));
  auto lines = log_lines(logs() / "debug.log");
  // Stops the test before front and back are used on an empty list. The exact count checked below
  // also shows that caches which do not exist produce no line.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "[CACHE] purge Default/Cache");
  EXPECT_EQ(lines.back(), "[CACHE] purge GraphiteDawnCache");
  ASSERT_EQ(lines.size(), 3u);
  if (can_lock) {
    // The rest of the line is the system's own error text, which varies, so the comparison stops
    // at the fixed part.
    EXPECT_TRUE(lines[1].starts_with("[CACHE] purge Default/Service Worker/CacheStorage ignorée : ")) << lines[1];
    // Gives the rights back so that the temporary folder can be removed at the end of the test.
    std::filesystem::permissions(user_data() / "Default/Service Worker/CacheStorage", std::filesystem::perms::owner_all);
  } else {
    EXPECT_EQ(lines[1], "[CACHE] purge Default/Service Worker/CacheStorage");  // root may delete it anyway
  }
}

// Does not use the fixture, because that sets LOCALAPPDATA and would supply the very folder this
// case must lack.
TEST(RunStepsWithoutFolderTest, NoApplicationDataFolderMeansNoPurgeAndNoLine) {
  // Relative paths would land in the current folder: make it an empty one we can inspect.
  testing::TempDir cwd;
  // The current folder belongs to the whole process, so it is put back before the check and before
  // the temporary folder is deleted.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  {
    ScopedEnv a{"LOCALAPPDATA", std::nullopt}, b{"XDG_DATA_HOME", std::nullopt}, c{"HOME", std::nullopt};
    purge_webview_caches();
  }
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

// Runs the step twice, with both variables unset and then with both set. Each run writes three
// lines to the same file, hence the six expected below.
TEST_F(RunStepsTest, TheWebviewEnvironmentIsLoggedInItsThreeLines) {
  {
    ScopedEnv a{"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", std::nullopt}, f{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt};
    log_webview_environment();
  }
  {
    ScopedEnv a{"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--x=\"1\""}, f{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "C:\\WV"};
    log_webview_environment();
  }
  // The two detail lines show a value as it is, while the summary line quotes and escapes it:
  // C:\WV appears there as "C:\\WV", and an unset variable as None.
  EXPECT_EQ(log_lines(logs() / "webview.log"),
            (std::vector<std::string>{
                "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS laissé non défini — rendu WebView2 par défaut.",
                "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER laissé non défini — résolution Evergreen par le loader (robuste "
                "aux updates Edge).",
                "Etat WebView2 — FOLDER=None, ARGS=None",
                "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS défini par l'environnement : --x=\"1\" — respecté.",
                "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER défini par l'environnement : C:\\WV — respecté.",
                R"(Etat WebView2 — FOLDER=Some("C:\\WV"), ARGS=Some("--x=\"1\""))",
            }));
}

TEST_F(RunStepsTest, TheStartUpLogNamesTheUiAutomationOrWhyThereIsNone) {
  platform::uia::AutomationModel automation;
  log_ui_automation(automation);
  automation.set_creation_fails(true);
  log_ui_automation(automation);
  EXPECT_EQ(log_lines(logs() / "debug.log"),
            (std::vector<std::string>{
                "[UIA] UI Automation : modèle en mémoire",
                "[UIA] UI Automation indisponible : UI Automation unavailable — le champ au premier plan sera traité "
                "comme illisible",
            }));
}

// The hook is called as a plain function, so nothing really panics and the test can count how
// often the next hook is reached.
TEST_F(RunStepsTest, TheLedHookWritesItsLinesThenHandsThePanicOn) {
  int handed_on = 0;
  auto hook = make_led_off_panic_hook([&](const core::PanicInfo&) { ++handed_on; });
  ::testing::internal::CaptureStderr();
  // Runs on a named thread because the log line quotes the thread's name; the text on stderr does
  // not.
  auto t = core::spawn_thread({.name = "worker"}, [&] { hook({"boom", "f.cpp", 3}); });
  (void)t->join();
  // Without a message the hook writes "unknown". This call comes from the test's own thread, whose
  // name is not fixed here, so just the end of its log line is compared.
  hook({std::nullopt, "f.cpp", 4});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[CRASH] Panic: boom. Éteint la LED du Speech Mike.\n[CRASH] Panic: unknown. Éteint la LED du Speech Mike.\n");
  EXPECT_EQ(handed_on, 2);
  const auto lines = log_lines(logs() / "debug.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[CRASH] Panic sur le thread « worker » : boom — extinction LED puis arrêt.");
  EXPECT_TRUE(lines[1].ends_with(" : unknown — extinction LED puis arrêt.")) << lines[1];
}

TEST_F(RunStepsTest, TheApplicationRegistersItsStatesPluginsAndSetUpInOrder) {
  auto app = build();
  auto handle = app.handle();
  EXPECT_NE(handle.try_state<types::AppState>(), nullptr);
  // The fixture's own runtime and clock, not stand-ins picked up silently.
  EXPECT_EQ(&app::runtime_of(handle), runtime_.get());
  EXPECT_EQ(&app::clock_of(handle), clock_.get());
  EXPECT_EQ(handle.plugin_names(),
            (std::vector<std::string>{"os", "store", "shell", "global-shortcut", "dialog", "process", "updater"}));
  EXPECT_FALSE(*handle.get_window("main")->is_devtools_open());
  // The dispatcher is the command handler.
  EXPECT_EQ(json_of(page(*handle.get_window("main")).invoke("write_diag_log", Json{{"message", "[X] ok"}})), nullptr);
  // Start-up writes lines as well, so the last one is read. That is reliable because build has
  // already waited for the print inbox's late line.
  EXPECT_EQ(log_lines(logs() / "debug.log").back(), "[X] ok");
}

TEST_F(RunStepsTest, TheMainWindowOpensVisibleAndFocusedOnAMonitorOfTheDesktop) {
  auto app = build();
  auto& desk = app.desktop().desktop();
  const platform::desktop::WindowHandle main{*app.handle().get_window("main")->native_handle()};
  EXPECT_TRUE(desk.is_visible(main));
  EXPECT_EQ(desk.foreground_window(), main);
  // With the Null fallback, a window lying off the desktop gives no monitor; a nearest-monitor
  // fallback would hide that mistake.
  const auto monitor = desk.monitor_from_window(main, platform::desktop::MonitorFallback::Null);
  ASSERT_NE(monitor, platform::desktop::kNoMonitor);
  const auto work = desk.monitor_info(monitor)->work;
  const auto rect = *desk.window_rect(main);
  // The right and bottom edges of a rectangle lie just outside it, so the last pixel is at right -
  // 1 and bottom - 1.
  EXPECT_TRUE(work.contains({rect.left, rect.top}) && work.contains({rect.right - 1, rect.bottom - 1}));
}

TEST_F(RunStepsTest, TheShellOpenCommandOpensOnlyWebMailAndPhoneAddresses) {
  auto app = build();
  auto main = *app.handle().get_window("main");
  for (const std::string address : {"https://example.org/", "mailto:a@example.org", "tel:+33100000000"}) {
    EXPECT_EQ(json_of(page(main).invoke("plugin:shell|open", Json{{"path", address}})), nullptr) << address;
  }
  // A local file, a script and a program path must each be refused. The test asks for some error
  // text without fixing its wording.
  for (const std::string address : {"file:///etc/passwd", "javascript:alert(1)", "C:\\Windows\\system32\\calc.exe"}) {
    EXPECT_FALSE(error_of(page(main).invoke("plugin:shell|open", Json{{"path", address}})).empty()) << address;
  }
}

// The presence of the variable counts, not its value, so an empty string switches debug mode on.
// It is set before build because the tools open during start-up.
TEST_F(RunStepsTest, DebugModeOpensTheDeveloperToolsEvenWhenEmpty) {
  ScopedEnv debug{"TEVRA_DEBUG", ""};
  auto app = build();
  EXPECT_TRUE(*app.handle().get_window("main")->is_devtools_open());
}

// Hides and minimises the window first, so each of the three effects of the hand-over can be seen.
TEST_F(RunStepsTest, ASecondStartShowsRestoresAndFocusesTheRunningMainWindow) {
  auto first = build();
  auto main = *first.handle().get_window("main");
  ASSERT_TRUE(main.minimize().has_value());
  ASSERT_TRUE(main.hide().has_value());

  std::vector<int> exits;
  platform::shell::Builder second;
  // The same socket path as the first application is what makes this one find an instance already
  // running.
  register_app(second, {.single_instance_place = dir.path() / "instance.sock"});
  // Records the exit code in place of ending the process, which is also the test program's.
  second.process_exit([&](int code) { exits.push_back(code); });
  auto built = second.build(platform::shell::test::test_config());
  EXPECT_FALSE(built.has_value());
  EXPECT_EQ(exits, std::vector<int>{0});

  // The hand-over reaches the running instance's main thread.
  eventually([&] {
    first.pump();
    return *main.is_visible();
  });
  EXPECT_TRUE(*main.is_visible());
  EXPECT_FALSE(*main.is_minimized());
  EXPECT_TRUE(*main.is_focused());
}

TEST_F(RunStepsTest, TheLoggingCommandsWriteTheirLines) {
  auto app = build();
  auto main = *app.handle().get_window("main");
  // An empty message is still logged: the line keeps its tag with nothing after it.
  EXPECT_EQ(json_of(page(main).invoke("log_frontend_error", Json{{"msg", ""}})), nullptr);
  EXPECT_EQ(json_of(page(main).invoke("log_frontend_error", Json{{"msg", "TypeError: x"}})), nullptr);
  const std::string log = read_file(logs() / "webview.log");
  EXPECT_NE(log.find("] [JS ERROR] \n"), std::string::npos);
  EXPECT_NE(log.find("] [JS ERROR] TypeError: x\n"), std::string::npos);
  // Arguments are looked up by name, so an array is refused even though its single element could
  // serve as the message.
  EXPECT_EQ(error_of(page(main).invoke("write_diag_log", Json::array({"m"}))),
            "invalid args `message` for command `write_diag_log`: command write_diag_log missing required key message");
}

}  // namespace
}  // namespace tevra::lib::test
