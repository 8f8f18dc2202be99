#pragma once

namespace tevra::types {
template <class T> using Result = T;
}  // namespace tevra::types
