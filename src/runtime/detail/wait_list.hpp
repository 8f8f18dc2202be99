#pragma once
// The one suspension primitive under the manual clock, the async lock, channels, cancellation
// signals and blocking calls: a list of suspended tasks, ordered by a key, that the owner wakes
// while holding the list's lock. A waiting task can be cancelled (a time limit around it, for
// instance); it then leaves the list and resumes with `operation_aborted`.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace tevra::runtime::detail {

using WakeHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

// A suspended task belongs to its execution context: when that context shuts down, its
// waiters must be dropped while the context is still alive (dropping one destroys the
// coroutine frame, which needs the context), even though the wait list may live longer.
class WaiterRegistry final : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;

  struct Owner {
    virtual ~Owner() = default;
    // Takes the waiter out without resuming it.
    virtual void drop(std::uint64_t waiter) = 0;
  };

  explicit WaiterRegistry(boost::asio::execution_context& context);
  void add(std::uint64_t waiter, std::weak_ptr<Owner> owner);
  void forget(std::uint64_t waiter);

 private:
  void shutdown() override;

  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::weak_ptr<Owner>> waiters_;
};

std::uint64_t next_waiter_id();

template <class Key>
class WaitList {
  struct Node {
    std::uint64_t id = 0;
    WakeHandler handler;
    boost::asio::any_io_executor executor;  // the waiting task's, where it resumes
    WaiterRegistry* registry = nullptr;
  };
  using Order = std::multimap<Key, Node>;

  struct State final : WaiterRegistry::Owner, std::enable_shared_from_this<State> {
    mutable std::mutex mutex;
    std::condition_variable changed;
    Order order;  // equal keys keep their arrival order
    std::unordered_map<std::uint64_t, typename Order::iterator> by_id;

    // With the lock held: takes the waiter out and schedules its resumption on its own executor.
    void finish(typename Order::iterator pos, boost::system::error_code ec) {
      Node node = std::move(pos->second);
      order.erase(pos);
      by_id.erase(node.id);
      node.registry->forget(node.id);
      changed.notify_all();
      boost::asio::post(node.executor, [handler = std::move(node.handler), ec]() mutable {
        auto slot = handler.get_cancellation_slot();
        if (slot.is_connected()) slot.clear();
        std::move(handler)(ec);
      });
    }

    void drop(std::uint64_t waiter) override {
      // Destroyed after the lock is released. Built in place: Asio 1.81's move assignment of
      // any_completion_handler wraps the handler in itself and recurses without end, so a
      // WakeHandler is only ever move-constructed.
      std::optional<WakeHandler> handler;
      std::lock_guard lock(mutex);
      auto it = by_id.find(waiter);
      if (it == by_id.end()) return;
      handler.emplace(std::move(it->second->second.handler));
      order.erase(it->second);
      by_id.erase(it);
      changed.notify_all();
    }

    template <class Handler, class Ready>
    void add(const Key& key, Handler handler, Ready& ready) {
      boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
      auto& registry =
          boost::asio::use_service<WaiterRegistry>(boost::asio::query(executor, boost::asio::execution::context));
      std::lock_guard lock(mutex);
      if (ready()) {
        boost::asio::post(executor, [handler = std::move(handler)]() mutable {
          std::move(handler)(boost::system::error_code{});
        });
        return;
      }
      const std::uint64_t id = next_waiter_id();
      auto pos = order.emplace(key, Node{id, WakeHandler(std::move(handler)), executor, &registry});
      by_id.emplace(id, pos);
      registry.add(id, this->weak_from_this());
      auto slot = pos->second.handler.get_cancellation_slot();
      if (slot.is_connected()) slot.template emplace<Cancel>(this->weak_from_this(), id);
      changed.notify_all();
    }
  };

  struct Cancel {
    std::weak_ptr<State> state;
    std::uint64_t id;
    void operator()(boost::asio::cancellation_type type) {
      if (type == boost::asio::cancellation_type::none) return;
      auto s = state.lock();
      if (!s) return;
      std::lock_guard lock(s->mutex);
      auto it = s->by_id.find(id);
      if (it != s->by_id.end()) s->finish(it->second, boost::asio::error::operation_aborted);
    }
  };

  template <class Ready>
  struct Initiation {
    std::shared_ptr<State> state;
    Key key;
    Ready ready;
    template <class Handler>
    void operator()(Handler&& handler) {
      state->add(key, std::forward<Handler>(handler), ready);
    }
  };

 public:
  using Lock = std::unique_lock<std::mutex>;

  WaitList() : state_(std::make_shared<State>()) {}
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;
  // Waiters still suspended resume with `operation_aborted`.
  ~WaitList() {
    Lock lock(state_->mutex);
    wake_all(lock, boost::asio::error::operation_aborted);
  }

  // The lock guarding the list; owners keep the state their `ready` tests read under it too.
  Lock lock() const { return Lock(state_->mutex); }

  // Suspends the awaiting task under `key` until it is woken. `ready` runs once, under the
  // lock, when the task arrives; when it returns true the task goes on without waiting.
  // Cancellation resumes the task with a `boost::system::system_error` (operation_aborted).
  template <class Ready>
  auto wait(Key key, Ready ready) {
    return wait(std::move(key), std::move(ready), boost::asio::use_awaitable);
  }
  // The same with a completion token of the caller's (`as_tuple(use_awaitable)` resumes with the
  // error code as a value).
  template <class Ready, class Token>
  auto wait(Key key, Ready ready, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        Initiation<Ready>{state_, std::move(key), std::move(ready)}, token);
  }

  // With the lock held: wakes the waiter with the smallest key (the longest waiting among equals).
  bool wake_first(const Lock& held) {
    (void)held;
    if (state_->order.empty()) return false;
    state_->finish(state_->order.begin(), {});
    return true;
  }
  // With the lock held: wakes every waiter whose key is not after `last`, in key order.
  std::size_t wake_through(const Lock& held, const Key& last) {
    (void)held;
    std::size_t woken = 0;
    while (!state_->order.empty() && !(last < state_->order.begin()->first)) {
      state_->finish(state_->order.begin(), {});
      ++woken;
    }
    return woken;
  }
  std::size_t wake_all(const Lock& held, boost::system::error_code ec = {}) {
    (void)held;
    std::size_t woken = 0;
    while (!state_->order.empty()) {
      state_->finish(state_->order.begin(), ec);
      ++woken;
    }
    return woken;
  }
  std::size_t size(const Lock& held) const {
    (void)held;
    return state_->order.size();
  }
  // With the lock held: the smallest key waited on, if any.
  std::optional<Key> first_key(const Lock& held) const {
    (void)held;
    if (state_->order.empty()) return std::nullopt;
    return state_->order.begin()->first;
  }

  // For tests and diagnostics, from a thread outside the runtime: waits (really) until at
  // least `count` tasks are suspended here, or `real_limit` passed. Returns whether they are.
  bool wait_for_waiters(std::size_t count, std::chrono::milliseconds real_limit) const {
    Lock lock(state_->mutex);
    return state_->changed.wait_for(lock, real_limit, [&] { return state_->order.size() >= count; });
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tevra::runtime::detail
