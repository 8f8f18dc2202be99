// Matching a grant's pattern, the same on every system: the rules of the shell's patterns (those of
// the C library's fnmatch without flags), on bytes: '*' and '?' also match '/', a backslash quotes
// the next character (a trailing one matches nothing), classes take '!' or '^', ranges and the
// named classes such as [:digit:].
#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/acl.hpp"

namespace tevra::platform::shell {

namespace {

constexpr std::string_view kClassNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                             "lower", "print", "punct", "space", "upper", "xdigit"};

bool in_named_class(std::string_view name, unsigned char c) {
  if (name == "alnum") return std::isalnum(c) != 0;
  if (name == "alpha") return std::isalpha(c) != 0;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c) != 0;
  if (name == "digit") return std::isdigit(c) != 0;
  if (name == "graph") return std::isgraph(c) != 0;
  if (name == "lower") return std::islower(c) != 0;
  if (name == "print") return std::isprint(c) != 0;
  if (name == "punct") return std::ispunct(c) != 0;
  if (name == "space") return std::isspace(c) != 0;
  if (name == "upper") return std::isupper(c) != 0;
  if (name == "xdigit") return std::isxdigit(c) != 0;
  return false;
}

struct ClassMatch {
  bool matched = false;
  std::size_t next = 0;  // just past the closing ']'
};

// The class that opens at `pattern[open]` against `c`; nothing when it never closes (the '[' is
// then an ordinary character, as fnmatch has it).
std::optional<ClassMatch> match_class(std::string_view pattern, std::size_t open, unsigned char c) {
  std::size_t j = open + 1;
  const bool negated = j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^');
  if (negated) ++j;
  bool matched = false;
  for (bool first = true;; first = false) {
    if (j >= pattern.size()) return std::nullopt;
    if (pattern[j] == ']' && !first) return ClassMatch{matched != negated, j + 1};
    if (pattern[j] == '[' && j + 1 < pattern.size() && pattern[j + 1] == ':') {
      const auto end = pattern.find(":]", j + 2);
      const auto name = end == std::string_view::npos ? std::string_view() : pattern.substr(j + 2, end - j - 2);
      // An unknown name is no class: its '[' is an ordinary member.
      if (std::find(std::begin(kClassNames), std::end(kClassNames), name) != std::end(kClassNames)) {
        matched = matched || in_named_class(name, c);
        j = end + 2;
        continue;
      }
    }
    if (pattern[j] == '\\' && j + 1 < pattern.size()) ++j;
    const auto low = static_cast<unsigned char>(pattern[j++]);
    auto high = low;
    if (j + 1 < pattern.size() && pattern[j] == '-' && pattern[j + 1] != ']') {
      j += pattern[j + 1] == '\\' && j + 2 < pattern.size() ? 2 : 1;
      high = static_cast<unsigned char>(pattern[j++]);
    }
    if (low <= c && c <= high) matched = true;
  }
}

// Walks pattern and subject together; on a mismatch the last '*' takes one more character.
bool glob_match(std::string_view pattern, std::string_view subject) {
  std::size_t p = 0, s = 0;
  std::size_t star = std::string_view::npos, star_subject = 0;
  while (s < subject.size()) {
    if (p < pattern.size()) {
      const char pc = pattern[p];
      const auto c = static_cast<unsigned char>(subject[s]);
      if (pc == '*') {
        star = ++p;
        star_subject = s;
        continue;
      }
      bool ok = false;
      std::size_t next = p + 1;
      if (pc == '?') {
        ok = true;
      } else if (pc == '[') {
        if (const auto cls = match_class(pattern, p, c)) {
          ok = cls->matched;
          next = cls->next;
        } else {
          ok = c == '[';
        }
      } else if (pc == '\\') {
        // A backslash that quotes nothing matches nothing.
        ok = p + 1 < pattern.size() && subject[s] == pattern[p + 1];
        next = p + 2;
      } else {
        ok = subject[s] == pc;
      }
      if (ok) {
        p = next;
        ++s;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    p = star;
    s = ++star_subject;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool GlobPattern::matches(std::string_view subject) const {
  if (subject.find('\0') != std::string_view::npos) return false;
  return glob_match(text_, subject);
}

}  // namespace tevra::platform::shell
