#pragma once
// Panics: the program's fatal reports. A panic runs the installed hook (which may pass it on
// to the hooks installed before it), then ends the thread it happened on by unwinding to the
// thread's entry (see core/thread.hpp). On the main thread it ends the process.
#include <functional>
#include <optional>
#include <source_location>
#include <string>

namespace tevra::core {

struct PanicInfo {
  // The message when the payload is text; empty for a payload that is not text.
  std::optional<std::string> message;
  std::string file;
  unsigned line = 0;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Installs `hook` as the process-wide panic hook and returns the one it replaces, so that the
// new hook can hand every panic on to it. Meant to be called at start-up, before other
// threads run.
PanicHook set_panic_hook(PanicHook hook);

// Thrown after the hooks ran; caught by the entry of every thread and task of the program.
// Deliberately not a std::exception so ordinary error handling does not swallow it.
struct PanicUnwind {
  PanicInfo info;
};

[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());
// A panic whose payload is not text (a failed assertion without message).
[[noreturn]] void panic_without_message(std::source_location where = std::source_location::current());

// Runs the hooks for a failure that arrived as a C++ exception escaping a thread or task.
// Returns the info given to the hooks.
PanicInfo report_escaped_exception(std::exception_ptr error);

// Runs the installed hook (no unwinding). Used by `panic` and by the thread entries.
void run_panic_hook(const PanicInfo& info);

}  // namespace tevra::core
