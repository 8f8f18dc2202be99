#include "transfer/labels.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "types/text_helpers.hpp"

namespace tevra::transfer {
namespace {

constexpr std::array<std::string_view, 25> kStopwords = {
    "a",   "d",   "l",   "au",  "de",  "du",  "en",   "et",   "la",    "le",    "ou",    "un",    "aux",
    "des", "les", "par", "sur", "une", "pour", "zone", "votre", "champ", "texte", "saisir", "saisie"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kAbbreviations = {{
    {"tt", "traitement"},        {"ttt", "traitement"},    {"tttt", "traitement"},     {"trt", "traitement"},
    {"ex", "examen"},            {"exam", "examen"},       {"dg", "diagnostic"},       {"diag", "diagnostic"},
    {"atc", "antecedent"},       {"atcd", "antecedent"},   {"atcds", "antecedent"},    {"hdm", "histoire maladie"},
    {"hma", "histoire maladie"}, {"cat", "conduite tenir"}, {"mdc", "motif consultation"},
    {"obs", "observation"},      {"bio", "biologie"},      {"atb", "antibiotique"},    {"compl", "complementaire"},
    {"complem", "complementaire"},
}};

}  // namespace

bool is_label_stopword(std::string_view word) {
  return std::find(kStopwords.begin(), kStopwords.end(), word) != kStopwords.end();
}

std::optional<std::string_view> expand_label_abbreviation(std::string_view word) {
  for (const auto& [abbreviation, expansion] : kAbbreviations) {
    if (abbreviation == word) return expansion;
  }
  return std::nullopt;
}

std::string stem_label_token(std::string_view word) {
  if (word.size() >= 6 && word.ends_with("aux")) {
    return std::string(word.substr(0, word.size() - 3)) + "al";
  }
  if (word.size() >= 5 && (word.back() == 's' || word.back() == 'x')) return std::string(word.substr(0, word.size() - 1));
  return std::string(word);
}

LabelVariants::LabelVariants(std::string_view folded_label)
    : words_(types::split_unicode_whitespace(folded_label)) {}

std::optional<std::string> LabelVariants::operator()() {
  while (!has_pending_) {
    if (next_word_ == words_.size()) return std::nullopt;
    const std::string_view word = words_[next_word_++];
    if (is_label_stopword(word)) continue;
    pending_ = expand_label_abbreviation(word).value_or(word);
    has_pending_ = true;
  }
  // The expansion splits on single spaces; each piece is stemmed.
  const std::size_t space = pending_.find(' ');
  const std::string_view piece = pending_.substr(0, space);
  if (space == std::string_view::npos) {
    has_pending_ = false;
  } else {
    pending_.remove_prefix(space + 1);
  }
  return stem_label_token(piece);
}

std::optional<std::string> next_label_variant(LabelVariants& variants) { return variants(); }

}  // namespace tevra::transfer
