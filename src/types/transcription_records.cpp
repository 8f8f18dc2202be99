/*
 * Holds the single compiled copy of each JSON reader and writer that the header declares as extern
 * template, so sources that include the header link to these instead of instantiating their own.
 */
#include "types/transcription_records.hpp"

namespace tevra::types {

template tevra::Result<DirectusVocalCommandsResponse> json::from_value<DirectusVocalCommandsResponse>(
    const nlohmann::ordered_json&);
template tevra::Result<DirectusTranscription> json::from_text<DirectusTranscription>(std::string_view);
template tevra::Result<BodyOpenWebSocket> json::from_value<BodyOpenWebSocket>(const nlohmann::ordered_json&);
// Outgoing bodies get only a writer here, as the incoming ones above get only a reader.
template std::string json::to_text<TranscribeStartRequest>(const TranscribeStartRequest&);
template std::string json::to_text<TranscriptionAttributes>(const TranscriptionAttributes&);
template std::string json::to_text<BoostedWordsRequest>(const BoostedWordsRequest&);

}  // namespace tevra::types
