/*
 * Wraps pthreads in a movable handle and starts them with a chosen stack size. A non-null state_
 * means the thread still has to be joined or detached; both calls reset it, so a second call does
 * nothing.
 */
#include <pthread.h>

#include "platform/system/system.hpp"

namespace tevra::platform::system {

struct NativeThread::State {
  pthread_t thread{};
};

namespace {
void* thread_entry(void* arg) {
  // Takes over the heap copy made by start_thread, so it is freed once the body returns.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}
}  // namespace

void set_current_thread_name(const std::string& name) {
  // The kernel keeps 15 bytes and a terminating NUL.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// Defined here, where State is complete, as unique_ptr needs to delete it.
NativeThread::NativeThread() = default;
NativeThread::NativeThread(NativeThread&&) noexcept = default;
NativeThread& NativeThread::operator=(NativeThread&& other) noexcept {
  if (this != &other) {
    // The thread held so far is let go first; dropping its state alone would leave it neither
    // joined nor detached.
    detach();
    state_ = std::move(other.state_);
  }
  return *this;
}
NativeThread::~NativeThread() { detach(); }

void NativeThread::join() {
  if (!state_) return;
  pthread_join(state_->thread, nullptr);
  state_.reset();
}

void NativeThread::detach() {
  if (!state_) return;
  pthread_detach(state_->thread);
  state_.reset();
}

std::expected<NativeThread, std::error_code> start_thread(std::size_t stack_size, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size != 0) {
    if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
      pthread_attr_destroy(&attr);
      return std::unexpected(std::error_code(rc, std::system_category()));
    }
  }
  auto state = std::make_unique<NativeThread::State>();
  auto* arg = new std::function<void()>(std::move(body));
  const int rc = pthread_create(&state->thread, &attr, &thread_entry, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread was started, so thread_entry will not free the body.
    delete arg;
    return std::unexpected(std::error_code(rc, std::system_category()));
  }
  NativeThread thread;
  thread.state_ = std::move(state);
  return thread;
}

}  // namespace tevra::platform::system
