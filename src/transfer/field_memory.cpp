/*
 * Remembers, for each host, which section title was last put in the field with a given signature,
 * and mirrors this to a JSON file. The file is read once at loading; from then on the maps in
 * memory are the reference and each update rewrites the whole file. One mutex covers lookups as
 * well as an update together with its save, so file writes follow the order of the updates.
 */
#include "transfer/field_memory.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <utility>

#include "vocabulary/console.hpp"
#include "vocabulary/json.hpp"
#include "platform/system/system.hpp"
#include "transfer/labels.hpp"
#include "types/json/record.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::transfer {
namespace {

namespace os = platform::system;

// The two-level object of the file, or nothing when the value has any other shape.
std::optional<HostFieldMaps> host_maps_from_value(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  HostFieldMaps maps;
  for (const auto& [host, fields] : value.items()) {
    // One bad entry rejects the whole file: {"a":{"s":"T"},"b":3} gives nothing, not the mappings
    // of "a" alone.
    if (!fields.is_object()) return std::nullopt;
    FieldMap& map = maps[host];
    for (const auto& [signature, title] : fields.items()) {
      if (!title.is_string()) return std::nullopt;
      map[signature] = title.get<std::string>();
    }
  }
  return maps;
}

Result<void> save(const std::filesystem::path& path, const HostFieldMaps& maps) {
  const std::filesystem::path folder = path.parent_path();
  // A bare file name has no parent path, so there is no folder to create.
  if (!folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(fmt::format("cannot create the folder {}: {}", path_to_utf8(folder), error.message()));
  }
  return os::replace_file_atomically(path, field_mapping_file_text(maps));
}

}  // namespace

std::filesystem::path field_mapping_file(const std::filesystem::path& data_folder) {
  return data_folder / kFieldMappingFileName;
}

std::string field_mapping_file_text(const HostFieldMaps& maps) {
  Json root = Json::object();
  for (const auto& [host, fields] : maps) {
    // Assigning an object first makes a host without fields come out as {} and not null, which
    // host_maps_from_value would reject on the next load.
    Json& inner = root[host] = Json::object();
    for (const auto& [signature, title] : fields) inner[signature] = title;
  }
  // Host names and signatures come from the page: ill-formed UTF-8 is written replaced rather than
  // failing the save.
  return root.dump(2, ' ', false, Json::error_handler_t::replace);
}

FieldMappingMemory::FieldMappingMemory(std::filesystem::path path, HostFieldMaps maps)
    : path_(std::move(path)), maps_(std::move(maps)) {}

FieldMap FieldMappingMemory::field_mapping_for_host(const std::string& host) const {
  const std::lock_guard lock(mutex_);
  const auto it = maps_.find(host);
  // Looked up with find so that asking about an unknown host does not add it to the maps.
  return it == maps_.end() ? FieldMap{} : it->second;
}

Result<void> FieldMappingMemory::remember_field_mappings(const std::string& host,
                                                         const std::vector<types::FillAssignment>& assignments,
                                                         const std::unordered_set<std::string>& filled_field_ids) {
  const std::lock_guard lock(mutex_);
  // Creates the host's entry even when nothing was filled, so such a host is saved with an empty
  // object.
  FieldMap& map = maps_[host];
  if (!filled_field_ids.empty()) {
    for (const types::FillAssignment& assignment : assignments) {
      // Assignments are selected by field identifier but stored by signature. If two filled ones
      // share a signature, the later title wins.
      if (filled_field_ids.contains(assignment.field_id)) {
        map[assignment.signature] = normalize_label(assignment.section_title);
      }
    }
  }
  // If the save fails, the maps keep the update, and the next save that succeeds writes it as
  // well.
  return save(path_, maps_);
}

FieldMappingMemory load_field_mapping_memory(std::filesystem::path path) {
  os::remove_stale_temporaries(path);
  HostFieldMaps maps;
  std::error_code missing;
  // symlink_status does not follow links, so a dangling link counts as present and ends in the
  // message below instead of passing for an empty memory.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, missing))) {
    return FieldMappingMemory(std::move(path), std::move(maps));  // nothing remembered yet
  }
  Result<std::string> text = os::read_whole_file(path, kFieldMappingFileLimit);
  std::optional<std::string> why;
  if (!text) {
    why = text.error();
  } else if (const Result<Json> value = types::json::from_text<Json>(*text); !value) {
    why = value.error();
  } else if (std::optional<HostFieldMaps> read = host_maps_from_value(*value)) {
    // Reached only when the whole file was accepted; on each failing branch the maps stay empty.
    maps = std::move(*read);
  } else {
    why = "ce n'est pas une table de champs par site";
  }
  // Unread, the memory starts empty: said once, so that the loss of its mappings is never silent.
  if (why) vocabulary::print_stderr_line(fmt::format("[EHR-BRIDGE] mémoire des champs {} illisible, ignorée : {}", path_to_utf8(path), *why));
  return FieldMappingMemory(std::move(path), std::move(maps));
}

}  // namespace tevra::transfer
