#pragma once
// The UI Automation implementations the contract tests run against, each over the same described
// elements: the model on every system, and on Windows the Win32 back end over the tests' own
// client object (Wine has no UI Automation client).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/uia/automation.hpp"
#include "platform/uia/control.hpp"

#ifdef _WIN32
#include "platform/uia/windows/win32_automation.hpp"
#include "tests/platform/uia/fake_client.hpp"
#endif

namespace tevra::platform::uia::testing {

class ModelTraits {
 public:
  static constexpr bool kWindows = false;
  AutomationSource& source() { return model_; }
  void set_focused(std::optional<ElementDescription> element) { model_.set_focused(std::move(element)); }
  void set_window_tree(std::uint64_t window, ElementDescription root) { model_.set_window_tree(window, std::move(root)); }
  void set_creation_fails() { model_.set_creation_fails(true); }
  void set_condition_fails() { model_.set_condition_error("no condition"); }

 private:
  AutomationModel model_;
};

#ifdef _WIN32

// A call's limit here: long enough for a loaded machine, short enough for a test that waits it.
inline constexpr std::chrono::milliseconds kTestCallLimit{1000};

class Win32Traits {
 public:
  static constexpr bool kWindows = true;
  Win32Traits()
      : world_(std::make_shared<FakeWorld>()),
        source_(std::make_unique<win32::Win32Automation>(win32::Win32AutomationOptions{
            fake_client_factory(world_), kTestCallLimit, kTestCallLimit})) {}
  AutomationSource& source() { return *source_; }
  void set_focused(std::optional<ElementDescription> element) {
    std::lock_guard lock(world_->mutex);
    world_->focused = std::move(element);
  }
  void set_window_tree(std::uint64_t window, ElementDescription root) {
    std::lock_guard lock(world_->mutex);
    world_->windows[window] = std::move(root);
  }
  void set_creation_fails() {
    std::lock_guard lock(world_->mutex);
    world_->creation_fails = true;
  }
  void set_condition_fails() {
    std::lock_guard lock(world_->mutex);
    world_->condition_fails = true;
  }
  FakeWorld& world() { return *world_; }
  win32::Win32Automation& win32() { return *source_; }
  // Drops the back end, as the program's end would.
  void drop_source() { source_.reset(); }

 private:
  std::shared_ptr<FakeWorld> world_;
  std::unique_ptr<win32::Win32Automation> source_;
};

#endif

}  // namespace tevra::platform::uia::testing
