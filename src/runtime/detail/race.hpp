#pragma once
// Runs an operation beside a stopper (a sleep, a cancellation); the first to finish ends the
// other. Underlies time limits and cancellation.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <expected>
#include <optional>
#include <type_traits>
#include <variant>

#include "runtime/task.hpp"

namespace tevra::runtime::detail {

template <class T>
using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
Task<std::optional<Value<T>>> boxed(Task<T> op) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(op);
    co_return std::monostate{};
  } else {
    co_return co_await std::move(op);
  }
}

// The operation's value, or none when the stopper finished first. An operation that
// produced its value is never discarded, even when the stopper finished at the same moment
// (a received message or an acquired lock would be lost otherwise). An exception of the
// operation propagates.
template <class T>
Task<std::optional<Value<T>>> unless_stopped(Task<T> op, Task<void> stopper) {
  auto executor = co_await boost::asio::this_coro::executor;
  // Built outside the co_await expression (see runtime/task.hpp).
  auto group = boost::asio::experimental::make_parallel_group(
      boost::asio::co_spawn(executor, boxed(std::move(op)), boost::asio::deferred),
      boost::asio::co_spawn(executor, std::move(stopper), boost::asio::deferred));
  auto [order, op_error, value, stop_error] =
      co_await group.async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
  if (!op_error) co_return std::move(value);
  if (order[0] == 1 && !stop_error) co_return std::nullopt;
  std::rethrow_exception(op_error);
}

template <class T, class E>
std::expected<T, E> to_expected(std::optional<Value<T>> outcome, E failure) {
  if (!outcome) return std::unexpected(std::move(failure));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*outcome);
  }
}

}  // namespace tevra::runtime::detail
