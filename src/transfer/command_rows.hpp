/*
 * Turns a generic CommandCall into a typed call of a health-record command, and its outcome into a
 * CommandResult. Each row resolves managed state first and then the arguments one by one,
 * returning the first error it meets, so nothing is sent to the extension until all of them have
 * been read. The pieces are then moved into the command body. Results leave as a converted record,
 * as JSON passed on unchanged, or as null.
 */
#pragma once
// The dispatcher's adapters of the health-record commands, for the command table: read the
// arguments, take the managed bridge and field-mapping memory, run the body.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/command_call.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/task.hpp"
#include "transfer/bridge.hpp"
#include "transfer/commands.hpp"
#include "transfer/field_memory.hpp"

namespace tevra::transfer {

// A managed state the command declares, or the shell's missing-state text.
template <class T>
Result<std::shared_ptr<T>> command_state(const commands::CommandCall& call, std::string_view field) {
  // The type T alone selects the state; `field` only serves the error text. ehr_bridge_setup
  // manages both types used below, so a row run before it ends in that error.
  if (auto state = call.app.try_state<T>()) return state;
  return std::unexpected(fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", field,
      call.command));
}

// The call is taken by value so that the coroutine frame owns it across suspensions.
inline runtime::Task<commands::CommandResult> ehr_scan_and_match_row(commands::CommandCall call) {
  auto bridge = command_state<EhrBridge>(call, "bridge");
  if (!bridge) co_return std::unexpected(std::move(bridge.error()));
  auto memory = command_state<FieldMappingMemory>(call, "memory");
  if (!memory) co_return std::unexpected(std::move(memory.error()));
  auto sections = call.arg<std::vector<types::ReportSection>>("sections");
  if (!sections) co_return std::unexpected(std::move(sections.error()));
  auto result = co_await ehr_scan_and_match(std::move(*bridge), std::move(*memory), std::move(*sections));
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return commands::reply_value(*result);
}

inline runtime::Task<commands::CommandResult> ehr_fill_fields_row(commands::CommandCall call) {
  auto bridge = command_state<EhrBridge>(call, "bridge");
  if (!bridge) co_return std::unexpected(std::move(bridge.error()));
  auto memory = command_state<FieldMappingMemory>(call, "memory");
  if (!memory) co_return std::unexpected(std::move(memory.error()));
  // Arguments are read in a fixed order, so a call lacking both "host" and "assignments" reports
  // "host".
  auto host = call.arg<std::string>("host");
  if (!host) co_return std::unexpected(std::move(host.error()));
  auto assignments = call.arg<std::vector<types::FillAssignment>>("assignments");
  if (!assignments) co_return std::unexpected(std::move(assignments.error()));
  auto reply = co_await ehr_fill_fields(std::move(*bridge), std::move(*memory), std::move(*host), std::move(*assignments));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The reply is already JSON, so it is wrapped directly instead of going through reply_value as
  // the scan's record does.
  co_return commands::CommandOutput{std::move(*reply)};
}

inline runtime::Task<commands::CommandResult> ehr_highlight_field_row(commands::CommandCall call) {
  auto bridge = command_state<EhrBridge>(call, "bridge");
  if (!bridge) co_return std::unexpected(std::move(bridge.error()));
  auto frame_id = call.arg<std::int64_t>("frameId");
  if (!frame_id) co_return std::unexpected(std::move(frame_id.error()));
  auto field_id = call.arg<std::string>("fieldId");
  if (!field_id) co_return std::unexpected(std::move(field_id.error()));
  auto done = co_await ehr_highlight_field(std::move(*bridge), *frame_id, std::move(*field_id));
  if (!done) co_return std::unexpected(std::move(done.error()));
  // The command yields no value, so success is told by a null reply.
  co_return commands::reply_null();
}

// A missing extension is a normal answer here, false, and not an error; only an unmanaged bridge
// makes this row fail.
inline runtime::Task<commands::CommandResult> ehr_extension_status_row(commands::CommandCall call) {
  auto bridge = command_state<EhrBridge>(call, "bridge");
  if (!bridge) co_return std::unexpected(std::move(bridge.error()));
  const bool connected = co_await ehr_bridge_is_connected(std::move(*bridge));
  co_return commands::CommandOutput{Json(connected)};
}

}  // namespace tevra::transfer
