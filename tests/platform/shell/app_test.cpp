/*
 * Runs whole applications inside the test process to check how events are delivered and recorded,
 * how states are found by their C++ type, and how the event loop starts, takes posted work and
 * ends. Each test builds its own application, so no state is carried from one test to the next.
 * Work goes through the handle taken from the application. The tests that read a page's events or
 * pump posted work call start() first, while one hands its thread to run() and gets the exit code
 * back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "tests/platform/shell/shell_fixture.hpp"

namespace tevra::platform::shell::test {
namespace {

// Two distinct types are needed because a state is looked up by its type alone. The panic tests
// also spell out both names with their namespace, so renaming or moving either struct means
// changing those expected messages.
struct DockManager {
  int mode = 0;
};
struct AppState {
  int generation = 0;
};

TEST(Events, AnEventReachesEveryWindowOrOnlyItsTargetAndIsRecorded) {
  auto app = build_app();
  app.start();
  auto handle = app.handle();
  auto main = *handle.get_window("main");
  auto suggestions = *handle.create_window({.label = "suggestions"});

  handle.emit("window-mode-changed", Json{{"mode", "normal"}});
  handle.emit_to("suggestions", "suggestions:show", Json::array({"a"}));
  // Emitting through a window still reaches every window, the sender included. What changes is the
  // recorded source, which becomes that window's label.
  main.emit("auth-complete", Json{{"status", 200}});

  // The last two fields are the target label and the source label. An empty target means all
  // windows, and an empty source means the back end emitted the event.
  const EmittedEvent to_all{"window-mode-changed", Json{{"mode", "normal"}}, std::nullopt, std::nullopt};
  const EmittedEvent to_one{"suggestions:show", Json::array({"a"}), "suggestions", std::nullopt};
  const EmittedEvent from_main{"auth-complete", Json{{"status", 200}}, std::nullopt, "main"};
  EXPECT_EQ(emitted_events(handle), (std::vector{to_all, to_one, from_main}));
  // The event aimed at suggestions is missing here, though the application's record holds all
  // three in the order they were emitted.
  EXPECT_EQ(page(main).received_events(), (std::vector{to_all, from_main}));
  EXPECT_EQ(page(suggestions).received_events(), (std::vector{to_all, to_one, from_main}));
}

TEST(Events, BackEndListenersHearTheirEventUntilTheyUnlisten) {
  auto app = build_app();
  auto handle = app.handle();
  std::vector<Json> heard;
  const auto id = handle.listen("stop-recording", [&](const EmittedEvent& event) { heard.push_back(event.payload); });
  handle.emit("stop-recording", nullptr);
  handle.emit("f2-pressed", nullptr);
  // A back-end listener hears events by name even when they are addressed to one window, so
  // payload 1 is expected. The other event name and payload 2, sent after unlisten, are not.
  handle.emit_to("main", "stop-recording", 1);
  handle.unlisten(id);
  handle.emit("stop-recording", 2);
  EXPECT_EQ(heard, (std::vector<Json>{nullptr, 1}));
}

TEST(Events, TheRecordKeepsOnlyTheNewestEvents) {
  auto app = build_app();
  app.start();
  auto handle = app.handle();
  // Payloads count up from 0, so five events too many push out 0 to 4 and the oldest one kept
  // carries 5. The page's own list has the same limit.
  for (std::size_t i = 0; i < kRecordLimit + 5; ++i) handle.emit("partial-transcript", i);
  const auto events = emitted_events(handle);
  ASSERT_EQ(events.size(), kRecordLimit);
  EXPECT_EQ(events.front().payload, 5);
  EXPECT_EQ(page(*handle.get_window("main")).received_events().size(), kRecordLimit);
}

TEST(States, StatesAreFoundByType) {
  // The pointer is kept so that its address can be compared later, which shows that the
  // application hands out this very object and not a copy.
  auto dock = std::make_shared<DockManager>();
  auto app = build_app(std::move(Builder().manage(std::make_shared<AppState>()).manage(dock)));
  auto handle = app.handle();
  EXPECT_EQ(&handle.state<DockManager>(), dock.get());
  handle.state<AppState>().generation = 4;
  EXPECT_EQ(handle.try_state<AppState>()->generation, 4);
  // For a type that is not managed, try_state comes back empty, whereas state() panics.
  EXPECT_FALSE(handle.try_state<int>());
  // At run time a second state of a managed type is discarded.
  EXPECT_FALSE(handle.manage(std::make_shared<DockManager>()));
  EXPECT_EQ(&handle.state<DockManager>(), dock.get());
  EXPECT_TRUE(handle.manage(std::make_shared<int>(3)));
  EXPECT_EQ(handle.state<int>(), 3);
}

// A state whose end waits on a thread of its own, which asks the application for a state (as the
// popup's click dispatcher does while a click arrives).
struct WaitsOnAnAskingThread {
  WaitsOnAnAskingThread(AppHandle a, std::shared_ptr<std::atomic<int>> s) : app(std::move(a)), seen(std::move(s)) {}
  // The destructor cannot return until its thread has finished the lookup. If the application held
  // a lock over its states while destroying them, the lookup would wait for the teardown and the
  // teardown for the lookup.
  ~WaitsOnAnAskingThread() {
    std::thread([this] { *seen = app.try_state<AppState>() ? 1 : 2; }).join();
  }
  AppHandle app;
  std::shared_ptr<std::atomic<int>> seen;  // 1: the state was found, 2: none was
};

TEST(States, AStateWhoseEndWaitsOnAThreadAskingForStatesEndsWithTheApplication) {
  auto app = std::make_shared<TestApp>(build_app(std::move(Builder().manage(std::make_shared<AppState>()))));
  // It starts at 0, which the destructor does not store, so a state that was not destroyed would
  // fail the final check as well.
  auto seen = std::make_shared<std::atomic<int>>(0);
  // This state is managed at run time because its constructor needs a handle, and that exists once
  // the application has been built. AppState is managed from the start, so a failed lookup during
  // the teardown cannot be blamed on its absence.
  ASSERT_TRUE(app->handle().manage(std::make_shared<WaitsOnAnAskingThread>(app->handle(), seen)));
  std::promise<void> ended;
  auto done = ended.get_future();
  // The teardown runs on a thread of its own, so that a teardown that waits on itself fails the
  // test within its limit instead of hanging the run.
  std::thread teardown([app, &ended]() mutable {
    app.reset();
    ended.set_value();
  });
  app.reset();
  if (done.wait_for(30s) != std::future_status::ready) {
    teardown.detach();
    FAIL() << "the application's teardown waits on a state's thread that waits on the teardown";
  }
  teardown.join();
  EXPECT_EQ(*seen, 2) << "the ending states are no longer found";
}

// A repeated type is a panic on the builder, while the same mistake on a running application's
// handle gives a false result.
TEST(States, ManagingATypeTwiceAtBuildPanicsWithItsName) {
  Builder builder;
  builder.manage(std::make_shared<AppState>());
  EXPECT_EQ(panic_message([&] { builder.manage(std::make_shared<AppState>()); }),
            "state for type 'tevra::platform::shell::test::(anonymous namespace)::AppState' is already being managed");
}

TEST(States, AskingForAStateThatIsNotManagedPanicsWithItsName) {
  auto app = build_app();
  EXPECT_EQ(panic_message([&] { (void)app.handle().state<DockManager>(); }),
            "state() called before manage() for tevra::platform::shell::test::(anonymous namespace)::DockManager");
}

TEST(EventLoop, WorkPostedFromOtherThreadsRunsOnTheLoopThreadUntilExit) {
  auto app = build_app();
  auto handle = app.handle();
  std::vector<std::string> run_events;
  std::thread::id ran_on;
  // This thread may get ahead of run(), so work and an exit request that arrive before the loop
  // starts have to be kept. Both come from one thread, and the work is posted first, so it runs
  // before the exit takes effect.
  std::thread poster([&] {
    ASSERT_TRUE(handle.run_on_main_thread([&] {
      ran_on = std::this_thread::get_id();
      EXPECT_TRUE(handle.is_main_thread());
    }));
    handle.exit(3);
  });
  const int code = app.run([&](const AppHandle&, const RunEvent& event) {
    run_events.push_back(event.kind == RunEventKind::Ready           ? "ready"
                         : event.kind == RunEventKind::ExitRequested ? fmt::format("exit requested {}", event.exit_code)
                                                                     : fmt::format("exit {}", event.exit_code));
  });
  poster.join();
  EXPECT_EQ(code, 3);
  // The loop thread is the one that called run(), here the test's own thread.
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(run_events, (std::vector<std::string>{"ready", "exit requested 3", "exit 3"}));
  EXPECT_EQ(handle.exit_code(), 3);
  EXPECT_EQ(handle.run_on_main_thread([] {}).error(), "the event loop has ended");
}

TEST(EventLoop, TheFirstExitWinsAndLaterWorkIsDropped) {
  auto app = build_app();
  app.start();
  auto handle = app.handle();
  bool late_ran = false;
  handle.exit(0);
  // The second exit does not overwrite the first code, so 0 is expected below and not 5.
  handle.exit(5);
  (void)handle.run_on_main_thread([&] { late_ran = true; });
  // Pumping gives the late work its chance to run. Without it, late_ran would stay false whether
  // or not the work had been dropped.
  app.pump();
  EXPECT_EQ(handle.exit_code(), 0);
  EXPECT_FALSE(late_ran);
}

TEST(EventLoop, ProcessExitGoesThroughTheInjectedExit) {
  std::vector<int> codes;
  // The injected function stands in for ending the process, so the call returns and the test can
  // look at the code.
  auto app = build_app(std::move(Builder().process_exit([&](int code) { codes.push_back(code); })));
  app.handle().exit_process(0);
  EXPECT_EQ(codes, std::vector<int>{0});
}

TEST(EventLoop, TheResourceFolderIsConfigurableAndDefaultsBesideTheExecutable) {
  auto config = test_config();
  config.resource_dir = "/opt/tevra";
  EXPECT_EQ(build_app(Builder(), config).handle().resource_dir(), "/opt/tevra");
#ifdef _WIN32
  // The default folder is checked by looking for the test program in it, so this name has to match
  // the name of the built executable.
  constexpr const char* kProgram = "test_platform_shell.exe";
#else
  constexpr const char* kProgram = "test_platform_shell";
#endif
  EXPECT_TRUE(std::filesystem::exists(build_app().handle().resource_dir() / kProgram));
}

}  // namespace
}  // namespace tevra::platform::shell::test
