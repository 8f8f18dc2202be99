#pragma once

namespace tevra {
template <class T> using Result = T;
}  // namespace tevra
