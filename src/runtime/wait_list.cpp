/*
 * Records, for one Asio execution context, which list owns each waiter, so that the context's
 * shutdown can make the lists drop those still registered. The entries are weak and keep no list
 * alive.
 */
#include "runtime/detail/wait_list.hpp"

#include <atomic>
#include <vector>

namespace tevra::runtime::detail {

boost::asio::execution_context::id WaiterRegistry::id;

std::uint64_t next_waiter_id() {
  static std::atomic<std::uint64_t> next{1};
  // Relaxed order is enough: the ids need only be distinct, and they order no other memory.
  return next.fetch_add(1, std::memory_order_relaxed);
}

WaiterRegistry::WaiterRegistry(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context) {}

void WaiterRegistry::add(std::uint64_t waiter, std::weak_ptr<Owner> owner) {
  std::lock_guard lock(mutex_);
  waiters_.emplace(waiter, std::move(owner));
}

void WaiterRegistry::forget(std::uint64_t waiter) {
  std::lock_guard lock(mutex_);
  waiters_.erase(waiter);
}

void WaiterRegistry::shutdown() {
  // Taken out first: dropping a waiter takes its list's lock, which is taken before ours.
  std::unordered_map<std::uint64_t, std::weak_ptr<Owner>> waiters;
  {
    std::lock_guard lock(mutex_);
    waiters.swap(waiters_);
  }
  for (auto& [waiter, owner] : waiters) {
    // A list already destroyed gives null here and is skipped.
    if (auto list = owner.lock()) list->drop(waiter);
  }
}

}  // namespace tevra::runtime::detail
