#pragma once
// An unbounded queue between tasks (and from plain threads into tasks): `send` never waits,
// `receive` suspends until a value or the close arrives. Values come out in the order sent.
#include <deque>
#include <optional>
#include <utility>

#include "runtime/detail/wait_list.hpp"
#include "runtime/task.hpp"

namespace tevra::runtime {

template <class T>
class Channel {
 public:
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // False once the channel is closed; the value is then dropped.
  bool send(T value) {
    auto lock = receivers_.lock();
    if (closed_) return false;
    items_.push_back(std::move(value));
    receivers_.wake_first(lock);
    return true;
  }

  // Values already queued can still be received; after them `receive` gives none.
  void close() {
    auto lock = receivers_.lock();
    closed_ = true;
    receivers_.wake_all(lock);
  }

  // The next value, or none once the channel is closed and empty.
  Task<std::optional<T>> receive() {
    for (;;) {
      if (auto value = take()) co_return std::move(*value);
      {
        auto lock = receivers_.lock();
        if (closed_ && items_.empty()) co_return std::nullopt;
      }
      co_await receivers_.wait(0, [this] { return closed_ || !items_.empty(); });
    }
  }

  std::optional<T> try_receive() { return take(); }

 private:
  std::optional<T> take() {
    auto lock = receivers_.lock();
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    // A receiver woken for a value another one took first must not leave the rest unseen.
    if (!items_.empty()) receivers_.wake_first(lock);
    return value;
  }

  detail::WaitList<int> receivers_;
  // Guarded by the lock of `receivers_`.
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace tevra::runtime
