/*
 * Checks the memory that links a page field's signature, per host, to the normalised title of the
 * section last put there, and the JSON file that keeps it between runs. A typical test loads the
 * memory from a path, records a fill, then compares both the live mapping and the file, since each
 * successful call rewrites the file. Loading again from the same path stands for a later run.
 * Every test gets its own temporary directory, so nothing carries over from one to the next.
 */
#include "transfer/field_memory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/system/system.hpp"
#include "tests/support/temp_dir.hpp"

namespace tevra::transfer {
namespace {

namespace fs = std::filesystem;
using types::FillAssignment;

// Content and mode are fixed because the memory tests vary only the id, signature, title and
// frame.
FillAssignment assignment(std::string field_id, std::string signature, std::string title, std::int64_t frame = 0) {
  return {frame, std::move(field_id), "contenu", "replace", std::move(signature), std::move(title)};
}

// Replaces the file's content. Binary mode keeps the bytes as given, and the temporary stream
// closes at the end of the statement, so the text is on disk before the next load.
void write(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::size_t files_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class FieldMemory : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // The fixture creates neither "tevra" nor "data": the first save has to, and some tests put
  // something else in their place.
  fs::path file = field_mapping_file(dir.path() / "tevra" / "data");
};

TEST_F(FieldMemory, FirstFillCreatesTheFileAndItsFoldersInTheIndentedForm) {
  EXPECT_EQ(file.filename(), "correspondances_champs.json");
  ::testing::internal::CaptureStderr();
  FieldMappingMemory memory = load_field_mapping_memory(file);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing remembered yet is no failure";
  EXPECT_TRUE(memory.field_mapping_for_host("ehr.example").empty());

  // Normalising folds case and accents and reduces plurals: "Antécédents médicaux" is stored as
  // "antecedent medical".
  ASSERT_TRUE(memory.remember_field_mappings("ehr.example", {assignment("f1", "sig-1", "Antécédents médicaux")}, {"f1"}));
  EXPECT_EQ(testing::read_file(file), "{\n  \"ehr.example\": {\n    \"sig-1\": \"antecedent medical\"\n  }\n}");
  EXPECT_EQ(memory.field_mapping_for_host("ehr.example"), (FieldMap{{"sig-1", "antecedent medical"}}));

  // A later run reads it back.
  EXPECT_EQ(load_field_mapping_memory(file).field_mapping_for_host("ehr.example"),
            (FieldMap{{"sig-1", "antecedent medical"}}));
}

TEST_F(FieldMemory, RecordsOnlyFilledFieldsTheLaterOneWinning) {
  FieldMappingMemory memory = load_field_mapping_memory(file);
  // Filled ids carry no frame, so "f1" covers both the frame 0 and the frame 7 assignment. "f2"
  // and "f3" share sig-2, where the later title replaces "ATCD". "f4" is not among the filled ids
  // and leaves no trace.
  const std::vector<FillAssignment> fill = {
      assignment("f1", "sig-1", "Motif"),      assignment("f1", "sig-1b", "Conclusion", 7),  // other frame, same id
      assignment("f2", "sig-2", "ATCD"),       assignment("f3", "sig-2", "Conduite à tenir"),
      assignment("f4", "sig-4", "Non rempli"),
  };
  ASSERT_TRUE(memory.remember_field_mappings("h", fill, {"f1", "f2", "f3"}));
  EXPECT_EQ(memory.field_mapping_for_host("h"),
            (FieldMap{{"sig-1", "motif"}, {"sig-1b", "conclusion"}, {"sig-2", "conduite tenir"}}));
}

TEST_F(FieldMemory, AFillWithNothingFilledStillWritesTheHost) {
  FieldMappingMemory memory = load_field_mapping_memory(file);
  // An empty set of filled ids still creates the host's entry, and the call counts as a success.
  ASSERT_TRUE(memory.remember_field_mappings("h", {assignment("f1", "sig-1", "Motif")}, {}));
  EXPECT_EQ(testing::read_file(file), "{\n  \"h\": {}\n}");
  EXPECT_TRUE(memory.field_mapping_for_host("h").empty());
}

TEST_F(FieldMemory, AnUnreadableFileLoadsEmptyAndIsReplaced) {
  fs::create_directories(file.parent_path());
  // In turn: an array at the top, no JSON at all, a host that is not an object, a title that is
  // not a string, a cut-off object, and an empty file.
  for (const std::string_view text : {"[1, 2]", "pas du json", "{\"h\": [\"x\"]}", "{\"h\": {\"s\": 3}}",
                                      "{\"h\": {\"s\": \"t\"}", ""}) {
    write(file, text);
    ::testing::internal::CaptureStderr();
    FieldMappingMemory memory = load_field_mapping_memory(file);
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Unlike a missing file, which loads silently, a file that exists but cannot be used is
    // reported, in exactly one line.
    EXPECT_EQ(said.find("[EHR-BRIDGE] mémoire des champs"), 0u) << text << ": the loss is said";
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(memory.field_mapping_for_host("h").empty()) << text;
    ASSERT_TRUE(memory.remember_field_mappings("g", {}, {})) << text;
    // The next save writes only what is in memory, so nothing of the unusable text survives.
    EXPECT_EQ(testing::read_file(file), "{\n  \"g\": {}\n}") << text;
  }
}

// A FIFO and /dev/zero are POSIX files; the Windows reader refuses what is not a disk file by its
// handle (the system's own tests).
#ifndef _WIN32
TEST_F(FieldMemory, AFileThatIsNoRegularFileLoadsEmptyAtOnce) {
  fs::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);  // nobody writes to it: the start must not wait
  EXPECT_TRUE(load_field_mapping_memory(file).field_mapping_for_host("h").empty());
  // The path must be free again before the symlink can be created.
  fs::remove(file);
  fs::create_symlink("/dev/zero", file);  // never ends
  EXPECT_TRUE(load_field_mapping_memory(file).field_mapping_for_host("h").empty());
}
#endif

TEST_F(FieldMemory, StoredTitlesAreNormalisedSoTheMatcherFindsThem) {
  FieldMappingMemory memory = load_field_mapping_memory(file);
  ASSERT_TRUE(memory.remember_field_mappings("h", {assignment("f1", "sig-1", "Antécédents médicaux")}, {"f1"}));
  // The only label, "Poids", has nothing in common with the section's title, so only the
  // remembered signature can lead to this field.
  types::PageField page_field{0, "f1", "select", {{"Poids", "label", 1.0}}, "", "sig-1", {}};
  // Other case and a trailing colon, yet the title normalises to the stored "antecedent medical".
  const auto result = match_sections_to_fields({{"k", "ANTÉCÉDENTS MÉDICAUX :", "x"}}, {page_field},
                                               memory.field_mapping_for_host("h"), "h");
  EXPECT_EQ(result.proposals[0].chosen, 0u);
  EXPECT_TRUE(result.proposals[0].remembered);
}

TEST_F(FieldMemory, AFailedSaveIsReportedButTheMappingStaysForTheRun) {
  fs::create_directories(dir.path() / "tevra");
  // With a plain file at "data", the folder for the mapping file cannot be created, so the save
  // must fail.
  write(dir.path() / "tevra" / "data", "a file where the folder should be");
  FieldMappingMemory memory = load_field_mapping_memory(file);
  const Result<void> saved = memory.remember_field_mappings("h", {assignment("f1", "sig-1", "Motif")}, {"f1"});
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(memory.field_mapping_for_host("h"), (FieldMap{{"sig-1", "motif"}}));
}

TEST_F(FieldMemory, SavesLeaveNoTemporaryAndLoadingSweepsOldOnes) {
  fs::create_directories(file.parent_path());
  // Named with the prefix the writer uses for its own temporaries, so that the sweep recognises it
  // as a leftover.
  const fs::path stale = file.parent_path() / (platform::system::temporary_prefix(file) + "999-0");
  write(stale, "{\"h\": {\"s\": \"half-writ");
  FieldMappingMemory memory = load_field_mapping_memory(file);
  // Checked before any save, which shows that loading alone removes it.
  EXPECT_FALSE(fs::exists(stale));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(memory.remember_field_mappings("h", {}, {}));
  // After three saves the mapping file is the folder's only entry; a temporary left by any of them
  // would raise the count.
  EXPECT_EQ(files_in(file.parent_path()), 1u);
}

// Four threads share one memory, each filling its own host 20 times. Every save writes the whole
// mapping, so an unserialised one could put an older state over a newer one.
TEST_F(FieldMemory, ConcurrentFillsAreSerialised) {
  FieldMappingMemory memory = load_field_mapping_memory(file);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&memory, t] {
      for (int i = 0; i < 20; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(memory.remember_field_mappings("host" + std::to_string(t), {assignment(id, "sig-" + id, "Motif")},
                                                   {id}));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Read back from disk, not from the live object, so a save lost to another thread shows as a
  // host with fewer than 20 entries.
  const FieldMappingMemory reloaded = load_field_mapping_memory(file);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(reloaded.field_mapping_for_host("host" + std::to_string(t)).size(), 20u);
}

TEST(FieldMappingFileText, EscapesJsonAndKeepsUtf8) {
  EXPECT_EQ(field_mapping_file_text({}), "{}");
  // Quotes, backslashes and newlines are escaped, in hosts and signatures alike, while "ô" stays
  // as its UTF-8 bytes.
  EXPECT_EQ(field_mapping_file_text({{"h\"ô", {{"s\\\n", "t"}}}}), "{\n  \"h\\\"ô\": {\n    \"s\\\\\\n\": \"t\"\n  }\n}");
  // The byte FF is never valid UTF-8; it is written as EF BF BD, the replacement character U+FFFD,
  // instead of making the save fail.
  EXPECT_EQ(field_mapping_file_text({{"h\xFF", {}}}), "{\n  \"h\xEF\xBF\xBD\": {}\n}");
}

}  // namespace
}  // namespace tevra::transfer
