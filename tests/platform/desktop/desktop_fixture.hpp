#pragma once
// A fresh desktop model per test, with one 1920 x 1080 monitor whose task bar takes the bottom
// 40 pixels, and helpers to put other applications' windows on it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/desktop/control.hpp"

namespace tevra::platform::desktop::testing {

class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest() : control_(make_desktop_model()), desktop_(control_->desktop()) {}

  WindowHandle foreign(std::string class_name, Rect rect, ProcessId pid = 7000,
                       std::string image = "C:\\Program Files\\App\\app.exe") {
    ForeignWindowSpec desc;
    desc.pid = pid;
    desc.image_path = std::move(image);
    desc.class_name = std::move(class_name);
    desc.title = desc.class_name + " title";
    desc.rect = rect;
    auto h = control_->create_foreign_window(desc);
    EXPECT_TRUE(h.has_value());
    return h.value_or(kNoWindow);
  }

  WindowHandle own(std::string class_name, Rect rect, bool activate = true) {
    WindowSpec desc;
    desc.class_name = std::move(class_name);
    desc.title = "Tevra";
    desc.rect = rect;
    desc.activate = activate;
    auto h = desktop_.create_window(desc);
    EXPECT_TRUE(h.has_value());
    return h.value_or(kNoWindow);
  }

  MonitorHandle primary() const { return desktop_.monitor_from_point({0, 0}, MonitorFallback::Primary); }

  std::unique_ptr<DesktopControl> control_;
  Desktop& desktop_;
};

}  // namespace tevra::platform::desktop::testing
