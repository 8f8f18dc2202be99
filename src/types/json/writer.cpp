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

namespace tevra::types::json {

using nlohmann::ordered_json;

namespace {

constexpr bool needs_escape(unsigned char c) noexcept { return c < 0x20 || c == '"' || c == '\\'; }

// The first byte of [p, end) that a string escapes, or end. Most strings escape nothing: sixteen
// bytes at a time where the processor has SSE2 (every x86-64 does).
const char* escape_stop(const char* p, const char* end) noexcept {
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // An unsigned comparison: a byte is at most 0x1F when the smaller of it and 0x1F is itself.
    const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(bytes, last_control), bytes);
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), controls);
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops)); mask != 0)
      return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  while (p != end && !needs_escape(static_cast<unsigned char>(*p))) ++p;
  return p;
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\t': out.append("\\t"); return;
    case '\n': out.append("\\n"); return;
    case '\f': out.append("\\f"); return;
    case '\r': out.append("\\r"); return;
    default: {
      constexpr const char* hex = hex::kLowerDigits;
      const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out.append(esc, sizeof esc);
    }
  }
}

}  // namespace

void append_escaped(std::string& out, std::string_view s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  for (;;) {
    const char* const stop = escape_stop(p, end);
    out.append(p, stop);
    if (stop == end) return;
    append_escape(out, static_cast<unsigned char>(*stop));
    p = stop + 1;
  }
}

namespace {

// The shortest digits that read back as `v` (no sign, no point) and the decimal exponent of the
// first one; the sign goes to `out`. A double's shortest form has at most seventeen digits.
struct Shortest {
  char digits[17];
  int size = 0;
  int exponent = 0;
  [[nodiscard]] std::string_view view(int from = 0) const noexcept {
    return {digits + from, static_cast<std::size_t>(size - from)};
  }
};

Shortest shortest_digits(std::string& out, double v) {
  char buf[32];
  const char* const end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  Shortest s;
  for (; *p != 'e'; ++p)
    if (*p != '.') s.digits[s.size++] = *p;
  ++p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  for (; p != end; ++p) s.exponent = s.exponent * 10 + (*p - '0');
  if (negative) s.exponent = -s.exponent;
  return s;
}

// The digits in plain notation, padded with zeros, with ".0" when nothing follows the point.
void append_plain(std::string& out, const Shortest& s) {
  if (s.exponent >= 0) {
    if (s.size <= s.exponent + 1) {
      out.append(s.view());
      out.append(static_cast<std::size_t>(s.exponent + 1 - s.size), '0');
      out.append(".0");
    } else {
      out.append(s.view().substr(0, static_cast<std::size_t>(s.exponent + 1)));
      out.push_back('.');
      out.append(s.view(s.exponent + 1));
    }
  } else {
    out.append("0.");
    out.append(static_cast<std::size_t>(-s.exponent - 1), '0');
    out.append(s.view());
  }
}

}  // namespace

// Shortest round-trip digits, laid out in plain notation for magnitudes in
// [1e-5, 1e16) with ".0" on integral values, in exponent notation otherwise.
void append_real(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  const Shortest s = shortest_digits(out, v);
  const double magnitude = std::fabs(v);
  if (magnitude == 0.0 || (magnitude >= 1e-5 && magnitude < 1e16)) {
    append_plain(out, s);
    return;
  }
  out.push_back(s.digits[0]);
  if (s.size > 1) {
    out.push_back('.');
    out.append(s.view(1));
  }
  out.push_back('e');
  out.push_back(s.exponent < 0 ? '-' : '+');
  char exponent[8];
  out.append(exponent, std::to_chars(exponent, exponent + sizeof exponent, std::abs(s.exponent)).ptr);
}

void append_plain_real(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  append_plain(out, shortest_digits(out, v));
}

TextWriter::TextWriter() { out_.reserve(128); }

void TextWriter::key(std::string_view k) {
  sep();
  out_.push_back('"');
  append_escaped(out_, k);
  out_.append("\":");
  comma_ = false;
}

void TextWriter::u64(std::uint64_t v) {
  sep();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  comma_ = true;
}

void TextWriter::i64(std::int64_t v) {
  sep();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  comma_ = true;
}

void TextWriter::f64(double v) {
  sep();
  append_real(out_, v);
  comma_ = true;
}

void TextWriter::string(std::string_view s) {
  sep();
  out_.push_back('"');
  append_escaped(out_, s);
  out_.push_back('"');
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
