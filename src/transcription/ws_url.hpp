#pragma once
// The address of the transcription socket: base, session, then the query the service reads.
#include <string>
#include <string_view>

namespace tevra::transcription {

// The session's socket address. A session is dictation-like when `is_dictation` or
// `is_dictation_external` holds: it asks for partial transcripts and the chunking pair; any
// other session asks for diarisation instead. "dictation_mode" carries `is_dictation` alone.
//
// Every value is percent-encoded (the session as one path segment, the others as query
// components), so a value holding "&", "#", "?" or "/" cannot add a parameter or change the
// path; ordinary ids, tokens and "fr" come out unchanged. The address carries the identity
// token: it must never be logged.
std::string build_transcription_ws_url(std::string_view base, std::string_view session_id, std::string_view token,
                                       std::string_view user_uuid, std::string_view language,
                                       std::string_view specialty, std::string_view voice_enrollment,
                                       bool is_dictation, bool is_dictation_external);

// `text` with the value of every "token=" (ASCII case ignored) replaced by "***", up to the
// next "&", "#", blank, quote or angle bracket. For error descriptions that may quote the
// socket address.
std::string scrub_token(std::string_view text);

}  // namespace tevra::transcription
