#include "transcription/kept_letters.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "core/logs.hpp"
#include "directus/crud_directus.hpp"
#include "platform/shell/shell.hpp"
#include "platform/system/documents.hpp"
#include "platform/system/system.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "transcription/consultation.hpp"
#include "types/transcription_types.hpp"
#include "vocabulary/console.hpp"
#include "vocabulary/utf8.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::transcription {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFolderName = "lettres-non-enregistrees";
constexpr std::string_view kPrefix = "lettre-";
constexpr std::string_view kSuffix = ".json";

std::string path_text(const fs::path& path) { return tevra::replace_invalid_utf8(path_to_utf8(path)); }

struct KeptLetter {
  // The physician whose letter it is: it goes only under that sign-in. A letter kept by an
  // earlier version has none.
  std::optional<std::string> owner;
  // The record the update goes to; without one, `creation` makes it (with the update's fields).
  std::optional<std::uint32_t> consultation_id;
  Json update;
  std::optional<Json> creation;
};

std::optional<KeptLetter> read_letter(const fs::path& file) {
  auto text = platform::system::read_whole_file(file, kKeptLetterLargest);
  if (!text) return std::nullopt;
  const auto value = Json::parse(*text, nullptr, false);
  if (!value.is_object() || !value.contains("update") || !value["update"].is_object()) return std::nullopt;
  KeptLetter letter;
  letter.update = value["update"];
  if (const auto id = value.find("consultation_id"); id != value.end() && id->is_number_unsigned() &&
                                                      id->get<std::uint64_t>() <= UINT32_MAX)
    letter.consultation_id = static_cast<std::uint32_t>(id->get<std::uint64_t>());
  if (const auto creation = value.find("creation"); creation != value.end() && creation->is_object())
    letter.creation = *creation;
  if (const auto owner = value.find("owner"); owner != value.end()) {
    if (!owner->is_string() || owner->get_ref<const std::string&>().empty()) return std::nullopt;
    letter.owner = owner->get<std::string>();
  }
  if (!letter.consultation_id && !letter.creation) return std::nullopt;
  return letter;
}

std::vector<fs::path> kept_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = path_to_utf8(it->path().filename());
    if (name.starts_with(kPrefix) && name.ends_with(kSuffix)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

enum class Sent { done, failed, refused };

runtime::Task<Sent> send_letter(platform::shell::AppHandle app, const fs::path& file, KeptLetter letter) {
  std::string where;
  directus::DirectusResult<Json> sent = std::unexpected(directus::DirectusFailure{});
  if (letter.consultation_id) {
    where = fmt::format("{}", *letter.consultation_id);
    sent = co_await directus::update_item_checked(app, consultation_record_path(*letter.consultation_id), letter.update);
  } else {
    // One request makes the record with its letter: a failure leaves no empty record behind.
    Json body = *letter.creation;
    for (const auto& [key, value] : letter.update.items()) body[key] = value;
    where = "nouvelle";
    auto created = co_await directus::_create_data_directus_(app, "/items/Consultations", std::move(body));
    if (created) {
      sent = std::move(*created);
    } else {
      sent = std::unexpected(directus::DirectusFailure{created.error(), 0});
    }
  }
  if (sent) {
    std::error_code ignored;
    fs::remove(file, ignored);
    core::append_debug_log(
        fmt::format("[PRESS_BTN] Lettre gardée {} enregistrée dans la consultation {}", path_text(file.filename()), where));
    co_return Sent::done;
  }
  core::append_debug_log(fmt::format("[PRESS_BTN] Lettre gardée {} toujours pas enregistrée (consultation {}) : {}",
                                     path_text(file.filename()), where, sent.error().text));
  co_return directus::refused_for_good(sent.error()) ? Sent::refused : Sent::failed;
}

}  // namespace

Result<fs::path> kept_letters_folder() {
  const auto base = core::log_folder();
  if (!base) return std::unexpected(std::string("dossier de données de l'application inconnu"));
  const auto folder = *base / kFolderName;
  if (auto made = platform::system::ensure_private_folder(folder, platform::system::FolderPlace::Own); !made)
    return std::unexpected(made.error());
  return folder;
}

Result<fs::path> keep_letter(std::optional<std::string> owner, std::optional<std::uint32_t> consultation_id,
                             const Json& update, const Json* creation) {
  auto folder = kept_letters_folder();
  if (!folder) return std::unexpected(folder.error());
  Json value = Json::object();
  if (owner && !owner->empty()) value["owner"] = *owner;
  if (consultation_id) value["consultation_id"] = *consultation_id;
  value["update"] = update;
  if (creation) value["creation"] = *creation;
  const auto text = value.dump(2, ' ', false, Json::error_handler_t::replace);
  const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  for (int n = 0; n < 1000; ++n) {
    const auto file = *folder / fmt::format("{}{}-{}{}", kPrefix, stamp, n, kSuffix);
    // Claimed first, so that two letters kept at once never share a file.
    if (platform::system::create_file_exclusively(file)) continue;
    if (auto written = platform::system::replace_file_atomically(file, text); !written) {
      std::error_code ignored;
      fs::remove(file, ignored);
      return std::unexpected(written.error());
    }
    const auto line = fmt::format("[PRESS_BTN] Lettre non confirmée gardée dans {} ; elle sera envoyée de nouveau",
                                  path_text(file));
    vocabulary::print_stderr_line(line);
    core::append_debug_log(line);
    return file;
  }
  return std::unexpected(std::string("aucun nom de fichier libre"));
}

runtime::Task<bool> send_kept_letters(platform::shell::AppHandle app) {
  auto folder = kept_letters_folder();
  if (!folder) co_return true;
  bool none_waiting = true;
  for (const auto& file : kept_files(*folder)) {
    auto letter = read_letter(file);
    if (!letter) continue;  // a file the program did not write whole: left for the physician
    if (co_await send_letter(app, file, std::move(*letter)) == Sent::failed) none_waiting = false;
  }
  co_return none_waiting;
}

void resume_kept_letters(platform::shell::AppHandle app) {
  auto state = app.try_state<types::AppState>();
  if (!state) return;
  bool expected = false;
  if (!state->kept_letter_retry_scheduled.compare_exchange_strong(expected, true)) return;
  app::runtime_of(app).spawn([app, state]() -> runtime::Task<void> {
    auto delay = std::chrono::seconds(0);
    for (;;) {
      co_await app::clock_of(app).sleep_for(delay);
      if (co_await send_kept_letters(app)) break;
      delay = delay == std::chrono::seconds(0) ? kKeptLetterFirstRetry : std::min(delay * 2, kKeptLetterLongestRetry);
    }
    state->kept_letter_retry_scheduled.store(false);
  });
}

}  // namespace tevra::transcription
