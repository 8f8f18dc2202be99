#include "transfer/labels.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include "vocabulary/utf8.hpp"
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

// The folding table over U+00C0..U+017E: the replacement of each folded letter, empty for a
// character that stays as it is.
constexpr char32_t kFoldFirst = 0xC0;
constexpr char32_t kFoldLast = 0x17E;

constexpr auto kFolds = [] {
  std::array<std::string_view, kFoldLast - kFoldFirst + 1> table{};
  auto set = [&](char32_t c, std::string_view to) { table[c - kFoldFirst] = to; };
  auto run = [&](char32_t first, char32_t last, std::string_view to) {
    for (char32_t c = first; c <= last; ++c) set(c, to);
  };
  // Latin Extended-A mostly alternates capital and small letter.
  auto pairs = [&](std::initializer_list<char32_t> capitals, std::string_view upper, std::string_view lower) {
    for (const char32_t c : capitals) {
      set(c, upper);
      set(c + 1, lower);
    }
  };
  run(0xC0, 0xC5, "A");
  set(0xC6, "AE");
  set(0xC7, "C");
  run(0xC8, 0xCB, "E");
  run(0xCC, 0xCF, "I");
  set(0xD1, "N");
  run(0xD2, 0xD6, "O");
  set(0xD8, "O");
  run(0xD9, 0xDC, "U");
  set(0xDD, "Y");
  set(0xDF, "ss");
  run(0xE0, 0xE5, "a");
  set(0xE6, "ae");
  set(0xE7, "c");
  run(0xE8, 0xEB, "e");
  run(0xEC, 0xEF, "i");
  set(0xF1, "n");
  run(0xF2, 0xF6, "o");
  set(0xF8, "o");
  run(0xF9, 0xFC, "u");
  set(0xFD, "y");
  set(0xFF, "y");
  pairs({0x100, 0x102, 0x104}, "A", "a");
  pairs({0x106, 0x108, 0x10A, 0x10C}, "C", "c");
  pairs({0x10E, 0x110}, "D", "d");
  pairs({0x112, 0x114, 0x116, 0x118, 0x11A}, "E", "e");
  pairs({0x11E}, "G", "g");
  pairs({0x128, 0x12A, 0x12C, 0x12E}, "I", "i");
  set(0x131, "i");
  pairs({0x141}, "L", "l");
  pairs({0x143, 0x145, 0x147}, "N", "n");
  pairs({0x14C, 0x14E, 0x150}, "O", "o");
  pairs({0x152}, "OE", "oe");
  pairs({0x158}, "R", "r");
  pairs({0x15A, 0x15E, 0x160}, "S", "s");
  pairs({0x162, 0x164}, "T", "t");
  pairs({0x168, 0x16A, 0x16C, 0x16E, 0x170, 0x172}, "U", "u");
  pairs({0x176}, "Y", "y");
  set(0x178, "Y");
  pairs({0x179, 0x17B, 0x17D}, "Z", "z");
  return table;
}();

// Calls `fn(code_point, bytes)` for each code point of `text`; an ill-formed sequence comes as a
// negative code point with the bytes it covers.
template <class Fn>
void for_each_code_point(std::string_view text, Fn&& fn) {
  utf8::for_each_code_point(text, [&](std::int32_t c, std::size_t at, std::size_t len) { fn(c, text.substr(at, len)); });
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Full lower-casing; plain ASCII (most French labels once folded) is done here, without the cost
// of a case map.
std::string lower_case(std::string text) {
  if (!is_ascii(text)) {
    return types::to_lower_full(text);
  }
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The compatibility composition (NFKC) of a label: combining accents joined to their letters,
// ligatures split ("ﬁ" -> "fi"), fullwidth letters made plain, so that every form of a label
// folds as its composed form does. Plain ASCII and ill-formed text stay as they are.
std::string compatibility_composed(std::string_view text) {
  if (is_ascii(text) || !tevra::is_valid_utf8(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  const icu::StringPiece piece(text.data(), static_cast<std::int32_t>(text.size()));
  if (nfkc->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(text);
  status = U_ZERO_ERROR;
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(text.size()));
  nfkc->normalizeUTF8(0, piece, sink, nullptr, status);
  return U_SUCCESS(status) ? out : std::string(text);
}

}  // namespace

bool is_label_stopword(std::string_view word) {
  if (word.size() > 6) return false;  // the longest stopword
  return std::find(kStopwords.begin(), kStopwords.end(), word) != kStopwords.end();
}

std::optional<std::string_view> expand_label_abbreviation(std::string_view word) {
  if (word.size() > 7) return std::nullopt;  // the longest abbreviation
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

std::string fold_label_accents(std::string_view text) {
  // Plain ASCII has nothing to fold.
  if (is_ascii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](UChar32 c, std::string_view bytes) {
    if (c >= static_cast<UChar32>(kFoldFirst) && c <= static_cast<UChar32>(kFoldLast)) {
      const std::string_view to = kFolds[static_cast<std::size_t>(c) - kFoldFirst];
      if (!to.empty()) {
        out.append(to);
        return;
      }
    }
    out.append(bytes);
  });
  return out;
}

std::string non_alnum_to_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](UChar32 c, std::string_view bytes) {
    // In ASCII the Alphabetic and Numeric characters are exactly the letters and digits.
    const bool alphanumeric = c >= 0 && c < 0x80 ? is_ascii_alnum(static_cast<char>(c))
                                                 : c >= 0 && (u_isUAlphabetic(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0);
    if (alphanumeric) {
      out.append(bytes);
    } else {
      out.push_back(' ');
    }
  });
  return out;
}

std::vector<std::string> normalize_label_words(std::string_view text) {
  std::string cleaned = fold_label_accents(compatibility_composed(text));
  if (is_ascii(cleaned)) {
    // Once folded, most labels are plain ASCII: lower-casing and the punctuation pass are one walk
    // over the folded text, in place (for ASCII, exactly what the general path gives).
    for (char& c : cleaned) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      } else if (!is_ascii_alnum(c)) {
        c = ' ';
      }
    }
  } else {
    cleaned = non_alnum_to_space(lower_case(std::move(cleaned)));
  }
  // The cleaned text holds only letters, digits and the spaces put in place of everything else,
  // and no letter or digit is White_Space: its words are its runs between spaces, as
  // LabelVariants would find them, without the code-point walk.
  std::vector<std::string> out;
  out.reserve(4);  // labels are a few words: one allocation in place of growing 1, 2, 4
  const std::string_view rest(cleaned);
  std::size_t at = 0;
  while (at < rest.size()) {
    if (rest[at] == ' ') {
      ++at;
      continue;
    }
    const std::size_t end = std::min(rest.find(' ', at), rest.size());
    const std::string_view word = rest.substr(at, end - at);
    at = end;
    if (is_label_stopword(word)) continue;
    std::string_view pending = expand_label_abbreviation(word).value_or(word);
    for (;;) {
      const std::size_t space = pending.find(' ');
      out.push_back(stem_label_token(pending.substr(0, space)));
      if (space == std::string_view::npos) break;
      pending.remove_prefix(space + 1);
    }
  }
  return out;
}

std::string normalize_label(std::string_view text) {
  std::string out;
  for (const std::string& word : normalize_label_words(text)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

}  // namespace tevra::transfer
