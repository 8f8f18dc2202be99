#pragma once
// The content back end's items and files: the request helpers that the rest of the program uses
// (read, create, update, upload) and the front end's item and file-transfer commands.
//
// Every operation builds its own service context; a token failure is returned unchanged, every
// other failure as an ErrorReply text.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "directus/context.hpp"
#include "directus/reply.hpp"
#include "runtime/retry.hpp"
#include "platform/shell/invoke.hpp"
#include "types/frontend_records.hpp"

namespace tevra::directus {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// A request of the content back end that failed: the text every caller logs or returns, and the
// HTTP status when the back end refused it (0 when no refusal came: no valid token, the request
// could not be sent or had no answer, a successful answer that is not JSON). Decisions are made
// on the status, never on the text, which quotes the server's own body.
struct DirectusFailure {
  std::string text;
  int status = 0;
};
template <class T>
using DirectusResult = std::expected<T, DirectusFailure>;
// A refusal that trying again will not change: the back end answered 4xx, other than for a
// missing authorisation, a slow request or too many requests.
inline bool refused_for_good(const DirectusFailure& failure) {
  const int status = failure.status;
  return status >= 400 && status < 500 && status != 401 && status != 408 && status != 429;
}
// What a pass of a retry series makes of a failed request: refused for good, or waiting.
runtime::PassOutcome pass_outcome(const DirectusFailure& failure);

// A sign-in whose user the back end named: the requests made in it carry the tokens that were
// checked, whatever sign-in comes meanwhile. What the program keeps for one physician (a take, a
// letter) is sent only in a sign-in of that physician.
struct SignedIn {
  DirectusContext context;
  std::string user_id;
};
// The current sign-in and its user's id ("/users/me", with the tokens read now).
runtime::Task<DirectusResult<SignedIn>> current_sign_in(AppHandle app);

// The search and paging options as query pairs, unencoded: paging (limit and offset both given),
// then the date range (both dates given), then the patient-name filters (search word given).
QueryPairs query_params_to_pairs(const types::QueryParams& params);

// Each helper's `stop`, when cancelled, abandons its request (see `send_request`).
//
// GET base + endpoint with the no-cache headers and the query "_t" (the clock's UTC time in
// milliseconds), then the options' pairs; the whole JSON reply.
runtime::Task<Result<Json>> _get_data_directus_(AppHandle app, std::string endpoint,
                                                std::optional<types::QueryParams> params,
                                                   std::optional<runtime::CancelSignal> stop = std::nullopt);
// POST base + endpoint, Prefer "return=representation", `body` as JSON; the whole JSON reply.
runtime::Task<Result<Json>> _create_data_directus_(AppHandle app, std::string endpoint, Json body,
                                                   std::optional<runtime::CancelSignal> stop = std::nullopt);
// PATCH base + endpoint, `body` as JSON; the whole JSON reply.
runtime::Task<Result<Json>> _update_data_directus_(AppHandle app, std::string endpoint, Json body,
                                                   std::optional<runtime::CancelSignal> stop = std::nullopt);

// The same requests, failing with the back end's status beside the text.
runtime::Task<DirectusResult<Json>> get_item_checked(AppHandle app, std::string endpoint,
                                                     std::optional<runtime::CancelSignal> stop = std::nullopt);
runtime::Task<DirectusResult<Json>> create_item_checked(AppHandle app, std::string endpoint, Json body,
                                                        std::optional<runtime::CancelSignal> stop = std::nullopt);
runtime::Task<DirectusResult<Json>> update_item_checked(AppHandle app, std::string endpoint, Json body,
                                                        std::optional<runtime::CancelSignal> stop = std::nullopt);
runtime::Task<DirectusResult<Json>> upload_file_checked(AppHandle app, std::string file_path);
// The same requests within `sign_in` (which outlives them).
runtime::Task<DirectusResult<Json>> get_item_checked(AppHandle app, const SignedIn& sign_in, std::string endpoint);
runtime::Task<DirectusResult<Json>> create_item_checked(AppHandle app, const SignedIn& sign_in, std::string endpoint,
                                                        Json body);
runtime::Task<DirectusResult<Json>> update_item_checked(AppHandle app, const SignedIn& sign_in, std::string endpoint,
                                                        Json body);
runtime::Task<DirectusResult<Json>> upload_file_checked(AppHandle app, const SignedIn& sign_in, std::string file_path);

// The ErrorReply text of a refused request, "Error Directus <method> <endpoint> (HTTP <status>) :
// <excerpt>", the excerpt being the first 300 characters of the trimmed body or "corps vide".
// Also writes the message to the debug log under "[DIRECTUS]".
std::string report_directus_status_error(const net::HttpResponse& reply, std::string_view method,
                                         std::string_view endpoint);

// The content type of an upload by the file's extension (ASCII case folded).
std::string mime_type_for_path(std::string_view extension);
// POSTs the file as the one part "file" of a form to base + "/files"; the whole JSON reply.
runtime::Task<Result<Json>> _upload_file_directus_(AppHandle app, std::string file_path);

// ---- front-end commands ----
runtime::Task<Result<Json>> get_data_directus(AppHandle app, std::string endpoint,
                                              std::optional<types::QueryParams> params);
runtime::Task<Result<Json>> create_data_directus(AppHandle app, std::string endpoint, Json body);
runtime::Task<Result<Json>> update_data_directus(AppHandle app, std::string endpoint, Json body);
// The JSON reply, or {"status":"success"} when a successful reply's body is not one JSON value.
runtime::Task<Result<Json>> delete_data_directus(AppHandle app, std::string endpoint);
runtime::Task<Result<Json>> upload_file_directus(AppHandle app, std::string file_path);
// The stored file's bytes, exactly as the back end sent them (a raw reply, not JSON).
runtime::Task<Result<platform::shell::Bytes>> download_file_directus(AppHandle app, std::string file_id);

}  // namespace tevra::directus
