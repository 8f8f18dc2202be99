#pragma once
// The press-button consultation's record in the content back end ("Consultations"), created the
// first time something has to be written into it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vocabulary/json.hpp"
#include "runtime/task_fwd.hpp"
#include "types/transcription_types.hpp"

namespace tevra::platform::shell {
class AppHandle;
}

namespace tevra::transcription {

// The address of a consultation's record in the content back end.
inline std::string consultation_item_path(std::uint32_t id) {
  return "/items/Consultations/" + std::to_string(id);
}

// The record id held in `consultation_id`, or a new record made with the user's specialty and
// the stored metadata. Nothing (after logging why) when no id could be obtained; the cell is
// then unchanged. Single-flight: callers that find no record wait for one creation and share
// its id, so one consultation never gets two records.
runtime::Task<std::optional<std::uint32_t>> create_press_button_consultation(
    platform::shell::AppHandle app, types::Cell<std::optional<std::uint32_t>> consultation_id,
    std::string user_uuid);

// The creation body: the fixed keys in their order, "Medical_specialty" when known, then the
// metadata's entries when it is an object (a key already there takes the metadata's value in
// its place; a new key is appended).
Json build_press_button_consultation_body(std::string_view user_uuid, std::string_view start_time,
                                          const std::optional<Json>& specialty, const std::optional<Json>& metadata);

// The usable value of a relation field: a string that is not blank (as it was), the "id" of an
// object unless absent or null; nothing otherwise.
std::optional<Json> directus_relation_id(const Json& value);

}  // namespace tevra::transcription
