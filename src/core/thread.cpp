#include "core/thread.hpp"

#include <pthread.h>

#include <atomic>
#include <cstring>

namespace tevra::core {
namespace {
std::atomic<std::uint64_t> next_thread_id{1};
thread_local std::optional<std::string> tl_name;
thread_local std::uint64_t tl_id = 0;
}  // namespace

std::optional<std::string> current_thread_name() { return tl_name; }
void set_current_thread_name(std::string name) {
  // The kernel keeps 15 bytes; debuggers show that, the logs show the whole name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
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
  pthread_t thread{};
  // Shared with the running thread, so a detached thread keeps its own copy alive.
  std::shared_ptr<ThreadShared> shared;
};

struct ThreadShared {
  std::optional<std::string> name;
  std::function<void()> body;
  std::optional<PanicInfo> panic;
};

namespace {
void* thread_entry(void* arg) {
  std::unique_ptr<std::shared_ptr<ThreadShared>> owner(static_cast<std::shared_ptr<ThreadShared>*>(arg));
  ThreadShared& shared = **owner;
  (void)current_thread_id();
  if (shared.name) set_current_thread_name(*shared.name);
  shared.panic = run_guarded(shared.body);
  shared.body = nullptr;
  return nullptr;
}

std::string os_error_text(int rc) {
  return std::string("Os { code: ") + std::to_string(rc) + ", message: \"" + std::strerror(rc) + "\" }";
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
  pthread_detach(state_->thread);
  state_.reset();
}

std::expected<void, PanicInfo> JoinHandle::join() {
  if (!state_) return {};
  pthread_join(state_->thread, nullptr);
  auto panic = std::move(state_->shared->panic);
  state_.reset();
  if (panic) return std::unexpected(std::move(*panic));
  return {};
}

std::expected<JoinHandle, std::string> spawn_thread(ThreadOptions options, std::function<void()> body) {
  auto shared = std::make_shared<ThreadShared>();
  shared->name = std::move(options.name);
  shared->body = std::move(body);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (options.stack_size != 0) {
    if (int rc = pthread_attr_setstacksize(&attr, options.stack_size); rc != 0) {
      pthread_attr_destroy(&attr);
      return std::unexpected(os_error_text(rc));
    }
  }
  auto state = std::make_unique<JoinHandle::State>();
  state->shared = shared;
  auto* arg = new std::shared_ptr<ThreadShared>(shared);
  int rc = pthread_create(&state->thread, &attr, &thread_entry, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    return std::unexpected(os_error_text(rc));
  }
  JoinHandle handle;
  handle.state_ = std::move(state);
  return handle;
}

}  // namespace tevra::core
