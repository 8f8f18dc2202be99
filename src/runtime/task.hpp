#pragma once
// The coroutine type of every asynchronous operation of the program.
//
// A g++ 12 fault to keep in mind with every coroutine: a lambda whose captures own something
// (a shared_ptr, a string, ...), or an aggregate temporary owning something, that is created
// inside a `co_await` expression is destroyed twice, corrupting memory:
//   co_await runtime.run_blocking([state] { ... });         // double destruction of `state`
//   co_await with_time_limit(clock, 5s, make_op([name] {})); // the same
// Create such an object in a statement of its own and move it in, or capture nothing owning
// (references, `this`) and pass the values as arguments. Classes with constructors (Task,
// std::string, shared_ptr) are not affected.
#include <boost/asio/awaitable.hpp>

namespace tevra::runtime {

template <class T = void>
using Task = boost::asio::awaitable<T>;

}  // namespace tevra::runtime
