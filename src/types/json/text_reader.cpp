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

constexpr bool is_ws(char c) noexcept { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A failed step of next_element / next_key, once the failure is recorded.
constexpr int stop(bool) noexcept { return -1; }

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

TextReader::TextReader(std::string_view text) noexcept
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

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

void TextReader::skip_ws() noexcept {
  while (p_ != end_ && is_ws(*p_)) ++p_;
}

bool TextReader::peek(Kind& kind) {
  skip_ws();
  if (p_ == end_) return fail_here("EOF while parsing a value");
  switch (*p_) {
    case 'n': kind = Kind::null; return true;
    case 't':
    case 'f': kind = Kind::boolean; return true;
    case '"': kind = Kind::string; return true;
    case '[': kind = Kind::array; return true;
    case '{': kind = Kind::object; return true;
    default:
      if (*p_ == '-' || is_digit(*p_)) {
        kind = Kind::number;
        return true;
      }
      return fail_peek("expected value");
  }
}

bool TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (p_ == end_) return fail_here("EOF while parsing a value");
    if (*p_++ != expected) return fail_here("expected ident");
  }
  return true;
}

int TextReader::try_null() {
  skip_ws();
  if (p_ == end_ || *p_ != 'n') return 0;
  ++p_;
  return parse_ident("ull") ? 1 : -1;
}

bool TextReader::boolean(bool& out) {
  skip_ws();
  if (p_ != end_ && *p_ == 't') {
    ++p_;
    out = true;
    return parse_ident("rue");
  }
  ++p_;
  out = false;
  return parse_ident("alse");
}

bool TextReader::parse_number(Number& out) {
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
    while (p_ != end_ && is_digit(*p_)) {
      const auto digit = static_cast<std::uint64_t>(*p_ - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      else magnitude = magnitude * 10 + digit;
      ++p_;
    }
  } else {
    ++p_;
    return fail_here("invalid number");
  }
  bool real = overflow;
  if (p_ != end_ && *p_ == '.') {
    real = true;
    ++p_;
    if (p_ == end_) return fail_here("EOF while parsing a value");
    if (!is_digit(*p_)) {
      ++p_;
      return fail_here("invalid number");
    }
    while (p_ != end_ && is_digit(*p_)) ++p_;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    real = true;
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail_here("EOF while parsing a value");
    if (!is_digit(*p_)) {
      ++p_;
      return fail_here("invalid number");
    }
    while (p_ != end_ && is_digit(*p_)) ++p_;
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
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(start, p_, value);
  if (ec == std::errc::result_out_of_range) {
    // Too large gives the syntax failure; too small reads as zero.
    long exponent = 0;
    const char* q = start + (negative ? 1 : 0);
    long position = 0;  // decimal exponent of the first significant digit
    bool found = false, seen_point = false;
    long int_digits = 0, leading_zeros = 0;
    for (; q != p_ && *q != 'e' && *q != 'E'; ++q) {
      if (*q == '.') {
        seen_point = true;
        continue;
      }
      if (!found && *q == '0') {
        if (seen_point) ++leading_zeros;
        continue;
      }
      if (!found) found = true;
      if (!seen_point) ++int_digits;
    }
    if (q != p_) {
      std::from_chars(*(q + 1) == '+' ? q + 2 : q + 1, p_, exponent);
    }
    position = (int_digits > 0 ? int_digits - 1 : -leading_zeros - 1) + exponent;
    if (found && position > 0) return fail_here("number out of range");
    value = negative ? -0.0 : 0.0;
  }
  out.f = value;
  return true;
}

bool TextReader::number(Number& out) {
  skip_ws();
  return parse_number(out);
}

bool TextReader::parse_escape() {
  // p_ is just past the backslash.
  if (p_ == end_) return fail_here("EOF while parsing a string");
  const char c = *p_++;
  switch (c) {
    case '"': scratch_.push_back('"'); return true;
    case '\\': scratch_.push_back('\\'); return true;
    case '/': scratch_.push_back('/'); return true;
    case 'b': scratch_.push_back('\b'); return true;
    case 'f': scratch_.push_back('\f'); return true;
    case 'n': scratch_.push_back('\n'); return true;
    case 'r': scratch_.push_back('\r'); return true;
    case 't': scratch_.push_back('\t'); return true;
    case 'u': break;
    default: return fail_here("invalid escape");
  }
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
  std::uint32_t first = 0;
  if (!hex4(first)) return false;
  if (first >= 0xDC00 && first <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  if (first < 0xD800 || first > 0xDBFF) {
    utf8::append(scratch_, first);
    return true;
  }
  for (char expected : {'\\', 'u'}) {
    if (p_ == end_) return fail_here("EOF while parsing a string");
    if (*p_++ != expected) return fail_here("unexpected end of hex escape");
  }
  std::uint32_t second = 0;
  if (!hex4(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  utf8::append(scratch_, 0x10000 + (((first - 0xD800) << 10) | (second - 0xDC00)));
  return true;
}

bool TextReader::parse_string(std::string_view& out) {
  ++p_;  // opening quote
  const char* start = p_;
  bool copied = false;
  for (;;) {
    // Plain bytes run fast; stop at the quote, escapes, controls and non-ASCII.
    const char* run = p_;
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++p_;
    }
    if (copied) scratch_.append(run, p_);
    if (p_ == end_) return fail_here("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      out = copied ? std::string_view(scratch_) : std::string_view(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      return true;
    }
    if (c == '\\') {
      if (!copied) {
        scratch_.assign(start, p_);
        copied = true;
      }
      ++p_;
      if (!parse_escape()) return false;
      continue;
    }
    if (c < 0x20) {
      ++p_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    const long len = utf8::sequence_at(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
    if (len < 0) {
      ++p_;
      return fail_here("invalid unicode code point");
    }
    if (copied) scratch_.append(p_, static_cast<std::size_t>(len));
    p_ += len;
  }
}

bool TextReader::string(std::string_view& out) {
  skip_ws();
  return parse_string(out);
}

bool TextReader::enter() {
  if (depth_ + 1 > max_depth) return fail_peek(std::string(core::json_depth_text));
  ++p_;
  ++depth_;
  started_[depth_] = false;
  return true;
}

bool TextReader::begin_array() {
  skip_ws();
  return enter();
}

bool TextReader::begin_object() {
  skip_ws();
  return enter();
}

int TextReader::next_element() {
  skip_ws();
  if (p_ == end_) return stop(fail_peek("EOF while parsing a list"));
  if (*p_ == ']') {
    ++p_;
    --depth_;
    return 0;
  }
  if (!started_[depth_]) {
    started_[depth_] = true;
    return 1;
  }
  if (*p_ != ',') return stop(fail_peek("expected `,` or `]`"));
  ++p_;
  skip_ws();
  if (p_ == end_) return stop(fail_peek("EOF while parsing a value"));
  if (*p_ == ']') return stop(fail_peek("trailing comma"));
  return 1;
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

int TextReader::next_key(std::string_view& key) {
  skip_ws();
  if (p_ == end_) return stop(fail_peek("EOF while parsing an object"));
  if (*p_ == '}') {
    ++p_;
    --depth_;
    return 0;
  }
  if (started_[depth_]) {
    if (*p_ != ',') return stop(fail_peek("expected `,` or `}`"));
    ++p_;
    skip_ws();
  } else {
    started_[depth_] = true;
  }
  if (p_ == end_) return stop(fail_peek("EOF while parsing a value"));
  if (*p_ == '}') return stop(fail_peek("trailing comma"));
  if (*p_ != '"') return stop(fail_peek("key must be a string"));
  return parse_string(key) ? 1 : -1;
}

bool TextReader::colon() {
  skip_ws();
  if (p_ == end_) return fail_here("EOF while parsing an object");
  if (*p_ != ':') return fail_peek("expected `:`");
  ++p_;
  return true;
}

// Reads any value into out, or only checks it when out is null.
bool TextReader::build_value(nlohmann::ordered_json* out) {
  Kind kind;
  if (!peek(kind)) return false;
  switch (kind) {
    case Kind::null: {
      if (try_null() < 0) return false;
      if (out) *out = nullptr;
      return true;
    }
    case Kind::boolean: {
      bool b = false;
      if (!boolean(b)) return false;
      if (out) *out = b;
      return true;
    }
    case Kind::number: {
      Number n;
      if (!parse_number(n)) return false;
      if (out) {
        if (n.form == Number::Form::unsigned_int) *out = n.u;
        else if (n.form == Number::Form::signed_int) *out = n.i;
        else *out = n.f;
      }
      return true;
    }
    case Kind::string: {
      std::string_view s;
      if (!parse_string(s)) return false;
      if (out) *out = std::string(s);
      return true;
    }
    case Kind::array: {
      if (!enter()) return false;
      if (out) *out = nlohmann::ordered_json::array();
      for (;;) {
        const int step = next_element();
        if (step <= 0) return step == 0;
        nlohmann::ordered_json* slot = nullptr;
        if (out) {
          out->push_back(nullptr);
          slot = &out->back();
        }
        if (!build_value(slot)) return false;
      }
    }
    case Kind::object: {
      if (!enter()) return false;
      if (!out) {
        for (;;) {
          std::string_view k;
          const int step = next_key(k);
          if (step <= 0) return step == 0;
          if (!colon() || !build_value(nullptr)) return false;
        }
      }
      ObjectEntries entries;
      for (;;) {
        std::string_view k;
        const int step = next_key(k);
        if (step < 0) return false;
        if (step == 0) break;
        nlohmann::ordered_json* slot = entries.slot(k);
        if (!colon() || !build_value(slot)) return false;
      }
      *out = nlohmann::ordered_json::object();
      entries.move_into(out->get_ref<nlohmann::ordered_json::object_t&>());
      return true;
    }
  }
  return false;
}

bool TextReader::skip_value() { return build_value(nullptr); }

bool TextReader::value(nlohmann::ordered_json& out) { return build_value(&out); }

bool TextReader::fail_type(std::string_view expected) {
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

bool TextReader::at_end() noexcept {
  skip_ws();
  return p_ == end_;
}

}  // namespace tevra::types::json
