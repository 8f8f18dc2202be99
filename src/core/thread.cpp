#include "core/thread.hpp"

#include <algorithm>
#include <atomic>

#include "platform/system/system.hpp"

namespace tevra::core {
namespace {
std::atomic<std::uint64_t> next_thread_id{1};
// Every thread-local here has no destructor, on purpose: one with a destructor is registered by
// the C++ runtime at the thread's first use of it and destroyed at the thread's end, and with
// MinGW-w64's threads library both steps take the system's loader lock while holding the
// library's own locks. A thread that ends while others start then deadlocks the whole process
// (seen under Wine, with two applications starting and ending their threads at once).
constexpr std::size_t kNameCapacity = 128;
thread_local char tl_name[kNameCapacity];
thread_local std::size_t tl_name_size = 0;
thread_local bool tl_named = false;
thread_local std::uint64_t tl_id = 0;

// The longest head of `name` that fits and does not end inside a UTF-8 sequence.
std::size_t fitting_size(std::string_view name) {
  if (name.size() < kNameCapacity) return name.size();
  std::size_t size = kNameCapacity - 1;
  while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) --size;
  return size;
}
}  // namespace

std::optional<std::string> current_thread_name() {
  if (!tl_named) return std::nullopt;
  return std::string(tl_name, tl_name_size);
}
void set_current_thread_name(std::string name) {
  // The kernel keeps 15 bytes; debuggers show that, the logs show the whole name.
  platform::system::set_current_thread_name(name);
  tl_name_size = fitting_size(name);
  std::copy_n(name.data(), tl_name_size, tl_name);
  tl_named = true;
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
