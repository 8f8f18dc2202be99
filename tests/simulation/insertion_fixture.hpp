#pragma once
// A desktop for insertion tests: the desktop model, a UI Automation stand-in, the paste state and
// a clock whose waits jump straight to their deadline (so a paste's pauses take no real time and
// each key's time stamp shows the pauses before it). Actions can be scheduled at an instant: they
// run on the waiting thread when the time passes it, as another application would act meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/logs.hpp"
#include "platform/desktop/control.hpp"
#include "platform/uia/control.hpp"
#include "platform/word/control.hpp"
#include "runtime/cancel.hpp"
#include "runtime/clock.hpp"
#include "runtime/manual_clock.hpp"
#include "simulation/insertion.hpp"
#include "tests/support/temp_dir.hpp"

namespace tevra::simulation::testing {

using namespace std::chrono_literals;
namespace desktop = platform::desktop;

class JumpClock final : public runtime::Clock {
 public:
  steady_time now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  system_time system_now() const override {
    std::lock_guard lock(mutex_);
    return system_time(std::chrono::seconds(1'767'225'600)) +
           std::chrono::duration_cast<system_time::duration>(now_ - start_);
  }
  // The waits under test are those of threads (below). A task's sleep never ends here: a
  // periodic task of the application (a folder watcher, say) would otherwise spin on a clock
  // whose every sleep ends at once.
  runtime::Task<void> sleep_until(steady_time) override { return idle_.sleep_until(steady_time::max()); }
  steady_time start() const { return start_; }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now() - start_);
  }
  // Runs `action` once the time reaches start + at.
  void at(std::chrono::milliseconds when, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    actions_.emplace(start_ + when, std::move(action));
  }
  void advance(duration length) { jump_to(now() + length); }

 protected:
  runtime::ManualClock idle_;
  // A wait that another thread ends (Word answering a call) is taken to end at once when that
  // thread answers within a real second; otherwise the time jumps to the deadline.
  bool wait_until(steady_time deadline, const runtime::CancelSignal* stop) override {
    if (stop) {
      std::mutex m;
      std::condition_variable cv;
      bool stopped = false;
      runtime::CancelSignal::Callback on_cancel(*stop, [&] {
        std::lock_guard lock(m);
        stopped = true;
        cv.notify_all();
      });
      std::unique_lock lock(m);
      if (cv.wait_for(lock, std::chrono::seconds(1), [&] { return stopped; })) return true;
    }
    jump_to(deadline);
    return false;
  }

 private:
  void jump_to(steady_time deadline) {
    for (;;) {
      std::function<void()> action;
      {
        std::lock_guard lock(mutex_);
        auto it = actions_.begin();
        if (it == actions_.end() || it->first > deadline) {
          if (deadline > now_) now_ = deadline;
          return;
        }
        if (it->first > now_) now_ = it->first;
        action = std::move(it->second);
        actions_.erase(it);
      }
      action();
    }
  }

  mutable std::mutex mutex_;
  const steady_time start_ = steady_time(std::chrono::hours(1000));
  steady_time now_ = start_;
  std::multimap<steady_time, std::function<void()>> actions_;
};

class InsertionTest : public ::testing::Test {
 protected:
  InsertionTest() {
    desktop::ModelSettings settings;
    settings.processor_count = 16;  // no allowance unless a test asks for one
    settings.now = [this] { return clock_.now(); };
    settings.pause = [this](std::chrono::milliseconds length) { clock_.block_for(length); };
    control_ = desktop::make_desktop_model(settings);
  }

  InsertionContext cx() {
    return InsertionContext{control_->desktop(), uia_, clock_, state_, word_->automation(), threads_};
  }
  desktop::Desktop& desk() { return control_->desktop(); }

  // A window of another application, a text field, brought to the foreground.
  desktop::WindowHandle open_app(std::string class_name, std::string exe = "C:\\Apps\\app.exe",
                                 std::string title = "Document", desktop::ProcessId pid = 0) {
    desktop::ForeignWindowSpec described;
    described.pid = pid ? pid : next_pid_++;
    described.image_path = std::move(exe);
    described.class_name = std::move(class_name);
    described.title = std::move(title);
    described.rect = {100, 100, 900, 700};
    auto w = control_->create_foreign_window(described);
    EXPECT_TRUE(w.has_value());
    EXPECT_TRUE(control_->make_text_field(*w));
    EXPECT_TRUE(control_->activate(*w));
    return *w;
  }

  std::string debug_log() const { return tevra::testing::read_debug_log(); }
  // Times of the injected key events, from the clock's start.
  struct Stroke {
    std::uint16_t key = 0;
    char32_t unicode = 0;
    bool up = false;
    std::chrono::milliseconds at{0};
    bool operator==(const Stroke&) const = default;
  };
  std::vector<Stroke> strokes() const {
    std::vector<Stroke> out;
    for (const auto& k : control_->injected_keys()) {
      out.push_back({static_cast<std::uint16_t>(k.key), k.unicode, k.up,
                     std::chrono::duration_cast<std::chrono::milliseconds>(k.at - clock_.start())});
    }
    return out;
  }

  tevra::testing::TempDir dir_;
  tevra::testing::ScopedEnv local_{"LOCALAPPDATA", dir_.path().string()};
  JumpClock clock_;
  std::unique_ptr<desktop::DesktopControl> control_;
  platform::uia::AutomationModel uia_;
  // Word runs; its window is in front only when a test opens one.
  std::unique_ptr<platform::word::WordControl> word_ = platform::word::make_word_model();
  PasteState state_;
  desktop::ProcessId next_pid_ = 7000;
  // Last, so that the threads it waits for still find everything above.
  runtime::ThreadRegistry threads_;

 public:
  // No thread started through the registry (a target lane's worker, a Word call) outlives the
  // test's desktop.
  ~InsertionTest() override { (void)threads_.join_all(runtime::real_clock()); }
};

inline constexpr std::uint16_t kCtrl = 0x11;
inline constexpr std::uint16_t kShift = 0x10;
inline constexpr std::uint16_t kEnter = 0x0D;
inline constexpr std::uint16_t kKeyV = 'V';

}  // namespace tevra::simulation::testing
