#pragma once
// The health-record commands: scan the page and match the report's sections to its fields, fill
// fields, highlight one, and tell whether the extension is connected. Each message to the
// extension has its own time limit.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "vocabulary/json.hpp"
#include "vocabulary/result.hpp"
#include "runtime/task_fwd.hpp"
#include "types/ehr_records.hpp"

namespace tevra::transfer {

struct EhrBridge;
class FieldMappingMemory;

inline constexpr std::chrono::seconds kScanTimeLimit{8};
inline constexpr std::chrono::seconds kFillTimeLimit{20};
inline constexpr std::chrono::seconds kHighlightTimeLimit{3};

inline constexpr std::string_view kUnreadableFieldsText = "Champs illisibles renvoyés par l'extension : ";
inline constexpr std::string_view kNoFieldText = "Aucun champ de saisie détecté dans le dossier patient.";
inline constexpr std::string_view kMemoryNotSavedText = "Mémoire des correspondances non enregistrée : ";

// `ehr_scan_and_match`: the scan's host and fields with one proposal per section.
runtime::Task<Result<types::EhrScanResult>> ehr_scan_and_match(std::shared_ptr<EhrBridge> bridge,
                                                              std::shared_ptr<FieldMappingMemory> memory,
                                                              std::vector<types::ReportSection> sections);

// `ehr_fill_fields`: the extension's reply, unchanged; the filled fields are remembered for `host`.
runtime::Task<Result<Json>> ehr_fill_fields(std::shared_ptr<EhrBridge> bridge, std::shared_ptr<FieldMappingMemory> memory,
                                            std::string host, std::vector<types::FillAssignment> assignments);

// `ehr_highlight_field`.
runtime::Task<Result<void>> ehr_highlight_field(std::shared_ptr<EhrBridge> bridge, std::int64_t frame_id,
                                                std::string field_id);

// The "fieldId" strings of the results whose "ok" is exactly true.
std::unordered_set<std::string> collect_filled_field_ids(const Json& results);

}  // namespace tevra::transfer
