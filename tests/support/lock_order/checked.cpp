// Every test program checks the order in which a task takes ranked locks, whatever the build's
// NDEBUG: the suites drive the program's paths, and a wait in the wrong order fails there, with
// both ranks, rather than as a rare deadlock in use. On before main, so before any lock is taken.
#include "runtime/async_mutex.hpp"

namespace {

[[maybe_unused]] const bool order_checked = [] {
  tevra::runtime::check_lock_order(true);
  return true;
}();

}  // namespace
