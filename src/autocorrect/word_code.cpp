// The code a correction request looks a word up by: the Sonnex code with a few fixed codes and
// two adjustments. The dictionary files its words under their plain Sonnex codes.
#include "autocorrect/candidates.hpp"
#include "autocorrect/sonnex.hpp"
#include "types/exceptions.hpp"

namespace tevra::autocorrect {
namespace {

const types::ExceptionMap& exception_codes() {
  static const types::ExceptionMap table = [] {
    types::ExceptionMap map;
    types::fill_exception_map(map);
    return map;
  }();
  return table;
}

}  // namespace

std::string correction_code(std::string_view word) {
  const auto& exceptions = exception_codes();
  if (auto it = exceptions.find(std::string(word)); it != exceptions.end()) return it->second;
  std::u32string chars = to_chars(word);
  // "tien", "tient", "tienne" keep their t: the rule for t before i and a vowel would say "s".
  if (word.starts_with("tien")) return "t" + sonnex_code(chars, 1);
  std::u32string marked;
  marked.reserve(chars.size() + 1);
  marked.push_back(U'^');
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const bool voiced = chars.size() >= 3 && chars[i] == U's' && i > 0 && i + 1 < chars.size() &&
                        is_sonnex_vowel(chars[i - 1]) && is_sonnex_vowel(chars[i + 1]);
    marked.push_back(voiced ? U'z' : chars[i]);
  }
  return sonnex_code(marked, 0);
}

}  // namespace tevra::autocorrect
