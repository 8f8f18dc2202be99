#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "types/json/sink.hpp"
#include "vocabulary/hex.hpp"
#include "vocabulary/utf8.hpp"

namespace tevra::types::json {

using nlohmann::ordered_json;

namespace {

constexpr bool needs_escape(unsigned char c) noexcept { return c < 0x20 || c == '"' || c == '\\'; }

// The first byte of [p, end) that a string escapes or that is not ASCII, or end. Most strings
// stop nowhere: sixteen bytes at a time where the processor has SSE2 (every x86-64 does), the
// bytes past ASCII found from the same load (their high bit is movemask's).
const char* escape_stop(const char* p, const char* end) noexcept {
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // An unsigned comparison: a byte is at most 0x1F when the smaller of it and 0x1F is itself.
    const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(bytes, last_control), bytes);
    const __m128i stops = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), _mm_or_si128(controls, bytes));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops)); mask != 0)
      return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  while (p != end && !needs_escape(static_cast<unsigned char>(*p)) && static_cast<unsigned char>(*p) < 0x80) ++p;
  return p;
}

// What a byte that is escaped is written as: a name where it has one, \u00xx otherwise.
constexpr auto kEscapes = [] {
  std::array<std::array<char, 6>, 0x20> controls{};
  for (unsigned c = 0; c < 0x20; ++c) controls[c] = {'\\', 'u', '0', '0', hex::kLowerDigits[c >> 4], hex::kLowerDigits[c & 0xF]};
  return controls;
}();

std::string_view escape_of(unsigned char c) noexcept {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: return {kEscapes[c].data(), kEscapes[c].size()};
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Hands `put` the text of `s` as a JSON string's inside, piece by piece: runs of plain ASCII as
// they are, each escaped byte as its escape, each well-formed UTF-8 sequence as it is and each
// ill-formed one as U+FFFD (one per maximal ill-formed subpart, as replace_invalid_utf8 does), so
// that every text written here is JSON that this program's own reader (and any other) accepts
// again. One pass over the bytes: the UTF-8 is checked where the escape scan stops.
template <class Put>
void escape_into(std::string_view s, Put&& put) {
  const char* const begin = s.data();
  const char* p = begin;
  const char* const end = p + s.size();
  for (;;) {
    const char* const stop = escape_stop(p, end);
    if (stop != p) put(std::string_view(p, static_cast<std::size_t>(stop - p)));
    if (stop == end) return;
    const auto c = static_cast<unsigned char>(*stop);
    if (c < 0x80) {
      put(escape_of(c));
      p = stop + 1;
      continue;
    }
    // The well-formed sequences from here on go out as one piece; an ill-formed one ends it.
    const char* q = stop;
    long n = 0;
    while (q != end && static_cast<unsigned char>(*q) >= 0x80) {
      // Two bytes, the accented letters of French, without the general decoder.
      if (const auto lead = static_cast<unsigned char>(*q); lead >= 0xC2 && lead <= 0xDF && end - q >= 2 &&
                                                           (static_cast<unsigned char>(q[1]) & 0xC0) == 0x80) {
        q += 2;
        continue;
      }
      n = utf8::sequence_at(s, static_cast<std::size_t>(q - begin));
      if (n < 0) break;
      q += n;
    }
    if (q != stop) put(std::string_view(stop, static_cast<std::size_t>(q - stop)));
    p = q;
    if (n < 0) {
      put(kReplacement);
      p = q - n;
    }
  }
}

}  // namespace

// A string from outside may hold bytes that are not UTF-8: they are written as U+FFFD.
void append_escaped(std::string& out, std::string_view s) {
  escape_into(s, [&](std::string_view piece) { out.append(piece); });
}

namespace {

// The shortest digits that read back as `v` (no point: at most seventeen), its sign and the
// decimal exponent of the first digit.
struct Shortest {
  bool negative = false;
  char digits[17];
  int size = 0;
  int exponent = 0;
};

Shortest shortest_digits(double v) {
  char buf[32];
  const char* const end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  const char* p = buf;
  Shortest s;
  if (*p == '-') {
    s.negative = true;
    ++p;
  }
  for (; *p != 'e'; ++p)
    if (*p != '.') s.digits[s.size++] = *p;
  const bool negative_exponent = *++p == '-';
  for (++p; p != end; ++p) s.exponent = s.exponent * 10 + (*p - '0');
  if (negative_exponent) s.exponent = -s.exponent;
  return s;
}

// The longest plain notation: a sign, "0.", 323 zeros and seventeen digits.
constexpr std::size_t max_plain_text = 344;

// The digits of a magnitude of 1e16 or more in plain notation: the shortest digits padded with
// zeros, then ".0". (The standard library's fixed form writes such a value's every exact digit.)
char* write_large_plain(char* out, const Shortest& s) {
  if (s.negative) *out++ = '-';
  out = std::copy_n(s.digits, s.size, out);
  out = std::fill_n(out, s.exponent + 1 - s.size, '0');
  return std::copy_n(".0", 2, out);
}

// The longest text write_real gives: a sign, seventeen digits, a point, "e-" and three digits
// (in plain notation, below 1e16: a sign, "0.0000" and seventeen digits).
constexpr std::size_t max_real_text = 32;

// The shortest digits that read back as `v`, a magnitude below 1e16, straight in plain notation
// (the standard library's fixed form without a precision), with ".0" when nothing follows the
// point. The end of the text written in [out, last), which holds it.
char* write_fixed(char* out, char* last, double v) {
  char* const end = std::to_chars(out, last - 2, v, std::chars_format::fixed).ptr;
  if (std::find(out, end, '.') != end) return end;
  return std::copy_n(".0", 2, end);
}

// Shortest round-trip digits, laid out in plain notation for magnitudes in [1e-5, 1e16) with
// ".0" on integral values, in exponent notation otherwise ("1e+16", "1.5e-7"); NaN and the
// infinities as null. The end of the text written at `out`.
char* write_real(char* out, double v) {
  if (!std::isfinite(v)) return std::copy_n("null", 4, out);
  const double magnitude = std::fabs(v);
  if (magnitude == 0.0 || (magnitude >= 1e-5 && magnitude < 1e16)) return write_fixed(out, out + max_real_text, v);
  const Shortest s = shortest_digits(v);
  if (s.negative) *out++ = '-';
  *out++ = s.digits[0];
  if (s.size > 1) {
    *out++ = '.';
    out = std::copy_n(s.digits + 1, s.size - 1, out);
  }
  *out++ = 'e';
  *out++ = s.exponent < 0 ? '-' : '+';
  return std::to_chars(out, out + 4, s.exponent < 0 ? -s.exponent : s.exponent).ptr;
}

}  // namespace

void append_real(std::string& out, double v) {
  char text[max_real_text];
  out.append(text, write_real(text, v));
}

void append_plain_real(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  char text[max_plain_text];
  if (std::fabs(v) < 1e16) out.append(text, write_fixed(text, text + max_plain_text, v));
  else out.append(text, write_large_plain(text, shortest_digits(v)));
}

namespace {
// Past this, the buffer grows fourfold: each growth copies the text, and pages that are never
// written cost nothing.
constexpr std::size_t kLargeText = std::size_t{64} << 10;
// The buffer at `size` without setting the bytes it gains: the writer sets each before the text is
// taken. Zeroing them would touch every page of a fresh buffer once more than the text needs
// (and the last buffer's unused half besides).
void resize_unset(std::string& buffer, std::size_t size) {
  buffer.resize_and_overwrite(size, [](char*, std::size_t count) { return count; });
}

// The most room an array's first items make for the rest at once: past it the buffer grows as
// usual. First items much longer than the others cost at most this much of room never written.
constexpr std::size_t kForeseenRoom = std::size_t{64} << 20;
}  // namespace

TextWriter::TextWriter() { resize_unset(out_, 128); }

void TextWriter::grow(std::size_t n) {
  grow_to(std::max(out_.size() * (out_.size() >= kLargeText ? 4 : 2), used_ + n));
}

void TextWriter::grow_to(std::size_t size) {
  out_.resize(used_);  // shorter: the move to a larger buffer copies the text alone
  resize_unset(out_, size);
}

void TextWriter::expect_rest(std::size_t start, std::size_t done, std::size_t total) {
  if (done == 0 || done >= total || used_ <= start) return;
  const std::size_t each = (used_ - start) / done + 1;
  const std::size_t left = total - done;
  // An eighth more than the items so far foresee, for the longer ones among the rest.
  std::size_t rest = left > kForeseenRoom / each ? kForeseenRoom : each * left;
  rest = std::min(kForeseenRoom, rest + rest / 8);
  if (out_.size() - used_ < rest) grow_to(used_ + rest);
}

void TextWriter::put_escaped(std::string_view s) {
  escape_into(s, [this](std::string_view piece) { put(piece); });
}

void TextWriter::key(std::string_view k) {
  sep();
  put('"');
  put_escaped(k);
  put("\":");
  comma_ = false;
}

void TextWriter::u64(std::uint64_t v) {
  sep();
  char* const at = room(20);
  used_ += static_cast<std::size_t>(std::to_chars(at, at + 20, v).ptr - at);
  comma_ = true;
}

void TextWriter::i64(std::int64_t v) {
  sep();
  char* const at = room(20);
  used_ += static_cast<std::size_t>(std::to_chars(at, at + 20, v).ptr - at);
  comma_ = true;
}

void TextWriter::f64(double v) {
  sep();
  char* const at = room(max_real_text);
  used_ += static_cast<std::size_t>(write_real(at, v) - at);
  comma_ = true;
}

void TextWriter::string(std::string_view s) {
  sep();
  put('"');
  put_escaped(s);
  put('"');
  comma_ = true;
}

namespace {
template <class Sink>
void write_any(Sink& sink, const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::boolean: sink.boolean(v.get<bool>()); return;
    case ordered_json::value_t::number_unsigned: sink.u64(v.get<std::uint64_t>()); return;
    case ordered_json::value_t::number_integer: sink.i64(v.get<std::int64_t>()); return;
    case ordered_json::value_t::number_float: sink.f64(v.get<double>()); return;
    case ordered_json::value_t::string: sink.string(v.get_ref<const std::string&>()); return;
    case ordered_json::value_t::array:
      sink.begin_array();
      for (const auto& item : v) write_any(sink, item);
      sink.end_array();
      return;
    case ordered_json::value_t::object:
      sink.begin_object();
      for (const auto& [key, item] : v.items()) {
        sink.key(key);
        write_any(sink, item);
      }
      sink.end_object();
      return;
    default: sink.null(); return;
  }
}
}  // namespace

void TextWriter::value(const ordered_json& v) { write_any(*this, v); }

ordered_json& ValueWriter::slot() {
  if (stack_.empty()) return *root_;
  ordered_json& top = *stack_.back();
  if (top.is_array()) {
    top.push_back(nullptr);
    return top.back();
  }
  return top[key_];
}

void ValueWriter::begin_object() {
  ordered_json& s = slot();
  s = ordered_json::object();
  stack_.push_back(&s);
}
void ValueWriter::end_object() { stack_.pop_back(); }
void ValueWriter::begin_array() {
  ordered_json& s = slot();
  s = ordered_json::array();
  stack_.push_back(&s);
}
void ValueWriter::end_array() { stack_.pop_back(); }
void ValueWriter::key(std::string_view k) { key_.assign(k); }
void ValueWriter::null() { slot() = nullptr; }
void ValueWriter::boolean(bool b) { slot() = b; }
void ValueWriter::u64(std::uint64_t v) { slot() = v; }
void ValueWriter::i64(std::int64_t v) { slot() = v; }
void ValueWriter::f64(double v) {
  if (std::isfinite(v)) slot() = v;
  else slot() = nullptr;
}
void ValueWriter::string(std::string_view s) { slot() = std::string(s); }
void ValueWriter::value(const ordered_json& v) {
  // Copied through the same rules, so non-finite reals inside become null too.
  write_any(*this, v);
}

}  // namespace tevra::types::json
