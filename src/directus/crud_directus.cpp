/*
 * Carries out the item and file operations on the content back end. An operation describes its
 * request in an ItemCall, and item_request_in checks the endpoint, adds query, headers and body,
 * sends it and turns the reply into JSON or a failure. The "checked" forms keep the HTTP status
 * beside the failure text; the others reduce it to text through text_only. Most forms build a
 * context of their own, while those taking a SignedIn reuse the one current_sign_in obtained, so a
 * series of calls runs under the same user's tokens.
 */
#include "directus/crud_directus.hpp"

#include <chrono>
#include <filesystem>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "runtime/task.hpp"
#include "vocabulary/utf8.hpp"
#include "app/states.hpp"
#include "types/error_reply.hpp"
#include "core/logs.hpp"
#include "directus/path_segment.hpp"
#include "platform/env.hpp"
#include "platform/shell/shell.hpp"
#include "files/local_files.hpp"
#include "platform/system/documents.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "types/text_helpers.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::directus {

namespace {

using types::error_reply_text;

constexpr std::size_t kExcerptChars = 300;
// The signed-in user's own record; its id is the one every record of theirs carries.
constexpr std::string_view kSignedInUserPath = "/users/me?fields=id";

// What a successful reply whose body is not one JSON value gives.
enum class OnBadBody { fail, success_status };

// One request described as data, so that GET, POST, PATCH and DELETE share a single send path.
// Fields left at their defaults add nothing to the request.
struct ItemCall {
  std::string method;
  std::string helper;  // named in the send-failure text
  net::Headers headers;
  // Separate from `params`, because a GET without parameters still gets the "_t" time pair.
  bool with_query = false;
  std::optional<types::QueryParams> params;
  std::optional<Json> body;
  OnBadBody on_bad_body = OnBadBody::fail;
  std::optional<runtime::CancelSignal> stop;
};

// Reads the application's clock rather than the system's directly, so a managed clock also decides
// this value. Fractions are cut off: 1.5 s after the epoch gives "1500".
std::string now_ms_text(const AppHandle& app) {
  const auto now = app::clock_of(app).system_now();
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
}

// The longest spelling is "%2e%2e", six characters, so longer segments are dismissed without a
// copy. Folding to lower case lets "%2E" match too.
bool is_dot_segment(std::string_view segment) {
  if (segment.size() > 6) return false;
  std::string folded(segment);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded == "." || folded == ".." || folded == "%2e" || folded == "%2e%2e" || folded == ".%2e" ||
         folded == "%2e.";
}

// Whether `base` followed by `endpoint` still names a place of the base: the same scheme and
// authority (an endpoint such as "@other.example/x" or ".other.example" glued to a base without
// a path would move the bearer token to another host), and a path that no "." or ".." segment
// (written plainly or percent-encoded, since a proxy may decode it) lifts out of the base's path.
bool endpoint_stays_on_base(std::string_view base, std::string_view endpoint) {
  const auto scheme_end = base.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const auto authority_end = base.find_first_of("/?#", scheme_end + 3);
  // A base whose authority is followed directly by "?" or "#" is refused, since an appended
  // endpoint would land in its query or fragment.
  if (authority_end != std::string_view::npos && base[authority_end] != '/') return false;
  const bool base_has_path = authority_end != std::string_view::npos;
  // With no path in the base, the endpoint's leading "/" is what closes the host name.
  if (!base_has_path && !endpoint.empty() && endpoint.front() != '/') return false;
  for (const char c : endpoint) {
    const auto byte = static_cast<unsigned char>(c);
    // A backslash is a separator to some URL readers, and control characters or blanks are read
    // differently from one reader to the next: none belongs in an endpoint.
    if (c == '\\' || byte <= 0x20 || byte == 0x7F) return false;
  }
  // Base path and endpoint are joined before the check, because the endpoint's first characters
  // may continue the base's last segment. The query and fragment are left out, as dots there do
  // not move the path.
  const std::string joined = std::string(base_has_path ? base.substr(authority_end) : std::string_view()) +
                             std::string(endpoint.substr(0, endpoint.find_first_of("?#")));
  std::string_view path = joined;
  // Walks the segments: "/api" with "/items/../x?y" gives an empty one, "api", "items" and "..",
  // and the last of these refuses the endpoint.
  while (!path.empty()) {
    const auto slash = path.find('/');
    if (is_dot_segment(path.substr(0, slash))) return false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

// Status 0 marks a failure that no HTTP error status caused, such as a refused endpoint, a failed
// send or a body that is not JSON.
std::unexpected<DirectusFailure> failure(std::string text, int status = 0) {
  return std::unexpected(DirectusFailure{std::move(text), status});
}

template <class T>
Result<T> text_only(DirectusResult<T> result) {
  if (!result) return std::unexpected(std::move(result.error().text));
  return std::move(*result);
}

// `context` is borrowed, not copied: the caller must keep it alive and in place until this task
// has ended.
runtime::Task<DirectusResult<Json>> item_request_in(AppHandle app, const DirectusContext* context, std::string endpoint,
                                                    ItemCall call) {
  // Checked before the bearer token is put into any request, so a refused endpoint sends nothing.
  if (!endpoint_stays_on_base(context->base_url, endpoint))
    co_return failure(error_reply_text(fmt::format("Endpoint invalide : {}", endpoint)));

  // The endpoint is the front end's (or the caller's) own: glued on as given, not encoded.
  std::string url = context->base_url + endpoint;
  if (call.with_query) {
    // The changing time value makes the address differ from one millisecond to the next, so a
    // cache on the way has no stored reply for it.
    QueryPairs pairs{{"_t", now_ms_text(app)}};
    if (call.params) {
      auto more = query_params_to_pairs(*call.params);
      pairs.insert(pairs.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    // The endpoint may already carry a query, as "/users/me?fields=id" does, so the pairs go
    // through append_query instead of being glued on after a "?".
    url = net::append_query(std::move(url), pairs);
  }
  // The method is copied, not moved, because the status report below still names it.
  auto request = bearer_request(*context, call.method, std::move(url), std::move(call.headers));
  if (call.body) request.json(*call.body);

  auto reply = co_await send_request(app, *context, std::move(request), std::move(call.stop));
  if (!reply) co_return failure(error_reply_text(fmt::format("Error requete {} : {}", call.helper, reply.error())));
  // The status travels with the text here, so that callers of the checked forms can tell a refusal
  // from a failed connection.
  if (!reply->success()) co_return failure(report_directus_status_error(*reply, call.method, endpoint), reply->status);
  auto value = body_json(*reply);
  if (!value) {
    // Used by DELETE, whose successful reply may have no body; the caller then gets {"status":
    // "success"} in place of a failure.
    if (call.on_bad_body == OnBadBody::success_status) co_return Json{{"status", "success"}};
    co_return failure(error_reply_text(fmt::format("Missing data : {}", value.error())));
  }
  co_return std::move(*value);
}

runtime::Task<DirectusResult<Json>> item_request(AppHandle app, std::string endpoint, ItemCall call) {
  auto context = co_await build_directus_context(app);
  if (!context) co_return failure(std::move(context.error()));
  // Awaited here rather than returned: the context lives in this coroutine's frame, and the inner
  // task holds a pointer to it.
  co_return co_await item_request_in(std::move(app), &*context, std::move(endpoint), std::move(call));
}

runtime::Task<Result<Json>> item_request_text(AppHandle app, std::string endpoint, ItemCall call) {
  co_return text_only(co_await item_request(std::move(app), std::move(endpoint), std::move(call)));
}

// The headers ask caches on the way not to store or reuse the reply, in both the older and the
// newer forms; "_t" from with_query supports the same aim.
ItemCall get_call(std::optional<types::QueryParams> params, std::optional<runtime::CancelSignal> stop) {
  return ItemCall{.method = "GET",
                  .helper = "_get_data_directus_",
                  .headers = {{"Cache-Control", "no-cache, no-store, must-revalidate"}, {"Pragma", "no-cache"}, {"Expires", "0"}},
                  .with_query = true,
                  .params = std::move(params),
                  .stop = std::move(stop)};
}

ItemCall update_call(Json body, std::optional<runtime::CancelSignal> stop) {
  return ItemCall{.method = "PATCH", .helper = "_update_data_directus_", .body = std::move(body), .stop = std::move(stop)};
}

// The last component of a path, "/" and "\" both separating, trailing separators and "."
// components left aside; none for a root, a drive prefix, ".." or nothing at all.
std::optional<std::string> file_name_of(std::string_view path) {
  // "C:\docs\a.pdf" gives "a.pdf" and "docs/./" gives "docs", while "C:\" is cut down to "C:" and
  // gives none.
  std::string_view rest = path;
  for (;;) {
    while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
    if (rest.empty()) return std::nullopt;
    const auto cut = rest.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    if (last == ".") {
      // Only the dot is removed; the next round strips the separator before it and looks at the
      // component before that.
      rest.remove_suffix(1);
      continue;
    }
    if (last == "..") return std::nullopt;
    const bool drive = last.size() == 2 && last[1] == ':' && std::isalpha(static_cast<unsigned char>(last[0]));
    if (drive && cut == std::string_view::npos) return std::nullopt;
    return std::string(last);
  }
}

// The text after the last dot, in its original case: "scan.PDF" gives "PDF" and "a.tar.gz" gives
// "gz". A name whose only dot comes first, such as ".profile", has no extension.
std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The bytes of the file to upload, on the blocking pool: a regular file only, opened without
// waiting (a FIFO nobody writes to would hold the thread for good) and read to kStoredFileLimit
// (a device such as /dev/zero never ends). A file that states a larger size is refused before
// any of it is read, rather than after half a gigabyte has been read into memory; the bounded
// read still catches one that grows meanwhile. The failure is the system's text.
runtime::Task<Result<std::string>> read_upload_file(AppHandle app, std::string path) {
  auto job = [](const std::string& file) -> Result<std::string> {
    const auto too_large = [] {
      return std::unexpected(fmt::format("fichier trop volumineux (plus de {} octets)", kStoredFileLimit));
    };
    // Only a regular file has a size: anything else is left to read_file to refuse.
    const std::filesystem::path path = path_from_utf8(file);
    std::error_code ec;
    // A file of exactly 536870912 bytes passes this check and one byte more does not. When the
    // size cannot be told, ec is set and the read goes ahead, so that its own error becomes the
    // failure text.
    if (const auto size = std::filesystem::file_size(path, ec); !ec && size > kStoredFileLimit) return too_large();
    auto bytes = platform::system::read_file(path, kStoredFileLimit);
    if (!bytes) return std::unexpected(files::os_error_text(bytes.error()));
    // The limit is tested again on what was really read, since the file may have grown after its
    // size was taken.
    if (bytes->size() > kStoredFileLimit) return too_large();
    return std::move(*bytes);
  };
  // The task waits while a pool thread reads, so a slow disk does not hold up the runtime's other
  // tasks. The outer failure is the job breaking down, the inner one the read's own.
  auto outcome = co_await app::runtime_of(app).run_blocking(job, std::move(path));
  if (!outcome) co_return std::unexpected(fmt::format("panic while reading: {}", outcome.error().message.value_or("?")));
  co_return std::move(*outcome);
}

}  // namespace

QueryPairs query_params_to_pairs(const types::QueryParams& params) {
  QueryPairs pairs;
  // Paging needs both values: a limit without an offset adds none of these four pairs. With limit
  // 20 and offset 40 the reply holds items 41 to 60, newest first, and filter_count asks for the
  // total matching the filter.
  if (params.limit && params.offset) {
    pairs.emplace_back("limit", std::to_string(*params.limit));
    pairs.emplace_back("offset", std::to_string(*params.offset));
    pairs.emplace_back("sort", "-date_created");
    pairs.emplace_back("meta", "filter_count");
  }
  // An open-ended range is not sent: with only one of the two dates, no date condition is added.
  // Both ends are inclusive.
  if (params.start_date && params.end_date) {
    pairs.emplace_back("filter[_and][0][Date][_gte]", *params.start_date);
    pairs.emplace_back("filter[_and][0][Date][_lte]", *params.end_date);
  }
  // The word may match either name, ignoring case. The condition has its own entry in the "_and"
  // list, so together with a date range both must hold.
  if (params.search_word) {
    pairs.emplace_back("filter[_and][1][_or][0][Name_patient][_icontains]", *params.search_word);
    pairs.emplace_back("filter[_and][1][_or][1][First_name_patient][_icontains]", *params.search_word);
  }
  return pairs;
}

runtime::Task<Result<Json>> _get_data_directus_(AppHandle app, std::string endpoint,
                                                std::optional<types::QueryParams> params,
                                                std::optional<runtime::CancelSignal> stop) {
  return item_request_text(std::move(app), std::move(endpoint), get_call(std::move(params), std::move(stop)));
}

// The same request as _get_data_directus_ without parameters, but a failure keeps its HTTP status.
runtime::Task<DirectusResult<Json>> get_item_checked(AppHandle app, std::string endpoint,
                                                     std::optional<runtime::CancelSignal> stop) {
  return item_request(std::move(app), std::move(endpoint), get_call(std::nullopt, std::move(stop)));
}

runtime::Task<DirectusResult<Json>> update_item_checked(AppHandle app, std::string endpoint, Json body,
                                                        std::optional<runtime::CancelSignal> stop) {
  return item_request(std::move(app), std::move(endpoint), update_call(std::move(body), std::move(stop)));
}

// "Prefer: return=representation" asks for the created item in the reply. That matters because
// on_bad_body stays at `fail`, so a successful creation answered without JSON counts as a failure.
ItemCall create_call(Json body, std::optional<runtime::CancelSignal> stop) {
  return ItemCall{.method = "POST",
                  .helper = "_create_data_directus_",
                  .headers = {{"Prefer", "return=representation"}},
                  .body = std::move(body),
                  .stop = std::move(stop)};
}

runtime::Task<Result<Json>> _create_data_directus_(AppHandle app, std::string endpoint, Json body,
                                                   std::optional<runtime::CancelSignal> stop) {
  return item_request_text(std::move(app), std::move(endpoint), create_call(std::move(body), std::move(stop)));
}

runtime::Task<DirectusResult<Json>> create_item_checked(AppHandle app, std::string endpoint, Json body,
                                                        std::optional<runtime::CancelSignal> stop) {
  return item_request(std::move(app), std::move(endpoint), create_call(std::move(body), std::move(stop)));
}

runtime::Task<Result<Json>> _update_data_directus_(AppHandle app, std::string endpoint, Json body,
                                                   std::optional<runtime::CancelSignal> stop) {
  return item_request_text(std::move(app), std::move(endpoint), update_call(std::move(body), std::move(stop)));
}

// Builds the text once and uses it twice, for the debug log and for the caller's failure, so the
// two can be matched.
std::string report_directus_status_error(const net::HttpResponse& reply, std::string_view method,
                                         std::string_view endpoint) {
  // `trimmed` is only a view into `text`, so `text` has to live until the excerpt has been copied
  // out.
  const std::string text = readable_body_text(reply);
  const std::string_view trimmed = types::trim_unicode_whitespace(text);
  const std::string excerpt = trimmed.empty() ? std::string("corps vide") : std::string(first_chars(trimmed, kExcerptChars));
  const std::string message = fmt::format("Error Directus {} {} (HTTP {}) : {}", method, endpoint, reply.status, excerpt);
  // The body excerpt can contain line breaks, hence the step that makes a single log line of it.
  core::append_debug_log(core::single_log_line("[DIRECTUS] " + message));
  return error_reply_text(message);
}

// Expects the extension without its dot, in any case. Unknown or missing extensions give the
// general binary type, so no file is refused for its kind.
std::string mime_type_for_path(std::string_view extension) {
  std::string folded(extension);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (folded == "pdf") return "application/pdf";
  if (folded == "doc") return "application/msword";
  if (folded == "docx") return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  return "application/octet-stream";
}

namespace {
// Borrows `context` as item_request_in does. The name is checked and the file read before the
// request is formed, so a bad path or an unreadable file sends nothing.
runtime::Task<DirectusResult<Json>> upload_in(AppHandle app, const DirectusContext* context, std::string file_path) {
  auto name = file_name_of(file_path);
  // The name goes into the form as text, so a path without a final component or with a name that
  // is not UTF-8 is refused.
  if (!name || !tevra::is_valid_utf8(*name))
    co_return failure(error_reply_text(fmt::format("Chemin de fichier invalide : {}", file_path)));
  // Worked out before the form is built, because the name is moved into it there.
  std::string content_type = mime_type_for_path(extension_of(*name));
  // The path is copied, since the failure text below still needs it.
  auto bytes = co_await read_upload_file(app, file_path);
  if (!bytes)
    co_return failure(error_reply_text(fmt::format("Lecture du fichier impossible ({}): {}", file_path, bytes.error())));

  auto request = bearer_request(*context, "POST", context->base_url + "/files");
  request.body = net::MultipartForm{{net::FormPart::file_bytes("file", std::move(*name), std::move(*bytes), std::move(content_type))}};
  auto reply = co_await send_request(app, *context, std::move(request));
  if (!reply) co_return failure(error_reply_text(fmt::format("Error requete _upload_file_directus_ : {}", reply.error())));
  if (!reply->success()) co_return failure(error_reply_text(status_failure_message(*reply)), reply->status);
  auto value = body_json(*reply);
  if (!value) co_return failure(error_reply_text(fmt::format("Missing data : {}", value.error())));
  co_return std::move(*value);
}

}  // namespace

runtime::Task<DirectusResult<Json>> upload_file_checked(AppHandle app, std::string file_path) {
  auto context = co_await build_directus_context(app);
  if (!context) co_return failure(std::move(context.error()));
  co_return co_await upload_in(std::move(app), &*context, std::move(file_path));
}

// A refusal that refused_for_good considers final gives `refused`; any other failure gives
// `waiting`.
runtime::PassOutcome pass_outcome(const DirectusFailure& failure) {
  return refused_for_good(failure) ? runtime::PassOutcome::refused : runtime::PassOutcome::waiting;
}

// Resolves who is signed in and returns that id together with the context used to ask, so later
// calls made with the result carry the same tokens as the id belongs to.
runtime::Task<DirectusResult<SignedIn>> current_sign_in(AppHandle app) {
  auto context = co_await build_directus_context(app);
  if (!context) co_return failure(std::move(context.error()));
  auto me = co_await item_request_in(app, &*context, std::string(kSignedInUserPath), get_call(std::nullopt, std::nullopt));
  if (!me) co_return std::unexpected(std::move(me.error()));
  const Json* id = nullptr;
  // find gives end() for a reply that is not an object, so an array or a number ends up as a
  // missing id. `id` points into `me`, which must stay untouched until the id is copied below.
  if (const auto data = me->find("data"); data != me->end() && data->is_object() && data->contains("id"))
    id = &(*data)["id"];
  // The order matters: get_ref throws when the value is not a string, so is_string has to be asked
  // first.
  if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty())
    co_return failure(error_reply_text(fmt::format("Missing data : utilisateur sans id dans {}", kSignedInUserPath)));
  // The context can be moved out now because the request that borrowed it has finished.
  co_return SignedIn{std::move(*context), id->get<std::string>()};
}

// These overloads build no context and keep a pointer into `sign_in`, so the caller must hold it
// until the task has ended, not pass a temporary to a task that runs later.
runtime::Task<DirectusResult<Json>> get_item_checked(AppHandle app, const SignedIn& sign_in, std::string endpoint) {
  return item_request_in(std::move(app), &sign_in.context, std::move(endpoint), get_call(std::nullopt, std::nullopt));
}
runtime::Task<DirectusResult<Json>> create_item_checked(AppHandle app, const SignedIn& sign_in, std::string endpoint,
                                                        Json body) {
  return item_request_in(std::move(app), &sign_in.context, std::move(endpoint), create_call(std::move(body), std::nullopt));
}
runtime::Task<DirectusResult<Json>> update_item_checked(AppHandle app, const SignedIn& sign_in, std::string endpoint,
                                                        Json body) {
  return item_request_in(std::move(app), &sign_in.context, std::move(endpoint), update_call(std::move(body), std::nullopt));
}
runtime::Task<DirectusResult<Json>> upload_file_checked(AppHandle app, const SignedIn& sign_in, std::string file_path) {
  return upload_in(std::move(app), &sign_in.context, std::move(file_path));
}

runtime::Task<Result<Json>> _upload_file_directus_(AppHandle app, std::string file_path) {
  co_return text_only(co_await upload_file_checked(std::move(app), std::move(file_path)));
}

// The command entry points pass no stop signal, so such a request is cancelled only when its
// waiting task is abandoned.
runtime::Task<Result<Json>> get_data_directus(AppHandle app, std::string endpoint,
                                              std::optional<types::QueryParams> params) {
  return _get_data_directus_(std::move(app), std::move(endpoint), std::move(params));
}

runtime::Task<Result<Json>> create_data_directus(AppHandle app, std::string endpoint, Json body) {
  return _create_data_directus_(std::move(app), std::move(endpoint), std::move(body));
}

runtime::Task<Result<Json>> update_data_directus(AppHandle app, std::string endpoint, Json body) {
  return _update_data_directus_(std::move(app), std::move(endpoint), std::move(body));
}

runtime::Task<Result<Json>> delete_data_directus(AppHandle app, std::string endpoint) {
  // The one call here that accepts a successful reply without JSON.
  ItemCall call{.method = "DELETE", .helper = "_delete_data_directus_", .on_bad_body = OnBadBody::success_status};
  return item_request_text(std::move(app), std::move(endpoint), std::move(call));
}

runtime::Task<Result<Json>> upload_file_directus(AppHandle app, std::string file_path) {
  return _upload_file_directus_(std::move(app), std::move(file_path));
}

runtime::Task<Result<platform::shell::Bytes>> download_file_directus(AppHandle app, std::string file_id) {
  auto context = co_await build_directus_context(app);
  if (!context) co_return std::unexpected(std::move(context.error()));
  // Unlike an endpoint, the id is a single path component and goes through path_segment before it
  // joins the address.
  auto request = bearer_request(*context, "GET", context->base_url + "/assets/" + path_segment(file_id));
  // Raises the client's 64 MiB limit for JSON replies to 512 MiB for this request only.
  request.max_body_bytes = kStoredFileLimit;
  auto reply = co_await send_request(app, *context, std::move(request));
  if (!reply)
    co_return std::unexpected(error_reply_text(fmt::format("Error requete _download_file_directus_ : {}", reply.error())));
  if (!reply->success()) co_return std::unexpected(error_reply_text(status_failure_message(*reply)));
  // A success status comes with the reply's head, so the body can still have failed afterwards;
  // without this check a cut-off file would pass as complete.
  if (reply->body_error)
    co_return std::unexpected(error_reply_text(fmt::format("Lecture du fichier {} impossible : {}", file_id, *reply->body_error)));
  co_return platform::shell::Bytes(reply->body.begin(), reply->body.end());
}

}  // namespace tevra::directus
