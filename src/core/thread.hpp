#pragma once
// Threads of the program: named, with a chosen stack size, and with a panic ending only the
// thread it happens on.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/panic.hpp"

namespace tevra::core {
struct ThreadShared;

// The current thread's name, given when it was created ("main" for the main thread).
std::optional<std::string> current_thread_name();
void set_current_thread_name(std::string name);
// A positive number identifying the current thread for the life of the process.
std::uint64_t current_thread_id();

struct ThreadOptions {
  std::optional<std::string> name;
  std::size_t stack_size = 0;  // 0: the platform's default
};

// A thread that can be waited for. `join` yields the panic that ended the thread, if any.
class JoinHandle {
 public:
  JoinHandle() = default;
  JoinHandle(JoinHandle&&) noexcept;
  JoinHandle& operator=(JoinHandle&&) noexcept;
  ~JoinHandle();  // detaches when not joined
  std::expected<void, PanicInfo> join();
  void detach();
  bool joinable() const { return state_ != nullptr; }

 private:
  friend std::expected<JoinHandle, std::string> spawn_thread(ThreadOptions, std::function<void()>);
  struct State;
  std::unique_ptr<State> state_;
};

// Starts `body` on a new thread. Fails with the system's error text when the thread cannot be
// created. A panic or an exception escaping `body` runs the panic hooks and ends that thread.
std::expected<JoinHandle, std::string> spawn_thread(ThreadOptions options, std::function<void()> body);

// Runs `body` as a thread entry does: a panic or escaping exception is reported through the
// hooks and returned instead of propagating. For tasks and pooled work.
std::optional<PanicInfo> run_guarded(const std::function<void()>& body);

}  // namespace tevra::core
