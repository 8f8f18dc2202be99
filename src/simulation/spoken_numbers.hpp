#pragma once
// Spoken choices among the (at most 8) suggestions of the correction popup: "choisir deux",
// "prends le numéro 3", "nimm drei", a bare "trois" or "le 3", and a lone "choisis" after which
// the number comes in the next chunk. Every number accepted lies between 1 and 8.
// Pure functions, safe on any thread.
#include <cstddef>
#include <optional>
#include <string_view>

namespace tevra::simulation {

// Zero-based index (0 to 7) of the suggestion a choose command names: the verb and a short
// number phrase, nothing else ("choisir deux", "prends le numéro 3"); a sentence that begins like
// one ("prendre 1 comprimé le matin") is none. The text is lower-cased but not trimmed: a leading
// space prevents every match.
std::optional<std::size_t> parse_choose_number(std::string_view text);
// The number (1 to 8) a short text names, with or without an article ("le 3", "l'un").
std::optional<unsigned> parse_bare_number(std::string_view text);
// True when the whole text, trimmed and lower-cased, is a choose verb alone.
bool is_choose_verb(std::string_view text);
// The number named by one word, "numéro"/"n°" and a word, or "le numéro" and a word.
std::optional<unsigned> parse_number_phrase(std::string_view text);
// The number the whole text names: digits read whole (a written ordinal's ending allowed: "3e"),
// a French cardinal or ordinal word, else German. "12", "37,5" or "septicémie" name none.
std::optional<unsigned> parse_french_number(std::string_view text);
// The number named by a whole German word or ordinal, or by a whole plain integer.
std::optional<unsigned> parse_german_number(std::string_view text);

}  // namespace tevra::simulation
