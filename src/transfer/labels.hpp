#pragma once
// Label normalisation: a field's label or a section's title reduced to canonical French words
// (accents folded, lower case, punctuation gone, filler words skipped, physicians' abbreviations
// expanded, plurals stripped), so that the two compare word for word. Pure functions.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevra::transfer {

// French filler words and the words form-field labels often carry ("zone", "champ", "saisie").
bool is_label_stopword(std::string_view word);
// The expansion of an abbreviation ("atcd" -> "antecedent"); nothing for any other word.
std::optional<std::string_view> expand_label_abbreviation(std::string_view word);
// Plural stripping by byte length: "medicaux" -> "medical", "antecedents" -> "antecedent".
std::string stem_label_token(std::string_view word);

// The word stage, on a label already folded to ASCII letters, lower-cased and cleaned of
// punctuation: the token sequence of one label, produced one token at a time in text order.
class LabelVariants {
 public:
  explicit LabelVariants(std::string_view folded_label);
  // The next token, or nothing once the label is exhausted.
  std::optional<std::string> operator()();

 private:
  std::vector<std::string_view> words_;
  std::size_t next_word_ = 0;
  std::string_view pending_;  // the rest of an expansion still to split
  bool has_pending_ = false;
};

std::optional<std::string> next_label_variant(LabelVariants& variants);

// Accents of the precomposed Latin letters U+00C0..U+017E folded to plain letters of the same
// case ("É" -> "E", "ß" -> "ss", "Œ" -> "OE"); a few letters of that range (Ð, Ħ, İ, Ŀ, ...)
// and every other character are copied unchanged.
std::string fold_label_accents(std::string_view text);
// Every character that is neither Alphabetic nor Numeric (Unicode properties) becomes one space;
// an ill-formed UTF-8 sequence too.
std::string non_alnum_to_space(std::string_view text);

// The canonical form of a label: its words after compatibility composition (NFKC), folding, full
// lower-casing, punctuation removal and the word stage above, joined by single spaces; "" when
// nothing remains.
std::string normalize_label(std::string_view text);
// The words of that canonical form, in order (never empty ones).
std::vector<std::string> normalize_label_words(std::string_view text);

}  // namespace tevra::transfer
