#pragma once
// A small application for the shell's tests: one configured window "main" on the application's
// own index page, built on the test's thread (which is then the main thread), and driven through
// the shell's control (the page side, the manual event loop).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/core.h>

#include "core/panic.hpp"
#include "platform/desktop/control.hpp"
#include "platform/shell/control.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/store.hpp"

namespace tevra::platform::shell::test {

using namespace std::chrono_literals;
using namespace control;

// The application as a test holds it: the back end's handle, the event loop turned by hand, and
// a desktop of its own that its windows live on.
class TestApp {
 public:
  TestApp(std::unique_ptr<desktop::DesktopControl> desktop, Application app)
      : desktop_(std::move(desktop)), app_(std::move(app)) {}

  AppHandle handle() const { return app_.handle(); }
  // The set-up of the event loop, on the calling thread, without the loop.
  void start(RunEventHandler on_run_event = {}) { control::start(app_, std::move(on_run_event)); }
  // Runs the main thread's queued work; returns how many items ran.
  std::size_t pump() { return control::pump(app_); }
  int run(RunEventHandler on_run_event = {}) { return app_.run(std::move(on_run_event)); }
  Application& application() { return app_; }
  desktop::DesktopControl& desktop() { return *desktop_; }

 private:
  std::unique_ptr<desktop::DesktopControl> desktop_;  // outlives the application's windows
  Application app_;
};

inline AppConfig test_config() {
  AppConfig config;
  config.info = {"com.example.shell-test", "Shell Test", "1.0.0"};
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Shell Test";
  config.windows.push_back(main);
  return config;
}

inline TestApp build_app(Builder builder = Builder(), AppConfig config = test_config()) {
  auto desktop = desktop::make_desktop_model();
  // Not owned by the application: the test's desktop outlives it.
  builder.manage(std::shared_ptr<desktop::Desktop>(&desktop->desktop(), [](desktop::Desktop*) {}));
  auto app = builder.build(std::move(config));
  if (!app) ADD_FAILURE() << app.error();
  return TestApp(std::move(desktop), std::move(*app));
}

// The reply of a call, waited for within a generous limit (the calls of these tests answer at once
// or from a thread that starts right away).
inline InvokeReply reply_of(const ReplyHandle& handle) {
  auto reply = handle.wait_for(30s);
  if (!reply) {
    ADD_FAILURE() << "no reply";
    return InvokeError{"<no reply>"};
  }
  return *reply;
}

inline std::string error_of(const ReplyHandle& handle) {
  const auto reply = reply_of(handle);
  if (const auto* error = std::get_if<InvokeError>(&reply)) return error->message;
  ADD_FAILURE() << "not an error reply";
  return {};
}

inline Json json_of(const ReplyHandle& handle) {
  const auto reply = reply_of(handle);
  if (const auto* json = std::get_if<Json>(&reply)) return *json;
  ADD_FAILURE() << "not a JSON reply";
  return {};
}

// The message of the panic `body` raises; fails the test when it does not panic.
template <class F>
std::string panic_message(F&& body) {
  const auto previous = core::set_panic_hook({});
  std::string message = "<no panic>";
  try {
    body();
  } catch (const core::PanicUnwind& unwind) {
    message = unwind.info.message.value_or("<no message>");
  }
  core::set_panic_hook(previous);
  return message;
}

}  // namespace tevra::platform::shell::test
