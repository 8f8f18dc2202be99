#pragma once
// The result of an operation that can fail: the value, or the system's own failure text.
#include <expected>
#include <string>

namespace tevra {

template <class T>
using Result = std::expected<T, std::string>;

}  // namespace tevra
