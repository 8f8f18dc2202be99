// The in-process event loop: the main thread waits on a condition variable for the core's queue;
// tray icons and global shortcuts are the core's records, which the control reads, clicks and
// presses, and refuses where it was told to.
#include "platform/shell/model/main_loop.hpp"

#include <condition_variable>

#include "platform/shell/model/state.hpp"

namespace tevra::platform::shell {
namespace {

class ModelLoop final : public MainLoop {
 public:
  explicit ModelLoop(AppCore& core) : core_(core) {}

  void wake() override { ready_.notify_all(); }

  void run() override {
    for (;;) {
      {
        std::unique_lock lock(core_.queue_mutex);
        ready_.wait(lock, [&] { return core_.loop_ended || !core_.queue.empty(); });
        if (core_.loop_ended) return;
      }
      core_.run_one();
    }
  }

  Result<void> claim_shortcut(const Shortcut& shortcut, std::uint32_t) override {
    std::lock_guard lock(core_.mutex);
    for (const auto& [taken, error] : core_.tray_records.taken_elsewhere) {
      if (taken == shortcut) return std::unexpected(error);
    }
    return {};
  }

  Result<void> add_tray(const std::shared_ptr<TrayState>&) override {
    std::lock_guard lock(core_.mutex);
    if (core_.tray_records.tray_creation_error) return std::unexpected(*core_.tray_records.tray_creation_error);
    return {};
  }

  Result<void> update_tray(const TrayState&) override { return {}; }

  void release() override {}

 private:
  AppCore& core_;
  std::condition_variable ready_;
};

}  // namespace

std::unique_ptr<MainLoop> make_model_loop(AppCore& core) { return std::make_unique<ModelLoop>(core); }

}  // namespace tevra::platform::shell
