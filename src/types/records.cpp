/*
 * Converts between the program's records and JSON, in both directions, from the member list that
 * each record declares in `json_record()`. The same list also turns a key's text into its enum
 * value, by position. Assignments are first copied into a smaller record, so that only the four
 * members it declares are written.
 */
#include <nlohmann/json.hpp>

#include "types/assistant_records.hpp"
#include "types/ehr_records.hpp"

namespace tevra::types {
namespace {

// The part of an assignment the extension is sent.
struct SentAssignment {
  std::int64_t frame_id = 0;
  std::string field_id;
  std::string value;
  std::string mode;
  // The strings are the JSON keys and differ from the member names where those have an underscore:
  // `frame_id` is written as "frameId".
  static constexpr auto json_record() {
    return json::record("SentAssignment", json::member("frameId", &SentAssignment::frame_id),
                        json::member("fieldId", &SentAssignment::field_id),
                        json::member("value", &SentAssignment::value), json::member("mode", &SentAssignment::mode));
  }
};

}  // namespace

nlohmann::ordered_json reco_history_to_json(const std::vector<TevraRecoMessage>& history) {
  return json::to_value(history);
}

PageFieldKey page_field_key_from_str(std::string_view key) {
  // The keys are the declaration's own, so the two cannot drift apart: the n-th key names the
  // n-th member.
  static_assert(static_cast<std::size_t>(PageFieldKey::ignored) == decltype(PageField::json_record())::size);
  std::size_t index = 0;
  bool matched = false;
  // The fold visits the members in order and `index` grows until one matches. A match on the third
  // member leaves 2; with no match `index` reaches the member count, which the assertion above
  // ties to `ignored`.
  std::apply([&](const auto&... members) { ((matched = matched || members.key == key, index += matched ? 0 : 1), ...); },
             PageField::json_record().members);
  return static_cast<PageFieldKey>(index);
}

tevra::Result<std::vector<PageField>> page_field_from_json(const nlohmann::ordered_json& fields) {
  return json::from_value<std::vector<PageField>>(fields);
}

nlohmann::ordered_json fill_assignments_to_json(const std::vector<FillAssignment>& assignments) {
  std::vector<SentAssignment> sent;
  sent.reserve(assignments.size());
  // The braces fill `SentAssignment` by position. Three of its members are strings, so reordering
  // them there without changing this line would still compile and swap their values.
  for (const FillAssignment& a : assignments) sent.push_back({a.frame_id, a.field_id, a.value, a.mode});
  return json::to_value(sent);
}

std::string ehr_scan_result_to_json(const EhrScanResult& result) { return json::to_text(result); }

}  // namespace tevra::types
