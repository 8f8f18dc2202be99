#pragma once
// A dictated piece that never reached the application in front, handed back to the front end in
// the event "dictation-not-delivered": {"text": the piece, "reason": why, "message": the French
// text to show}, so that the physician sees the words and can send them again.
#include <string_view>

#include "simulation/lane_refusal.hpp"
#include "vocabulary/json.hpp"

namespace tevra::simulation {

inline constexpr std::string_view kDictationNotDeliveredEvent = "dictation-not-delivered";
// Reasons "lane-full" and "closing".
Json dictation_not_delivered_payload(std::string_view text, LaneRefusal why);
// Reasons "keys-held", "target-elevated", "session-locked" and "input-refused".
Json dictation_not_delivered_payload(std::string_view text, PasteRefusal why);

}  // namespace tevra::simulation
