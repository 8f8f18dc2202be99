#pragma once
// One cell of the session's state read or written under its lock, the lock held for that alone.
#include <utility>

#include "runtime/task.hpp"
#include "types/transcription_types.hpp"

namespace tevra::transcription {

template <class T>
runtime::Task<T> read_cell(const types::Cell<T>& cell) {
  auto access = co_await cell->lock();
  co_return *access;
}

template <class T>
runtime::Task<void> set_cell(const types::Cell<T>& cell, T value) {
  auto access = co_await cell->lock();
  *access = std::move(value);
}

}  // namespace tevra::transcription
