/*
 * Connects the command table to the item operations: an adapter reads its arguments from the
 * CommandCall, awaits the operation and turns the outcome into a CommandResult. Arguments are read
 * one after the other, and the first that cannot be read ends the command before any request is
 * made. JSON outcomes go through as_reply, while a downloaded file is returned as raw bytes.
 */
#include "directus/command_rows.hpp"

#include "directus/commands.hpp"

namespace tevra::directus {
using commands::as_reply;
using commands::CommandCall;
using commands::CommandOutput;
using commands::CommandResult;

runtime::Task<CommandResult> get_data_directus_command(CommandCall call) {
  auto endpoint = call.arg<std::string>("endpoint");
  if (!endpoint) co_return std::unexpected(endpoint.error());
  auto params = call.optional_arg<types::QueryParams>("params");
  if (!params) co_return std::unexpected(params.error());
  co_return as_reply(co_await directus::get_data_directus(call.app, std::move(*endpoint), std::move(*params)));
}

namespace {
// Body is the operation itself, fixed at compile time, so create and update share one adapter.
// When both arguments are bad, the failure reported is the one for "endpoint", because it is read
// first.
template <auto Body>
runtime::Task<CommandResult> endpoint_and_body(CommandCall call) {
  auto endpoint = call.arg<std::string>("endpoint");
  if (!endpoint) co_return std::unexpected(endpoint.error());
  auto body = call.take_json_arg("body");
  if (!body) co_return std::unexpected(body.error());
  co_return as_reply(co_await Body(call.app, std::move(*endpoint), std::move(*body)));
}
}  // namespace

// Not a coroutine: the call is moved into the task of endpoint_and_body, which owns it until the
// reply is ready.
runtime::Task<CommandResult> create_data_directus_command(CommandCall call) {
  return endpoint_and_body<&directus::create_data_directus>(std::move(call));
}
runtime::Task<CommandResult> update_data_directus_command(CommandCall call) {
  return endpoint_and_body<&directus::update_data_directus>(std::move(call));
}

runtime::Task<CommandResult> delete_data_directus_command(CommandCall call) {
  auto endpoint = call.arg<std::string>("endpoint");
  if (!endpoint) co_return std::unexpected(endpoint.error());
  co_return as_reply(co_await directus::delete_data_directus(call.app, std::move(*endpoint)));
}

runtime::Task<CommandResult> upload_file_directus_command(CommandCall call) {
  auto path = call.arg<std::string>("filePath");
  if (!path) co_return std::unexpected(path.error());
  co_return as_reply(co_await directus::upload_file_directus(call.app, std::move(*path)));
}

runtime::Task<CommandResult> download_file_directus_command(CommandCall call) {
  auto id = call.arg<std::string>("fileId");
  if (!id) co_return std::unexpected(id.error());
  auto bytes = co_await directus::download_file_directus(call.app, std::move(*id));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  // The bytes are wrapped directly, since as_reply serves the commands that answer with JSON.
  co_return CommandOutput{std::move(*bytes)};
}

}  // namespace tevra::directus
