#pragma once
// The field-mapping memory: for each health-record host, which report section was filled into which
// page field (field signature -> normalised section title), so that the next scan of that host
// proposes the same fields with certainty. The memory lives for the whole run; its file,
// "correspondances_champs.json", is rewritten whole after every fill.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vocabulary/result.hpp"
#include "transfer/matcher.hpp"
#include "types/ehr_records.hpp"

namespace tevra::transfer {

inline constexpr std::string_view kFieldMappingFileName = "correspondances_champs.json";
// The remembered mappings are a few kilobytes per host; a larger file is not read.
inline constexpr std::uint64_t kFieldMappingFileLimit = 16ull * 1024 * 1024;

// host -> (field signature -> normalised section title)
using HostFieldMaps = std::unordered_map<std::string, FieldMap>;

// The memory file inside the application's data folder.
std::filesystem::path field_mapping_file(const std::filesystem::path& data_folder);

// The file's text: the two-level object indented by two spaces, "{}" when empty, no final line
// break; strings with the standard JSON escapes, other characters as UTF-8.
std::string field_mapping_file_text(const HostFieldMaps& maps);

class FieldMappingMemory {
 public:
  FieldMappingMemory(std::filesystem::path path, HostFieldMaps maps);
  FieldMappingMemory(const FieldMappingMemory&) = delete;
  FieldMappingMemory& operator=(const FieldMappingMemory&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // A copy of the host's mappings; empty for a host without any.
  FieldMap field_mapping_for_host(const std::string& host) const;

  // Remembers, for each assignment whose field is among `filled_field_ids`, its section's
  // normalised title under the field's signature (a later assignment with the same signature wins),
  // then saves every host's mappings. The host gets an entry even when nothing is added. The lock
  // is held across the save, so fills and scans wait for a save in progress. The save goes through
  // a temporary file in the same folder renamed over the old one, so a crash half-way never leaves
  // a truncated file (which would load as empty and lose every host). The update stays in memory
  // when the save fails; the failure text is returned.
  Result<void> remember_field_mappings(const std::string& host, const std::vector<types::FillAssignment>& assignments,
                                       const std::unordered_set<std::string>& filled_field_ids);

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
  HostFieldMaps maps_;
};

// The memory saved at `path`. A missing, unreadable or malformed file gives an empty memory (the
// next save replaces it); never fails. Temporary files of a save cut short are removed.
FieldMappingMemory load_field_mapping_memory(std::filesystem::path path);

}  // namespace tevra::transfer
