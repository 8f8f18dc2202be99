#pragma once
// Records that carry a dictation session from its start to the opening of its socket:
// the user's voice commands from the content back end, the session-start request and
// reply, the dictionary push and the socket-opening body from the front end.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "types/json/record.hpp"

namespace tevra::types {

struct VocalCommandAttributes {
  std::string pronounced_form;  // the phrase the user pronounces
  std::string content;          // the text the command stands for
  static constexpr auto json_record() {
    return json::record("VocalCommandAttributes",
                        json::member("pronounced_form", &VocalCommandAttributes::pronounced_form),
                        json::member("content", &VocalCommandAttributes::content));
  }
};

// Reply of the vocal-command collection: {"data":[…]}; items' other members are ignored.
struct DirectusVocalCommandsResponse {
  std::vector<VocalCommandAttributes> data;
  static constexpr auto json_record() {
    return json::record("DirectusVocalCommandsResponse", json::member("data", &DirectusVocalCommandsResponse::data));
  }
};

// Body of the session-start request. "command" entries carry no value; it is always
// sent empty. "voice_enrollment" is left out when none.
struct TranscribeStartRequest {
  std::string user_uuid;
  std::vector<VocalCommandAttributes> auto_insert;
  std::vector<std::monostate> command;
  std::optional<bool> voice_enrollment;
  static constexpr auto json_record() {
    return json::record("TranscribeStartRequest", json::member("user_uuid", &TranscribeStartRequest::user_uuid),
                        json::member("auto_insert", &TranscribeStartRequest::auto_insert),
                        json::member("command", &TranscribeStartRequest::command),
                        json::member("voice_enrollment", &TranscribeStartRequest::voice_enrollment,
                                     json::omit_when_none));
  }
};

// The session identifier; also the start_transcription result {"uuid":"…"}.
struct TranscriptionAttributes {
  std::string uuid;
  static constexpr auto json_record() {
    return json::record("TranscriptionAttributes", json::member("uuid", &TranscriptionAttributes::uuid));
  }
};

// The session-start reply, read from its whole body.
struct DirectusTranscription {
  TranscriptionAttributes data;
  static constexpr auto json_record() {
    return json::record("DirectusTranscription", json::member("data", &DirectusTranscription::data));
  }
};

struct BoostedWord {
  std::string word;
  std::vector<std::string> phonetic_forms;  // spoken forms that stand for the word
  static constexpr auto json_record() {
    return json::record("BoostedWord", json::member("word", &BoostedWord::word),
                        json::member("phonetic_forms", &BoostedWord::phonetic_forms));
  }
};

// Body of the dictionary push.
struct BoostedWordsRequest {
  std::vector<BoostedWord> boosted_words;
  static constexpr auto json_record() {
    return json::record("BoostedWordsRequest", json::member("boosted_words", &BoostedWordsRequest::boosted_words));
  }
};

// The "body" argument of open_websocket.
struct BodyOpenWebSocket {
  std::string uuid;
  std::string user_uuid;
  std::string language;
  bool is_dictation = false;
  std::string specialty;
  bool is_correction_context = false;
  bool is_dictation_external = false;
  std::optional<bool> voice_enrollment;
  static constexpr auto json_record() {
    return json::record("BodyOpenWebSocket", json::member("uuid", &BodyOpenWebSocket::uuid),
                        json::member("userUuid", &BodyOpenWebSocket::user_uuid),
                        json::member("language", &BodyOpenWebSocket::language),
                        json::member("isDictation", &BodyOpenWebSocket::is_dictation),
                        json::member("specialty", &BodyOpenWebSocket::specialty),
                        json::member("isCorrectionContext", &BodyOpenWebSocket::is_correction_context),
                        json::member("isDictationExternal", &BodyOpenWebSocket::is_dictation_external),
                        json::member("voice_enrollment", &BodyOpenWebSocket::voice_enrollment));
  }
};

// Built once in transcription_records.cpp.
extern template tevra::Result<DirectusVocalCommandsResponse> json::from_value<DirectusVocalCommandsResponse>(
    const nlohmann::ordered_json&);
extern template tevra::Result<DirectusTranscription> json::from_text<DirectusTranscription>(std::string_view);
extern template tevra::Result<BodyOpenWebSocket> json::from_value<BodyOpenWebSocket>(const nlohmann::ordered_json&);
extern template std::string json::to_text<TranscribeStartRequest>(const TranscribeStartRequest&);
extern template std::string json::to_text<TranscriptionAttributes>(const TranscriptionAttributes&);
extern template std::string json::to_text<BoostedWordsRequest>(const BoostedWordsRequest&);

}  // namespace tevra::types
