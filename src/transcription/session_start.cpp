/*
 * Prepares a dictation session as one sequence of awaited steps, some of which may fail without
 * stopping it. The enrolment wish is checked against the user's setting, the dictionary is pushed,
 * and the voice commands are loaded, cached and sent along in the start request. A failed
 * dictionary push is only logged, and the enrolment restore runs detached. A failure to load the
 * commands or to obtain a session ends the start with an error text.
 */
#include "transcription/session_start.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "vocabulary/console.hpp"
#include "vocabulary/debug_text.hpp"
#include "core/logs.hpp"
#include "directus/crud_directus.hpp"
#include "directus/reply.hpp"
#include "enrollment/enrollment.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/runtime.hpp"
#include "transcription/dictionary_sync.hpp"
#include "types/error_reply.hpp"
#include "types/transcription_types.hpp"

namespace tevra::transcription {

namespace {

using types::error_reply_text;

// Writes a failure of the session start to both channels, then gives its ErrorReply text.
std::string start_failure(const std::string& message) {
  // The message can quote a server reply with line breaks, so the log gets a one-line form while
  // the returned text is built from the message as it was.
  const std::string line = core::single_log_line("[DICT-START] " + message);
  core::print_and_debug_log(line, core::Console::err);
  return error_reply_text(message);
}

}  // namespace

runtime::Task<Result<std::vector<types::VocalCommandAttributes>>> _get_command_vocals_(AppHandle app) {
  auto reply = co_await directus::_get_data_directus_(app, std::string(kVocalCommandsEndpoint), std::nullopt);
  // A failed request passes its error on unchanged; only a reply that does not parse gets a new
  // text below.
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto commands = types::json::from_value<types::DirectusVocalCommandsResponse>(*reply);
  if (!commands)
    co_return std::unexpected(
        error_reply_text(fmt::format("Error parsing vocal commands _get_command_vocals_ : {}", commands.error())));
  co_return std::move(commands->data);
}

runtime::Task<Result<std::string>> setup_transcription(AppHandle app, types::TranscribeStartRequest start) {
  auto context = co_await directus::build_transcription_context(app);
  if (!context) co_return std::unexpected(std::move(context.error()));
  net::HttpRequest request;
  request.method = "POST";
  request.url = context->base_url + std::string(kTranscribeStartPath);
  request.header("Authorization", "Bearer " + context->tokens.access_token_auth0);
  request.body = net::RawBody{types::json::to_text(start), "application/json"};

  auto reply = co_await directus::send_request(app, *context, std::move(request));
  // A request without a reply has no status or body to quote, so it takes its own path: the error
  // is returned from here without going through start_failure.
  if (!reply)
    co_return std::unexpected(
        error_reply_text(fmt::format("setup_transcription : appel de /transcribe/start impossible : {}", reply.error())));
  const std::string body = directus::readable_body_text(*reply);
  // The excerpt is a view, so body must stay alive and unchanged until the last message below is
  // formatted. Parsing uses the whole body, not the excerpt.
  const std::string_view excerpt = directus::first_chars(body, kStartReplyExcerptChars);
  if (!reply->success())
    co_return std::unexpected(start_failure(
        fmt::format("setup_transcription : /transcribe/start a répondu HTTP {} : {}", reply->status, excerpt)));
  auto session = types::json::from_text<types::DirectusTranscription>(body);
  if (!session)
    co_return std::unexpected(start_failure(fmt::format("setup_transcription : réponse HTTP {} illisible ({}): {}",
                                                        reply->status, session.error(), excerpt)));
  co_return std::move(session->data.uuid);
}

// The parameters are taken by value because the task is spawned detached: a reference or view into
// the caller's frame could dangle after the first suspension.
runtime::Task<void> ensure_voice_enrollment_task(std::string tag, AppHandle app, std::string user_uuid) {
  auto restored = co_await enrollment::ensure_voice_enrollment(app, user_uuid);
  if (!restored) vocabulary::print_stderr_line(fmt::format("{} ensure_voice_enrollment: {}", tag, restored.error()));
}

void start_ensure_voice_enrollment_task(std::string_view tag, AppHandle app, std::string user_uuid) {
  // The runtime is looked up before app is moved into the task; the tag is copied because a
  // string_view would not keep its text alive.
  auto& runtime = app::runtime_of(app);
  runtime.spawn(ensure_voice_enrollment_task(std::string(tag), std::move(app), std::move(user_uuid)));
}

runtime::Task<Result<Json>> start_transcription(AppHandle app, std::string user_uuid,
                                                std::optional<bool> voice_enrollment) {
  // Only an explicit true is checked. True with the setting off becomes unset, true with it on
  // stays true, and false or unset goes through as given.
  std::optional<bool> effective = voice_enrollment;
  if (voice_enrollment == true) {
    const bool active = co_await enrollment::is_voice_enrolment_active(app, user_uuid);
    if (!active) {
      vocabulary::print_stdout_line("[DICT-START] Voice_enrolment_activated=false dans Directus → voice_enrollment forcé à false");
      effective = std::nullopt;
    }
  }
  core::append_debug_log(fmt::format("[DICT-START] start_transcription called, user_uuid={}, voice_enrollment={} (effective={})",
                                     user_uuid, vocabulary::debug_optional_bool(voice_enrollment), vocabulary::debug_optional_bool(effective)));

  // The dictionary only improves recognition: a session starts without it.
  if (auto synced = co_await sync_user_boosted_words(app, user_uuid); !synced)
    vocabulary::print_stderr_line("[DICT-START] sync_user_boosted_words: " + synced.error());

  auto commands = co_await _get_command_vocals_(app);
  // Returning here leaves the cache untouched, so the commands of an earlier start stay in it, and
  // no session is requested.
  if (!commands) co_return std::unexpected(std::move(commands.error()));

  std::vector<std::string> contents;
  contents.reserve(commands->size());
  for (const auto& command : *commands) contents.push_back(command.content);
  vocabulary::print_stdout_line(fmt::format("[LED-DEBUG] Storing {} vocal commands: {}", commands->size(), vocabulary::debug_text_list(contents)));

  {
    // The block releases the cache lock before the network request below. The list is copied into
    // the cache, not moved, because the request still needs it.
    auto& state = app.state<types::AppState>();
    auto cache = co_await state.vocal_commands_cache->lock();
    *cache = *commands;
  }

  // Started before the session request and not awaited, so it goes on even when that request
  // fails.
  start_ensure_voice_enrollment_task("[DICT-START]", app, user_uuid);

  types::TranscribeStartRequest request{.user_uuid = user_uuid, .auto_insert = std::move(*commands), .command = {},
                                        .voice_enrollment = effective};
  auto session = co_await setup_transcription(app, std::move(request));
  if (!session) co_return std::unexpected(std::move(session.error()));

  core::append_debug_log(core::single_log_line(fmt::format("[DICT-START] setup_transcription OK, uuid={}", *session)));
  core::append_debug_log("[DICT-START] start_transcription completed successfully");
  // The identifier is moved out last, after the log line above has read it.
  co_return types::json::to_value(types::TranscriptionAttributes{std::move(*session)});
}

}  // namespace tevra::transcription
