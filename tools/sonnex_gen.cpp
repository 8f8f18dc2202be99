// Build-time generator of the phonetic dictionary: reads a word list (one UTF-8 word a line,
// Debian's wfrench) and writes a gzip-compressed tar archive with one member
// "sonnex_index.json", a JSON object from phonetic code to the words filed under it.
//
// Every word is filed under the code a correction request computes for it, so that a lookup
// finds exactly the dictionary's keys. The archive is reproducible: sorted keys, words in list
// order, fixed entry metadata.
//
//   tevra_sonnex_gen WORD_LIST OUTPUT.tar.gz
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "autocorrect/candidates.hpp"
#include "platform/env.hpp"
#include "types/text_helpers.hpp"

namespace {

bool write_archive(const std::string& output, const std::string& member) {
  struct archive* a = archive_write_new();
  bool ok = archive_write_add_filter_gzip(a) == ARCHIVE_OK && archive_write_set_format_ustar(a) == ARCHIVE_OK &&
            archive_write_open_filename(a, output.c_str()) == ARCHIVE_OK;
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
  if (!ok) {
    const char* why = archive_error_string(a);
    std::cerr << "tevra_sonnex_gen: " << output << ": " << (why ? why : "write failed") << "\n";
  }
  if (archive_write_close(a) != ARCHIVE_OK) ok = false;
  archive_write_free(a);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tevra_sonnex_gen WORD_LIST OUTPUT.tar.gz\n";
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
    auto& filed = index[tevra::autocorrect::correction_code(tevra::types::to_lower_full(word))];
    if (std::find(filed.begin(), filed.end(), word) == filed.end()) {
      filed.emplace_back(word);
      ++words;
    }
  }
  const std::string member = nlohmann::json(index).dump();
  if (!write_archive(argv[2], member)) return 1;
  std::cout << "tevra_sonnex_gen: " << words << " words under " << index.size() << " codes";
  if (skipped != 0) std::cout << " (" << skipped << " lines not UTF-8 left out)";
  std::cout << "\n";
  return 0;
}
