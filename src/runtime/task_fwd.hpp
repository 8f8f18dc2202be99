#pragma once
// The coroutine type of every asynchronous operation, named without Asio: enough for a header
// that declares tasks, holds them or passes them on. A unit that writes a coroutine, awaits a
// task or calls a function returning one includes runtime/task.hpp.
namespace boost::asio {
class any_io_executor;
template <typename T, typename Executor>
class awaitable;
}  // namespace boost::asio

namespace tevra::runtime {

template <class T = void>
using Task = boost::asio::awaitable<T, boost::asio::any_io_executor>;

}  // namespace tevra::runtime
