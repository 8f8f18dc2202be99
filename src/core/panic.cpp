/*
 * Keeps one process-wide hook and raises panics: the hook runs first, on the panicking thread, and
 * only then does the throw unwind the stack. Other escaped exceptions are reported through the
 * same hook.
 */
#include "core/panic.hpp"

#include <exception>
#include <mutex>

namespace tevra::core {
namespace {
std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
PanicHook& installed_hook() {
  static PanicHook hook;
  return hook;
}
}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex());
  PanicHook previous = std::move(installed_hook());
  installed_hook() = std::move(hook);
  return previous;
}

void run_panic_hook(const PanicInfo& info) {
  PanicHook hook;
  {
    std::lock_guard lock(hook_mutex());
    // Copied so that the hook runs without the lock: the mutex is not recursive, and a hook that
    // panics or installs another hook would lock it again on the same thread.
    hook = installed_hook();
  }
  if (!hook) return;
  try {
    hook(info);
  } catch (...) {
    // A hook that fails must not turn one panic into a second one.
  }
}

void panic(std::string message, std::source_location where) {
  PanicInfo info{std::move(message), where.file_name(), static_cast<unsigned>(where.line())};
  run_panic_hook(info);
  throw PanicUnwind{std::move(info)};
}

void panic_without_message(std::source_location where) {
  PanicInfo info{std::nullopt, where.file_name(), static_cast<unsigned>(where.line())};
  run_panic_hook(info);
  throw PanicUnwind{std::move(info)};
}

PanicInfo report_escaped_exception(std::exception_ptr error) {
  // A caught exception does not tell where it was thrown, hence the placeholder place.
  PanicInfo info{std::nullopt, "<inconnu>", 0};
  try {
    std::rethrow_exception(error);
  } catch (const PanicUnwind& p) {
    return p.info;  // hooks already ran when it was raised
  } catch (const std::exception& e) {
    info.message = e.what();
  } catch (...) {
  }
  run_panic_hook(info);
  return info;
}

}  // namespace tevra::core
