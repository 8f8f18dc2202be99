#pragma once
// The dictionary's derived form: the words of the archive laid out the way the program holds
// them, so that start-up maps one file, checks it, and uses its tables where they lie instead of
// inflating the archive, parsing its JSON and building the tables word by word. The build writes
// it beside the archive it was made from; the program takes it only when it names that very
// archive (its size and CRC-32) and is whole, and reads the archive otherwise.
//
// Layout, little-endian:
//   "TVSONNX2", archive size (u64), archive CRC-32 (u32), CRC-32 of everything after the
//   header (u32), code count (u64), word count (u64), text bytes (u64);
//   per code, in strictly increasing order of the codes' bytes: its text's offset and length, its
//   first word's place in the word table and its word count (u32 each: a CodeEntry);
//   per word, in the order of the codes: its text's offset and length (u32 each: a TextSpan);
//   the text: each code followed by its words, without separators. Offsets count from the
//   text's first byte.
#include <libdeflate.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tevra::autocorrect {

// The derived form, relative to the resource folder.
inline constexpr std::string_view kSonnexDerived = "assets/fr_sonnex_index.bin";
inline constexpr std::string_view kDerivedMagic = "TVSONNX2";
inline constexpr std::size_t kDerivedHeaderBytes = 48;

// CRC-32 of any length, as zlib computes it (libdeflate folds sixteen bytes at a time with
// carry-less multiplication where the processor has it: start-up checks twelve megabytes).
inline std::uint32_t crc32_of(std::string_view bytes) {
  return libdeflate_crc32(0, bytes.data(), bytes.size());
}

namespace derived_detail {
inline void put(std::string& out, std::size_t at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
inline void append(std::string& out, std::uint64_t value, int bytes) {
  out.append(static_cast<std::size_t>(bytes), '\0');
  put(out, out.size() - static_cast<std::size_t>(bytes), value, bytes);
}
}  // namespace derived_detail

// The derived form of `entries` (pairs of a code and a range of its words; the program takes the
// form only when the codes come in strictly increasing order) made from `archive` (the archive
// file's bytes). The text must be shorter than 4 GiB.
template <class Entries>
std::string derived_index_bytes(std::string_view archive, const Entries& entries) {
  using derived_detail::append;
  std::string codes, words, text;
  std::uint64_t code_count = 0, word_count = 0;
  for (const auto& [code, list] : entries) {
    append(codes, text.size(), 4);
    append(codes, std::string_view(code).size(), 4);
    text += std::string_view(code);
    append(codes, word_count, 4);
    std::uint32_t count = 0;
    for (const auto& word : list) {
      append(words, text.size(), 4);
      append(words, std::string_view(word).size(), 4);
      text += std::string_view(word);
      ++count;
    }
    append(codes, count, 4);
    ++code_count;
    word_count += count;
  }
  std::string out(kDerivedMagic);
  append(out, archive.size(), 8);
  append(out, crc32_of(archive), 4);
  append(out, 0, 4);  // the body's CRC-32, below
  append(out, code_count, 8);
  append(out, word_count, 8);
  append(out, text.size(), 8);
  out += codes;
  out += words;
  out += text;
  derived_detail::put(out, 20, crc32_of(std::string_view(out).substr(kDerivedHeaderBytes)), 4);
  return out;
}

}  // namespace tevra::autocorrect
