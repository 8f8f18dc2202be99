#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vocabulary/hex.hpp"
#include "vocabulary/utf8.hpp"
#include "types/json/sink.hpp"
#include "types/json/source.hpp"

namespace tevra::types::json {

namespace {

using namespace text_detail;

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The end of the digits from p in a text [begin, end). Near the end of the text, which is where a
// frame's time stamp stands, the last eight bytes of the text are read as one word, shifted so
// that p is its lowest byte: the zeros shifted in are not digits.
const char* digits_end(const char* p, const char* end, const char* begin) noexcept {
  while (end - p >= 8) {
    const int n = leading_digits(eight_bytes(p));
    p += n;
    if (n < 8) return p;
  }
  if (p != end && end - begin >= 8) return p + leading_digits(eight_bytes(end - 8) >> (8 * (8 - (end - p))));
  while (p != end && is_digit(*p)) ++p;
  return p;
}

// The value of the digits [p, end), at most nineteen, in a text that ends at `text_end`.
std::uint64_t digits_value(const char* p, const char* end, const char* text_end) noexcept {
  std::uint64_t value = 0;
  for (; end - p >= 8; p += 8) value = value * 100000000 + eight_digits_value(eight_bytes(p));
  const auto rest = static_cast<int>(end - p);
  if (rest == 0) return value;
  if (text_end - p >= 8) return value * powers_of_ten[rest] + leading_digits_value(eight_bytes(p), rest);
  for (; p != end; ++p) value = value * 10 + static_cast<std::uint64_t>(*p - '0');
  return value;
}

// Nineteen digits always fit 64 bits.
constexpr std::int64_t unchecked_total_digits = 19;

// A real is exact from its digits when they make an integer that a double holds exactly and a
// power of ten that a double holds exactly divides it: one correctly rounded division, the value
// a full conversion gives.
constexpr std::uint64_t max_exact_significand = std::uint64_t{1} << 53;
constexpr std::int64_t max_exact_power_of_ten = 22;
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Where the significand is beyond 2^53 (a fraction of seventeen digits or more), the x87 format,
// whose 64-bit significand holds every significand of nineteen digits and every power of ten up to
// 10^27, gives the quotient rounded once to 64 bits. Rounding that to a double is the correctly
// rounded value, except where the 64-bit quotient lies exactly halfway between two doubles (its
// low eleven bits are 0x400): the true quotient may be on either side, and a full conversion
// decides. False where the format is not there or the quotient is such a halfway point.
bool divide_rounded_twice(std::uint64_t significand, std::int64_t fraction_digits, double& out) noexcept {
  if constexpr (std::numeric_limits<long double>::digits == 64 && std::numeric_limits<long double>::radix == 2) {
    const long double quotient =
        static_cast<long double>(significand) / static_cast<long double>(powers_of_ten[fraction_digits]);
    std::uint64_t bits = 0;  // the x87 format begins with its significand, integer bit included
    std::memcpy(&bits, &quotient, sizeof bits);
    if ((bits & 0x7FF) == 0x400) return false;
    out = static_cast<double>(quotient);
    return true;
  } else {
    (void)significand;
    (void)fraction_digits;
    (void)out;
    return false;
  }
}

// Beyond this an exponent's value no longer matters: every double lies within 10^±400 and a text
// holds fewer digits than this. Held there, the sums below stay far inside 64 bits (a long has
// only 32 on Windows).
constexpr std::int64_t saturated_exponent = 100'000'000'000'000'000;

// An exponent of more digits than this is read here, not by from_chars, which takes one of twenty
// digits for zero.
constexpr std::int64_t max_short_exponent_digits = 4;

// A number's magnitude [p, end) (digits, an optional fraction, an optional exponent of any
// length): whether every digit is zero, and the decimal exponent of its first significant digit.
// `digits` (when given) gets the significant digits.
struct Magnitude {
  bool zero = true;
  std::int64_t position = 0;
};

Magnitude magnitude_of(const char* p, const char* end, std::string* digits) noexcept {
  bool seen_point = false;
  std::int64_t int_digits = 0, leading_zeros = 0;
  Magnitude m;
  for (; p != end && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      seen_point = true;
    } else if (m.zero && *p == '0') {
      if (seen_point) ++leading_zeros;
    } else {
      m.zero = false;
      if (!seen_point) ++int_digits;
      if (digits != nullptr) digits->push_back(*p);
    }
  }
  std::int64_t exponent = 0;
  if (p != end) {
    ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    for (; p != end; ++p) exponent = std::min(exponent * 10 + (*p - '0'), saturated_exponent);
    if (negative) exponent = -exponent;
  }
  m.position = (int_digits > 0 ? int_digits - 1 : -leading_zeros - 1) + exponent;
  return m;
}

// Where no double comes near: 10^309 and up is out of range, below 10^-400 is zero.
constexpr std::int64_t max_real_position = 309;
constexpr std::int64_t min_real_position = -400;

// The members of an object being read, in their order. A repeated key keeps the last value, at
// the place of the first. ordered_json finds a key by walking its members, which makes reading
// an object quadratic in its size; here a small object is walked, and a larger one is looked up
// in a hash index of its keys, so reading stays linear. The members go into the value at the
// end, by moves (ordered_json's own entries, whose keys are const, would be copied each time
// their storage grows).
class ObjectEntries {
 public:
  using Entry = std::pair<std::string, nlohmann::ordered_json>;

  // The value slot of `key`: a new entry, or the earlier entry of the same key.
  nlohmann::ordered_json* slot(std::string_view key) {
    if (entries_.size() < kWalkedKeys) {
      for (auto& entry : entries_)
        if (entry.first == key) return &entry.second;
      entries_.emplace_back(std::string(key), nullptr);
      if (entries_.size() == kWalkedKeys)
        for (std::size_t i = 0; i < entries_.size(); ++i) index_.insert(i);
      return &entries_.back().second;
    }
    entries_.emplace_back(std::string(key), nullptr);
    const auto [at, added] = index_.insert(entries_.size() - 1);
    if (added) return &entries_.back().second;
    entries_.pop_back();
    return &entries_[*at].second;
  }

  void move_into(nlohmann::ordered_json::object_t& object) {
    object.reserve(entries_.size());
    for (auto& entry : entries_) object.emplace_back(std::move(entry.first), std::move(entry.second));
  }

 private:
  // Up to this many keys a walk is cheaper than hashing.
  static constexpr std::size_t kWalkedKeys = 16;
  // The index holds entry positions, hashed and compared by the keys they hold.
  struct KeyHash {
    const std::vector<Entry>* entries;
    std::size_t operator()(std::size_t i) const noexcept {
      return std::hash<std::string_view>{}((*entries)[i].first);
    }
  };
  struct KeyEqual {
    const std::vector<Entry>* entries;
    bool operator()(std::size_t a, std::size_t b) const noexcept { return (*entries)[a].first == (*entries)[b].first; }
  };
  std::vector<Entry> entries_;
  std::unordered_set<std::size_t, KeyHash, KeyEqual> index_{0, KeyHash{&entries_}, KeyEqual{&entries_}};
};

}  // namespace

bool TextReader::fail_at(std::size_t offset, std::string text) {
  if (!failed_) {
    failed_ = true;
    error_ = std::move(text);
    error_offset_ = offset;
  }
  return false;
}

bool TextReader::fail(std::string text) { return fail_here(std::move(text)); }

bool TextReader::fail_after_key(std::string text) {
  if (!keep_texts_) return fail_quietly();
  skip_ws();
  return fail_here(std::move(text));
}

// Failures about the byte just looked at count that byte in their column.
bool TextReader::fail_peek(std::string text) {
  const auto at = static_cast<std::size_t>(p_ - begin_);
  const auto size = static_cast<std::size_t>(end_ - begin_);
  return fail_at(at < size ? at + 1 : size, std::move(text));
}

std::string TextReader::error_text() const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < error_offset_; ++i) {
    if (begin_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return error_ + " at line " + std::to_string(line) + " column " + std::to_string(error_offset_ - line_start);
}

bool TextReader::peek_failed() {
  if (p_ == end_) return fail_here("EOF while parsing a value");
  return fail_peek("expected value");
}

int TextReader::null_slow() {
  ++p_;
  return parse_ident("ull") ? 1 : -1;
}

bool TextReader::boolean_slow(bool is_true) {
  ++p_;
  return parse_ident(is_true ? "rue" : "alse");
}

int TextReader::step_failed(const char* text) {
  fail_peek(text);
  return -1;
}

bool TextReader::colon_failed() {
  if (p_ == end_) return fail_here("EOF while parsing an object");
  return fail_peek("expected `:`");
}

bool TextReader::depth_failed() { return fail_peek(std::string(vocabulary::json_depth_text)); }

bool TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (p_ == end_) return fail_here("EOF while parsing a value");
    if (*p_++ != expected) return fail_here("expected ident");
  }
  return true;
}

// Where this many bytes remain, a number of the common shapes is read without a bound check: a
// sign, nineteen digits, a point, and the words read past the last digit all lie within it.
constexpr std::ptrdiff_t fast_number_room = 32;

// The digits from p, eight at a time, onto `value`, their count onto `count`; where the count goes
// past nineteen the value is no longer whole and the caller leaves the number to the full reading.
[[gnu::always_inline]] inline const char* take_digits(const char* p, std::uint64_t& value, std::int64_t& count) noexcept {
  for (;;) {
    const std::uint64_t word = eight_bytes(p);
    const int n = leading_digits(word);
    if (n < 8) {
      if (n > 0) value = value * powers_of_ten[n] + leading_digits_value(word, n);
      count += n;
      return p + n;
    }
    value = value * 100000000 + eight_digits_value(word);
    count += 8;
    p += 8;
    if (count > unchecked_total_digits) return p;
  }
}

// Integers of up to nineteen digits and reals of up to nineteen digits with no exponent, the
// numbers records hold, in one pass over their digits with no bound checks. The value is the one
// the full reading gives (the same digits, the same division); anything else, failures included,
// is left to it.
bool TextReader::parse_number(Number& out) {
  if (end_ - p_ < fast_number_room) return parse_number_in_full(out);
  const char* p = p_;
  const bool negative = *p == '-';
  p += negative ? 1 : 0;
  const char* const digits = p;
  std::uint64_t value = 0;
  std::int64_t count = 0;
  p = take_digits(p, value, count);
  // No digit, a leading zero before more digits, or more than nineteen.
  if (count == 0 || count > unchecked_total_digits || (count > 1 && *digits == '0')) return parse_number_in_full(out);
  if (*p != '.') {
    if ((*p | 0x20) == 'e') return parse_number_in_full(out);
    if (!negative || value == 0) {
      out.form = Number::Form::unsigned_int;
      out.u = value;
    } else if (value <= std::uint64_t{1} << 63) {
      out.form = Number::Form::signed_int;
      out.i = static_cast<std::int64_t>(0 - value);
    } else {
      return parse_number_in_full(out);
    }
    p_ = p;
    return true;
  }
  const std::int64_t whole_digits = count;
  p = take_digits(p + 1, value, count);
  const std::int64_t fraction_digits = count - whole_digits;
  if (fraction_digits == 0 || count > unchecked_total_digits || (*p | 0x20) == 'e') return parse_number_in_full(out);
  double real = 0.0;
  if (value <= max_exact_significand) {
    real = static_cast<double>(value) / exact_powers_of_ten[fraction_digits];
  } else if (!divide_rounded_twice(value, fraction_digits, real)) {
    return parse_number_in_full(out);
  }
  out.form = Number::Form::real;
  out.f = negative ? -real : real;
  p_ = p;
  return true;
}

bool TextReader::parse_number_in_full(Number& out) {
  if (p_ == end_) return fail_here("EOF while parsing a value");
  const char* start = p_;
  bool negative = false;
  if (*p_ == '-') {
    negative = true;
    ++p_;
  }
  if (p_ == end_) return fail_here("EOF while parsing a value");
  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (*p_ == '0') {
    ++p_;
    if (p_ != end_ && is_digit(*p_)) return fail_peek("invalid number");
  } else if (is_digit(*p_)) {
    // Nineteen digits always fit 64 bits: only the digits beyond are checked for overflow.
    // A local cursor: stores through the member would be reloaded after every byte read, since
    // a char may alias it.
    constexpr std::int64_t unchecked_digits = unchecked_total_digits;
    const char* p = p_;
    const char* const last_unchecked = p + std::min<std::int64_t>(unchecked_digits, end_ - p);
    while (last_unchecked - p >= 8 && eight_digits(eight_bytes(p))) {
      magnitude = magnitude * 100000000 + eight_digits_value(eight_bytes(p));
      p += 8;
    }
    if (end_ - p >= 8) {
      // Fewer than eight digits remain: counted and valued in one word.
      const std::uint64_t word = eight_bytes(p);
      const int n = static_cast<int>(std::min<std::int64_t>(leading_digits(word), last_unchecked - p));
      if (n > 0) {
        magnitude = magnitude * powers_of_ten[n] + leading_digits_value(word, n);
        p += n;
      }
    } else {
      while (p != last_unchecked && is_digit(*p)) {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
      }
    }
    // Short of the nineteenth digit, the digits have ended already.
    if (p == last_unchecked) {
      while (p != end_ && is_digit(*p)) {
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
        else magnitude = magnitude * 10 + digit;
        ++p;
      }
    }
    p_ = p;
  } else {
    ++p_;
    return fail_here("invalid number");
  }
  bool real = overflow;
  const std::int64_t int_digits = p_ - start - (negative ? 1 : 0);
  const char* fraction = nullptr;
  std::int64_t fraction_digits = 0;
  if (p_ != end_ && *p_ == '.') {
    real = true;
    ++p_;
    if (p_ == end_) return fail_here("EOF while parsing a value");
    if (!is_digit(*p_)) {
      ++p_;
      return fail_here("invalid number");
    }
    fraction = p_;
    p_ = digits_end(p_, end_, begin_);
    fraction_digits = p_ - fraction;
  }
  bool exponent_part = false;
  const char* exponent_digits = nullptr;
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    exponent_part = true;
    real = true;
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail_here("EOF while parsing a value");
    if (!is_digit(*p_)) {
      ++p_;
      return fail_here("invalid number");
    }
    exponent_digits = p_;
    p_ = digits_end(p_, end_, begin_);
  }
  if (!real) {
    if (!negative || magnitude == 0) {
      out.form = Number::Form::unsigned_int;
      out.u = magnitude;
      return true;
    }
    if (magnitude <= std::uint64_t{1} << 63) {
      out.form = Number::Form::signed_int;
      out.i = static_cast<std::int64_t>(0 - magnitude);
      return true;
    }
  }
  out.form = Number::Form::real;
  if (!overflow && !exponent_part && int_digits + fraction_digits <= unchecked_total_digits &&
      fraction_digits <= max_exact_power_of_ten) {
    const std::uint64_t significand =
        magnitude * powers_of_ten[fraction_digits] + digits_value(fraction, fraction + fraction_digits, end_);
    if (significand <= max_exact_significand) {
      const double value = static_cast<double>(significand) / exact_powers_of_ten[fraction_digits];
      out.f = negative ? -value : value;
      return true;
    }
    if (double value = 0.0; divide_rounded_twice(significand, fraction_digits, value)) {
      out.f = negative ? -value : value;
      return true;
    }
  }
  const char* const magnitude_begin = start + (negative ? 1 : 0);
  double value = 0.0;
  std::errc ec{};
  if (exponent_digits != nullptr && p_ - exponent_digits > max_short_exponent_digits) {
    // The size of a long exponent decides, unless the digits before it bring the value back
    // near a double's range: then it is the same number with its exponent written short.
    std::string digits;
    const Magnitude m = magnitude_of(magnitude_begin, p_, &digits);
    if (m.zero || m.position < min_real_position) {
      value = 0.0;
    } else if (m.position >= max_real_position) {
      return fail_here("number out of range");
    } else {
      std::string text(1, digits[0]);
      text.push_back('.');
      text.append(digits, 1);
      text.push_back('e');
      text += std::to_string(m.position);
      ec = std::from_chars(text.data(), text.data() + text.size(), value).ec;
    }
    if (negative) value = -value;
  } else {
    ec = std::from_chars(start, p_, value).ec;
  }
  if (ec == std::errc::result_out_of_range) {
    // Too large gives the syntax failure; too small reads as zero.
    if (magnitude_of(magnitude_begin, p_, nullptr).position > 0) return fail_here("number out of range");
    value = negative ? -0.0 : 0.0;
  }
  out.f = value;
  return true;
}

bool TextReader::number(Number& out) { return parse_number(out); }

namespace {

// The byte each one-letter escape stands for, by the letter; 0 where the letter is no such escape.
constexpr auto simple_escapes = [] {
  std::array<char, 256> table{};
  for (const auto& [letter, byte] : {std::pair{'"', '"'}, {'\\', '\\'}, {'/', '/'}, {'b', '\b'}, {'f', '\f'},
                                     {'n', '\n'}, {'r', '\r'}, {'t', '\t'}})
    table[static_cast<unsigned char>(letter)] = byte;
  return table;
}();

}  // namespace

bool TextReader::parse_escape(char*& w) {
  // p_ is just past the backslash; w has room for four bytes.
  if (p_ == end_) return fail_here("EOF while parsing a string");
  const char c = *p_++;
  if (const char byte = simple_escapes[static_cast<unsigned char>(c)]; byte != '\0') {
    *w++ = byte;
    return true;
  }
  if (c != 'u') return fail_here("invalid escape");
  auto hex4 = [this](std::uint32_t& out) {
    if (end_ - p_ < 4) {
      p_ = end_;
      return fail_here("EOF while parsing a string");
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = hex::digit_value(*p_++);
      if (v < 0) return fail_here("invalid escape");
      out = (out << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
  };
  auto put = [&w](std::uint32_t code_point) {
    std::string bytes;  // at most four: no allocation
    utf8::append(bytes, code_point);
    std::memcpy(w, bytes.data(), bytes.size());
    w += bytes.size();
    return true;
  };
  std::uint32_t first = 0;
  if (!hex4(first)) return false;
  if (first >= 0xDC00 && first <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  if (first < 0xD800 || first > 0xDBFF) return put(first);
  for (char expected : {'\\', 'u'}) {
    if (p_ == end_) return fail_here("EOF while parsing a string");
    if (*p_++ != expected) return fail_here("unexpected end of hex escape");
  }
  std::uint32_t second = 0;
  if (!hex4(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  return put(0x10000 + (((first - 0xD800) << 10) | (second - 0xDC00)));
}

long TextReader::sequence_here() {
  if (static_cast<unsigned char>(*p_) < 0x20) {
    ++p_;
    fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    return 0;
  }
  const long len = utf8::sequence_at(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
  if (len > 0) return len;
  ++p_;
  fail_here("invalid unicode code point");
  return 0;
}

bool TextReader::parse_string_rest(std::string_view& out, const char* start) {
  // Up to the first escape the string is a view of the text.
  for (;;) {
    if (p_ == end_) return fail_here("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      out = std::string_view(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      return true;
    }
    if (c == '\\') return parse_escaped_string(out, start);
    const long len = sequence_here();
    if (len == 0) return false;
    p_ = text_detail::plain_run(p_ + len, end_).at;
  }
}

// From the first backslash on, the string is written into scratch_, which holds its bytes at its
// size (a write pointer, not appends). Plain bytes are copied sixteen at a time as they are
// scanned: the block is stored whole, and the write pointer moves only past its plain bytes.
bool TextReader::parse_escaped_string(std::string_view& out, const char* start) {
  const auto head = static_cast<std::size_t>(p_ - start);
  if (scratch_.size() < head + 64) scratch_.resize(std::max(head + 64, 2 * scratch_.size()));
  char* w = scratch_.data();
  char* limit = w + scratch_.size();
  std::memcpy(w, start, head);
  w += head;
  // Sixteen bytes of room: a block, or an escape's or a sequence's four bytes.
  auto make_room = [&] {
    if (limit - w >= 16) return;
    const auto at = static_cast<std::size_t>(w - scratch_.data());
    scratch_.resize(2 * scratch_.size());
    w = scratch_.data() + at;
    limit = scratch_.data() + scratch_.size();
  };
  for (;;) {
    // p_ is at a backslash.
    make_room();
    ++p_;
    if (!parse_escape(w)) return false;
    for (;;) {
      make_room();
#if defined(__SSE2__) || defined(_M_X64)
      if (end_ - p_ >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), bytes);
        // As in plain_run: bytes from 0x80 up are below a space as signed bytes.
        const __m128i stops = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
            _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (mask == 0) {
          p_ += 16;
          w += 16;
          continue;
        }
        const int at = std::countr_zero(mask);
        p_ += at;
        w += at;
      } else
#endif
      {
        while (p_ != end_ && !text_detail::ends_plain_run(static_cast<unsigned char>(*p_))) *w++ = *p_++;
      }
      if (p_ == end_) return fail_here("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(scratch_.data(), static_cast<std::size_t>(w - scratch_.data()));
        ++p_;
        return true;
      }
      if (c == '\\') break;
      const long len = sequence_here();
      if (len == 0) return false;
      make_room();
      std::memcpy(w, p_, static_cast<std::size_t>(len));
      w += len;
      p_ += len;
    }
  }
}



bool TextReader::end_array_exact() {
  skip_ws();
  if (p_ == end_) return fail_peek("EOF while parsing a list");
  if (*p_ == ']') {
    ++p_;
    --depth_;
    return true;
  }
  if (*p_ == ',') {
    ++p_;
    skip_ws();
    if (p_ != end_ && *p_ == ']') return fail_peek("trailing comma");
  }
  return fail_peek("trailing characters");
}

// Reads any value into out.
bool TextReader::build_value(nlohmann::ordered_json& out) {
  Kind kind{};
  if (!peek(kind)) return false;
  switch (kind) {
    case Kind::null: {
      if (try_null() < 0) return false;
      out = nullptr;
      return true;
    }
    case Kind::boolean: {
      bool b = false;
      if (!boolean(b)) return false;
      out = b;
      return true;
    }
    case Kind::number: {
      Number n;
      if (!parse_number(n)) return false;
      if (n.form == Number::Form::unsigned_int) out = n.u;
      else if (n.form == Number::Form::signed_int) out = n.i;
      else out = n.f;
      return true;
    }
    case Kind::string: {
      std::string_view s;
      if (!parse_string(s)) return false;
      out = std::string(s);
      return true;
    }
    case Kind::array: {
      if (!enter()) return false;
      out = nlohmann::ordered_json::array();
      for (bool first = true;; first = false) {
        const int step = next_element(first);
        if (step <= 0) return step == 0;
        out.push_back(nullptr);
        if (!build_value(out.back())) return false;
      }
    }
    case Kind::object: {
      if (!enter()) return false;
      ObjectEntries entries;
      for (bool first = true;; first = false) {
        std::string_view k;
        const int step = next_key(k, first);
        if (step < 0) return false;
        if (step == 0) break;
        nlohmann::ordered_json* slot = entries.slot(k);
        if (!colon() || !build_value(*slot)) return false;
      }
      out = nlohmann::ordered_json::object();
      entries.move_into(out.get_ref<nlohmann::ordered_json::object_t&>());
      return true;
    }
  }
  return false;
}

// One loop rather than a call per nested value: a frame's readers skip most of what they read.
bool TextReader::skip_any_value() {
  const int base = depth_;
  // Per open container of the skipped value: whether it is an object, whether it has begun.
  std::bitset<max_depth + 2> in_object;
  std::bitset<max_depth + 2> started;
  for (;;) {
    Kind kind{};
    if (!peek(kind)) return false;
    switch (kind) {
      case Kind::null:
        if (try_null() < 0) return false;
        break;
      case Kind::boolean: {
        bool b = false;
        if (!boolean(b)) return false;
        break;
      }
      case Kind::number:
        if (!skip_number()) return false;
        break;
      case Kind::string: {
        std::string_view s;
        if (!parse_string(s)) return false;
        break;
      }
      case Kind::array:
      case Kind::object:
        if (!enter()) return false;
        in_object[static_cast<std::size_t>(depth_)] = kind == Kind::object;
        started[static_cast<std::size_t>(depth_)] = false;
        break;
    }
    // Out of the containers that end here, up to the next value of the one that goes on.
    for (;;) {
      if (depth_ == base) return true;
      int step = 0;
      const auto at = static_cast<std::size_t>(depth_);
      const bool first = !started[at];
      started[at] = true;
      if (in_object[at]) {
        std::string_view key;
        step = next_key(key, first);
        if (step > 0 && !colon()) return false;
      } else {
        step = next_element(first);
      }
      if (step < 0) return false;
      if (step > 0) break;
    }
  }
}

// A skipped number's value matters only where it is beyond a double's range, which takes more
// than this many integer digits or an exponent.
constexpr long max_skipped_integer_digits = 300;

// The common shapes (an integer, a fraction) are only scanned; anything else (an exponent, a
// very long integer, a malformed number) is read in full, which gives the failure, if any.
bool TextReader::skip_number() {
  const char* p = p_;
  if (p != end_ && *p == '-') ++p;
  if (p != end_ && *p >= '1' && *p <= '9') {
    p = digits_end(p + 1, end_, begin_);
    if (p - p_ > max_skipped_integer_digits) return skip_number_in_full();
  } else if (p != end_ && *p == '0' && (p + 1 == end_ || !is_digit(p[1]))) {
    ++p;
  } else {
    return skip_number_in_full();
  }
  if (p != end_ && *p == '.') {
    if (p + 1 == end_ || !is_digit(p[1])) return skip_number_in_full();
    p = digits_end(p + 1, end_, begin_);
  }
  if (p != end_ && (*p == 'e' || *p == 'E')) return skip_number_in_full();
  p_ = p;
  return true;
}

bool TextReader::skip_number_in_full() {
  Number n;
  return parse_number(n);
}

bool TextReader::value(nlohmann::ordered_json& out) { return build_value(out); }

bool TextReader::fail_type(std::string_view expected) {
  if (!keep_texts_) return fail_quietly();
  skip_ws();
  std::string found;
  switch (p_ == end_ ? '\0' : *p_) {
    case 'n':
      ++p_;
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
    case 'f': {
      bool b = false;
      if (!boolean(b)) return false;
      found = b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      std::string_view s;
      if (!parse_string(s)) return false;
      found = "string \"";
      append_escaped(found, s);
      found.push_back('"');
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      Number n;
      if (!parse_number(n)) return false;
      if (n.form == Number::Form::real) {
        found = "floating point `";
        append_plain_real(found, n.f);
      } else {
        found = "integer `";
        found += n.form == Number::Form::unsigned_int ? std::to_string(n.u) : std::to_string(n.i);
      }
      found.push_back('`');
    }
  }
  return fail_here("invalid type: " + found + ", expected " + std::string(expected));
}

bool TextReader::finish() {
  skip_ws();
  if (p_ != end_) return fail_peek("trailing characters");
  return true;
}

}  // namespace tevra::types::json
