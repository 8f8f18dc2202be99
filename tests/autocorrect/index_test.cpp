/*
 * Checks how the word dictionary is loaded from a compressed tar archive, from a derived binary
 * form tied to that archive, and at application start. The loader tests write their input into a
 * temporary folder, load it and compare the words filed under given codes. Tests of the derived
 * form often give it content that differs from its archive, so the result shows which of the two
 * was read. Damaged forms are patched copies of a good one, with the checksum recomputed where a
 * later check is the target. The closing tests cover the state built from an index, the lock
 * around it and the start-up step that registers it.
 */
#include "autocorrect/sonnex_derived.hpp"

#include "autocorrect/sonnex_index.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <tuple>

#include "tests/platform/shell/shell_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace tevra::autocorrect {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;  // (path, content)

// Writes a gzip-compressed tar archive of `members`, in order.
void write_archive(const std::filesystem::path& path, const Members& members, bool gzip = true) {
  struct archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  // Restricted pax writes plain ustar headers and adds extended ones only for entries that need
  // them, such as paths outside ASCII.
  archive_write_set_format_pax_restricted(a);
#ifdef _WIN32
  // The native path is made of wide characters on Windows, hence the _w variant. A failed ASSERT
  // leaves only this helper, which must return void for that; the calling test carries on.
  ASSERT_EQ(archive_write_open_filename_w(a, path.c_str()), ARCHIVE_OK);
#else
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
#endif
  for (const auto& [name, content] : members) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, name.c_str());
    // A tar header precedes its data and records the length, so the size has to be set before the
    // header is written.
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // ARCHIVE_WARN is a negative code below ARCHIVE_OK, so this accepts success and warnings but
    // not failures.
    EXPECT_GE(archive_write_header(a, entry), ARCHIVE_WARN);  // a warning for a path that is not UTF-8
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the tar stream and the compressor's trailer; without it the archive
  // would be cut short.
  archive_write_close(a);
  archive_write_free(a);
}

using Words = std::vector<std::string>;
// Copies the found words into strings of their own, so that they can be compared by value and
// outlive the index or a lock held around it. An empty result does not prove that the code is
// filed, so tests also ask contains().
Words words(const WordsByCode& index, std::string_view code) {
  const auto found = index.find(code);
  return {found.begin(), found.end()};
}

class SonnexIndexTest : public ::testing::Test {
 protected:
  // Must stay declared before the path members, whose initialisers use it: members are initialised
  // in declaration order.
  testing::TempDir dir;
  std::filesystem::path archive = dir.path() / "fr_sonnex_index.tar.gz";

  // Rewrites the same archive path on each call, so a test can load several contents in a loop.
  Result<WordsByCode> load(const Members& members) {
    write_archive(archive, members);
    return load_sonnex_index(archive.string());
  }
};

TEST_F(SonnexIndexTest, ReadsTheWordsOfEachCodeAsWrittenAndInOrder) {
  auto index = load({{"README", "autre chose"},
                     {"sonnex_index.json", R"({"lE": ["laine", "lait", "Lée"], "servo": ["cerveau"], "x": []})"}});
  ASSERT_TRUE(index) << index.error();
  // The code "x" counts although its list is empty.
  EXPECT_EQ(index->size(), 3u);
  EXPECT_EQ(words(*index, "lE"), (Words{"laine", "lait", "Lée"}));
  EXPECT_EQ(words(*index, "servo"), Words{"cerveau"});
  EXPECT_TRUE(index->contains("x"));
  EXPECT_TRUE(words(*index, "x").empty());
  EXPECT_FALSE(index->contains("absent"));
}

TEST_F(SonnexIndexTest, DecodesEscapesAndAcceptsAnyJsonSpacing) {
  auto index = load({{"sonnex_index.json",
                      "\r\n{ \"l\\u0045\" :\t[ \"la\\\"ine\" , \"caf\\u00e9\\n\", \"\\ud83d\\ude00\\\\\\/\", \"\" ]"
                      " ,\"x\":[],\"longer than eight\":[\"é, and more than eight bytes\"]}\n "}});
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(words(*index, "lE"), (Words{"la\"ine", "café\n", "\U0001F600\\/", ""}));
  EXPECT_TRUE(index->contains("x"));
  EXPECT_EQ(words(*index, "longer than eight"), Words{"é, and more than eight bytes"});
  // An object without codes is a valid, empty dictionary, unlike an empty text, which is refused
  // further down.
  for (std::string json : {"{}", " { } "}) {
    auto empty = load({{"sonnex_index.json", json}});
    ASSERT_TRUE(empty) << json << ": " << empty.error();
    EXPECT_EQ(empty->size(), 0u);
  }
  // Broken escapes, a lone surrogate, a raw control character, a missing separator.
  for (std::string json : {R"({"a": ["\x"]})", R"({"a": ["\u12"]})", R"({"a": ["\ud83d"]})", "{\"a\": [\"b\tc\"]}",
                           R"({"a" ["b"]})", R"({"a": ["b" "c"]})", R"({"a": ["b"] "c": []})", R"({"a": ["b)"}) {
    // The last of these texts ends inside a string, before its closing quote.
    EXPECT_FALSE(load({{"sonnex_index.json", json}})) << json;
  }
}

// The tar stream of `members`, uncompressed.
std::string tar_of(const Members& members) {
  // One mebibyte is ample for these small members; the memory writer reports an error instead of
  // growing the buffer.
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_set_format_ustar(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& [name, content] : members) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, name.c_str());
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_write_header(a, entry);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(entry);
  }
  // `used` is final only after the close, which adds the end-of-archive blocks, so the string is
  // cut from the buffer afterwards.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

// One gzip member of `data` with an extra field (its size, as earlier builds wrote the dictionary's
// members): a reader passes over the field.
std::string sized_gzip_member(std::string_view data) {
  // This header is 20 bytes long. Its last four bytes, at offset 16, hold the size of the whole
  // member and stay zero until that size is known.
  std::string member = {'\x1f', '\x8b', 8, 4, 0, 0, 0, 0, 0, 3, 8, 0, 'T', 'v', 4, 0, 0, 0, 0, 0};
  z_stream z{};
  // Negative window bits ask for raw deflate data without zlib's own header and trailer, since the
  // gzip framing is written by hand here.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete;
  // the string is then trimmed to total_out.
  std::string deflated(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(deflated.data());
  z.avail_out = static_cast<uInt>(deflated.size());
  deflate(&z, Z_FINISH);
  deflated.resize(z.total_out);
  deflateEnd(&z);
  member += deflated;
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    // Least significant byte first, as gzip stores its numbers.
    for (int i = 0; i < 4; ++i) member[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  const std::size_t trailer = member.size();
  member.append(8, '\0');
  // The gzip trailer is the CRC-32 of the uncompressed data followed by its length, four bytes
  // each.
  put32(trailer, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
  put32(trailer + 4, static_cast<std::uint32_t>(data.size()));
  // Comes last because the size includes the trailer appended just above.
  put32(16, static_cast<std::uint32_t>(member.size()));
  return member;
}

TEST_F(SonnexIndexTest, ReadsAnArchiveOfManyGzipMembersAndRefusesADamagedOne) {
  std::string json = "{";
  for (int i = 0; i < 300; ++i) json += fmt::format("{}\"c{:03}\": [\"mot{}\", \"Mot\\u00e9{}\"]", i ? "," : "", i, i, i);
  json += "}";
  const std::string tar = tar_of({{"README", "autre chose"}, {"sonnex_index.json", json}});
  // Pieces that cut the tar stream anywhere, the member's text included.
  std::string file;
  // Pieces of 1000 bytes do not line up with tar's 512-byte blocks, so headers and content are
  // split across gzip members. substr shortens the last piece to what is left.
  for (std::size_t at = 0; at < tar.size(); at += 1000) file += sized_gzip_member(std::string_view(tar).substr(at, 1000));
  std::ofstream(archive, std::ios::binary) << file;
  auto index = load_sonnex_index(archive.string());
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->size(), 300u);
  EXPECT_EQ(words(*index, "c042"), (Words{"mot42", "Moté42"}));
  // A damaged member is the reader's error, not a dictionary with holes.
  file[file.size() / 2] = static_cast<char>(file[file.size() / 2] ^ 0x55);
  // XOR with a non-zero mask always changes the byte, so the file on disk is certain to differ
  // from the one that loaded.
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << file;
  EXPECT_FALSE(load_sonnex_index(archive.string()));
}

TEST_F(SonnexIndexTest, UsesTheFirstOfTwoMembersOfTheName) {
  // The second member is not JSON, so reading it, or letting it replace the first, would make the
  // load fail.
  auto index = load({{"sonnex_index.json", R"({"a": ["premier"]})"}, {"sonnex_index.json", "pas du JSON"}});
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(words(*index, "a"), Words{"premier"});
}

TEST_F(SonnexIndexTest, PassesOverMembersOfOtherPathsIncludingTheNameInAFolder) {
  // The whole path must equal the name; a matching last component is not enough. An archive
  // without members gives the same message.
  EXPECT_EQ(load({{"data/sonnex_index.json", R"({"a": ["b"]})"}}).error(), "sonnex_index.json not found in archive");
  EXPECT_EQ(load({}).error(), "sonnex_index.json not found in archive");
  // A member whose path is not UTF-8 is passed over, not an error.
  auto index = load({{"\xff\xfe.json", "x"}, {"sonnex_index.json", R"({"a": ["b"]})"}});
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->size(), 1u);
}

TEST_F(SonnexIndexTest, RefusesAMemberThatIsNotAnObjectOfArraysOfStrings) {
  // These cover wrong value types at both levels, a top level that is not an object, a missing
  // closing brace, an empty text, and text left over after a complete object.
  for (std::string json : {R"({"a": 3})", R"({"a": ["b", 3]})", R"({"a": "b"})", R"({"a": [["b"]]})",
                           R"(["a"])", "42", R"({"a": ["b"])", "", R"({"a": ["b"]} x)"}) {
    auto index = load({{"sonnex_index.json", json}});
    EXPECT_FALSE(index) << json;
    if (!index) {
      EXPECT_FALSE(index.error().empty()) << json;
    }
  }
  auto index = load({{"sonnex_index.json", R"({"lE": 3})"}});
  ASSERT_FALSE(index);
  // The message has to name the offending code, so that the bad entry can be found in a large
  // dictionary.
  EXPECT_NE(index.error().find("lE"), std::string::npos) << index.error();
}

TEST_F(SonnexIndexTest, RefusesAMemberThatIsNotUtf8) {
  // The byte E9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, which the quote
  // after it breaks.
  auto index = load({{"sonnex_index.json", "{\"a\": [\"caf\xe9\"]}"}});
  ASSERT_FALSE(index);
  EXPECT_NE(index.error().find("sonnex_index.json"), std::string::npos) << index.error();
}

TEST_F(SonnexIndexTest, ReportsAMissingFileAndAFileThatIsNoArchive) {
  auto missing = load_sonnex_index((dir.path() / "absent.tar.gz").string());
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
  // The first three bytes are a genuine gzip start, so the failure comes from the stream behind
  // them. The 2048 letters further down are neither gzip nor tar.
  std::ofstream(archive, std::ios::binary) << "\x1f\x8b\x08 broken gzip stream";
  EXPECT_FALSE(load_sonnex_index(archive.string()));
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << std::string(2048, 'z');
  EXPECT_FALSE(load_sonnex_index(archive.string()));
}

// ---- The derived form ----

using Filed = std::vector<std::pair<std::string, Words>>;

// Reads raw bytes without skipping white space. A file that cannot be opened gives an empty
// string.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Overwrites `width` bytes in place, least significant first. The range must already exist in
// `bytes`, and higher bits of `value` are dropped.
void put(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Recomputes the body's CRC-32, as a forger would, so that only the other checks stand.
std::string resealed(std::string bytes) {
  // The checksum sits at offset 20 and covers only what follows the header, so changing another
  // header field leaves its value the same.
  put(bytes, 20, crc32_of(std::string_view(bytes).substr(kDerivedHeaderBytes)), 4);
  return bytes;
}

class SonnexDerivedTest : public SonnexIndexTest {
 protected:
  std::filesystem::path derived = dir.path() / "fr_sonnex_index.bin";
  // The archive of one code, and a derived form of `filed` that names it.
  std::string made(const Filed& filed) {
    // The archive must be written first, because the derived form is made from its bytes. The
    // result is only returned; a test puts it on disk with write().
    write_archive(archive, {{"sonnex_index.json", R"({"servo": ["cerveau"]})"}});
    return derived_index_bytes(file_bytes(archive), filed);
  }
  void write(const std::string& bytes) { std::ofstream(derived, std::ios::binary | std::ios::trunc) << bytes; }
};

// The views point into the codes they came from, so the list must not outlive the state that owns
// them.
std::vector<std::string_view> listed(const CodeList& codes) { return {codes.begin(), codes.end()}; }

TEST_F(SonnexDerivedTest, IsTakenInPlaceOfTheArchiveItWasMadeFrom) {
  // A derived form that says otherwise than its archive shows which of the two was read.
  write(made({{"kafé", {"café\n", "\U0001F600"}}, {"lE", {"laine", "Lée", ""}}, {"x", {}}}));
  auto index = load_sonnex_index(archive.string(), derived);
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->size(), 3u);
  EXPECT_EQ(words(*index, "lE"), (Words{"laine", "Lée", ""}));
  EXPECT_EQ(words(*index, "kafé"), (Words{"café\n", "\U0001F600"}));
  EXPECT_TRUE(index->contains("x"));
  EXPECT_TRUE(words(*index, "x").empty());
  // "servo" is the archive's only code, so its absence proves that the derived form was used. "l"
  // is a mere prefix of "lE", and "z" sorts after the last code.
  EXPECT_FALSE(index->contains("servo"));
  EXPECT_FALSE(index->contains("l"));
  EXPECT_FALSE(index->contains("z"));
  // The words must still be found after the index has moved into the state, so lookups may not
  // depend on the old object's address.
  const auto state = make_sonnex_state(std::move(*index));
  EXPECT_EQ(listed(state.codes), (std::vector<std::string_view>{"kafé", "lE", "x"}));
  EXPECT_EQ(words(state.words_by_code, "lE"), (Words{"laine", "Lée", ""}));
}

TEST_F(SonnexDerivedTest, InUseItOutlivesAnotherProcessRewritingOrCuttingTheFileAndAFifoIsNoForm) {
  write(made({{"kafé", {"café"}}, {"lE", {"laine", "Lée"}}}));
  auto index = load_derived_index(derived, archive.string());
  ASSERT_TRUE(index);
  // Written over in place, then cut short: the loaded index does not read the file again.
  write(std::string(file_bytes(derived).size(), '\0'));
  // An index reading through a mapping of the file would have seen zeros after the overwrite, and
  // could crash on pages past the new end.
  std::filesystem::resize_file(derived, 10);
  EXPECT_EQ(words(*index, "lE"), (Words{"laine", "Lée"}));
  EXPECT_EQ(words(*index, "kafé"), (Words{"café"}));

#ifndef _WIN32
  // A FIFO is a POSIX file (the Windows reader's refusal of what is not a disk file is the
  // system's own test).
  std::filesystem::remove(derived);
  ASSERT_EQ(::mkfifo(derived.c_str(), 0600), 0);  // nobody writes to it: the start must not wait
  EXPECT_FALSE(load_derived_index(derived, archive.string()));
  // With the FIFO refused, loading falls back to the archive and still succeeds.
  EXPECT_TRUE(load_sonnex_index(archive.string(), derived));
#endif
}

// Its tables are searched where they lie: codes out of order or repeated make it no derived form
// of any use, and the archive is read.
TEST_F(SonnexDerivedTest, CodesOutOfOrderOrRepeatedLeaveItForTheArchive) {
  // Both forms come from derived_index_bytes instead of being patched, so the order of the codes
  // is what gets them refused.
  for (const Filed& filed : {Filed{{"b", {"y"}}, {"a", {"x"}}}, Filed{{"a", {"x"}}, {"a", {"z"}}}}) {
    write(made(filed));
    EXPECT_FALSE(load_derived_index(derived, archive.string()));
    const auto state = make_sonnex_state(*load_sonnex_index(archive.string(), derived));
    EXPECT_EQ(listed(state.codes), (std::vector<std::string_view>{"servo"}));
    EXPECT_EQ(words(state.words_by_code, "servo"), Words{"cerveau"});
  }
}

TEST_F(SonnexDerivedTest, AStaleDamagedOrForgedOneIsRefusedAndTheArchiveRead) {
  // The text is 23 bytes: "lE" at 0, "laine" at 2, "Lée" at 7 (four bytes, as é takes two),
  // "servo" at 11, "cerveau" at 16. The code rows therefore hold (0, 2, 0, 2) and (11, 5, 2, 1),
  // and the word rows (2, 5), (7, 4) and (16, 7).
  const std::string good = made({{"lE", {"laine", "Lée"}}, {"servo", {"cerveau"}}});
  // After the header: two code rows (text offset, length, first word, word count), three word
  // rows (offset, length), then the text "lE" "laine" "Lée" "servo" "cerveau".
  const std::size_t code0 = kDerivedHeaderBytes, code1 = code0 + 16, word0 = code1 + 16, word1 = word0 + 8,
                    word2 = word1 + 8, text = word2 + 8;
  // Patches a fresh copy of the good form, given (offset, value, width) triples, and reseals it,
  // so the checksum passes and the structural checks have to catch the change.
  auto with = [&](std::initializer_list<std::tuple<std::size_t, std::uint64_t, int>> changes) {
    std::string bytes = good;
    for (const auto& [at, value, width] : changes) put(bytes, at, value, width);
    return resealed(bytes);
  };
  std::string flipped = good;
  // Turns "laine" into "lXine". This copy is not resealed, so the checksum has to notice.
  flipped[text + 3] = 'X';
  std::string stale = good;
  // The header records the archive's size at offset 8; one more than the real size makes the form
  // belong to some other archive.
  put(stale, 8, file_bytes(archive).size() + 1, 8);
  // The huge counts aim at overflow: 2^60 code rows of 16 bytes make 2^64, which wraps to 0 in 64
  // bits, and 2^62 word rows of 8 bytes wrap to 0 as well. "Word beyond the text" puts seven bytes
  // at offset 20, ending at 27 of 23.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"header cut short", good.substr(0, kDerivedHeaderBytes - 1)},
      {"body cut short", good.substr(0, good.size() - 1)},
      {"one byte more", good + "x"},
      {"a byte changed", flipped},
      {"another magic", "TVSONNX1" + good.substr(8)},
      {"made from another archive", resealed(stale)},
      {"code count beyond the file", with({{24, std::uint64_t{1} << 60, 8}})},
      {"word count beyond the file", with({{32, std::uint64_t{1} << 62, 8}})},
      {"code longer than the text", with({{code0 + 4, 0xFFFFFFFF, 4}})},
      {"code beyond the text", with({{code1, 0xFFFFFFF0, 4}})},
      {"more words than there are", with({{code0 + 12, 4, 4}})},
      {"a run of words out of place", with({{code1 + 8, 1, 4}})},
      {"words the codes leave out", with({{code1 + 12, 0, 4}})},
      {"word beyond the text", with({{word2, 20, 4}})},
      {"a code repeated", with({{code1, 0, 4}, {code1 + 4, 2, 4}})},
      {"codes out of order", with({{code0, 11, 4}, {code0 + 4, 5, 4}, {code1, 0, 4}, {code1 + 4, 2, 4}})},
      // "Lée" cut after the first byte of "é".
      {"a piece cut inside a character", with({{word1 + 4, 2, 4}})},
      {"text not UTF-8", [&] {
         std::string bytes = good;
         bytes[text] = '\xFF';
         return resealed(bytes);
       }()},
      {"a lone lead byte at the end of the text", [&] {
         std::string bytes = good;
         bytes.back() = '\xC3';  // "cervea" and half an "é"
         return resealed(bytes);
       }()},
  };
  write(good);
  // The unpatched form must load first; otherwise the refusals below could come from something
  // other than the patches.
  ASSERT_TRUE(load_derived_index(derived, archive.string()));
  for (const auto& [what, bytes] : cases) {
    write(bytes);
    EXPECT_FALSE(load_derived_index(derived, archive.string())) << what;
    auto index = load_sonnex_index(archive.string(), derived);
    ASSERT_TRUE(index) << what << ": " << index.error();
    EXPECT_EQ(words(*index, "servo"), Words{"cerveau"}) << what;
    // Both sources hold "servo", but only the derived form holds "lE", so its absence shows that
    // the archive was read.
    EXPECT_FALSE(index->contains("lE")) << what;
  }
  std::filesystem::remove(derived);
  // A derived form that does not exist is no error either: the archive alone is enough.
  EXPECT_TRUE(load_sonnex_index(archive.string(), derived));
}

// The derived form records zlib's CRC-32 (the archive's is the one its gzip trailers hold): every
// length around the blocks a folding implementation takes, at every alignment, and a large buffer.
TEST(SonnexDerivedForm, ChecksumsAsZlibDoesAtEveryLengthAndAlignment) {
  std::string bytes(1 << 20, '\0');
  std::uint32_t state = 20261217;
  // A fixed seed produces the same bytes on every run, so a failure can be reproduced. The top
  // byte is kept because the low bits of such a generator repeat quickly.
  for (char& c : bytes) c = static_cast<char>((state = state * 1664525 + 1013904223) >> 24);
  auto zlib_crc = [](std::string_view s) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
  };
  // Sixteen starting offsets and lengths from 0, the empty piece, to 300 reach the tails before
  // and after whole blocks, where folding code tends to go wrong.
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t n = 0; n <= 300; ++n) {
      const std::string_view piece(bytes.data() + offset, n);
      ASSERT_EQ(crc32_of(piece), zlib_crc(piece)) << "offset " << offset << ", length " << n;
    }
  }
  EXPECT_EQ(crc32_of(bytes), zlib_crc(bytes));
  EXPECT_EQ(crc32_of(std::string(4096, '\xff')), zlib_crc(std::string(4096, '\xff')));
}

// The build's derived form is current and holds exactly what its archive holds.
TEST(SonnexDerivedForm, TheGeneratedOneMatchesTheGeneratedArchive) {
  auto from_derived = load_derived_index(TEVRA_SONNEX_DERIVED, TEVRA_SONNEX_ARCHIVE);
  ASSERT_TRUE(from_derived);
  auto from_archive = load_sonnex_index(TEVRA_SONNEX_ARCHIVE);
  ASSERT_TRUE(from_archive) << from_archive.error();
  ASSERT_EQ(from_derived->size(), from_archive->size());
  // The order of the codes is compared too, not just the set; the loop then compares the words of
  // each code in order.
  ASSERT_TRUE(std::ranges::equal(from_derived->codes(), from_archive->codes()));
  for (const auto code : from_archive->codes()) {
    ASSERT_TRUE(std::ranges::equal(from_derived->find(code), from_archive->find(code))) << code;
  }
}

TEST(SonnexState, ListsEveryCodeOfTheMapOnce) {
  // A repeated code counts once, with its last list.
  const auto state = make_sonnex_state(WordsByCode{{"a", {"x"}}, {"b", {"y", "z"}}, {"a", {"w"}}});
  EXPECT_EQ(state.words_by_code.size(), 2u);
  // "b" comes first because the repeated "a" takes the place of its last entry. The derived form
  // is stricter and is refused when a code repeats.
  EXPECT_EQ(listed(state.codes), (std::vector<std::string_view>{"b", "a"}));
  EXPECT_EQ(words(state.words_by_code, "a"), Words{"w"});
  EXPECT_EQ(words(state.words_by_code, "b"), (Words{"y", "z"}));
}

TEST(SonnexCell, AFailedRequestPoisonsTheLockForEveryLaterOne) {
  SonnexCell cell(make_sonnex_state(WordsByCode{{"a", {"x"}}}));
  EXPECT_EQ(cell.with_state([](const SonnexState& s) { return s.codes.size(); }), 1u);
  // The exception does not reach the caller: it comes back as an error result. The return type is
  // spelled out because a body that only throws would be deduced as void.
  auto failed = cell.with_state([](const SonnexState&) -> int { throw std::runtime_error("boom"); });
  EXPECT_EQ(failed.error(), "index verrouillé");
  // This callback is harmless, yet it is refused: the failure is permanent for the cell.
  EXPECT_EQ(cell.with_state([](const SonnexState& s) { return s.codes.size(); }).error(), "index verrouillé");
}

class SonnexSetupTest : public SonnexIndexTest {
 protected:
  platform::shell::test::TestApp app() {
    auto config = platform::shell::test::test_config();
    // The resource folder is the test's temporary one, so the start-up step looks for the archive
    // in "assets" below it.
    config.resource_dir = dir.path();
    return platform::shell::test::build_app(platform::shell::Builder(), config);
  }
  std::filesystem::path installed = dir.path() / "assets" / "fr_sonnex_index.tar.gz";
};

TEST_F(SonnexSetupTest, ManagesTheDictionaryOfTheResourceFolder) {
  std::filesystem::create_directories(installed.parent_path());
  write_archive(installed, {{"sonnex_index.json", R"({"lE": ["laine"], "servo": ["cerveau", "Servo"]})"}});
  auto application = app();
  ::testing::internal::CaptureStderr();
  auto done = setup_sonnex_index(application.handle());
  // Ends the capture before the assertion, which could leave the test early with stderr still
  // redirected.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(err, "[AUTOCORRECT] Sonnex index: 2 keys, 2 codes\n");
  auto cell = application.handle().try_state<SonnexCell>();
  ASSERT_TRUE(cell);
  // The callback returns copies of the words, so nothing refers to the state once the lock is
  // released.
  EXPECT_EQ(cell->with_state([](const SonnexState& s) { return words(s.words_by_code, "servo"); }),
            (Words{"cerveau", "Servo"}));
}

TEST_F(SonnexSetupTest, StartsFromTheDerivedFormBesideTheArchive) {
  std::filesystem::create_directories(installed.parent_path());
  write_archive(installed, {{"sonnex_index.json", R"({"lE": ["laine"], "servo": ["cerveau"]})"}});
  // The form is made from the installed archive's bytes, so the archive has to be written first.
  // It leaves out "servo" on purpose: one key in the log below means the form was read, two would
  // mean the archive.
  std::ofstream(installed.parent_path() / "fr_sonnex_index.bin", std::ios::binary)
      << derived_index_bytes(file_bytes(installed), Filed{{"lE", {"laine"}}});
  auto application = app();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(setup_sonnex_index(application.handle()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[AUTOCORRECT] Sonnex index: 1 keys, 1 codes\n");
}

TEST_F(SonnexSetupTest, StopsWhenTheArchiveIsMissingOrBroken) {
  auto application = app();
  EXPECT_EQ(setup_sonnex_index(application.handle()).error(), "Resource fr_sonnex_index.tar.gz not found");
  std::filesystem::create_directories(installed.parent_path());
  write_archive(installed, {{"other.json", "{}"}});
  EXPECT_EQ(setup_sonnex_index(application.handle()).error(),
            "Failed to load sonnex index: sonnex_index.json not found in archive");
  // Neither failed attempt may leave a dictionary registered with the application.
  EXPECT_FALSE(application.handle().try_state<SonnexCell>());
}

}  // namespace
}  // namespace tevra::autocorrect
