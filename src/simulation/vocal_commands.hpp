#pragma once
// Spoken commands in final transcript chunks: the phrase table and the recognisers that tell a
// whole command, the start of one (held back until the next chunk) and plain dictation apart.
//
// Every function is pure: no state, no log line, safe on any thread. Texts are UTF-8. Comparisons
// with the table are made on normalised text (lower case, single spaces, no trailing
// punctuation), both as spoken and with French accents folded. Command ids returned as views
// point into the static table and stay valid for the whole run.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/text_helpers.hpp"

namespace tevra::simulation {

inline constexpr std::size_t kVocalPhraseCount = 386;
inline constexpr std::size_t kVocalCommandIdCount = 54;

// The table itself, read-only and in its fixed order.
std::span<const types::PhraseEntry> vocal_command_table();
// A fresh, owned copy of the table, in the same order.
std::vector<types::PhrasePair> vocal_command_phrases();

// Trimmed, lower-cased, trailing punctuation dropped, white space collapsed.
std::string normalize_command_text(std::string_view text);
using types::collapse_spaces;
// The tail of `text` after its leading filler words ("euh", "alors", "ça", ...); the last word
// is never dropped.
std::string_view strip_leading_fillers(std::string_view text);
// A first word that inflects "sélectionner" replaced by "sélectionner"; otherwise a copy.
std::string canonicalize_select_verb(std::string_view text);

// The id of the command the whole text names. Expects lower-case text: an upper-case letter
// prevents a match.
std::optional<std::string_view> match_command_phrase(std::string_view text);
// The lower-cased words after "insérer avant", "insérer après", "einfügen vor", "einfügen nach".
std::optional<std::string> parse_insert_target(std::string_view text);
// The word(s) a select command names ("sélectionner le mot patient" gives "patient").
std::optional<std::string> parse_select_word_target(std::string_view text);
// True when the text is only the beginning of a command, which the next chunk may complete; a
// text ending a sentence never is.
bool is_command_fragment(std::string_view text);
// A held-back fragment joined with the next chunk, unless the chunk already repeats it.
std::string merge_command_fragment(std::string_view fragment, std::string_view chunk);

}  // namespace tevra::simulation
