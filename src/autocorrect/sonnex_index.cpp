#include "autocorrect/sonnex_index.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <system_error>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "autocorrect/sonnex_derived.hpp"
#include "vocabulary/utf8.hpp"
#include "platform/env.hpp"
#include "platform/shell/shell.hpp"

namespace tevra::autocorrect {
namespace {

using Archive = std::unique_ptr<struct archive, decltype(&archive_read_free)>;

constexpr std::size_t kReadBlock = std::size_t{64} << 10;
// What the decompressing thread hands over at a time.
constexpr std::size_t kWriteChunk = std::size_t{128} << 10;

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
  // How much of the text has been written so far, for a text that is still being written while
  // it is read: a byte count, with `kDone` set once nothing more will come.
  static constexpr std::uint64_t kDone = std::uint64_t{1} << 63;
  using Progress = std::atomic<std::uint64_t>;

  // `progress`: null when the text is complete. The text moves into the dictionary once read
  // whole; until then it stays the caller's, so that a writer still filling it never writes
  // into freed memory, even when the reading fails.
  // The JSON text is the `length` bytes from `offset` (the rest of the buffer when longer);
  // `progress` counts the bytes of the whole buffer written so far.
  static Result<WordsByCode> parse(TextBuffer& text, Progress* progress = nullptr, std::size_t offset = 0,
                                   std::size_t length = std::string_view::npos) {
    WordsByCode out;
    IndexText reader(out, text, progress, offset, std::min(length, text.size() - offset));
    if (auto read = reader.document(); !read) return std::unexpected(std::move(read.error()));
    text.resize(static_cast<std::size_t>(reader.end_ - reader.base_));
    out.text_ = std::move(text);  // the views stay valid: the storage does not move
    out.finish();
    return out;
  }

 private:
  IndexText(WordsByCode& out, TextBuffer& text, Progress* progress, std::size_t offset, std::size_t length)
      : out_(out), progress_(progress), base_(text.data()), begin_(base_ + offset), p_(begin_), end_(begin_ + length),
        limit_(progress ? begin_ : end_) {}

  // Whether `n` more bytes are there to read, waiting for them while the text is being written.
  bool have(std::ptrdiff_t n) { return limit_ - p_ >= n || more(n); }

  bool more(std::ptrdiff_t n) {
    if (progress_ == nullptr) return false;
    for (;;) {
      const std::uint64_t seen = progress_->load(std::memory_order_acquire);
      limit_ = base_ + std::clamp<std::uint64_t>(seen & ~kDone, static_cast<std::uint64_t>(begin_ - base_),
                                                 static_cast<std::uint64_t>(end_ - base_));
      if (limit_ - p_ >= n) return true;
      if (seen & kDone) {
        end_ = limit_;
        progress_ = nullptr;
        return false;
      }
      progress_->wait(seen, std::memory_order_acquire);
    }
  }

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
      if (limit_ - p_ >= 16) {
        const std::size_t plain = plain_prefix16(p_);
        p_ += plain;
        if (plain == 16) continue;
      } else if (limit_ - p_ >= 8) {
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
    const long n = utf8::sequence_at(std::string_view(p_, static_cast<std::size_t>(limit_ - p_)), 0);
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
  Progress* progress_;
  char* const base_;   // of the buffer, which the dictionary's spans count from
  char* const begin_;  // of the JSON text
  char* p_;
  char* end_;    // of the text: of the buffer, until the writer says where the text ends
  char* limit_;  // of the bytes written so far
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

// The member through the reader above. When its size is known, a second thread decompresses it
// into its buffer while this one reads what is already there: the two take about as long as
// each other, so the load takes about as long as the longer of them.
Result<WordsByCode> read_member(struct archive* a, struct archive_entry* entry, bool from_file) {
  const auto declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
  if (declared > 0 && static_cast<std::uint64_t>(declared) > kMaxSonnexMemberBytes) {
    return std::unexpected(fmt::format("{} is larger than {} bytes", kSonnexMember, kMaxSonnexMemberBytes));
  }
  if (declared <= 0 || !from_file) {
    TextBuffer text(declared > 0 ? static_cast<std::size_t>(declared) : 0);
    if (auto read = read_all(a, text, 0); !read) return std::unexpected(std::move(read.error()));
    return IndexText::parse(text);
  }
  const auto size = static_cast<std::size_t>(declared);
  TextBuffer text(size);
  IndexText::Progress progress{0};
  Result<void> written;
  {
    std::jthread writer;
    try {
      writer = std::jthread([&, data = text.data()] {
        std::size_t total = 0;
        while (total < size) {
          const la_ssize_t n = archive_read_data(a, data + total, std::min(kWriteChunk, size - total));
          if (n < 0) {
            written = std::unexpected(archive_error(a));
            break;
          }
          if (n == 0) break;
          total += static_cast<std::size_t>(n);
          progress.store(total, std::memory_order_release);
          progress.notify_one();
        }
        if (written && total == size) {
          // A member never holds more than its header says; should it, that is an error.
          char probe = 0;
          const la_ssize_t n = archive_read_data(a, &probe, 1);
          if (n < 0) written = std::unexpected(archive_error(a));
          if (n > 0) written = std::unexpected(fmt::format("{} is longer than its archive header says", kSonnexMember));
        }
        progress.store(total | IndexText::kDone, std::memory_order_release);
        progress.notify_one();
      });
    } catch (const std::system_error&) {
      // No second thread: read the member whole, then parse it.
      if (auto read = read_all(a, text, 0); !read) return std::unexpected(std::move(read.error()));
      return IndexText::parse(text);
    }
    auto parsed = IndexText::parse(text, &progress);
    writer.join();
    // A failure to decompress explains a text that stops short: it is the one reported.
    if (!written) return std::unexpected(std::move(written.error()));
    return parsed;
  }
}

// The first member named exactly "sonnex_index.json" of the open archive.
Result<WordsByCode> read_index(struct archive* a, bool from_file) {
  struct archive_entry* entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return std::unexpected(archive_error(a));
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || !tevra::is_valid_utf8(name) || std::string_view(name) != kSonnexMember) continue;
    return read_member(a, entry, from_file);
  }
  return std::unexpected(fmt::format("{} not found in archive", kSonnexMember));
}

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

// The archive the build makes is a series of gzip members of about a megabyte of tar each, every
// member recording its own size in its extra field (subfield "Tv"), so that the members can be
// found without decompressing and decompressed side by side on the data-parallel pool.
class SizedMembers {
 public:
  // The members of the file's bytes, or nothing for a file of any other layout.
  static std::optional<SizedMembers> open(std::vector<unsigned char> bytes) {
    constexpr std::size_t kHeader = 20;  // fixed header, XLEN, and the one subfield
    constexpr std::size_t kTrailer = 8;  // CRC-32 and size
    if (bytes.size() < kHeader + kTrailer) return std::nullopt;
    SizedMembers sized;
    sized.file_ = std::move(bytes);
    const auto& file = sized.file_;
    for (std::size_t at = 0; at < file.size();) {
      const unsigned char* h = file.data() + at;
      if (file.size() - at < kHeader + kTrailer || h[0] != 0x1F || h[1] != 0x8B || h[2] != 8 || h[3] != 4 || h[10] != 8 ||
          h[11] != 0 || h[12] != 'T' || h[13] != 'v' || h[14] != 4 || h[15] != 0) {
        return std::nullopt;
      }
      const std::size_t size = le32(h + 16);
      if (size < kHeader + kTrailer || size > file.size() - at) return std::nullopt;
      const std::size_t out_size = le32(h + size - 4);
      if (out_size > kMaxSonnexMemberBytes - sized.out_) return std::nullopt;
      sized.members_.push_back({at + kHeader, size - kHeader - kTrailer, sized.out_, out_size});
      sized.out_ += out_size;
      at += size;
    }
    return sized;
  }

  std::size_t decompressed_size() const { return out_; }

  // Decompresses every member into `out` (of `decompressed_size()` bytes), storing in `progress`
  // how long the run of finished members from the start is, with `kDone` once all are done.
  // Returns whether every member was whole and matched its CRC-32.
  bool decompress(TextBuffer& out, IndexText::Progress& progress) const {
    std::atomic<bool> faulty{false};
    std::mutex mutex;
    std::vector<bool> done(members_.size(), false);
    std::size_t run = 0;  // members finished from the start
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, members_.size(), 1), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        if (!inflate_member(members_[i], out)) faulty = true;
        std::lock_guard lock(mutex);
        done[i] = true;
        if (i != run) continue;
        while (run < members_.size() && done[run]) ++run;
        progress.store(run == members_.size() ? out_ : members_[run].out, std::memory_order_release);
        progress.notify_all();
      }
    });
    progress.store(out_ | IndexText::kDone, std::memory_order_release);
    progress.notify_all();
    return !faulty;
  }

 private:
  struct Member {
    std::size_t in, in_size, out, out_size;
  };

  bool inflate_member(const Member& m, TextBuffer& out) const {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(file_.data() + m.in);
    z.avail_in = static_cast<uInt>(m.in_size);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + m.out);
    z.avail_out = static_cast<uInt>(m.out_size);
    const int status = inflate(&z, Z_FINISH);
    const bool whole = status == Z_STREAM_END && z.total_out == m.out_size && z.avail_in == 0;
    inflateEnd(&z);
    return whole && crc32(0, reinterpret_cast<const Bytef*>(out.data() + m.out), static_cast<uInt>(m.out_size)) ==
                        le32(file_.data() + m.in + m.in_size);
  }

  std::vector<unsigned char> file_;
  std::vector<Member> members_;
  std::size_t out_ = 0;
};

// The size of the member that a plain ustar header (the kind the build writes) announces, when
// it is the dictionary's member; nothing for any other header, which the general reader takes.
std::optional<std::size_t> plain_member_size(const char* header) {
  const auto* h = reinterpret_cast<const unsigned char*>(header);
  if (std::string_view(header, 100).substr(0, kSonnexMember.size() + 1) != std::string(kSonnexMember) + '\0') return std::nullopt;
  if (std::string_view(header + 257, 5) != "ustar" || (h[156] != '0' && h[156] != 0) || h[345] != 0) return std::nullopt;
  unsigned sum = 0;
  for (std::size_t i = 0; i < 512; ++i) sum += i >= 148 && i < 156 ? ' ' : h[i];
  // Octal numbers, padded with blanks or zeros and ended by a blank or NUL.
  auto octal = [h](std::size_t from, std::size_t to) -> std::optional<std::size_t> {
    std::size_t i = from;
    while (i < to && h[i] == ' ') ++i;
    if (i == to || h[i] < '0' || h[i] > '7') return std::nullopt;
    std::size_t value = 0;
    for (; i < to && h[i] >= '0' && h[i] <= '7'; ++i) value = value * 8 + (h[i] - '0');
    return value;
  };
  const auto stored = octal(148, 156);
  const auto size = octal(124, 136);
  if (!stored || *stored != sum || !size) return std::nullopt;
  return size;
}

// The dictionary from an archive of sized members: decompressed side by side on the pool while
// this thread reads the member's text as far as the finished run of members reaches. Nothing
// when the file is not of that layout or any member is damaged: the general reader then takes
// the file from its start and reports what it finds.
std::optional<Result<WordsByCode>> load_sized_members(std::vector<unsigned char> file) {
  auto sized = SizedMembers::open(std::move(file));
  if (!sized) return std::nullopt;
  TextBuffer tar(sized->decompressed_size());
  IndexText::Progress progress{0};
  bool whole = false;
  std::optional<Result<WordsByCode>> parsed;
  {
    std::jthread writer;
    try {
      writer = std::jthread([&] { whole = sized->decompress(tar, progress); });
    } catch (const std::system_error&) {
      whole = sized->decompress(tar, progress);
    }
    // The first tar header, once there.
    for (std::uint64_t seen = progress.load(std::memory_order_acquire); (seen & ~IndexText::kDone) < 512 && !(seen & IndexText::kDone);
         seen = progress.load(std::memory_order_acquire)) {
      progress.wait(seen, std::memory_order_acquire);
    }
    const std::uint64_t seen = progress.load(std::memory_order_acquire);
    const auto size = (seen & ~IndexText::kDone) >= 512 ? plain_member_size(tar.data()) : std::nullopt;
    if (size && 512 + *size <= tar.size()) {
      parsed = IndexText::parse(tar, &progress, 512, *size);
    }
    if (writer.joinable()) writer.join();
  }
  if (!whole) return std::nullopt;
  if (parsed) return parsed;
  // Not a plain first member: the general tar reader over the whole stream.
  Archive a(archive_read_new(), &archive_read_free);
  if (!a) return Result<WordsByCode>(std::unexpected(std::string("cannot create an archive reader")));
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), tar.data(), tar.size()) != ARCHIVE_OK) {
    return Result<WordsByCode>(std::unexpected(archive_error(a.get())));
  }
  return read_index(a.get(), /*from_file=*/false);
}

// The whole file, or nothing when it cannot be read or is longer than `limit`.
std::optional<std::vector<unsigned char>> read_archive_bytes(const std::string& path, std::size_t limit) {
  auto text = platform::system::read_whole_file(std::filesystem::path(path), limit);
  if (!text) return std::nullopt;
  return std::vector<unsigned char>(text->begin(), text->end());
}

std::uint64_t le64(const unsigned char* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }

Result<WordsByCode> load_from_archive(const std::string& path) {
  // Read through the one file reader: the archive's name may name a FIFO or a device.
  auto bytes = read_archive_bytes(path, kMaxSonnexMemberBytes);
  if (!bytes) return std::unexpected(fmt::format("cannot read {}", path));
  if (auto loaded = load_sized_members(*bytes)) return std::move(*loaded);
  Archive a(archive_read_new(), &archive_read_free);
  if (!a) return std::unexpected(std::string("cannot create an archive reader"));
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), bytes->data(), bytes->size()) != ARCHIVE_OK) {
    return std::unexpected(archive_error(a.get()));
  }
  return read_index(a.get(), /*from_file=*/true);
}

}  // namespace

namespace {
// Whether `text` is UTF-8, skipping plain ASCII eight bytes at a time: an ASCII byte is never part
// of a longer sequence, so each stretch of other bytes is checked by itself.
bool is_utf8_text(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint64_t block = 0;
    if (text.size() - i >= sizeof block && (std::memcpy(&block, text.data() + i, sizeof block), (block & kHighBits) == 0)) {
      i += sizeof block;
      continue;
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
    if (!tevra::is_valid_utf8(text.substr(i, end - i))) return false;
    i = end;
  }
  return true;
}
}  // namespace

// Reads the derived form, trusting nothing in it: every count and offset is checked against the
// file's size before use, the body against its CRC-32; the text must be UTF-8 cut only between
// characters, the codes strictly increasing and the runs of words one after the other, so that a
// damaged or forged file is refused, never read out of bounds. Its tables are then used where they
// lie, in the program's own copy of the file: nothing is built per code or per word, and another
// process that rewrites or cuts the file on disk meanwhile changes nothing of what is in use.
class DerivedForm {
 public:
  static std::optional<WordsByCode> read(std::string copy, std::span<const unsigned char> archive) {
    // The tables are read as they lie, which takes the layout's own byte order.
    if constexpr (std::endian::native != std::endian::little) return std::nullopt;
    const std::string_view file = copy;
    if (file.size() < kDerivedHeaderBytes || file.size() > kMaxSonnexMemberBytes) return std::nullopt;
    const auto* h = reinterpret_cast<const unsigned char*>(file.data());
    if (std::string_view(file.data(), kDerivedMagic.size()) != kDerivedMagic) return std::nullopt;
    const std::string_view archive_text(reinterpret_cast<const char*>(archive.data()), archive.size());
    if (le64(h + 8) != archive.size() || le32(h + 16) != crc32_of(archive_text)) return std::nullopt;
    const std::string_view body(file.data() + kDerivedHeaderBytes, file.size() - kDerivedHeaderBytes);
    const std::uint64_t code_count = le64(h + 24), word_count = le64(h + 32), text_bytes = le64(h + 40);
    // Each count is bounded by the body's size first, so that the products below cannot overflow.
    if (code_count > body.size() / sizeof(CodeEntry) || word_count > body.size() / sizeof(TextSpan)) return std::nullopt;
    const std::uint64_t tables = code_count * sizeof(CodeEntry) + word_count * sizeof(TextSpan);
    if (tables > body.size() || text_bytes != body.size() - tables) return std::nullopt;
    if (le32(h + 20) != crc32_of(body)) return std::nullopt;
    const std::string_view text = body.substr(static_cast<std::size_t>(tables));
    if (!is_utf8_text(text)) return std::nullopt;

    // The header's 48 bytes and the code rows' 16 keep every row at a multiple of 4 from the
    // copy's start, which the allocator aligns to at least 16.
    const std::span codes(reinterpret_cast<const CodeEntry*>(body.data()), static_cast<std::size_t>(code_count));
    const std::span words(reinterpret_cast<const TextSpan*>(body.data() + code_count * sizeof(CodeEntry)),
                          static_cast<std::size_t>(word_count));
    // A piece of the text: within it, and starting and ending between characters.
    auto fits = [&](TextSpan s) {
      if (s.offset > text.size() || s.length > text.size() - s.offset) return false;
      auto starts_character = [&](std::size_t at) {
        return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
      };
      return starts_character(s.offset) && starts_character(std::size_t{s.offset} + s.length);
    };
    std::uint64_t next_word = 0;
    std::string_view previous;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      const CodeEntry& code = codes[i];
      if (!fits(code.text) || code.first_word != next_word || code.word_count > word_count - next_word) return std::nullopt;
      const std::string_view code_text = text.substr(code.text.offset, code.text.length);
      if (i > 0 && !(previous < code_text)) return std::nullopt;
      previous = code_text;
      next_word += code.word_count;
    }
    if (next_word != word_count) return std::nullopt;
    for (const TextSpan& word : words)
      if (!fits(word)) return std::nullopt;

    WordsByCode out;
    // Moving a string this long keeps its buffer where it is: the spans above stay valid.
    out.derived_ = std::move(copy);
    out.base_ = text.data();
    out.codes_ = codes;
    out.words_ = words;
    out.sorted_ = true;
    return out;
  }
};

Result<WordsByCode> load_sonnex_index(std::string_view path) { return load_from_archive(std::string(path)); }

namespace {
std::optional<WordsByCode> load_derived(const std::filesystem::path& derived, std::span<const unsigned char> archive) {
  auto form = platform::system::read_whole_file(derived, kMaxDerivedFormBytes);
  if (!form) return std::nullopt;
  return DerivedForm::read(std::move(*form), archive);
}
}  // namespace

std::optional<WordsByCode> load_derived_index(const std::filesystem::path& derived, std::string_view archive_path) {
  // The archive is only compared with: its copy goes once the form is checked.
  const auto archive = platform::system::read_whole_file(std::filesystem::path(archive_path), kMaxSonnexMemberBytes);
  if (!archive) return std::nullopt;
  return load_derived(derived, std::span(reinterpret_cast<const unsigned char*>(archive->data()), archive->size()));
}

Result<WordsByCode> load_sonnex_index(std::string_view path, const std::filesystem::path& derived) {
  if (auto loaded = load_derived_index(derived, path)) return std::move(*loaded);
  return load_from_archive(std::string(path));
}

SonnexState make_sonnex_state(WordsByCode words_by_code) {
  SonnexState state;
  state.words_by_code = std::move(words_by_code);
  state.codes = state.words_by_code.codes();
  // The tables stay where they are when the state is moved.
  state.search_index = std::async(std::launch::async, [codes = state.codes] { return code_index(codes); }).share();
  return state;
}

WordsByCode::WordsByCode(std::initializer_list<Entry> entries) {
  for (const auto& [code, words] : entries) {
    append_code(code);
    end_code();
    for (auto word : words) {
      append_word(word);
      end_word();
    }
  }
  finish();
}

void WordsByCode::append_code(std::string_view part) { text_.insert(text_.end(), part.begin(), part.end()); }
void WordsByCode::append_word(std::string_view part) { text_.insert(text_.end(), part.begin(), part.end()); }

void WordsByCode::end_code() {
  entries_.push_back({{static_cast<std::uint32_t>(pending_), static_cast<std::uint32_t>(text_.size() - pending_)},
                      static_cast<std::uint32_t>(word_spans_.size()), 0});
  pending_ = text_.size();
}

void WordsByCode::end_word() {
  word_spans_.push_back({static_cast<std::uint32_t>(pending_), static_cast<std::uint32_t>(text_.size() - pending_)});
  if (!entries_.empty()) ++entries_.back().word_count;
  pending_ = text_.size();
}

void WordsByCode::reserve(std::size_t text_bytes) {
  text_.reserve(text_bytes);
  entries_.reserve(text_bytes / 40);
  word_spans_.reserve(text_bytes / 20);
}

void WordsByCode::finish() {
  base_ = text_.data();
  words_ = word_spans_;
  sorted_ = true;
  for (std::size_t i = 1; i < entries_.size() && sorted_; ++i) sorted_ = view(entries_[i - 1].text) < view(entries_[i].text);
  if (!sorted_) {
    // A repeated code: the last list counts, at the place of the last.
    std::size_t capacity = 16;
    while (capacity < entries_.size() * 2) capacity *= 2;
    std::vector<std::uint32_t> last(capacity, 0);
    std::vector<std::uint8_t> dead(entries_.size(), 0);
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      const std::string_view code = view(entries_[i].text);
      for (std::size_t slot = std::hash<std::string_view>{}(code) & (capacity - 1);; slot = (slot + 1) & (capacity - 1)) {
        if (last[slot] == 0 || view(entries_[last[slot] - 1].text) == code) {
          if (last[slot] != 0) dead[last[slot] - 1] = 1;
          last[slot] = i + 1;
          break;
        }
      }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (!dead[i]) entries_[kept++] = entries_[i];
    entries_.resize(kept);
    slots_.assign(capacity, 0);
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      std::size_t slot = std::hash<std::string_view>{}(view(entries_[i].text)) & (capacity - 1);
      while (slots_[slot] != 0) slot = (slot + 1) & (capacity - 1);
      slots_[slot] = i + 1;
    }
  }
  codes_ = entries_;
}

const CodeEntry* WordsByCode::entry_of(std::string_view code) const {
  if (sorted_) {
    const CodeList list = codes();
    const auto it = std::ranges::lower_bound(list, code);
    return it != list.end() && *it == code ? &codes_[static_cast<std::size_t>(it - list.begin())] : nullptr;
  }
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>{}(code) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    if (view(codes_[slots_[slot] - 1].text) == code) return &codes_[slots_[slot] - 1];
  }
  return nullptr;
}

WordList WordsByCode::find(std::string_view code) const {
  const CodeEntry* entry = entry_of(code);
  if (entry == nullptr) return {};
  return {base_, words_.subspan(entry->first_word, entry->word_count)};
}

bool WordsByCode::contains(std::string_view code) const { return entry_of(code) != nullptr; }

Result<void> setup_sonnex_index(const platform::shell::AppHandle& app) {
  const std::filesystem::path path = app.resource_dir() / std::string(kSonnexArchive);
  const std::filesystem::path derived = app.resource_dir() / std::string(kSonnexDerived);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::unexpected(std::string("Resource fr_sonnex_index.tar.gz not found"));
  const std::string text = path.string();
  if (!tevra::is_valid_utf8(text)) return std::unexpected(std::string("Invalid path"));
  auto loaded = load_sonnex_index(text, derived);
  if (!loaded) return std::unexpected(fmt::format("Failed to load sonnex index: {}", loaded.error()));
  // Said before the neighbour search's index starts building behind: start-up never waits for it.
  std::fprintf(stderr, "[AUTOCORRECT] Sonnex index: %zu keys, %zu codes\n", loaded->size(), loaded->codes().size());
  auto state = make_sonnex_state(std::move(*loaded));
  app.manage(std::make_shared<SonnexCell>(std::move(state)));
  return {};
}

}  // namespace tevra::autocorrect
