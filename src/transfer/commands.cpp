/*
 * Runs the health-record commands as exchanges over ehr_bridge_request, each a JSON object with a
 * "type" and its own time limit. A scan turns the reply into page fields, fetches what was
 * remembered for the host and has the sections matched on a blocking worker. A fill sends the
 * assignments, then passes the identifiers reported as filled to the field memory, where later
 * scans of that host find them.
 */
#include "transfer/commands.hpp"

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "transfer/bridge.hpp"
#include "transfer/field_memory.hpp"
#include "transfer/matcher.hpp"

namespace tevra::transfer {

// Entries of the wrong shape are skipped one by one, without failing the rest: from
// [{"ok":true,"fieldId":"a"},{"ok":1,"fieldId":"b"}] only "a" is collected.
std::unordered_set<std::string> collect_filled_field_ids(const Json& results) {
  std::unordered_set<std::string> filled;
  if (!results.is_array()) return filled;
  for (const auto& result : results) {
    if (!result.is_object()) continue;
    const auto ok = result.find("ok");
    const auto id = result.find("fieldId");
    // The type test must precede get<bool>, which throws on a value that is not a boolean.
    if (ok == result.end() || !ok->is_boolean() || !ok->get<bool>()) continue;
    if (id == result.end() || !id->is_string()) continue;
    filled.insert(id->get<std::string>());
  }
  return filled;
}

runtime::Task<Result<types::EhrScanResult>> ehr_scan_and_match(std::shared_ptr<EhrBridge> bridge,
                                                              std::shared_ptr<FieldMappingMemory> memory,
                                                              std::vector<types::ReportSection> sections) {
  Json message = Json::object();
  message["type"] = "scan";
  auto reply = co_await ehr_bridge_request(bridge, std::move(message), kScanTimeLimit);
  if (!reply) co_return std::unexpected(std::move(reply.error()));

  std::string host;
  // A missing or non-string "host" is tolerated: the scan goes on with an empty host name.
  if (const auto it = reply->find("host"); it != reply->end() && it->is_string()) host = it->get<std::string>();
  // An absent "fields" reads as null, which is no array either.
  const auto it = reply->find("fields");
  auto fields = types::page_field_from_json(it != reply->end() ? *it : Json(nullptr));
  if (!fields) co_return std::unexpected(std::string(kUnreadableFieldsText) + fields.error());
  if (fields->empty()) co_return std::unexpected(std::string(kNoFieldText));

  // This is a copy, so the matching can work on it without holding the memory's lock.
  auto remembered = memory->field_mapping_for_host(host);
  auto match = [](std::vector<types::ReportSection>& sections, std::vector<types::PageField>& fields,
                  FieldMap& remembered, std::string& host) {
    return match_sections_to_fields(sections, std::move(fields), remembered, std::move(host));
  };
  // The arguments are moved into the blocking call, so sections, fields, remembered and host must
  // not be used after this line.
  auto matched = co_await bridge->runtime.run_blocking(match, std::move(sections), std::move(*fields),
                                                       std::move(remembered), std::move(host));
  if (!matched) co_return std::unexpected(matched.error().message.value_or(std::string("la mise en correspondance a échoué")));
  co_return std::move(*matched);
}

runtime::Task<Result<Json>> ehr_fill_fields(std::shared_ptr<EhrBridge> bridge, std::shared_ptr<FieldMappingMemory> memory,
                                            std::string host, std::vector<types::FillAssignment> assignments) {
  Json message = Json::object();
  message["type"] = "fill";
  message["assignments"] = types::fill_assignments_to_json(assignments);
  auto reply = co_await ehr_bridge_request(bridge, std::move(message), kFillTimeLimit);
  if (!reply) co_return std::unexpected(std::move(reply.error()));

  const auto results = reply->find("results");
  // Absent "results" become null, which gives an empty set: nothing new is remembered.
  const auto filled = collect_filled_field_ids(results != reply->end() ? *results : Json(nullptr));
  // Rewritten even when nothing was filled, so the file always reflects the memory.
  if (auto saved = memory->remember_field_mappings(host, assignments, filled); !saved) {
    // The extension has already answered by now; the failure concerns only the saving of the
    // mappings, and it takes the place of the reply.
    co_return std::unexpected(std::string(kMemoryNotSavedText) + saved.error());
  }
  co_return std::move(*reply);
}

runtime::Task<Result<void>> ehr_highlight_field(std::shared_ptr<EhrBridge> bridge, std::int64_t frame_id,
                                                std::string field_id) {
  Json message = Json::object();
  message["type"] = "highlight";
  message["frameId"] = frame_id;
  message["fieldId"] = std::move(field_id);
  auto reply = co_await ehr_bridge_request(bridge, std::move(message), kHighlightTimeLimit);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The content of the reply is not looked at: any reply without an "error" string counts as
  // success.
  co_return Result<void>{};
}

}  // namespace tevra::transfer
