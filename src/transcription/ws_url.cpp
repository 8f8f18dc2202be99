/*
 * Builds the socket address by plain concatenation, encoding each variable value as it is
 * appended, and blanks token values in texts that may quote such an address. The base is taken as
 * it stands and a "/" is added after it, so it should not end with one.
 */
#include "transcription/ws_url.hpp"

#include "net/http_client.hpp"

namespace tevra::transcription {

namespace {

// RFC 3986 unreserved characters stay, every other byte becomes %XX: safe in a path segment and
// in a query component alike.
std::string encoded(std::string_view value) { return net::encode_path_segment(value); }

bool ends_token_value(char c) {
  return c == '&' || c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' ||
         c == '<' || c == '>';
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Needs `at` no greater than the text's size, or the unsigned subtraction would wrap. Only the
// text is lowered, so the key must stay in lower case.
bool starts_with_token_key(std::string_view text, std::size_t at) {
  constexpr std::string_view key = "token=";
  if (text.size() - at < key.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i)
    if (ascii_lower(text[at + i]) != key[i]) return false;
  return true;
}

}  // namespace

std::string build_transcription_ws_url(std::string_view base, std::string_view session_id, std::string_view token,
                                       std::string_view user_uuid, std::string_view language,
                                       std::string_view specialty, std::string_view voice_enrollment,
                                       bool is_dictation, bool is_dictation_external) {
  // With only is_dictation_external set, the address has dictation_mode=false but partials=true
  // and the chunking pair.
  const bool dictation_like = is_dictation || is_dictation_external;
  std::string url;
  url.reserve(base.size() + session_id.size() + token.size() + user_uuid.size() + specialty.size() + 256);
  url += base;
  url += '/';
  url += encoded(session_id);
  url += "?token=";
  url += encoded(token);
  url += "&user_uuid=";
  url += encoded(user_uuid);
  url += "&language=";
  url += encoded(language);
  url += "&full_text=true&dictation_mode=";
  url += is_dictation ? "true" : "false";
  url += "&medical_specialty=";
  url += encoded(specialty);
  url += "&voice_enrollment=";
  url += encoded(voice_enrollment);
  url += "&partials=";
  url += dictation_like ? "true" : "false";
  // Dictation wants short chunks and pause-based segmentation; a conversation wants speakers told
  // apart. Never both, never neither.
  url += dictation_like ? "&chunk_offset_s=0.3&pause_multiplier=1.5" : "&activate_diarization=true";
  url += "&sample_rate=16000&canaux=1";
  return url;
}

std::string scrub_token(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Tried at every position, so "access_token=abc" is covered too.
    if (starts_with_token_key(text, i)) {
      // Copies the key from the text to keep its case: "Token=abc&x=1" becomes "Token=***&x=1".
      out.append(text.substr(i, 6));
      i += 6;
      std::size_t end = i;
      while (end < text.size() && !ends_token_value(text[end])) ++end;
      // An empty value gets no stars, so "token=&x=1" comes out unchanged.
      if (end > i) out += "***";
      i = end;
      continue;
    }
    out += text[i++];
  }
  return out;
}

}  // namespace tevra::transcription
