#pragma once
// Records of the health-record transfer: the page fields of the browser extension's scan, the
// report sections and fill assignments of the front end, and the scan-and-match result.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "types/json/record.hpp"

namespace tevra::types {

struct LabelCandidate {
  std::string text;
  std::string source;
  double weight = 0.0;
  bool operator==(const LabelCandidate&) const = default;
  static constexpr auto json_record() {
    return json::record("LabelCandidate", json::member("text", &LabelCandidate::text),
                        json::member("source", &LabelCandidate::source),
                        json::member("weight", &LabelCandidate::weight));
  }
};

// A field of the health-record page. "currentValue" and "options" may be left out (object form)
// or cut off (array form) and then read as "" and []; null is refused for both.
struct PageField {
  std::int64_t frame_id = 0;
  std::string field_id;
  std::string kind;
  std::vector<LabelCandidate> labels;
  std::string current_value;
  std::string signature;
  std::vector<std::string> options;
  bool operator==(const PageField&) const = default;
  static constexpr auto json_record() {
    return json::record("PageField", json::member("frameId", &PageField::frame_id),
                        json::member("fieldId", &PageField::field_id), json::member("kind", &PageField::kind),
                        json::member("labels", &PageField::labels),
                        json::member("currentValue", &PageField::current_value, json::defaulted),
                        json::member("signature", &PageField::signature),
                        json::member("options", &PageField::options, json::defaulted));
  }
};

// The member a key of a PageField object stands for, compared exactly; `ignored` for any other.
enum class PageFieldKey { frame_id, field_id, kind, labels, current_value, signature, options, ignored };
PageFieldKey page_field_key_from_str(std::string_view key);

struct ReportSection {
  std::string key;
  std::string title;
  std::string content;
  bool operator==(const ReportSection&) const = default;
  static constexpr auto json_record() {
    return json::record("ReportSection", json::member("key", &ReportSection::key),
                        json::member("title", &ReportSection::title),
                        json::member("content", &ReportSection::content));
  }
};

// "signature" and "sectionTitle" are required though only the mapping memory uses them.
struct FillAssignment {
  std::int64_t frame_id = 0;
  std::string field_id;
  std::string value;
  std::string mode;
  std::string signature;
  std::string section_title;
  bool operator==(const FillAssignment&) const = default;
  static constexpr auto json_record() {
    return json::record("FillAssignment", json::member("frameId", &FillAssignment::frame_id),
                        json::member("fieldId", &FillAssignment::field_id),
                        json::member("value", &FillAssignment::value), json::member("mode", &FillAssignment::mode),
                        json::member("signature", &FillAssignment::signature),
                        json::member("sectionTitle", &FillAssignment::section_title));
  }
};

enum class MatchStatus { sure, review, none };
constexpr auto json_enum(MatchStatus) {
  return json::enumeration<MatchStatus>(
      {{MatchStatus::sure, "sure"}, {MatchStatus::review, "review"}, {MatchStatus::none, "none"}});
}

struct FieldAlternative {
  std::uint64_t field_index = 0;
  double score = 0.0;
  std::string matched_label;
  bool operator==(const FieldAlternative&) const = default;
  static constexpr auto json_record() {
    return json::record("FieldAlternative", json::member("fieldIndex", &FieldAlternative::field_index, json::usize),
                        json::member("score", &FieldAlternative::score),
                        json::member("matchedLabel", &FieldAlternative::matched_label));
  }
};

struct SectionMatch {
  ReportSection section;
  std::optional<std::uint64_t> chosen;  // position in the scan's fields; null when none
  double score = 0.0;
  MatchStatus status = MatchStatus::none;
  bool ambiguous = false;
  bool remembered = false;
  std::vector<FieldAlternative> alternatives;
  bool operator==(const SectionMatch&) const = default;
  static constexpr auto json_record() {
    return json::record("SectionMatch", json::member("section", &SectionMatch::section),
                        json::member("chosen", &SectionMatch::chosen, json::usize),
                        json::member("score", &SectionMatch::score), json::member("status", &SectionMatch::status),
                        json::member("ambiguous", &SectionMatch::ambiguous),
                        json::member("remembered", &SectionMatch::remembered),
                        json::member("alternatives", &SectionMatch::alternatives));
  }
};

struct EhrScanResult {
  std::string host;  // "" when the extension reported none
  std::vector<PageField> fields;
  std::vector<SectionMatch> proposals;
  bool operator==(const EhrScanResult&) const = default;
  static constexpr auto json_record() {
    return json::record("EhrScanResult", json::member("host", &EhrScanResult::host),
                        json::member("fields", &EhrScanResult::fields),
                        json::member("proposals", &EhrScanResult::proposals));
  }
};

// The "fields" list of a scan reply, in order, or the first element's failure text.
tevra::Result<std::vector<PageField>> page_field_from_json(const nlohmann::ordered_json& fields);

// What the extension is sent of each assignment: {"frameId","fieldId","value","mode"}.
nlohmann::ordered_json fill_assignments_to_json(const std::vector<FillAssignment>& assignments);

// The compact text that ehr_scan_and_match returns.
std::string ehr_scan_result_to_json(const EhrScanResult& result);

}  // namespace tevra::types
