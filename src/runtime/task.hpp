#pragma once
// The coroutine type of every asynchronous operation of the program.
#include <boost/asio/awaitable.hpp>

namespace tevra::runtime {

template <class T = void>
using Task = boost::asio::awaitable<T>;

}  // namespace tevra::runtime
