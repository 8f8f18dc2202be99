#pragma once
// The coroutine type of every asynchronous operation of the program.
//
// A g++ 12 fault to keep in mind with every coroutine: a temporary of a lambda whose captures
// own something (a shared_ptr, a string, ...), or of any aggregate owning something, written
// inside a `co_await` expression is destroyed twice, corrupting memory:
//   co_await retry(clock, [state] { ... });                // `state` released twice
//   co_await handle(Request{name, body});                   // the same
// Make such an object in a statement of its own and move it in (named objects are not
// affected), or capture nothing owning (references, `this`) and pass values as arguments.
// Temporaries of classes with constructors (Task, std::string, shared_ptr) are not affected.
// Headers that only declare tasks include runtime/task_fwd.hpp instead.
#include <boost/asio/awaitable.hpp>
#include <type_traits>

#include "runtime/task_fwd.hpp"

static_assert(std::is_same_v<tevra::runtime::Task<int>, boost::asio::awaitable<int>>,
              "runtime/task_fwd.hpp names Asio's own coroutine type");
