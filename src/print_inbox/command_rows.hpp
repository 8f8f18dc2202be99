/*
 * Unpacks a command call, awaits the print inbox operation behind it and passes the outcome
 * through as_reply; only the forget command reads an argument, and when "path" cannot be obtained
 * its error is the reply and the operation is not started.
 */
#pragma once
// The dispatcher's adapters of the print inbox commands, for the command table.
#include "commands/backend_rows.hpp"
#include "print_inbox/print_inbox.hpp"

namespace tevra::print_inbox {

inline runtime::Task<commands::CommandResult> print_inbox_status_row(commands::CommandCall call) {
  co_return commands::as_reply(co_await print_inbox_status(call.app));
}

inline runtime::Task<commands::CommandResult> print_inbox_forget_row(commands::CommandCall call) {
  auto path = call.arg<std::string>("path");
  if (!path) co_return std::unexpected(path.error());
  co_return commands::as_reply(co_await print_inbox_forget(call.app, std::move(*path)));
}

inline runtime::Task<commands::CommandResult> print_inbox_ensure_printer_row(commands::CommandCall call) {
  co_return commands::as_reply(co_await print_inbox_ensure_printer(call.app));
}

}  // namespace tevra::print_inbox
