#pragma once
// The word stage of label normalisation: the tokens of a label that has already been folded to
// ASCII letters, lower-cased and cleaned of punctuation. Filler words are skipped, physicians'
// abbreviations expanded and plurals stripped, so that a field's label and a section's title
// compare word for word.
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

// The token sequence of one label, produced one token at a time in text order.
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

}  // namespace tevra::transfer
