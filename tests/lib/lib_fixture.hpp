#pragma once
// An application wired like the real one (guard, states, plugins, set-up, dispatcher) but built
// on the test's thread with a test configuration, plus helpers to call commands as a page does.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "lib/run.hpp"
#include "print_inbox/print_inbox.hpp"
#include "runtime/manual_clock.hpp"
#include "runtime/runtime.hpp"
#include "tests/platform/shell/shell_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "platform/spooler/control.hpp"

namespace tevra::lib::test {

using namespace std::chrono_literals;
using platform::shell::control::page;
using platform::shell::test::error_of;
using platform::shell::test::json_of;
using platform::shell::test::reply_of;
using platform::shell::test::TestApp;

class AppFixture : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  testing::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", dir.path().string()};

  // `customise` runs after the application's own registrations, so it can replace them.
  TestApp build(const std::function<void(platform::shell::Builder&)>& customise = {}) {
    platform::shell::Builder builder;
    register_app(builder, {.single_instance_place = dir.path() / "instance.sock", .states = app::AppStates{.runtime = runtime_, .clock = clock_, .spooler = std::make_shared<platform::spooler::SpoolerModel>()}});
    // The test program never ends with the application (the close road exits once its save is done).
    builder.process_exit([](int) {});
    if (customise) customise(builder);
    auto app = platform::shell::test::build_app(std::move(builder));
    app.start();
    wait_for_print_inbox_installation(app.handle());
    return app;
  }

  // The print inbox logs its printer installation from the blocking pool, a moment after the
  // set-up: waiting for that line keeps it from landing among the lines a test reads back.
  void wait_for_print_inbox_installation(const platform::shell::AppHandle& handle) {
    if (!handle.try_state<print_inbox::PrintInbox>()) return;
    const auto log = dir.path() / "tevra-dictation-app" / "debug.log";
    for (int i = 0; i < 5000; ++i) {
      std::ifstream in(log);
      const std::string text(std::istreambuf_iterator<char>(in), {});
      if (text.find("[PRINT] file « Tevra IA »") != std::string::npos) return;
      std::this_thread::sleep_for(1ms);
    }
  }
  // The clock before the runtime: members go in reverse order, so the runtime drops its tasks (the
  // print-inbox watcher sleeps on the clock) before the clock goes.
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<runtime::Runtime> runtime_ = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{.worker_threads = 2});
};

}  // namespace tevra::lib::test
