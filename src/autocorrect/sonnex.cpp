/*
 * Turns a word into its phonetic code in one left-to-right pass. The loop at the bottom hands the
 * current position to a switch on the character, which answers directly or through a per-letter
 * rule function. Rules are tried top to bottom and the first match wins, so longer or whole-ending
 * patterns stand before the shorter ones that would also match. Each answer carries the text to
 * append and the number of characters consumed. Lookahead reads the raw characters and no state
 * passes between steps, so a rule cannot know what came before it.
 */
#include "autocorrect/sonnex.hpp"

#include "vocabulary/utf8.hpp"

#include <cstdint>

namespace tevra::autocorrect {
namespace {

// One rule applied: the text it yields and how far the encoding moves on (0: the code ends here).
struct Step {
  // A view of a string literal in the rules, so it stays valid after the rule returns.
  std::string_view out;
  std::size_t advance = 0;
  bool copy = false;  // the character itself is the output
};

constexpr Step end(std::string_view out) { return {out, 0}; }
// The advance must be at least 1, since 0 is the signal to stop. It may be less than the pattern
// matched, which leaves the remaining letters to their own rules.
constexpr Step go(std::string_view out, std::size_t advance) { return {out, advance}; }

// These are dropped only when the loop lands on one. Lookahead still sees them and they count in
// the remaining length, so the d of "grand-mère" is not final and the code is "gr2dmEr".
bool is_skipped(char32_t c) { return c == U'\'' || c == U'-' || c == U'^' || c == U'\u2019'; }

// The rest of the word from the current position, with the tests the rule tables use.
class Rest {
 public:
  // Needs pos <= chars.size(), or the length would wrap around. The switch is entered only with a
  // character left, so len is at least 1 there.
  Rest(std::u32string_view chars, std::size_t pos) : chars_(chars), pos_(pos), len(chars.size() - pos) {}

  bool starts(std::u32string_view pattern) const { return matches_at(chars_, pos_, pattern); }
  // The rest is exactly `pattern`.
  bool is(std::u32string_view pattern) const { return len == pattern.size() && starts(pattern); }
  // The character k places ahead; 0 (neither vowel nor consonant) when there is none.
  char32_t at(std::size_t k) const { return k < len ? chars_[pos_ + k] : U'\0'; }
  bool vowel_at(std::size_t k) const { return is_sonnex_vowel(at(k)); }
  bool consonant_at(std::size_t k) const { return is_sonnex_consonant(at(k)); }

 private:
  std::u32string_view chars_;
  std::size_t pos_;

 public:
  const std::size_t len;
};

// A vowel followed by m or n is nasal unless a vowel or a doubled consonant follows: "lampe" gives
// "l2p", while "amm" and "ann" keep the consonant.
Step letter_a(const Rest& r) {
  if (r.len == 1) return end("a");
  if (r.is(U"aient")) return end("E");
  if (r.is(U"ain")) return end("1");
  if (r.starts(U"ain")) return r.vowel_at(3) ? go("E", 3) : go("1", 3);
  if (r.is(U"ais")) return end("E");
  if (r.starts(U"ais")) {
    if (r.at(3) == U's') return go("Es", 4);
    // An s between vowels is voiced: "maison" gives "mEz3".
    if (r.vowel_at(3)) return go("Ez", 3);
    return go("Es", 3);
  }
  // Only a final "ail" or a double l gives "ai". Both tests must precede the plain "ai" rule,
  // which handles "aile" as "El".
  if (r.is(U"ail")) return end("ai");
  if (r.starts(U"aill")) return go("ai", 4);
  if (r.starts(U"ai")) return go("E", 2);
  if (r.starts(U"amm")) return go("am", 3);
  if (r.starts(U"am")) {
    if (r.len == 2) return end("2");
    if (r.vowel_at(2)) return go("am", 2);
    return go("2", 2);
  }
  if (r.is(U"ant") || r.is(U"an")) return end("2");
  if (r.starts(U"an")) {
    if (r.vowel_at(2)) return go("an", 2);
    if (r.at(2) == U'n') return go("an", 3);
    // Takes the t along with the nasal, so the separate t rules, which can turn "ti" before a
    // vowel into s, don't see it. A final "ant" has already ended above with its t silent.
    if (r.at(2) == U't') return go("2t", 3);
    return go("2", 2);
  }
  // The verb ending is silent. Without this line "passent" would go on to read "ent" as a nasal
  // and give "pas2" instead of "pas".
  if (r.is(U"assent")) return end("as");
  if (r.starts(U"as")) {
    if (r.len == 2) return end("as");
    if (r.at(2) == U's') return go("as", 3);
    if (r.consonant_at(2)) return go("as", 2);
    return go("az", 2);
  }
  if (r.starts(U"au")) return go("o", 2);
  if (r.is(U"ay") || r.is(U"ays")) return end("E");
  return go("a", 1);
}

Step letter_c(const Rest& r) {
  if (r.len == 1) return end("");
  if (r.starts(U"ca")) return go("k", 1);
  // Before u or o the pair is one hard sound, "accord" giving "akord"; "accent" gives "aks2".
  if (r.starts(U"cc") && r.len > 2) return (r.at(2) == U'u' || r.at(2) == U'o') ? go("k", 2) : go("ks", 2);
  if (r.starts(U"ce") || r.starts(U"cé") || r.starts(U"cè") || r.starts(U"cê") || r.starts(U"ci")) return go("s", 1);
  // Consumes the apostrophe too and gives the soft sound; the fallback at the end would give "k".
  if (r.starts(U"c'")) return go("s", 2);
  // The hard "ch" cases must come before the general one: "chrome" gives "krom", "chat" gives
  // "Ca".
  if (r.starts(U"chao")) return go("k", 2);
  if (r.starts(U"chl")) return go("kl", 3);
  if (r.starts(U"choe") || r.starts(U"chœ")) return go("k", 2);
  if (r.starts(U"chr")) return go("kr", 3);
  if (r.starts(U"ch")) return go("C", 2);
  if (r.starts(U"ck")) return go("k", 2);
  // Consumes only the c, leaving the vowels to the o or œ rule, so "coeur" and "cœur" both give
  // "ker".
  if (r.starts(U"coeu") || r.starts(U"cœu")) return go("k", 1);
  // Swallows the silent p, so "compte" gives "k3t".
  if (r.starts(U"compt")) return go("k3t", 5);
  if (r.starts(U"co")) return go("k", 1);
  if (r.starts(U"cuei")) return go("ke", 3);
  if (r.starts(U"cu")) return go("k", 1);
  if (r.starts(U"cy")) return go("s", 1);
  return go("k", 1);
}

// Whole-rest tests pick out endings that sound different from the same letters inside a word; a
// lone final e adds nothing.
Step letter_e(const Rest& r) {
  if (r.len == 1) return end("");
  if (r.is(U"ec")) return end("Ec");
  if (r.is(U"ef")) return end("Ef");
  if (r.is(U"eaux")) return end("o");
  if (r.starts(U"eann")) return go("an", 4);
  if (r.starts(U"ean")) return go("2", 3);
  if (r.starts(U"eau")) return go("o", 3);
  if (r.starts(U"eff")) return go("Ef", 3);
  if (r.starts(U"egm")) return go("E", 1);
  if (r.is(U"ein")) return end("1");
  if (r.starts(U"ein")) {
    if (r.at(3) == U'n') return go("En", 4);
    if (r.vowel_at(3)) return go("En", 3);
    return go("1", 3);
  }
  if (r.starts(U"ei")) return go("E", 2);
  if (r.starts(U"ell")) return go("El", 3);
  if (r.starts(U"el")) return (r.len > 2 && r.consonant_at(2)) ? go("E", 1) : go("e", 1);
  if (r.starts(U"em") && r.len == 2) return end("2");
  if (r.starts(U"emm")) return go("Em", 3);
  if (r.starts(U"em")) return r.vowel_at(2) ? go("em", 2) : go("2", 2);
  if (r.starts(U"enn")) return go("En", 3);
  if (r.is(U"en")) return end("2");
  if (r.starts(U"en")) return r.vowel_at(2) ? go("en", 2) : go("2", 2);
  // A final "er" gets the same code as a final é, so "parler" and "parlé" both give "parlE".
  if (r.is(U"er")) return end("E");
  if (r.is(U"ert")) return end("Er");
  if (r.starts(U"err")) return go("Er", 3);
  if (r.starts(U"erf")) return go("Er", 2);
  if (r.is(U"es")) return end("");
  if (r.starts(U"esch")) return go("EC", 4);
  if (r.is(U"essent")) return end("Es");
  if (r.starts(U"es")) {
    const char32_t c2 = r.at(2);
    if (c2 == U's') return go("Es", 3);
    // Both letters are also in the consonant set, so this test must come before the general one,
    // which would keep the s.
    if (c2 == U'h' || c2 == U'n') return go("E", 2);
    if (is_sonnex_consonant(c2)) return go("Es", 2);
    return go("ez", 2);
  }
  if (r.starts(U"ett")) return go("Et", 3);
  if (r.is(U"et")) return end("E");
  if (r.starts(U"et")) return go("et", 2);
  if (r.starts(U"eun")) return r.vowel_at(3) ? go("en", 3) : go("1", 3);
  if (r.is(U"eux")) return end("e");
  // Stops before the i so that it is read next: "deuxième" gives "deziEm", while a final "eux" has
  // a silent x.
  if (r.starts(U"euxi")) return go("ez", 3);
  if (r.starts(U"eu")) return go("e", 2);
  if (r.is(U"ex")) return end("Eks");
  if (r.starts(U"ey")) return (r.len > 2 && r.consonant_at(2)) ? go("E", 2) : go("E", 1);
  if (r.is(U"ez")) return end("E");
  return go("e", 1);
}

Step letter_f(const Rest& r) {
  if (r.starts(U"ff")) return go("f", 2);
  // Without this rule the e of "ferme" would get the plain "e"; here the code is "fErm". A second
  // r is absorbed.
  if (r.starts(U"fer")) return r.at(3) == U'r' ? go("fEr", 4) : go("fEr", 3);
  return go("f", 1);
}

Step letter_g(const Rest& r) {
  if (r.len == 1) return end("");
  if (r.starts(U"ge") || r.starts(U"gé") || r.starts(U"gi") || r.starts(U"gy")) return go("j", 1);
  if (r.starts(U"gn")) return go("n", 2);
  // Must precede "gu", whose u is silent: "aiguë" keeps it and gives "Egu".
  if (r.starts(U"guë")) return go("gu", 3);
  if (r.starts(U"gu")) return go("g", 2);
  if (r.starts(U"gg")) return go("g", 2);
  return go("g", 1);
}

Step letter_i(const Rest& r) {
  // Keeps the final c heard, as in "publik" for "public"; the c rule alone would drop it.
  if (r.is(U"ic") || r.is(U"ics")) return end("ik");
  if (r.starts(U"ienn")) return go("iEn", 4);
  if (r.starts(U"ien")) return go("i1", 3);
  if (r.is(U"in")) return end("1");
  if (r.starts(U"in")) {
    if (r.at(2) == U'n') return go("in", 3);
    if (r.vowel_at(2)) return go("in", 2);
    return go("1", 2);
  }
  if (r.is(U"issent")) return end("is");
  if (r.starts(U"is")) {
    if (r.len == 2) return end("is");
    if (r.at(2) == U's') return go("is", 3);
    if (r.consonant_at(2)) return go("is", 2);
    return go("iz", 2);
  }
  if (r.starts(U"ixi")) return go("iz", 2);
  if (r.starts(U"ill")) return go("i", 3);
  return go("i", 1);
}

Step letter_o(const Rest& r) {
  if (r.starts(U"occ")) return go("ok", 3);
  if (r.starts(U"oeu")) return go("e", 3);
  if (r.is(U"oient")) return end("4a");
  if (r.starts(U"oin")) return go("41", 3);
  if (r.starts(U"oi")) return go("4a", 2);
  if (r.starts(U"omm")) return go("om", 3);
  if (r.starts(U"om")) return (r.len > 2 && r.vowel_at(2)) ? go("om", 2) : go("3", 2);
  if (r.starts(U"onn")) return go("on", 3);
  if (r.starts(U"on")) return go("3", 2);
  if (r.is(U"ossent")) return end("os");
  if (r.starts(U"os")) {
    if (r.len == 2) return end("os");
    if (r.at(2) == U's') return go("os", 3);
    if (r.consonant_at(2)) return go("os", 2);
    return go("oz", 2);
  }
  if (r.starts(U"ou") || r.starts(U"où") || r.starts(U"oû")) return go("4", 2);
  return go("o", 1);
}

Step letter_u(const Rest& r) {
  if (r.is(U"un")) return end("1");
  if (r.is(U"ussent")) return end("us");
  if (r.starts(U"us")) {
    if (r.len == 2) return end("us");
    if (r.at(2) == U's') return go("us", 3);
    if (r.consonant_at(2)) return go("us", 2);
    return go("uz", 2);
  }
  return go("u", 1);
}

Step letter_v(const Rest& r) {
  // Comes first because the general e rule would read the final "er" as "E": "hiver" gives "ivEr".
  if (r.is(U"ver") || r.is(U"vert") || r.is(U"vers")) return end("vEr");
  if (r.starts(U"ver")) return r.at(3) == U'r' ? go("vEr", 4) : go("vEr", 3);
  return go("v", 1);
}

Step letter_x(const Rest& r) {
  if (r.len == 1) return end("");
  if (r.at(1) == U'c') return go("ks", 2);
  if (r.vowel_at(1)) return go("kz", 1);
  return go("ks", 1);
}

Step letter_e_acute(const Rest& r) {
  if (r.len == 1) return end("E");
  if (r.is(U"éz")) return end("E");
  if (r.at(1) == U't') return go("Et", 2);
  // A final "és" falls through to the last line, and its s is then dropped as a final s: "étés"
  // gives "EtE".
  if (r.starts(U"és") && r.len > 2) {
    if (r.at(2) == U's') return go("Es", 3);
    if (r.consonant_at(2)) return go("Es", 2);
    return go("Ez", 2);
  }
  return go("E", 1);
}

// A letter whose doubled form yields the same single letter.
Step doubled(const Rest& r, std::u32string_view pair, std::string_view out) {
  return r.starts(pair) ? go(out, 2) : go(out, 1);
}

// Needs pos < chars.size(). For several consonants a remaining length of 1 means a silent last
// letter, as in "plomb", coded "pl3".
Step step_at(std::u32string_view chars, std::size_t pos) {
  const Rest r(chars, pos);
  switch (chars[pos]) {
    case U'a': return letter_a(r);
    case U'b':
      if (r.len == 1) return end("");
      return doubled(r, U"bb", "b");
    case U'c': return letter_c(r);
    case U'd':
      if (r.len == 1 || r.is(U"ds")) return end("");
      return doubled(r, U"dd", "d");
    case U'e': return letter_e(r);
    case U'f': return letter_f(r);
    case U'g': return letter_g(r);
    // Adds nothing but moves on, unlike an empty ending, which would cut off the rest of the word.
    // The c and p rules consume the h of "ch" and "ph" themselves.
    case U'h': return go("", 1);
    case U'i': return letter_i(r);
    case U'j': return go("j", 1);
    case U'k': return go("k", 1);
    case U'l': return doubled(r, U"ll", "l");
    case U'm': return doubled(r, U"mm", "m");
    case U'n': return doubled(r, U"nn", "n");
    case U'o': return letter_o(r);
    case U'p':
      if (r.len == 1) return end("");
      if (r.starts(U"ph")) return go("f", 2);
      if (r.starts(U"pp")) return go("p", 2);
      if (r.starts(U"pays")) return go("pE", 4);
      return go("p", 1);
    case U'q':
      if (r.starts(U"qur")) return go("ku", 2);
      if (r.starts(U"qu")) return go("k", 2);
      return go("k", 1);
    case U'r': return doubled(r, U"rr", "r");
    case U's':
      if (r.len == 1) return end("");
      if (r.starts(U"ss") || r.starts(U"sci")) return go("s", 2);
      if (r.starts(U"st")) return go("st", 2);
      return go("s", 1);
    case U't':
      if (r.len == 1) return end("");
      // Must precede the next rule, which gives s for "ti" before a vowel: "entier" gives "2tiE",
      // "nation" gives "nasi3".
      if (r.starts(U"tier")) return go("t", 1);
      if (r.starts(U"ti") && r.len > 2 && r.vowel_at(2)) return go("s", 1);
      if (r.starts(U"tt")) return go("t", 2);
      return go("t", 1);
    case U'u': return letter_u(r);
    case U'v': return letter_v(r);
    case U'w': return go("v", 1);
    case U'x': return letter_x(r);
    case U'y':
    case U'ÿ': return go("i", 1);
    case U'z': return doubled(r, U"zz", "z");
    case U'à':
    case U'â': return go("a", 1);
    case U'ç': return go("s", 1);
    case U'é': return letter_e_acute(r);
    case U'è':
    case U'ê':
    case U'ë': return go("E", 1);
    case U'î':
    case U'ï': return go("i", 1);
    case U'ô':
    case U'ö': return go("o", 1);
    case U'ù':
    case U'û':
    case U'ü': return go("u", 1);
    case U'œ': return r.starts(U"œu") ? go("e", 2) : go("e", 1);
    // Digits and capitals land here too and look the same as sound symbols in the code: the text
    // "2" and the word "an" both give "2".
    default: return {"", 1, true};
  }
}

}  // namespace

std::u32string to_chars(std::string_view text) { return utf8::decode(text); }

std::string to_utf8(std::u32string_view chars) { return utf8::encode(chars); }

// The letter y belongs to both sets, so where a rule tests for both, the order of the tests
// decides how y is treated.
bool is_sonnex_vowel(char32_t c) {
  static constexpr std::u32string_view kVowels = U"aeiouyàâäæèéêëîïôöùûüÿœ";
  return c != U'\0' && kVowels.find(c) != std::u32string_view::npos;
}

bool is_sonnex_consonant(char32_t c) {
  static constexpr std::u32string_view kConsonants = U"bcdfghjklmnpqrstvwxyzç";
  return c != U'\0' && kConsonants.find(c) != std::u32string_view::npos;
}

bool matches_at(std::u32string_view chars, std::size_t pos, std::u32string_view pattern) {
  // The first test keeps the subtraction from wrapping when pos is past the end.
  if (pos > chars.size() || chars.size() - pos < pattern.size()) return false;
  return chars.substr(pos, pattern.size()) == pattern;
}

bool matches_at(std::u32string_view chars, std::size_t pos, std::string_view pattern) {
  // Decodes the pattern on every call; the temporary lives until the comparison is done. The rules
  // use the other overload, which needs no decoding.
  return matches_at(chars, pos, std::u32string_view(to_chars(pattern)));
}

std::string sonnex_code(std::u32string_view chars, std::size_t pos) {
  std::string code;
  // Each rule names at most one continuation, so the code is built front to back in one pass.
  while (pos < chars.size()) {
    if (is_skipped(chars[pos])) {
      ++pos;
      continue;
    }
    const Step step = step_at(chars, pos);
    if (step.copy) {
      utf8::append(code, chars[pos]);
    } else {
      code.append(step.out);
    }
    // Tested after the append, so the text of an ending is kept. Otherwise the position grows by
    // at least 1, which guarantees that the loop finishes.
    if (step.advance == 0) break;
    pos += step.advance;
  }
  return code;
}

std::string sonnex_code(std::string_view word) { return sonnex_code(to_chars(word), 0); }

}  // namespace tevra::autocorrect
