#pragma once
// The user's personal dictionary ("Dictionnary" in the content back end) pushed to the
// transcription service as boosted words, keyed by the user: every session start does it before
// the session exists.
#include <string>
#include <vector>

#include "vocabulary/json.hpp"
#include "vocabulary/result.hpp"
#include "directus/context.hpp"
#include "runtime/task_fwd.hpp"
#include "types/transcription_records.hpp"

namespace tevra::transcription {

using AppHandle = directus::AppHandle;

inline constexpr std::string_view kDictionaryEndpoint = "/items/Dictionnary?limit=-1";
inline constexpr std::string_view kBoostedWordsPath = "/boosted_words/";

// The phonetic forms of one item: a string gives itself (trimmed) when not blank; an array gives
// its non-blank strings, trimmed, in order; anything else (or `value` null: no member) nothing.
std::vector<std::string> parse_phonetic_forms(const Json* value);

// The boosted words of the dictionary reply, in its order: one per item whose "Word" is a string
// not blank once trimmed. A reply without a "data" array gives none.
std::vector<types::BoostedWord> boosted_words_of(const Json& reply);

// Reads the whole dictionary and, when it holds at least one word, posts it to the service.
// Failures: the dictionary request's text, the sign-in text, the client's text when the push got
// no reply, "boosted_words failed: <status> <reason>" when it was refused.
runtime::Task<Result<void>> sync_user_boosted_words(AppHandle app, std::string user_uuid);

}  // namespace tevra::transcription
