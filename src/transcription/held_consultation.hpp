#pragma once
// The cells of the consultation under way, all held at once, in lock order: what ends a
// consultation or completes its record sees them and changes them in one step (the consultation
// moves on, in `AppState::consultation_generation`, only while they are held).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/task_fwd.hpp"
#include "types/transcription_types.hpp"

namespace tevra::transcription {

template <class T>
using Held = typename runtime::Locked<T>::Access;

// A template only so that this header names the metadata's type without the JSON library: its
// users, which read the metadata, include it.
template <class Metadata = std::optional<nlohmann::ordered_json>>
struct HeldConsultationOf {
  Held<std::optional<std::string>> user;
  Held<std::optional<std::uint32_t>> id;
  Held<Metadata> metadata;
  Held<std::vector<types::TranscriptEntry>> entries;
  Held<std::optional<std::string>> audio_uuid;
  Held<std::string> accumulated;
  Held<std::string> letter;
  Held<std::optional<types::Instant>> activity;
};
using HeldConsultation = HeldConsultationOf<>;
runtime::Task<HeldConsultation> hold_consultation(types::AppState& state);

}  // namespace tevra::transcription
