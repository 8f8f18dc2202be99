#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "types/json/sink.hpp"
#include "vocabulary/hex.hpp"

namespace tevra::types::json {

using nlohmann::ordered_json;

void append_escaped(std::string& out, std::string_view s) {
  constexpr const char* hex = hex::kLowerDigits;
  const char* run = s.data();
  const char* const end = s.data() + s.size();
  for (const char* p = run; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(run, end);
}

namespace {

// The shortest digits that read back as `v` (no sign, no point) and the decimal exponent of the
// first one; the sign goes to `out`.
struct Shortest {
  std::string digits;
  int exponent = 0;
};

Shortest shortest_digits(std::string& out, double v) {
  char buf[40];
  const auto result = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  std::size_t pos = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    pos = 1;
  }
  Shortest s;
  const std::size_t e_at = sci.find('e');
  for (std::size_t i = pos; i < e_at; ++i)
    if (sci[i] != '.') s.digits.push_back(sci[i]);
  const char* exp_begin = sci.data() + e_at + 1;
  if (*exp_begin == '+') ++exp_begin;
  std::from_chars(exp_begin, sci.data() + sci.size(), s.exponent);
  return s;
}

// The digits in plain notation, padded with zeros, with ".0" when nothing follows the point.
void append_plain(std::string& out, const Shortest& s) {
  const auto n = static_cast<int>(s.digits.size());
  if (s.exponent >= 0) {
    if (n <= s.exponent + 1) {
      out.append(s.digits);
      out.append(static_cast<std::size_t>(s.exponent + 1 - n), '0');
      out.append(".0");
    } else {
      out.append(s.digits, 0, static_cast<std::size_t>(s.exponent + 1));
      out.push_back('.');
      out.append(s.digits, static_cast<std::size_t>(s.exponent + 1));
    }
  } else {
    out.append("0.");
    out.append(static_cast<std::size_t>(-s.exponent - 1), '0');
    out.append(s.digits);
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
  if (s.digits.size() > 1) {
    out.push_back('.');
    out.append(s.digits, 1);
  }
  out.push_back('e');
  out.push_back(s.exponent < 0 ? '-' : '+');
  out.append(std::to_string(std::abs(s.exponent)));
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
