#pragma once
// The compiled-in endpoint table: base addresses of the back ends, the errors collection's item
// path and the trigger paths of the content back end's flows. Fixed when the program is built;
// no process environment, file or registry is read.
#include <string>
#include <string_view>

namespace tevra::directus {

inline constexpr std::string_view kDomainDirectus = "https://directus.tevra-app.com/api";
inline constexpr std::string_view kTranscriptionBackendEndpoint = "https://transcribe.tevra-app.com";
inline constexpr std::string_view kTranscriptionWebsocketEndpoint = "wss://transcribe.tevra-app.com/ws/transcribe";
// Not in the table: only the service contexts use them.
inline constexpr std::string_view kBotEndpoint = "https://chatbot-api.tevra-app.com";
inline constexpr std::string_view kSummaryEndpoint = "https://summary-api.tevra-app.com";
// The clinical-trial research service, called without tokens.
inline constexpr std::string_view kResearchEndpoint = "https://research.tevra-app.com";

inline constexpr std::string_view kDbErrorPath = "/items/Errors_applications_prod";
inline constexpr std::string_view kFlowSummaryPdf = "/flows/trigger/d6235fd2-f8b1-41ac-9860-f76df5eb1f45";
inline constexpr std::string_view kFlowReformulation = "/flows/trigger/529ef2f3-1a55-4066-9abf-686b32f09d5b";
inline constexpr std::string_view kFlowTriggerSummary = "/flows/trigger/c16499ca-3e69-4c6d-8387-36d10ef873bf";
inline constexpr std::string_view kFlowDataExtractionRt = "/flows/trigger/0f7343e3-0503-4c21-905e-03e24833671d";
inline constexpr std::string_view kFlowDataExtractionPdf = "/flows/trigger/d53102b0-f2ab-42d4-9629-c84caeb26215";
inline constexpr std::string_view kFlowMultimodalSummaryPdf = "/flows/trigger/47f8bb3f-d9d8-4958-9772-7189dc6aad2a";
inline constexpr std::string_view kFlowConsultationLimitReached = "/flows/trigger/a60fad95-0f0d-413b-add1-85d2084763e1";

struct EndpointEntry {
  std::string_view key;
  std::string_view value;
};

// The eleven rows, in the order the lookup compares them.
inline constexpr EndpointEntry kEndpointTable[] = {
    {"DB_ERROR", kDbErrorPath},
    {"DOMAIN_DIRECTUS", kDomainDirectus},
    {"DIRECTUS_FLOW_SUMMARY_PDF", kFlowSummaryPdf},
    {"DIRECTUS_FLOW_REFORMULATION", kFlowReformulation},
    {"DIRECTUS_FLOW_TRIGGER_SUMMARY", kFlowTriggerSummary},
    {"TRANSCRIPTION_BACKEND_ENDPOINT", kTranscriptionBackendEndpoint},
    {"TRANSCRIPTION_WEBSOCKET_ENDPOINT", kTranscriptionWebsocketEndpoint},
    {"DIRECTUS_FLOW_DATA_EXTRACTION_RT", kFlowDataExtractionRt},
    {"DIRECTUS_FLOW_DATA_EXTRACTION_PDF", kFlowDataExtractionPdf},
    {"DIRECTUS_FLOW_MULTIMODAL_SUMMARY_PDF", kFlowMultimodalSummaryPdf},
    {"DIRECTUS_FLOW_CONSULTATION_LIMIT_REACHED", kFlowConsultationLimitReached},
};

// The value of `key` (exact, case-sensitive match), or the empty text for any other key.
std::string env_config_value(std::string_view key);

}  // namespace tevra::directus
