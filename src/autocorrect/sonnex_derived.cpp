// The dictionary taken from its derived form (autocorrect/sonnex_derived.hpp): read, checked
// against the archive it names and in itself, and used where its tables lie.
#include "autocorrect/sonnex_derived.hpp"

#include <bit>
#include <cstring>
#include <span>

#include "autocorrect/sonnex_index.hpp"
#include "platform/system/file_copy.hpp"
#include "vocabulary/utf8.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::autocorrect {
namespace {

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t le64(const unsigned char* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }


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
  static std::optional<WordsByCode> read(platform::system::FileCopy copy, std::span<const unsigned char> archive) {
    // The tables are read as they lie, which takes the layout's own byte order.
    if constexpr (std::endian::native != std::endian::little) return std::nullopt;
    const std::string_view file = copy.view();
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
    // copy's start, which lies on a page boundary.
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
    // Moving the copy keeps its region where it is: the spans above stay valid.
    out.derived_ = std::move(copy);
    out.base_ = text.data();
    out.codes_ = codes;
    out.words_ = words;
    out.sorted_ = true;
    return out;
  }
};

namespace {
std::optional<WordsByCode> load_derived(const std::filesystem::path& derived, std::span<const unsigned char> archive) {
  auto form = platform::system::read_file_copy(derived, kMaxDerivedFormBytes);
  if (!form) return std::nullopt;
  return DerivedForm::read(std::move(*form), archive);
}
}  // namespace

std::optional<WordsByCode> load_derived_index(const std::filesystem::path& derived, std::string_view archive_path) {
  // The archive is only compared with: its copy goes once the form is checked.
  const auto archive = platform::system::read_file_copy(path_from_utf8(archive_path), kMaxSonnexMemberBytes);
  if (!archive) return std::nullopt;
  return load_derived(derived, std::span(reinterpret_cast<const unsigned char*>(archive->data()), archive->size()));
}

}  // namespace tevra::autocorrect
