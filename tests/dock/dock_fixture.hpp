#pragma once
// The application wired as the program wires it, on one 1920 x 1080 monitor (task bar 40 pixels
// high), with the main window's commands called as its page calls them. The application's threads
// (the foreground watcher's among them) are joined at the end so none outlives the test's desktop.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/states.hpp"
#include "dock/band.hpp"
#include "dock/window_modes.hpp"
#include "tests/lib/lib_fixture.hpp"

namespace tevra::dock::test {

namespace desktop = platform::desktop;
using desktop::Rect;
using desktop::WindowHandle;
using lib::test::error_of;
using lib::test::json_of;
using lib::test::page;

class DockFixture : public lib::test::AppFixture {
 protected:
  void SetUp() override {
    app_.emplace(build([this](platform::shell::Builder& builder) {
      builder.process_exit([this](int code) {
        std::lock_guard lock(exits_mutex_);
        exit_codes_.push_back(code);
        exits_changed_.notify_all();
      });
    }));
    main_.emplace(*app_->handle().get_window("main"));
    main_handle_ = WindowHandle{main_->native_handle().value()};
    manager().start_thread = [this, start = manager().start_thread](std::function<void()> body) {
      ++watcher_starts_;
      return start(std::move(body));
    };
  }
  void TearDown() override {
    (void)release_dock(band());
    EXPECT_TRUE(app::join_app_threads(app_->handle(), &runtime::real_clock()).empty());
  }

  desktop::DesktopControl& desk() { return app_->desktop(); }
  // The codes the process would have exited with, once there is one (or after a few seconds).
  std::vector<int> exit_codes() {
    std::unique_lock lock(exits_mutex_);
    exits_changed_.wait_for(lock, std::chrono::seconds(5), [&] { return !exit_codes_.empty(); });
    return exit_codes_;
  }
  DockManager& manager() { return app_->handle().state<DockManager>(); }
  DockBand& band() { return *manager().band; }
  platform::shell::Window& main() { return *main_; }
  WindowHandle main_handle() const { return main_handle_; }

  Json call(std::string command, Json args = Json::object()) { return json_of(page(*main_).invoke(command, args)); }
  std::string call_error(std::string command, Json args = Json::object()) {
    return error_of(page(*main_).invoke(command, args));
  }
  Json narrow(Json options = nullptr) {
    Json args{{"mode", "narrow"}};
    if (!options.is_null()) args["options"] = options;
    return call("set_window_mode", args);
  }

  WindowHandle foreign(Rect rect, std::uint32_t ex_style = 0, std::string class_name = "Notepad") {
    return desk()
        .create_foreign_window({.pid = 77, .image_path = "C:\\app.exe", .class_name = class_name, .title = "doc",
                                .rect = rect, .ex_style = ex_style})
        .value();
  }
  Rect rect_of(WindowHandle window) { return desk().desktop().window_rect(window).value(); }

  std::vector<Json> mode_events() {
    std::vector<Json> out;
    for (const auto& e : platform::shell::control::emitted_events(app_->handle()))
      if (e.event == "window-mode-changed") out.push_back(e.payload);
    return out;
  }

  static constexpr Rect kWork{0, 0, 1920, 1040};
  // The band at the default ratio and the space left of it.
  static constexpr Rect kBand{1426, 0, 1920, 1040};
  static constexpr Rect kLeftOfBand{0, 0, 1426, 1040};

  std::optional<lib::test::TestApp> app_;
  std::optional<platform::shell::Window> main_;
  WindowHandle main_handle_{};
  std::mutex exits_mutex_;
  std::condition_variable exits_changed_;
  std::vector<int> exit_codes_;
  int watcher_starts_ = 0;  // foreground watchers the docking started
};

}  // namespace tevra::dock::test
