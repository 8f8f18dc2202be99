// The dictionary read from its archive through libarchive (gzip and tar): the first member named
// "sonnex_index.json", a JSON object from code to array of words, parsed in place into the
// dictionary's storage.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "autocorrect/sonnex_index.hpp"
#include "platform/system/system.hpp"
#include "vocabulary/utf8.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::autocorrect {
namespace {

using Archive = std::unique_ptr<struct archive, decltype(&archive_read_free)>;

constexpr std::size_t kReadBlock = std::size_t{64} << 10;

std::string archive_error(struct archive* a) {
  const char* text = archive_error_string(a);
  return text ? std::string(text) : std::string("unknown archive error");
}

// Bytes that stand for themselves inside a JSON string: printable ASCII but the quote and the
// backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

}  // namespace

// The member's text read in one pass, straight into the dictionary: the text becomes the
// dictionary's storage and every code and word is a view into it (a string with escapes is
// decoded in place, never longer than its escaped form), so the load allocates a handful of
// arrays whatever the number of words.
class IndexText {
 public:
  // The JSON text is the whole buffer, which moves into the dictionary once read whole.
  static Result<WordsByCode> parse(TextBuffer& text) {
    WordsByCode out;
    IndexText reader(out, text);
    if (auto read = reader.document(); !read) return std::unexpected(std::move(read.error()));
    out.text_ = std::move(text);  // the views stay valid: the storage does not move
    out.finish();
    return out;
  }

 private:
  IndexText(WordsByCode& out, TextBuffer& text)
      : out_(out), base_(text.data()), begin_(base_), p_(begin_), end_(begin_ + text.size()) {}

  // Whether `n` more bytes are there to read.
  bool have(std::ptrdiff_t n) const { return end_ - p_ >= n; }

  Result<void> document() {
    // Generous guesses from the text's size (the generated file has a code per 40 bytes and a
    // word per 20): room reserved and never written costs no memory, a regrowth copies it all.
    out_.entries_.reserve(static_cast<std::size_t>(end_ - begin_) / 24);
    out_.word_spans_.reserve(static_cast<std::size_t>(end_ - begin_) / 12);
    skip_space();
    if (!have(1)) return syntax("the text is empty");
    if (*p_ != '{') return wrong(0, *p_);
    ++p_;
    skip_space();
    if (have(1) && *p_ == '}') {
      ++p_;
    } else {
      for (;;) {
        if (!have(1) || *p_ != '"') return syntax("expected a code (string)");
        ++p_;
        auto code = string();
        if (!code) return std::unexpected(std::move(code.error()));
        code_ = *code;
        skip_space();
        if (!have(1) || *p_ != ':') return syntax("expected ':'");
        ++p_;
        skip_space();
        if (!have(1)) return syntax("unexpected end of the text");
        if (*p_ != '[') return wrong(1, *p_);
        ++p_;
        out_.entries_.push_back({span_of(code_), static_cast<std::uint32_t>(out_.word_spans_.size()), 0});
        if (auto words = array(); !words) return words;
        skip_space();
        if (have(1) && *p_ == ',') {
          ++p_;
          skip_space();
          continue;
        }
        if (have(1) && *p_ == '}') {
          ++p_;
          break;
        }
        return syntax("expected ',' or '}'");
      }
    }
    skip_space();
    if (have(1)) return std::unexpected(std::string("trailing characters after the JSON value"));
    return {};
  }

  // The words of one code, after its '['.
  Result<void> array() {
    std::uint32_t& count = out_.entries_.back().word_count;
    skip_space();
    if (have(1) && *p_ == ']') {
      ++p_;
      return {};
    }
    for (;;) {
      if (!have(1)) return syntax("unexpected end of the text");
      if (*p_ != '"') return wrong(2, *p_);
      ++p_;
      auto word = string();
      if (!word) return std::unexpected(std::move(word.error()));
      out_.word_spans_.push_back(span_of(*word));
      ++count;
      skip_space();
      if (have(1) && *p_ == ',') {
        ++p_;
        skip_space();
        continue;
      }
      if (have(1) && *p_ == ']') {
        ++p_;
        return {};
      }
      return syntax("expected ',' or ']'");
    }
  }

  // A string, after its opening quote: a view of its text, decoded in place when it has escapes.
  Result<std::string_view> string() {
    char* const start = p_;
    while (have(1)) {
      if (end_ - p_ >= 16) {
        const std::size_t plain = plain_prefix16(p_);
        p_ += plain;
        if (plain == 16) continue;
      } else if (end_ - p_ >= 8) {
        const std::size_t plain = plain_prefix8(p_);
        p_ += plain;
        if (plain == 8) continue;
      }
      const auto c = static_cast<unsigned char>(*p_);
      if (kPlain[c]) {
        ++p_;
      } else if (c == '"') {
        return std::string_view(start, static_cast<std::size_t>(p_++ - start));
      } else if (c >= 0x80) {
        if (auto n = utf8_sequence(); !n) return std::unexpected(std::move(n.error()));
      } else if (c == '\\') {
        return escaped(start);
      } else {
        return syntax("control character in a string");
      }
    }
    return syntax("unterminated string");
  }

  // The same for 16 bytes, with vector instructions where there are.
  static std::size_t plain_prefix16(const char* p) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed, a byte of 0x80 or more is below 0x20 too.
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    return mask == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(mask));
#else
    const std::size_t first = plain_prefix8(p);
    return first < 8 ? first : 8 + plain_prefix8(p + 8);
#endif
  }

  // How many of the 8 bytes at `p` stand for themselves (no quote, backslash, control or
  // non-ASCII byte) before the first that does not, tested together.
  static std::size_t plain_prefix8(const char* p) {
    if constexpr (std::endian::native != std::endian::little) {
      std::size_t n = 0;
      while (n < 8 && kPlain[static_cast<unsigned char>(p[n])]) ++n;
      return n;
    }
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHigh = 0x8080808080808080;
    // Each term flags the first byte that is zero (or below 0x20) exactly; a borrow can only
    // flag bytes after it, so the lowest flag is the first byte that is not plain.
    auto zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    const std::uint64_t control = (v - kOnes * 0x20) & ~v & kHigh;
    const std::uint64_t flags = (v & kHigh) | control | zero(v ^ (kOnes * '"')) | zero(v ^ (kOnes * '\\'));
    return flags == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(flags)) / 8;
  }

  // The rest of a string from its first escape on, decoded in place.
  Result<std::string_view> escaped(char* start) {
    char* out = p_;
    while (have(1)) {
      const auto c = static_cast<unsigned char>(*p_);
      if (kPlain[c]) {
        *out++ = *p_++;
      } else if (c == '"') {
        ++p_;
        return std::string_view(start, static_cast<std::size_t>(out - start));
      } else if (c >= 0x80) {
        const char* from = p_;
        if (auto n = utf8_sequence(); !n) return std::unexpected(std::move(n.error()));
        while (from < p_) *out++ = *from++;
      } else if (c == '\\') {
        if (!have(2)) return syntax("unterminated string");
        const char e = p_[1];
        p_ += 2;
        switch (e) {
          case '"': *out++ = '"'; break;
          case '\\': *out++ = '\\'; break;
          case '/': *out++ = '/'; break;
          case 'b': *out++ = '\b'; break;
          case 'f': *out++ = '\f'; break;
          case 'n': *out++ = '\n'; break;
          case 'r': *out++ = '\r'; break;
          case 't': *out++ = '\t'; break;
          case 'u': {
            auto cp = unicode_escape();
            if (!cp) return std::unexpected(std::move(cp.error()));
            std::string encoded;
            utf8::append(encoded, *cp);
            for (char b : encoded) *out++ = b;
            break;
          }
          default: return syntax("invalid escape");
        }
      } else {
        return syntax("control character in a string");
      }
    }
    return syntax("unterminated string");
  }

  // The code point of a \u escape (a surrogate pair taken together), after its "\u".
  Result<std::uint32_t> unicode_escape() {
    auto high = hex4();
    if (!high) return high;
    if (*high >= 0xDC00 && *high <= 0xDFFF) return syntax("lone low surrogate in a \\u escape");
    if (*high < 0xD800 || *high > 0xDBFF) return high;
    if (!have(2) || p_[0] != '\\' || p_[1] != 'u') return syntax("lone high surrogate in a \\u escape");
    p_ += 2;
    auto low = hex4();
    if (!low) return low;
    if (*low < 0xDC00 || *low > 0xDFFF) return syntax("invalid surrogate pair in a \\u escape");
    return 0x10000 + ((*high - 0xD800) << 10) + (*low - 0xDC00);
  }

  Result<std::uint32_t> hex4() {
    if (!have(4)) return syntax("unterminated \\u escape");
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = *p_++;
      const int digit = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      if (digit < 0) return syntax("invalid \\u escape");
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  // Passes over the well-formed UTF-8 sequence at the current byte.
  Result<void> utf8_sequence() {
    have(4);
    const long n = utf8::sequence_at(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
    if (n < 0) {
      return std::unexpected(fmt::format("{} is not valid UTF-8 (byte {})", kSonnexMember, p_ - begin_));
    }
    p_ += n;
    return {};
  }

  void skip_space() {
    while (have(1) && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  TextSpan span_of(std::string_view s) const {
    return {static_cast<std::uint32_t>(s.data() - base_), static_cast<std::uint32_t>(s.size())};
  }

  std::unexpected<std::string> syntax(std::string_view what) const {
    return std::unexpected(fmt::format("invalid JSON in {}: {} at byte {}", kSonnexMember, what, p_ - begin_));
  }

  // A value of the wrong type where the map (depth 0), a code's array (1) or a word (2) belongs.
  std::unexpected<std::string> wrong(int depth, char first) const {
    const std::string_view kind = first == '{'   ? "map"
                                  : first == '[' ? "sequence"
                                  : first == '"' ? "string"
                                  : first == 't' || first == 'f' ? "boolean"
                                  : first == 'n' ? "null"
                                  : first == '-' || (first >= '0' && first <= '9') ? "number"
                                                                                   : "";
    if (kind.empty()) return syntax("expected a value");
    if (depth == 0) return std::unexpected(fmt::format("invalid type: {}, expected a map of codes to arrays of words", kind));
    if (depth == 1) {
      return std::unexpected(fmt::format("invalid type: {}, expected an array of words for code \"{}\"", kind, code_));
    }
    return std::unexpected(fmt::format("invalid type: {}, expected a word (string) for code \"{}\"", kind, code_));
  }

  WordsByCode& out_;
  char* const base_;   // of the buffer, which the dictionary's spans count from
  char* const begin_;  // of the JSON text
  char* p_;
  char* const end_;
  std::string_view code_;  // the code whose words are being read
};

namespace {

// Reads the rest of the member into `text` from `total` on, growing it as needed up to the limit.
Result<void> read_all(struct archive* a, TextBuffer& text, std::size_t total) {
  for (;;) {
    if (total == text.size()) {
      // Full: one byte more tells whether it must grow (a member of the size its header says
      // fits exactly).
      char probe = 0;
      const la_ssize_t n = archive_read_data(a, &probe, 1);
      if (n < 0) return std::unexpected(archive_error(a));
      if (n == 0) break;
      if (text.size() >= kMaxSonnexMemberBytes) {
        return std::unexpected(fmt::format("{} is larger than {} bytes", kSonnexMember, kMaxSonnexMemberBytes));
      }
      text.resize(std::min(std::max(text.size() * 2, kReadBlock), kMaxSonnexMemberBytes));
      text[total++] = probe;
    }
    const la_ssize_t n = archive_read_data(a, text.data() + total, text.size() - total);
    if (n < 0) return std::unexpected(archive_error(a));
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  text.resize(total);
  return {};
}

// The member, read whole, then parsed.
Result<WordsByCode> read_member(struct archive* a, struct archive_entry* entry) {
  const auto declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
  if (declared > 0 && static_cast<std::uint64_t>(declared) > kMaxSonnexMemberBytes) {
    return std::unexpected(fmt::format("{} is larger than {} bytes", kSonnexMember, kMaxSonnexMemberBytes));
  }
  TextBuffer text(declared > 0 ? static_cast<std::size_t>(declared) : 0);
  if (auto read = read_all(a, text, 0); !read) return std::unexpected(std::move(read.error()));
  return IndexText::parse(text);
}

// The first member named exactly "sonnex_index.json" of the open archive.
Result<WordsByCode> read_index(struct archive* a) {
  struct archive_entry* entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return std::unexpected(archive_error(a));
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || !tevra::is_valid_utf8(name) || std::string_view(name) != kSonnexMember) continue;
    return read_member(a, entry);
  }
  return std::unexpected(fmt::format("{} not found in archive", kSonnexMember));
}

}  // namespace

Result<WordsByCode> load_sonnex_index(std::string_view path) {
  // Read through the one file reader: the archive's name may name a FIFO or a device.
  auto bytes = platform::system::read_whole_file(path_from_utf8(path), kMaxSonnexMemberBytes);
  if (!bytes) return std::unexpected(fmt::format("cannot read {}", path));
  Archive a(archive_read_new(), &archive_read_free);
  if (!a) return std::unexpected(std::string("cannot create an archive reader"));
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), bytes->data(), bytes->size()) != ARCHIVE_OK) {
    return std::unexpected(archive_error(a.get()));
  }
  return read_index(a.get());
}

}  // namespace tevra::autocorrect
