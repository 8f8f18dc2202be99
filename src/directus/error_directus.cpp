/*
 * Delivers one front-end error report: the context supplies tokens and base address, the body goes
 * out as a bearer POST, and the outcome is judged by delivery alone.
 */
#include "directus/error_directus.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "runtime/task.hpp"
#include "types/error_reply.hpp"
#include "directus/endpoints.hpp"
#include "platform/shell/shell.hpp"

namespace tevra::directus {

runtime::Task<Result<Json>> error_directus(AppHandle app, Json body) {
  auto context = co_await build_directus_context(app);
  // The token failure passes on as it stands; only a failed send gets the ErrorReply wrapping
  // below.
  if (!context) co_return std::unexpected(std::move(context.error()));
  auto request = bearer_request(*context, "POST", context->base_url + std::string(kDbErrorPath));
  request.json(body);
  // Any answer counts as delivered: a body that drips must not hold the call.
  request.head_only = true;
  auto reply = co_await send_request(app, *context, std::move(request));
  if (!reply)
    co_return std::unexpected(types::error_reply_text(fmt::format("Erreur requete _error_directus_ : {}", reply.error())));
  co_return Json(nullptr);
}

}  // namespace tevra::directus
