#pragma once
// A cancellation signal shared by the parties of one job: copies share one state; once
// cancelled it stays cancelled. The same signal serves tasks (`cancelled()`, and `until_cancelled`
// in runtime/until_cancelled.hpp), dedicated threads (`Clock::block_for` with a signal) and
// blocking calls such as HTTP requests (`is_cancelled`, `CancelSignal::Callback`).
// The signal's state and its waiting list live in runtime/cancel.cpp: holders of a signal never
// parse Asio.
#include <functional>
#include <list>
#include <memory>

#include "runtime/task_fwd.hpp"

namespace tevra::runtime {

struct Cancelled {};

class CancelSignal {
  struct State;

 public:
  CancelSignal();

  void cancel() const;
  bool is_cancelled() const;
  // Completes once `cancel` was called (at once when it already was).
  Task<void> cancelled() const;

  // While it lives, `cancel` calls `on_cancel` (on the cancelling thread; at once, on the
  // constructing thread, when the signal is already cancelled). When the destructor returns the
  // callback has finished and will not run again. `on_cancel` must not cancel or register on the
  // same signal, and must not take a lock that the destroying thread holds.
  class Callback {
   public:
    Callback(const CancelSignal& signal, std::function<void()> on_cancel);
    ~Callback();
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;

   private:
    std::shared_ptr<State> state_;
    std::function<void()> on_cancel_;
    std::list<std::function<void()>*>::iterator position_;
    bool registered_ = false;
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tevra::runtime
