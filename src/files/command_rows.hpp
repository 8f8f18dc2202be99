/*
 * Turns a generic command call into a typed call of a document command, and its text result back
 * into a command result. A row takes its named arguments out of the call as strings, stops at the
 * first one that fails, then awaits the command with the call's app handle and passes the outcome
 * through string_reply. No state is kept between calls.
 */
#pragma once
// The dispatcher's adapters of the document commands, for the command table.
#include <string>
#include <utility>

#include "files/commands.hpp"
#include "files/local_files.hpp"
#include "commands/command_call.hpp"
#include "runtime/task.hpp"

namespace tevra::files {

// The text becomes a JSON string value and is not parsed; a failure hands its error on unchanged.
inline commands::CommandResult string_reply(Result<std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return commands::CommandOutput{Json(std::move(*result))};
}

inline runtime::Task<commands::CommandResult> write_text_file_row(commands::CommandCall call) {
  auto path = call.arg<std::string>("filePath");
  if (!path) co_return std::unexpected(path.error());
  // Reached only with both arguments read: had both failed, the path's error alone would be
  // returned.
  auto contents = call.arg<std::string>("contents");
  if (!contents) co_return std::unexpected(contents.error());
  co_return string_reply(co_await write_text_file_command(call.app, std::move(*path), std::move(*contents)));
}

inline runtime::Task<commands::CommandResult> read_local_file_base64_row(commands::CommandCall call) {
  auto path = call.arg<std::string>("filePath");
  if (!path) co_return std::unexpected(path.error());
  co_return string_reply(co_await read_local_file_base64_command(call.app, std::move(*path)));
}

inline runtime::Task<commands::CommandResult> write_temp_file_base64_row(commands::CommandCall call) {
  auto name = call.arg<std::string>("fileName");
  if (!name) co_return std::unexpected(name.error());
  auto data = call.arg<std::string>("data");
  if (!data) co_return std::unexpected(data.error());
  co_return string_reply(co_await write_temp_file_base64_command(call.app, std::move(*name), std::move(*data)));
}

inline runtime::Task<commands::CommandResult> convert_document_to_pdf_row(commands::CommandCall call) {
  auto path = call.arg<std::string>("filePath");
  if (!path) co_return std::unexpected(path.error());
  co_return string_reply(co_await convert_document_to_pdf(call.app, std::move(*path)));
}

}  // namespace tevra::files
