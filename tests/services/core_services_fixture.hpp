#pragma once
// An application with the core's services around it: a test desktop, the runtime, a manual
// clock, the shared dictation state and a microphone service on scripted HID devices. Built on
// the test's thread (the main thread), without the set-up step.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "app/states.hpp"
#include "services/speech_mike.hpp"
#include "simulation/insertion.hpp"
#include "platform/hid/control.hpp"
#include "runtime/manual_clock.hpp"
#include "runtime/runtime.hpp"
#include "tests/platform/shell/shell_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace tevra::services::test {

using namespace std::chrono_literals;
namespace shell = platform::shell;
namespace hid = platform::hid;

// A 3101's two collections: the event collection (read) and its audio-control one (LED only).
inline hid::HidDeviceInfo event_collection(std::string path = "/dev/hidraw1", std::int32_t iface = 1,
                                           std::uint16_t product = kSpeechMike3101) {
  return {std::move(path), kSpeechMikeVendor, product, kEventUsagePage, kEventUsage, iface, "Philips", "SpeechMike"};
}
inline hid::HidDeviceInfo control_collection(std::string path = "/dev/hidraw0") {
  return {std::move(path), kSpeechMikeVendor, kSpeechMike3101, 0x000C, 1, 0, "Philips", "SpeechMike"};
}

// The lines of "debug.log" without their time stamps.
inline std::vector<std::string> debug_lines(const std::filesystem::path& local_app_data) {
  std::vector<std::string> out;
  std::ifstream in(local_app_data / "tevra-dictation-app" / "debug.log");
  for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find("] ") + 2));
  return out;
}

class CoreServicesFixture : public ::testing::Test {
 protected:
  ~CoreServicesFixture() override {
    app_.reset();
    // Detached readers end once the service is gone; wait until they let their handles go.
    EXPECT_TRUE(hid_->wait_until([&] {
      for (const auto& path : paths_) {
        if (hid_->open_handles(path) != 0) return false;
      }
      return true;
    })) << "a reader kept its device open";
  }

  shell::AppHandle handle() { return app().handle(); }
  // The application's microphone service with its two flags.
  SpeechMikeContext& mike() { return *speech_mike_context(handle()); }
  shell::test::TestApp& app() {
    if (!app_) {
      shell::Builder builder;
      app::manage_app_states(builder, {runtime_, clock_});
      builder.manage(std::make_shared<SpeechMike>(hid_, clock_));
      builder.manage(std::make_shared<simulation::PasteState>());
      auto config = shell::test::test_config();
      config.default_window_icon = default_icon();
      app_.emplace(shell::test::build_app(std::move(builder), std::move(config)));
      app_->start();
    }
    return *app_;
  }
  static shell::Image default_icon() { return {1, 1, {1, 2, 3, 255}}; }

  void attach(const hid::HidDeviceInfo& info) {
    hid_->attach(info);
    paths_.push_back(info.path);
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : shell::control::emitted_events(app_->handle())) out.push_back(e.event);
    return out;
  }
  std::vector<std::string> log() const { return debug_lines(dir.path()); }

  testing::TempDir dir;
  testing::ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  // The clock before the runtime, so that it outlives the tasks that sleep on it.
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<runtime::Runtime> runtime_ =
      std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{.worker_threads = 1});
  std::shared_ptr<hid::control::ScriptedHid> hid_ = std::make_shared<hid::control::ScriptedHid>();
  std::vector<std::string> paths_;
  std::optional<shell::test::TestApp> app_;
};

}  // namespace tevra::services::test
