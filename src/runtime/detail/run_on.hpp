#pragma once
// Awaiting a task that runs on another executor (a connection's strand) in the one form in which
// a cancellation of the awaiting task can never reach an operation that has already ended.
//
// Asio's own form, `co_await co_spawn(other, op, use_awaitable)`, turns a cancellation of the
// awaiting task into a signal emitted from the awaiting side while `op` may be ending on its own
// executor at that very moment: the signal then walks into the state of a coroutine that is being
// torn down on another thread. Here no signal ever crosses: the awaiting task's cancellation
// calls `stop`, which must end `op` by other means (closing its socket, posted to the strand with
// a shared handle, so that it is harmless after `op` ended), and the awaiting task resumes on its
// own executor once `op` has ended, its cancellation slot cleared there first.
//
// Races between parts of one operation (a handshake and its time limit) belong on the
// operation's own executor: run the race itself through this, not its parts.
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

#include "runtime/task.hpp"

namespace tevra::runtime::detail {

template <class T>
struct RunOnSignature {
  using type = void(std::exception_ptr, T);
};
template <>
struct RunOnSignature<void> {
  using type = void(std::exception_ptr);
};

// In the awaiting task's cancellation slot while `op` runs. `stop` takes the cancellation's type
// when it can pass it on.
template <class Stop>
struct StopOnCancel {
  Stop stop;
  void operator()(boost::asio::cancellation_type type) {
    if (type == boost::asio::cancellation_type::none) return;
    if constexpr (std::is_invocable_v<Stop&, boost::asio::cancellation_type>) {
      stop(type);
    } else {
      stop();
    }
  }
};

// The one way a cancellation of the awaiting side reaches an operation on another executor:
// `stop`, put in `handler`'s cancellation slot (when it has one), must get to the operation on
// the operation's own executor (a post there), never touch it from the awaiting side. The slot is
// cleared on the awaiting side before the handler is called.
template <class Handler, class Stop>
void stop_on_cancel(Handler& handler, Stop stop) {
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  if (slot.is_connected()) slot.template emplace<StopOnCancel<Stop>>(std::move(stop));
}

// The completion of `op` on its executor: resumes the awaiting task on the task's own executor.
// It has no cancellation slot of its own, so co_spawn installs no cancellation forwarding.
template <class Handler>
struct ResumeAwaiter {
  Handler handler;

  template <class... Value>
  void operator()(std::exception_ptr error, Value... value) {
    auto home = boost::asio::get_associated_executor(handler);
    boost::asio::post(home, [h = std::move(handler), error, v = std::make_tuple(std::move(value)...)]() mutable {
      auto slot = boost::asio::get_associated_cancellation_slot(h);
      if (slot.is_connected()) slot.clear();  // destroys the StopOnCancel, on the awaiting side
      std::apply([&](auto&&... args) { std::move(h)(error, std::move(args)...); }, std::move(v));
    });
  }
};

struct RunOnInitiation {
  template <class Handler, class Executor, class T, class Stop>
  void operator()(Handler handler, Executor executor, Task<T> op, Stop stop) const {
    stop_on_cancel(handler, std::move(stop));
    boost::asio::co_spawn(executor, std::move(op), ResumeAwaiter<Handler>{std::move(handler)});
  }
};

// Runs `op` on `executor` and gives its value (or rethrows its exception) to the awaiting task.
// `stop` may run on any thread, more than once, and after `op` ended.
template <class T, class Executor, class Stop>
Task<T> run_on(Executor executor, Task<T> op, Stop stop) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, typename RunOnSignature<T>::type>(
      RunOnInitiation{}, boost::asio::use_awaitable, std::move(executor), std::move(op), std::move(stop));
}

}  // namespace tevra::runtime::detail
