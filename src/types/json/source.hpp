#pragma once
// The two inputs the record engine reads from: JSON text (our own pull parser, with
// positions and syntax texts) and an already parsed nlohmann::ordered_json value.
// Both offer the same small set of calls, so one template body (record.hpp) reads
// every member type from either. Most code never touches these classes directly:
// use from_text / from_value / ValueStream from record.hpp.
//
// Call protocol shared by both (every call returns false after recording a failure):
//   peek(kind)            kind of the next value (text: skips white space first)
//   try_null()            1 = a null was taken, 0 = next is not null, -1 = failure
//   boolean / number / string   take the next value, which must be of that kind, once peek
//                         or next_is has told its kind (text: they do not skip white space
//                         again, which every value would otherwise pay twice); the same holds
//                         for begin_array and begin_object
//   begin_array; then next_element(first) -> 1 element follows, 0 array ended, -1 failure
//                         (`first`: no element was taken from this array yet)
//   end_array_exact()     after reading a fixed count: the array must end here
//   begin_object; then next_key(key, first) -> 1 key read, 0 object ended, -1 failure;
//                         colon() before reading the key's value
//   (text only) open_key(first) as next_key, but stops past the key's opening quote; then
//                         key_is(k) takes the key when its bytes are k's, unescaped, or
//                         key_rest(key) reads it as next_key would have
//   skip_value()          takes any value (text: must still be well-formed)
//   value(out)            takes any value as an ordered_json
//   fail(text), fail_type(expected)   record a failure ("invalid type: {found}, expected …")
//   fail_after_key(text)  a failure about the key just read (text: placed past the white space
//                         that follows the key, at its colon)

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "vocabulary/json_depth.hpp"

namespace tevra::types::json {

enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

// A JSON number as classified on reading: unsigned when it is an integer that fits
// 64 bits, signed when it is a negative integer that fits 64 bits, real otherwise
// (a fraction, an exponent, or an integer beyond 64 bits).
struct Number {
  enum class Form : std::uint8_t { unsigned_int, signed_int, real } form = Form::unsigned_int;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

// Deepest nesting of arrays and objects accepted in text: the one limit of outside values.
inline constexpr int max_depth = vocabulary::json_depth_limit;

namespace text_detail {
constexpr bool is_ws(char c) noexcept { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Whether a string byte ends a plain run: the quote, a backslash, a control or non-ASCII.
constexpr bool ends_plain_run(unsigned char c) noexcept { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

// Numbers are read eight digits at a time where eight remain (fractions run to seventeen digits,
// time stamps to thirteen).
inline std::uint64_t eight_bytes(const char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Every byte is a digit when its high half is 3 and adding 6 does not carry into it.
constexpr bool eight_digits(std::uint64_t word) noexcept {
  constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0, six = 0x0606060606060606, threes = 0x3333333333333333;
  return ((word & high) | (((word + six) & high) >> 4)) == threes;
}

// The value of eight digits, first digit in the lowest byte: pairs, then fours, then the eight.
constexpr std::uint32_t eight_digits_value(std::uint64_t word) noexcept {
  word -= 0x3030303030303030;
  word = word * 10 + (word >> 8);
  constexpr std::uint64_t pair_mask = 0x000000FF000000FF;
  constexpr std::uint64_t fours = 100 + (std::uint64_t{1000000} << 32);
  constexpr std::uint64_t eights = 1 + (std::uint64_t{10000} << 32);
  return static_cast<std::uint32_t>(((word & pair_mask) * fours + ((word >> 16) & pair_mask) * eights) >> 32);
}

// How many of the eight bytes, from the lowest, are digits before the first that is not (8 when
// all are). A byte holds a digit when, less '0', it is below ten; adding 0x76 sets the high bit of
// every other byte. A carry out of a byte only reaches later bytes, past the first non-digit.
inline int leading_digits(std::uint64_t word) noexcept {
  const std::uint64_t x = word ^ 0x3030303030303030;
  const std::uint64_t stops = ((x + 0x7676767676767676) | x) & 0x8080808080808080;
  return stops == 0 ? 8 : std::countr_zero(stops) / 8;
}

// The value of the first `n` (1 to 7) digits of `word`: they are moved to the top, behind zeros.
inline std::uint32_t leading_digits_value(std::uint64_t word, int n) noexcept {
  const int pad = 8 * (8 - n);
  return eight_digits_value((word << pad) | (0x3030303030303030 >> (64 - pad)));
}

inline constexpr std::uint64_t powers_of_ten[] = {1,
                                                  10,
                                                  100,
                                                  1000,
                                                  10000,
                                                  100000,
                                                  1000000,
                                                  10000000,
                                                  100000000,
                                                  1000000000,
                                                  10000000000,
                                                  100000000000,
                                                  1000000000000,
                                                  10000000000000,
                                                  100000000000000,
                                                  1000000000000000,
                                                  10000000000000000,
                                                  100000000000000000,
                                                  1000000000000000000,
                                                  10000000000000000000u};

#if defined(__SSE2__) || defined(_M_X64)
// Where sixteen bytes hold non-ASCII before their first quote, backslash or control (`before`
// marks the bytes ahead of it), whether those are all well-formed two-byte sequences: a lead C2
// to DF right before one continuation 80 to BF. These are the accents of French text; a lead
// whose continuation would be the stop, or lie past the block, does not pass.
inline bool two_byte_sequences_only(__m128i bytes, unsigned high, unsigned before) noexcept {
  // As signed bytes: leads are -62 to -33, continuations -128 to -65.
  const auto leads = static_cast<unsigned>(_mm_movemask_epi8(
      _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(-63)), _mm_cmplt_epi8(bytes, _mm_set1_epi8(-32)))));
  const auto continuations = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(-64))));
  return ((leads & before) << 1) == (continuations & before) && ((leads | continuations) & before) == (high & before);
}
#endif

// Where a plain run ends, and whether it ends at a quote (told from the bytes in hand: reading the
// stop byte again would wait on the address just computed, on every string).
struct RunEnd {
  const char* at;
  bool quote;
};

// The first byte of [p, end) that ends a plain run, or end. Strings are most of a text's bytes:
// sixteen at a time where the processor has SSE2 (every x86-64 does). There, well-formed two-byte
// sequences are taken as plain too; any other byte from 0x80 up ends the run, to be checked one
// sequence at a time.
[[gnu::always_inline]] inline RunEnd plain_run(const char* p, const char* end) noexcept {
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i quotes = _mm_cmpeq_epi8(bytes, quote);
    // A signed comparison: bytes from 0x80 up are negative, so "below a space" takes them too.
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(quotes, _mm_cmpeq_epi8(bytes, backslash)), _mm_cmplt_epi8(bytes, space));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (mask != 0) {
      const auto quote_mask = static_cast<unsigned>(_mm_movemask_epi8(quotes));
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
      if (high == 0) {
        const int at = std::countr_zero(mask);
        return {p + at, ((quote_mask >> at) & 1) != 0};
      }
      const unsigned hard = mask & ~high;  // quote, backslash, control
      const unsigned before = hard != 0 ? (hard & (0u - hard)) - 1 : 0xFFFFu;
      if ((high & before) != 0 && !two_byte_sequences_only(bytes, high, before))
        return {p + std::countr_zero(high & before), false};
      if (hard != 0) {
        const int at = std::countr_zero(hard);
        return {p + at, ((quote_mask >> at) & 1) != 0};
      }
    }
    p += 16;
  }
#endif
  while (p != end && !ends_plain_run(static_cast<unsigned char>(*p))) ++p;
  return {p, p != end && *p == '"'};
}

}  // namespace text_detail

// The calls a record makes for every member (white space, peeking, keys, separators) are inline:
// an out-of-line call per token cost a sixth of a reading. Their failures, and everything longer,
// stay in text_reader.cpp.
class TextReader {
 public:
  explicit TextReader(std::string_view text) noexcept
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // The token calls are forced inline: left to itself the compiler calls some of them, and a call
  // per token costs as much as the token.
  [[gnu::always_inline]] bool peek(Kind& kind);
  // Whether the next value is of `kind`, judged by its first byte, without the jump through
  // peek()'s table. False also where no value starts: peek() then tells which failure it is.
  [[gnu::always_inline]] bool next_is(Kind kind);
  [[gnu::always_inline]] int try_null();
  [[gnu::always_inline]] bool boolean(bool& out);
  bool number(Number& out);
  // A number where an integer is wanted: one of up to fifteen digits is read inline, its value
  // left in the caller's registers rather than in a Number in memory; any other goes to number().
  [[gnu::always_inline]] bool integer(Number& out);
  // The view stays valid until the next call on this reader.
  [[gnu::always_inline]] bool string(std::string_view& out);
  [[gnu::always_inline]] bool begin_array();
  [[gnu::always_inline]] int next_element(bool first);
  bool end_array_exact();
  [[gnu::always_inline]] bool begin_object();
  [[gnu::always_inline]] int next_key(std::string_view& key, bool first);
  // A record knows its keys: it asks whether the key's bytes are one of them before reading the
  // key as a string, which most keys then never are.
  [[gnu::always_inline]] int open_key(bool first);
  [[gnu::always_inline]] bool key_is(std::string_view k) noexcept {
    if (end_ - p_ > static_cast<std::ptrdiff_t>(k.size()) && std::memcmp(p_, k.data(), k.size()) == 0 &&
        p_[k.size()] == '"') {
      p_ += k.size() + 1;
      return true;
    }
    return false;
  }
  // A declared key of up to seven bytes and its closing quote, as one word of the text reads them
  // (memcmp is a call for the lengths that are not a power of two).
  struct ShortKey {
    std::uint64_t word;
    std::uint64_t mask;
    std::size_t size;
  };
  static consteval ShortKey short_key(std::string_view k) {
    std::uint64_t word = std::uint64_t{'"'} << (8 * k.size());
    for (std::size_t i = 0; i < k.size(); ++i) word |= std::uint64_t{static_cast<unsigned char>(k[i])} << (8 * i);
    return {word, k.size() == 7 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * (k.size() + 1))) - 1, k.size()};
  }
  [[gnu::always_inline]] bool key_is(std::string_view k, ShortKey short_form) noexcept {
    if (end_ - p_ < 8) return key_is(k);
    if ((text_detail::eight_bytes(p_) & short_form.mask) != short_form.word) return false;
    p_ += short_form.size + 1;
    return true;
  }
  [[gnu::always_inline]] bool key_rest(std::string_view& key) { return parse_string_from(p_, key); }
  [[gnu::always_inline]] bool colon();
  // Object key count when known up front; the text path never knows it.
  static constexpr int object_size() noexcept { return -1; }
  // Checks any value as reading it would, without building it. A string, what a record skips
  // most, is taken inline.
  [[gnu::always_inline]] bool skip_value() {
    skip_ws();
    if (p_ != end_) {
      const char c = *p_;
      if (c == '"') {
        std::string_view s;
        return parse_string(s);
      }
      if (c == '-' || (c >= '0' && c <= '9')) return skip_number();
    }
    return skip_any_value();
  }
  bool value(nlohmann::ordered_json& out);

  bool fail(std::string text);
  bool fail_type(std::string_view expected);
  bool fail_after_key(std::string text);

  // Whole-text reading: only white space may follow the value.
  bool finish();
  // Stream reading: skips white space and tells whether another value follows.
  bool at_end() noexcept {
    skip_ws();
    return p_ == end_;
  }

  // The failure text with " at line {line} column {column}".
  [[nodiscard]] std::string error_text() const;
  [[nodiscard]] bool failed() const noexcept { return failed_; }

  // A reader whose caller drops failures need not build their texts (a frame is read as every
  // message it might be, and most readings fail): while off, a failure is only marked, and
  // error_text() tells nothing.
  void keep_failure_texts(bool keep) noexcept { keep_texts_ = keep; }
  [[nodiscard]] bool keeps_failure_texts() const noexcept { return keep_texts_; }
  bool fail_quietly() noexcept {
    failed_ = true;
    return false;
  }

 private:
  bool fail_at(std::size_t offset, std::string text);
  bool fail_here(std::string text) { return fail_at(static_cast<std::size_t>(p_ - begin_), std::move(text)); }
  bool fail_peek(std::string text);
  // Cold ends of the inline calls: each records its failure and returns what its caller returns.
  [[gnu::cold, gnu::noinline]] bool peek_failed();
  [[gnu::cold, gnu::noinline]] int null_slow();
  [[gnu::cold, gnu::noinline]] bool boolean_slow(bool is_true);
  [[gnu::cold, gnu::noinline]] int step_failed(const char* text);
  [[gnu::cold, gnu::noinline]] bool colon_failed();
  [[gnu::cold, gnu::noinline]] bool depth_failed();
  [[gnu::always_inline]] void skip_ws() noexcept {
    // Most tokens follow their separator directly: one test before the loop.
    if (p_ != end_ && static_cast<unsigned char>(*p_) <= ' ')
      while (p_ != end_ && text_detail::is_ws(*p_)) ++p_;
  }
  // At an opening quote: most strings are plain bytes up to their closing quote, taken inline.
  [[gnu::always_inline]] bool parse_string(std::string_view& out) { return parse_string_from(p_ + 1, out); }
  // The string whose bytes start at `start`, just past its opening quote.
  [[gnu::always_inline]] bool parse_string_from(const char* start, std::string_view& out) {
    const text_detail::RunEnd stop = text_detail::plain_run(start, end_);
    if (stop.quote) {
      out = std::string_view(start, static_cast<std::size_t>(stop.at - start));
      p_ = stop.at + 1;
      return true;
    }
    p_ = stop.at;
    return parse_string_rest(out, start);
  }
  // The rest of a string that starts at `start`, from p_ on, where nothing has been copied.
  bool parse_string_rest(std::string_view& out, const char* start);
  bool parse_escaped_string(std::string_view& out, const char* start);
  // At a control or non-ASCII string byte: the length of its well-formed sequence, or 0 once the
  // failure is recorded.
  long sequence_here();
  bool parse_escape(char*& w);
  bool parse_number(Number& out);
  bool parse_number_in_full(Number& out);
  bool skip_any_value();
  bool skip_number();
  bool skip_number_in_full();
  bool parse_ident(std::string_view rest);
  [[gnu::always_inline]] bool enter();
  bool build_value(nlohmann::ordered_json& out);

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  std::string scratch_;
  bool failed_ = false;
  bool keep_texts_ = true;
  std::string error_;
  std::size_t error_offset_ = 0;
};

class ValueReader {
 public:
  explicit ValueReader(const nlohmann::ordered_json& root) noexcept;

  bool peek(Kind& kind);
  bool next_is(Kind kind) {
    Kind next{};
    return peek(next) && next == kind;
  }
  int try_null();
  bool boolean(bool& out);
  bool number(Number& out);
  bool integer(Number& out) { return number(out); }
  bool string(std::string_view& out);
  bool begin_array();
  int next_element(bool first);
  bool end_array_exact();
  bool begin_object();
  int next_key(std::string_view& key, bool first);
  static constexpr bool colon() noexcept { return true; }
  [[nodiscard]] int object_size() const noexcept;
  bool skip_value();
  bool value(nlohmann::ordered_json& out);
  bool fail(std::string text);
  bool fail_type(std::string_view expected);
  bool fail_after_key(std::string text) { return fail(std::move(text)); }

  [[nodiscard]] const std::string& error_text() const noexcept { return error_; }
  [[nodiscard]] bool failed() const noexcept { return failed_; }
  // Elements of the array just opened (to size a list within the reservation cap).
  [[nodiscard]] std::size_t array_size() const noexcept;

 private:
  struct Frame {
    const nlohmann::ordered_json* container;
    std::size_t index;
  };
  const nlohmann::ordered_json* next_;
  std::vector<Frame> frames_;
  bool failed_ = false;
  std::string error_;
};

inline bool TextReader::peek(Kind& kind) {
  skip_ws();
  if (p_ != end_) {
    switch (*p_) {
      case 'n': kind = Kind::null; return true;
      case 't':
      case 'f': kind = Kind::boolean; return true;
      case '"': kind = Kind::string; return true;
      case '[': kind = Kind::array; return true;
      case '{': kind = Kind::object; return true;
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': kind = Kind::number; return true;
      default: break;
    }
  }
  return peek_failed();
}

inline bool TextReader::next_is(Kind kind) {
  skip_ws();
  if (p_ == end_) return false;
  const char c = *p_;
  switch (kind) {
    case Kind::null: return c == 'n';
    case Kind::boolean: return c == 't' || c == 'f';
    case Kind::number: return c == '-' || (c >= '0' && c <= '9');
    case Kind::string: return c == '"';
    case Kind::array: return c == '[';
    case Kind::object: return c == '{';
  }
  return false;
}

inline int TextReader::try_null() {
  skip_ws();
  if (p_ == end_ || *p_ != 'n') return 0;
  if (end_ - p_ >= 4 && p_[1] == 'u' && p_[2] == 'l' && p_[3] == 'l') {
    p_ += 4;
    return 1;
  }
  return null_slow();
}

inline bool TextReader::boolean(bool& out) {
  if (end_ - p_ >= 4 && p_[0] == 't' && p_[1] == 'r' && p_[2] == 'u' && p_[3] == 'e') {
    p_ += 4;
    out = true;
    return true;
  }
  if (end_ - p_ >= 5 && p_[0] == 'f' && p_[1] == 'a' && p_[2] == 'l' && p_[3] == 's' && p_[4] == 'e') {
    p_ += 5;
    out = false;
    return true;
  }
  // Called after peek() saw a 't' or an 'f' that does not begin its word.
  out = *p_ == 't';
  return boolean_slow(out);
}

inline bool TextReader::integer(Number& out) {
  // Sixteen bytes after the sign hold fifteen digits and the byte that ends them.
  if (end_ - p_ > 16) {
    const char* p = p_;
    const bool negative = *p == '-';
    p += negative ? 1 : 0;
    const std::uint64_t word = text_detail::eight_bytes(p);
    int count = text_detail::leading_digits(word);
    std::uint64_t value = 0;
    std::uint64_t stop = 0;  // the word holding the byte after the digits, that byte lowest
    if (count < 8) {
      if (count > 0) value = text_detail::leading_digits_value(word, count);
      stop = word >> (8 * count);
    } else {
      const std::uint64_t next = text_detail::eight_bytes(p + 8);
      const int more = text_detail::leading_digits(next);
      value = text_detail::eight_digits_value(word);
      if (more > 0 && more < 8) value = value * text_detail::powers_of_ten[more] + text_detail::leading_digits_value(next, more);
      stop = more < 8 ? next >> (8 * more) : 0x30;
      count += more;
    }
    const auto after = static_cast<char>(stop);
    // Not a digit, a leading zero before more digits, a fraction, an exponent, or past fifteen
    // digits (the stop byte was a digit): the full reading takes it.
    if (count > 0 && (count == 1 || *p != '0') && after != '.' && (after | 0x20) != 'e' &&
        static_cast<unsigned char>(after - '0') > 9) {
      if (!negative || value == 0) {
        out.form = Number::Form::unsigned_int;
        out.u = value;
      } else {
        out.form = Number::Form::signed_int;
        out.i = static_cast<std::int64_t>(0 - value);
      }
      p_ = p + count;
      return true;
    }
  }
  return number(out);
}

inline bool TextReader::string(std::string_view& out) { return parse_string(out); }

inline bool TextReader::enter() {
  if (depth_ + 1 > max_depth) return depth_failed();
  ++p_;
  ++depth_;
  return true;
}

inline bool TextReader::begin_array() { return enter(); }

inline bool TextReader::begin_object() { return enter(); }

inline int TextReader::next_element(bool first) {
  skip_ws();
  if (p_ == end_) return step_failed("EOF while parsing a list");
  if (*p_ == ']') {
    ++p_;
    --depth_;
    return 0;
  }
  if (first) return 1;
  if (*p_ != ',') return step_failed("expected `,` or `]`");
  ++p_;
  skip_ws();
  if (p_ == end_) return step_failed("EOF while parsing a value");
  if (*p_ == ']') return step_failed("trailing comma");
  return 1;
}

inline int TextReader::next_key(std::string_view& key, bool first) {
  const int step = open_key(first);
  return step > 0 ? (key_rest(key) ? 1 : -1) : step;
}

inline int TextReader::open_key(bool first) {
  skip_ws();
  if (p_ == end_) return step_failed("EOF while parsing an object");
  if (*p_ == '}') {
    ++p_;
    --depth_;
    return 0;
  }
  if (!first) {
    if (*p_ != ',') return step_failed("expected `,` or `}`");
    ++p_;
    skip_ws();
  }
  if (p_ == end_) return step_failed("EOF while parsing a value");
  if (*p_ != '"') return step_failed(*p_ == '}' ? "trailing comma" : "key must be a string");
  ++p_;
  return 1;
}

inline bool TextReader::colon() {
  skip_ws();
  if (p_ != end_ && *p_ == ':') {
    ++p_;
    return true;
  }
  return colon_failed();
}

// The {found} part of "invalid type: {found}, expected {what}" for a value.
std::string describe_found(const nlohmann::ordered_json& value);

}  // namespace tevra::types::json
