#pragma once
// An application for the sign-in and back-end client tests: its stores live in a temporary
// application-data folder, its runtime is managed as a state, and its clock is a manual one (so
// expiries and time limits are decided by the test, never by waiting).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "app/states.hpp"
#include "auth/token_store.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/store.hpp"
#include "runtime/manual_clock.hpp"
#include "runtime/runtime.hpp"
#include "tests/support/temp_dir.hpp"

namespace tevra::testing {

class TestApp {
 public:
  TestApp()
      : local_("LOCALAPPDATA", dir_.path().string()),
        clock_(std::make_shared<runtime::ManualClock>()),
        runtime_(std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{.worker_threads = 2})),
        app_(build()) {}

  const platform::shell::AppHandle& handle() const { return *handle_; }
  runtime::ManualClock& clock() { return *clock_; }
  runtime::Runtime& runtime() { return *runtime_; }
  const std::filesystem::path& data_dir() const { return dir_.path(); }
  // Milliseconds since the Unix epoch on the application's clock.
  std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->system_now().time_since_epoch()).count();
  }

  // Runs a task of the application to its end on its runtime.
  template <class T>
  T run(runtime::Task<T> task) {
    auto outcome = runtime_->block_on(std::move(task));
    if (!outcome) {
      ADD_FAILURE() << "the task panicked: " << outcome.error().message.value_or("?");
      return T{};
    }
    return std::move(*outcome);
  }

  // Stores valid tokens (without expiry).
  void sign_in(std::string directus_token = "tok-directus", std::string auth0_token = "tok-auth0") {
    types::AuthPayload payload;
    payload.access_token_directus = std::move(directus_token);
    payload.access_token_auth0 = std::move(auth0_token);
    auto saved = auth::save_tokens(*handle_, payload);
    ASSERT_TRUE(saved) << saved.error();
  }

 private:
  platform::shell::Application build() {
    platform::shell::AppConfig config;
    config.info = {"com.example.directus-test", "Directus Test", "1.0.0"};
    platform::shell::Builder builder;
    app::manage_app_states(builder, {runtime_, clock_});
    auto app = builder.build(std::move(config));
    if (!app) ADD_FAILURE() << app.error();
    auto built = std::move(*app);
    handle_.emplace(built.handle());
    return built;
  }

  TempDir dir_;
  ScopedEnv local_;
  std::shared_ptr<runtime::ManualClock> clock_;
  std::shared_ptr<runtime::Runtime> runtime_;
  std::optional<platform::shell::AppHandle> handle_;  // set by build()
  platform::shell::Application app_;
};

}  // namespace tevra::testing
