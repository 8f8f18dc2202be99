#pragma once
// An application for the sign-in tests: a window "main", the callback scheme and the command
// dispatcher as the program registers them, a manual clock and a runtime of its own. The test's
// thread is the main thread: it turns the event loop by hand while tasks run on the runtime.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/states.hpp"
#include "auth/auth_window.hpp"
#include "auth/reader_script.hpp"
#include "auth/token_store.hpp"
#include "core/logs.hpp"
#include "lib/dispatch.hpp"
#include "platform/shell/control.hpp"
#include "runtime/manual_clock.hpp"
#include "runtime/runtime.hpp"
#include "tests/platform/shell/shell_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/eventually.hpp"

namespace tevra::auth::test {

using namespace std::chrono_literals;
namespace shell = platform::shell;
using shell::control::page;

class SignInTest : public ::testing::Test {
 protected:
  tevra::testing::TempDir dir;
  tevra::testing::ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<runtime::Runtime> runtime =
      std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{.worker_threads = 2});
  shell::test::TestApp app = build();
  shell::AppHandle handle = app.handle();

  // `customise` runs after the program's own registrations.
  shell::test::TestApp build(const std::function<void(shell::Builder&)>& customise = {}) {
    shell::Builder builder;
    app::manage_app_states(builder, {runtime, clock});
    builder.register_uri_scheme(std::string(kCallbackScheme), &handle_auth_callback_request);
    builder.invoke_handler(&lib::dispatch_ipc_command);
    if (customise) customise(builder);
    auto built = shell::test::build_app(std::move(builder));
    built.start();
    return built;
  }

  shell::Window main() { return *handle.get_window("main"); }
  std::optional<shell::Window> window(std::string_view label) { return handle.get_window(label); }

  // Turns the event loop until `done` holds (real time, bounded: the work is already under way).
  bool drive_until(const std::function<bool()>& done) {
    return tevra::testing::eventually([&] {
      app.pump();
      return done();
    });
  }
  // The reply of a command, turning the event loop meanwhile.
  shell::InvokeReply reply(const shell::ReplyHandle& call) {
    std::optional<shell::InvokeReply> got;
    EXPECT_TRUE(drive_until([&] { return (got = call.wait_for(0ms)).has_value(); })) << "no reply";
    return got.value_or(shell::InvokeError{"<no reply>"});
  }
  std::string error_of(const shell::ReplyHandle& call) {
    const auto got = reply(call);
    if (const auto* error = std::get_if<shell::InvokeError>(&got)) return error->message;
    return "<not an error: " + std::get<Json>(got).dump() + ">";
  }
  bool null_reply(const shell::ReplyHandle& call) {
    const auto got = reply(call);
    const auto* json = std::get_if<Json>(&got);
    if (json == nullptr) ADD_FAILURE() << std::get<shell::InvokeError>(got).message;
    return json != nullptr && json->is_null();
  }
  shell::ReplyHandle call(std::string command, Json args = Json::object()) {
    return page(main()).invoke(std::move(command), std::move(args));
  }

  // Moves the clock once `sleepers` tasks wait on it, then lets the woken work reach its next wait.
  void advance(runtime::Clock::duration length, std::size_t sleepers = 1) {
    ASSERT_TRUE(clock->wait_for_sleepers(sleepers)) << "no task waits on the clock";
    clock->advance(length);
  }

  // The events of that name sent so far, as "status message".
  std::vector<std::string> events(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& e : shell::control::emitted_events(handle)) {
      if (e.event != name) continue;
      out.push_back(e.payload.at("status").dump() + " " + e.payload.at("message").get<std::string>());
      EXPECT_EQ(e.emitter, std::optional<std::string>("main"));
    }
    return out;
  }
  std::string debug_log() { return tevra::testing::read_debug_log(); }
  bool logged(std::string_view line) { return debug_log().find(line) != std::string::npos; }

  // The seal of the last reader evaluated in `window`, which its beacons end with; empty when no
  // reader ran there.
  static std::string seal_in(const shell::Window& window) {
    const auto scripts = page(window).evaluated_scripts();
    for (auto script = scripts.rbegin(); script != scripts.rend(); ++script) {
      constexpr std::string_view kSealLine = "var SEAL = '";
      const auto line = script->find(kSealLine);
      if (line == std::string::npos) continue;
      const auto at = line + kSealLine.size();
      return script->substr(at, script->find('\'', at) - at);
    }
    return {};
  }

  std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock->system_now().time_since_epoch()).count();
  }
  void store_tokens(std::string directus, std::string auth0) {
    types::AuthPayload payload;
    payload.access_token_directus = std::move(directus);
    payload.access_token_auth0 = std::move(auth0);
    ASSERT_TRUE(save_tokens(handle, payload));
  }
  std::string stored() {
    auto tokens = get_tokens_validated(handle);
    return tokens ? tokens->access_token_directus + "/" + tokens->access_token_auth0 : tokens.error();
  }
};

}  // namespace tevra::auth::test
