// Build-time generator of the phonetic dictionary: reads a word list (one UTF-8 word a line,
// Debian's wfrench) and writes a gzip-compressed tar archive with one member
// "sonnex_index.json", a JSON object from phonetic code to the words filed under it, and beside
// it the derived form the program starts from (autocorrect/sonnex_derived.hpp).
//
// Every word is filed under its own Sonnex code (of the lower-cased word), not under the code a
// correction request looks a word up by: the request never proposes the words under its own
// code, so filing by the lookup code would hide the closest sound-alikes ("heureuses" for
// "heureuse", "tien" for "tient"). The archive is reproducible: sorted keys, words in list order,
// fixed entry metadata.
//
//   tevra_sonnex_gen WORD_LIST OUTPUT.tar.gz DERIVED.bin
#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "autocorrect/sonnex.hpp"
#include "autocorrect/sonnex_derived.hpp"
#include "platform/env.hpp"
#include "types/text_helpers.hpp"

namespace {

// The tar stream of the one member, in memory.
bool make_tar(const std::string& member, std::string& tar) {
  struct archive* a = archive_write_new();
  std::vector<char> buffer(member.size() + (std::size_t{1} << 20));
  std::size_t used = 0;
  bool ok = archive_write_set_format_ustar(a) == ARCHIVE_OK && archive_write_set_bytes_in_last_block(a, 1) == ARCHIVE_OK &&
            archive_write_open_memory(a, buffer.data(), buffer.size(), &used) == ARCHIVE_OK;
  if (ok) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "sonnex_index.json");
    archive_entry_set_size(entry, static_cast<la_int64_t>(member.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_mtime(entry, 0, 0);
    ok = archive_write_header(a, entry) == ARCHIVE_OK &&
         archive_write_data(a, member.data(), member.size()) == static_cast<la_ssize_t>(member.size());
    archive_entry_free(entry);
  }
  if (archive_write_close(a) != ARCHIVE_OK) ok = false;
  if (!ok) {
    const char* why = archive_error_string(a);
    std::cerr << "tevra_sonnex_gen: " << (why ? why : "tar write failed") << "\n";
  }
  archive_write_free(a);
  tar.assign(buffer.data(), used);
  return ok;
}

void put32(std::string& out, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// `data` as one gzip member (RFC 1952), without a name or a time, so that the archive is
// reproducible.
bool gzip_member(std::string_view data, std::string& out) {
  std::string member = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 2 /* best compression */, 3 /* Unix */};
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  std::string deflated(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(deflated.data());
  z.avail_out = static_cast<uInt>(deflated.size());
  const bool ok = deflate(&z, Z_FINISH) == Z_STREAM_END;
  deflated.resize(z.total_out);
  deflateEnd(&z);
  if (!ok) return false;
  member += deflated;
  const std::size_t trailer = member.size();
  member.append(8, '\0');
  put32(member, trailer, tevra::autocorrect::crc32_of(data));
  put32(member, trailer + 4, static_cast<std::uint32_t>(data.size()));
  out += member;
  return true;
}

// Written beside, then renamed over the old file: a program that has the old one mapped keeps
// reading it whole.
bool write_file(const std::string& output, const std::string& bytes) {
  const std::string temporary = output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      std::cerr << "tevra_sonnex_gen: cannot write " << temporary << "\n";
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, output, ec);
  if (ec) {
    std::cerr << "tevra_sonnex_gen: cannot write " << output << ": " << ec.message() << "\n";
    return false;
  }
  return true;
}

// The archive: the tar stream, gzip-compressed.
bool write_archive(const std::string& output, const std::string& member, std::string& gz) {
  std::string tar;
  if (!make_tar(member, tar)) return false;
  if (!gzip_member(tar, gz)) {
    std::cerr << "tevra_sonnex_gen: compression failed\n";
    return false;
  }
  return write_file(output, gz);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tevra_sonnex_gen WORD_LIST OUTPUT.tar.gz DERIVED.bin\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "tevra_sonnex_gen: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::map<std::string, std::vector<std::string>> index;
  std::size_t words = 0;
  std::size_t skipped = 0;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto word = tevra::types::trim_unicode_whitespace(line);
    if (word.empty()) continue;
    if (!tevra::is_valid_utf8(word)) {
      ++skipped;
      continue;
    }
    auto& filed = index[tevra::autocorrect::sonnex_code(std::string_view(tevra::types::to_lower_full(word)))];
    if (std::find(filed.begin(), filed.end(), word) == filed.end()) {
      filed.emplace_back(word);
      ++words;
    }
  }
  const std::string member = nlohmann::json(index).dump();
  std::string archive;
  if (!write_archive(argv[2], member, archive)) return 1;
  if (!write_file(argv[3], tevra::autocorrect::derived_index_bytes(archive, index))) return 1;
  std::cout << "tevra_sonnex_gen: " << words << " words under " << index.size() << " codes";
  if (skipped != 0) std::cout << " (" << skipped << " lines not UTF-8 left out)";
  std::cout << "\n";
  return 0;
}
