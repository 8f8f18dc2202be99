/*
 * Copies the user's dictionary to the transcription service: it fetches the entries, reduces them
 * to words with their phonetic forms, and posts them in one request. The parsing helpers skip
 * malformed entries instead of failing, so errors come only from the fetch, the context or the
 * request. Each of these steps ends the task with its error, and the later ones are not tried.
 */
#include "transcription/dictionary_sync.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "directus/crud_directus.hpp"
#include "runtime/task.hpp"
#include "vocabulary/console.hpp"
#include "directus/path_segment.hpp"
#include "platform/shell/shell.hpp"
#include "types/text_helpers.hpp"

namespace tevra::transcription {

namespace {

std::string trimmed(std::string_view text) { return std::string(types::trim_unicode_whitespace(text)); }

}  // namespace

// Accepts one string or an array, and a null pointer stands for an absent field. The array ["a",
// 3, " "] gives just "a": non-strings and blanks are skipped, and duplicates are kept.
std::vector<std::string> parse_phonetic_forms(const Json* value) {
  std::vector<std::string> forms;
  if (value == nullptr) return forms;
  if (value->is_string()) {
    auto form = trimmed(value->get_ref<const std::string&>());
    if (!form.empty()) forms.push_back(std::move(form));
  } else if (value->is_array()) {
    for (const Json& item : *value) {
      if (!item.is_string()) continue;
      auto form = trimmed(item.get_ref<const std::string&>());
      if (!form.empty()) forms.push_back(std::move(form));
    }
  }
  return forms;
}

// A reply that is not an object, or has no "data" array, gives an empty list, which the sync
// treats like an empty dictionary.
std::vector<types::BoostedWord> boosted_words_of(const Json& reply) {
  std::vector<types::BoostedWord> words;
  if (!reply.is_object()) return words;
  const auto data = reply.find("data");
  if (data == reply.end() || !data->is_array()) return words;
  for (const Json& item : *data) {
    if (!item.is_object()) continue;
    const auto word = item.find("Word");
    if (word == item.end() || !word->is_string()) continue;
    auto text = trimmed(word->get_ref<const std::string&>());
    if (text.empty()) continue;
    // The forms are optional: a word without them is still sent, with an empty list.
    const auto forms = item.find("Phonetic_forms");
    words.push_back({std::move(text), parse_phonetic_forms(forms == item.end() ? nullptr : &*forms)});
  }
  return words;
}

runtime::Task<Result<void>> sync_user_boosted_words(AppHandle app, std::string user_uuid) {
  auto dictionary = co_await directus::_get_data_directus_(app, std::string(kDictionaryEndpoint), std::nullopt);
  if (!dictionary) co_return std::unexpected(std::move(dictionary.error()));
  types::BoostedWordsRequest body{boosted_words_of(*dictionary)};
  // With no words the sync succeeds without contacting the service, so an empty list is never
  // posted.
  if (body.boosted_words.empty()) co_return Result<void>{};

  auto context = co_await directus::build_transcription_context(app);
  if (!context) co_return std::unexpected(std::move(context.error()));
  // The user id is one path segment: it must not reach another path of the service.
  net::HttpRequest request;
  request.method = "POST";
  request.url = context->base_url + std::string(kBoostedWordsPath) + directus::path_segment(user_uuid);
  request.header("Authorization", "Bearer " + context->tokens.access_token_auth0);
  request.body = net::RawBody{types::json::to_text(body), "application/json"};

  // The context is passed by reference and lives in this coroutine until the reply arrives.
  auto reply = co_await directus::send_request(app, *context, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // A reply can arrive and still be a refusal: a 404 becomes an error starting with "boosted_words
  // failed: 404".
  if (!reply->success())
    co_return std::unexpected(fmt::format("boosted_words failed: {} {}", reply->status, net::reason_phrase(reply->status)));
  vocabulary::print_stdout_line(fmt::format("[BOOSTED-WORDS] {} mots envoyés pour {}", body.boosted_words.size(), user_uuid));
  co_return Result<void>{};
}

}  // namespace tevra::transcription
