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
#include <zlib.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace tevra::autocorrect {

// The derived form, relative to the resource folder.
inline constexpr std::string_view kSonnexDerived = "assets/fr_sonnex_index.bin";
inline constexpr std::string_view kDerivedMagic = "TVSONNX2";
inline constexpr std::size_t kDerivedHeaderBytes = 48;

namespace derived_detail {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Start-up checks twelve megabytes against their CRC-32, which zlib's table method takes about
// 10 ms for. Carry-less multiplication folds sixteen bytes at a time into the remainder instead:
// four lanes of 128 bits folded over 64 bytes, then into one lane, then reduced to 32 bits
// (Barrett reduction), with the constants of the reflected polynomial 0xEDB88320. `crc` is the
// register as zlib holds it within a call (inverted), `n` at least 64 and a multiple of 16.
[[gnu::target("pclmul,sse4.1")]] inline __m128i fold16(__m128i lane, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)), next);
}

[[gnu::target("pclmul,sse4.1")]] inline std::uint32_t crc32_folded(std::uint32_t crc, const char* p, std::size_t n) {
  const auto at = [&](std::size_t offset) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset)); };
  __m128i x1 = _mm_xor_si128(at(0), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = at(16), x3 = at(32), x4 = at(48);
  p += 64;
  n -= 64;
  __m128i k = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  for (; n >= 64; p += 64, n -= 64) {
    x1 = fold16(x1, k, at(0));
    x2 = fold16(x2, k, at(16));
    x3 = fold16(x3, k, at(32));
    x4 = fold16(x4, k, at(48));
  }
  k = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  x1 = fold16(fold16(fold16(x1, k, x2), k, x3), k, x4);
  for (; n >= 16; p += 16, n -= 16) x1 = fold16(x1, k, at(0));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x10), _mm_srli_si128(x1, 8));
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), _mm_set_epi64x(0, 0x163cd6124), 0x00),
                     _mm_srli_si128(x1, 4));
  const __m128i poly = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), poly, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(q, x1), 1));
}

inline bool has_folding() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
#endif
}  // namespace derived_detail

// CRC-32 of any length, zlib's (zlib takes at most 4 GiB a call).
inline std::uint32_t crc32_of(std::string_view bytes) {
  uLong crc = crc32(0, nullptr, 0);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (bytes.size() >= 64 && derived_detail::has_folding()) {
    const std::size_t folded = bytes.size() & ~std::size_t{15};
    crc = ~derived_detail::crc32_folded(~static_cast<std::uint32_t>(crc), bytes.data(), folded) & 0xFFFFFFFFu;
    bytes.remove_prefix(folded);
  }
#endif
  constexpr std::size_t kStep = std::size_t{1} << 30;
  for (std::size_t at = 0; at < bytes.size(); at += kStep) {
    const std::size_t n = std::min(kStep, bytes.size() - at);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(n));
  }
  return static_cast<std::uint32_t>(crc);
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
