#include "core/thread.hpp"

#include <atomic>

#include "platform/system/system.hpp"

namespace tevra::core {
namespace {
std::atomic<std::uint64_t> next_thread_id{1};
thread_local std::optional<std::string> tl_name;
thread_local std::uint64_t tl_id = 0;
}  // namespace

std::optional<std::string> current_thread_name() { return tl_name; }
void set_current_thread_name(std::string name) {
  // The kernel keeps 15 bytes; debuggers show that, the logs show the whole name.
  platform::system::set_current_thread_name(name);
  tl_name = std::move(name);
}
std::uint64_t current_thread_id() {
  if (tl_id == 0) tl_id = next_thread_id.fetch_add(1);
  return tl_id;
}

std::optional<PanicInfo> run_guarded(const std::function<void()>& body) {
  try {
    body();
    return std::nullopt;
  } catch (const PanicUnwind& p) {
    return p.info;
  } catch (...) {
    return report_escaped_exception(std::current_exception());
  }
}

struct JoinHandle::State {
  platform::system::NativeThread thread;
  // Shared with the running thread, so a detached thread keeps its own copy alive.
  std::shared_ptr<ThreadShared> shared;
};

struct ThreadShared {
  std::optional<std::string> name;
  std::function<void()> body;
  std::optional<PanicInfo> panic;
};

namespace {
void thread_entry(ThreadShared& shared) {
  (void)current_thread_id();
  if (shared.name) set_current_thread_name(*shared.name);
  shared.panic = run_guarded(shared.body);
  shared.body = nullptr;
}

std::string os_error_text(const std::error_code& error) {
  return "Os { code: " + std::to_string(error.value()) + ", message: \"" + error.message() + "\" }";
}
}  // namespace

JoinHandle::JoinHandle(JoinHandle&&) noexcept = default;
JoinHandle& JoinHandle::operator=(JoinHandle&& other) noexcept {
  if (this != &other) {
    detach();
    state_ = std::move(other.state_);
  }
  return *this;
}
JoinHandle::~JoinHandle() { detach(); }

void JoinHandle::detach() {
  if (!state_) return;
  state_->thread.detach();
  state_.reset();
}

std::expected<void, PanicInfo> JoinHandle::join() {
  if (!state_) return {};
  state_->thread.join();
  auto panic = std::move(state_->shared->panic);
  state_.reset();
  if (panic) return std::unexpected(std::move(*panic));
  return {};
}

std::expected<JoinHandle, std::string> spawn_thread(ThreadOptions options, std::function<void()> body) {
  auto shared = std::make_shared<ThreadShared>();
  shared->name = std::move(options.name);
  shared->body = std::move(body);
  // The running thread holds its own reference, so a detached thread keeps the state alive.
  auto started = platform::system::start_thread(options.stack_size, [shared] { thread_entry(*shared); });
  if (!started) return std::unexpected(os_error_text(started.error()));
  auto state = std::make_unique<JoinHandle::State>();
  state->shared = shared;
  state->thread = std::move(*started);
  JoinHandle handle;
  handle.state_ = std::move(state);
  return handle;
}

}  // namespace tevra::core
