#include "directus/endpoints.hpp"

namespace tevra::directus {

namespace {
// The deployment values keep the forms the rest of the program relies on: addresses without a
// trailing slash, the API root ending in "/api", flow paths of "/flows/trigger/" and a UUID.
constexpr bool is_flow_path(std::string_view v) { return v.size() == 51 && v.starts_with("/flows/trigger/"); }
static_assert(kDomainDirectus.size() == 34 && kDomainDirectus.ends_with("/api"));
static_assert(kTranscriptionBackendEndpoint.size() == 32);
static_assert(kTranscriptionWebsocketEndpoint.size() == 44 && kTranscriptionWebsocketEndpoint.ends_with("/ws/transcribe"));
static_assert(kBotEndpoint.size() == 33 && kSummaryEndpoint.size() == 33);
static_assert(kDbErrorPath.size() == 31);
static_assert(is_flow_path(kFlowSummaryPdf) && is_flow_path(kFlowReformulation) && is_flow_path(kFlowTriggerSummary) &&
              is_flow_path(kFlowDataExtractionRt) && is_flow_path(kFlowDataExtractionPdf) &&
              is_flow_path(kFlowMultimodalSummaryPdf) && is_flow_path(kFlowConsultationLimitReached));
}  // namespace

std::string env_config_value(std::string_view key) {
  for (const auto& entry : kEndpointTable)
    if (entry.key == key) return std::string(entry.value);
  return {};
}

}  // namespace tevra::directus
