#pragma once
// The content back end's flows (server-side workflows started by a POST to their trigger path):
// the flow runner, the front end's ten flow commands and the consultation-limit check.
#include <chrono>
#include <string>
#include <string_view>

#include "directus/context.hpp"
#include "directus/reply.hpp"

namespace tevra::directus {

// The consultation summary's own limit, measured on the application's clock.
inline constexpr std::chrono::seconds kSummaryTimeLimit{300};
inline constexpr std::string_view kSummaryTimeoutMessage =
    "Délai dépassé : la synthèse n'a pas répondu au bout de 5 minutes. Le compte rendu n'a pas été régénéré, réessayez.";

// The member that carries the identity-provider token in a flow's body, and its value.
struct FlowTokenMember {
  std::string name;
  std::string value;
};
FlowTokenMember flow_token_member(std::string_view flow_key, std::string_view auth0_token);

// Starts the flow `flow_key` (a key of the endpoint table) with `body`, a JSON object to which
// the token member is added, and gives the flow's JSON reply. A reply object with "errors", and
// a refused reply without a JSON body, become the result {"status":"error","message":...}; only
// a missing context, an unknown key, a body that is not an object and a request that got no
// reply are failures.
runtime::Task<Result<Json>> _common_request_(AppHandle app, std::string flow_key, Json body);

// ---- front-end commands ----
runtime::Task<Result<Json>> summarize_consultation(AppHandle app, Json body);  // under kSummaryTimeLimit
runtime::Task<Result<Json>> summarize_document(AppHandle app, Json body);
runtime::Task<Result<Json>> summarize_document_async(AppHandle app, Json body);
runtime::Task<Result<Json>> summarize_multimodal(AppHandle app, Json body);
runtime::Task<Result<Json>> extraction_data_consultation(AppHandle app, Json body);
runtime::Task<Result<Json>> extraction_data_document(AppHandle app, Json body);
runtime::Task<Result<Json>> extraction_data_document_async(AppHandle app, Json body);
runtime::Task<Result<Json>> extraction_data_multimodal(AppHandle app, Json body);
runtime::Task<Result<Json>> reformulate_consultation(AppHandle app, Json body);
runtime::Task<Result<Json>> documents_async_jobs_poll(AppHandle app);
// A JSON boolean: true unless the limit flow's reply carries "status" 200.
runtime::Task<Result<Json>> check_consultation_limit_reached(AppHandle app);

}  // namespace tevra::directus
