#include "transcription/kept_letters.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "core/local_time.hpp"
#include "core/logs.hpp"
#include "directus/crud_directus.hpp"
#include "platform/shell/shell.hpp"
#include "platform/system/documents.hpp"
#include "platform/system/system.hpp"
#include "runtime/retry.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "transcription/consultation.hpp"
#include "types/transcription_types.hpp"
#include "vocabulary/console.hpp"
#include "vocabulary/utf8.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::transcription {

namespace fs = std::filesystem;
using runtime::PassOutcome;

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
  // When it was kept: a record changed after this holds a newer letter. None in a letter kept by
  // an earlier version.
  std::optional<std::string> kept_at;
  // Why it is not sent any more (the record refuses it, or holds a newer letter): it stays in its
  // file for the physician.
  std::optional<std::string> held;
  Json file;  // the whole file, rewritten when the letter is held
};

std::optional<KeptLetter> read_letter(const fs::path& file) {
  auto text = platform::system::read_whole_file(file, kKeptLetterLargest);
  if (!text) return std::nullopt;
  auto value = Json::parse(*text, nullptr, false);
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
  if (const auto at = value.find("kept_at"); at != value.end() && at->is_string()) letter.kept_at = at->get<std::string>();
  if (const auto held = value.find("held"); held != value.end() && held->is_string()) letter.held = held->get<std::string>();
  if (!letter.consultation_id && !letter.creation) return std::nullopt;
  letter.file = std::move(value);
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

std::string record_text(const KeptLetter& letter) {
  return letter.consultation_id ? fmt::format("{}", *letter.consultation_id) : std::string("nouvelle");
}

void letter_sent(const fs::path& file, const KeptLetter& letter, std::string_view how) {
  std::error_code ignored;
  fs::remove(file, ignored);
  core::append_debug_log(fmt::format("[PRESS_BTN] Lettre gardée {} {} dans la consultation {}", path_text(file.filename()),
                                     how, record_text(letter)));
}

// The letter is not sent any more: its file says why and stays, and the front end is shown it.
void hold_letter(platform::shell::AppHandle& app, const fs::path& file, KeptLetter& letter, std::string_view reason) {
  letter.file["held"] = std::string(reason);
  const auto written = platform::system::replace_file_atomically(
      file, letter.file.dump(2, ' ', false, Json::error_handler_t::replace));
  const auto line = fmt::format("[PRESS_BTN] Lettre gardée {} (consultation {}) non envoyée : {} ; {}",
                                path_text(file.filename()), record_text(letter), reason,
                                written ? std::string("elle reste dans son fichier")
                                        : fmt::format("fichier impossible à marquer ({})", written.error()));
  core::print_and_debug_log(line, core::Console::err);
  Json payload = Json::object();
  payload["path"] = path_text(file);
  payload["consultation_id"] = letter.consultation_id ? Json(*letter.consultation_id) : Json(nullptr);
  payload["reason"] = std::string(reason);
  const auto kept_letter = letter.update.find("Dictated_letter");
  payload["letter"] = kept_letter != letter.update.end() ? *kept_letter : Json(nullptr);
  app.emit(std::string(kKeptLetterEvent), std::move(payload));
}

PassOutcome failed_request(platform::shell::AppHandle& app, const fs::path& file, KeptLetter& letter,
                           const directus::DirectusFailure& failure) {
  core::append_debug_log(fmt::format("[PRESS_BTN] Lettre gardée {} toujours pas enregistrée (consultation {}) : {}",
                                     path_text(file.filename()), record_text(letter), failure.text));
  const auto outcome = directus::pass_outcome(failure);
  if (outcome == PassOutcome::refused)
    hold_letter(app, file, letter, fmt::format("le serveur refuse la lettre (HTTP {})", failure.status));
  return outcome;
}

std::string encoded(std::string_view value) { return boost::urls::encode(value, boost::urls::unreserved_chars); }

// The record a creation of this letter made when its answer was lost: found by its start time
// among the physician's own records. Nothing when there is none; the failure when the search
// could not tell.
runtime::Task<directus::DirectusResult<std::optional<std::uint32_t>>> created_before(
    platform::shell::AppHandle app, const directus::SignedIn& sign_in, const KeptLetter& letter) {
  const auto start = letter.creation->find("Start_time");
  if (start == letter.creation->end() || !start->is_string()) co_return std::optional<std::uint32_t>();
  auto found = co_await directus::get_item_checked(
      app, sign_in,
      fmt::format("{}?filter[Start_time][_eq]={}&filter[user_created][_eq]=$CURRENT_USER&fields=id&limit=1",
                  kConsultationsPath, encoded(start->get_ref<const std::string&>())));
  if (!found) co_return std::unexpected(std::move(found.error()));
  const auto data = found->find("data");
  if (data == found->end() || !data->is_array() || data->empty() || !data->front().is_object())
    co_return std::optional<std::uint32_t>();
  const auto id = data->front().find("id");
  if (id == data->front().end() || !id->is_number_unsigned() || id->get<std::uint64_t>() > UINT32_MAX)
    co_return std::optional<std::uint32_t>();
  co_return std::optional<std::uint32_t>(static_cast<std::uint32_t>(id->get<std::uint64_t>()));
}

// Sends a kept letter in a sign-in of its physician. A letter with a record reads the record
// first: one that holds the letter already is left as it is, one completed with another letter
// or changed since the letter was kept is not overwritten (the letter is held for the
// physician). A letter without a record looks for the record an earlier creation may have made
// before it creates one.
runtime::Task<PassOutcome> send_letter(platform::shell::AppHandle app, const directus::SignedIn& sign_in,
                                       const fs::path& file, KeptLetter letter) {
  if (!letter.consultation_id) {
    auto earlier = co_await created_before(app, sign_in, letter);
    if (!earlier) co_return failed_request(app, file, letter, earlier.error());
    if (*earlier) {
      letter.consultation_id = **earlier;
      letter_sent(file, letter, "déjà enregistrée (création retrouvée)");
      co_return PassOutcome::done;
    }
    // One request makes the record with its letter: a failure leaves no empty record behind.
    Json body = *letter.creation;
    for (const auto& [key, value] : letter.update.items()) body[key] = value;
    auto created = co_await directus::create_item_checked(app, sign_in, std::string(kConsultationsPath), std::move(body));
    if (!created) co_return failed_request(app, file, letter, created.error());
    letter_sent(file, letter, "enregistrée");
    co_return PassOutcome::done;
  }

  const auto path = consultation_record_path(*letter.consultation_id);
  auto record = co_await directus::get_item_checked(app, sign_in, path + "?fields=Status,Dictated_letter,date_updated,user_created");
  // A record of another physician, or one gone, is not this sign-in's to write: an earlier
  // version's letter (no owner) waits for its own physician, an owned one is refused.
  if (!record) {
    if (!letter.owner) co_return PassOutcome::waiting;
    co_return failed_request(app, file, letter, record.error());
  }
  const auto data = record->find("data");
  if (data == record->end() || !data->is_object()) {
    core::append_debug_log(fmt::format("[PRESS_BTN] Lettre gardée {} : consultation {} illisible",
                                       path_text(file.filename()), *letter.consultation_id));
    co_return PassOutcome::waiting;
  }
  if (const auto owner = data->find("user_created");
      owner != data->end() && owner->is_string() && owner->get_ref<const std::string&>() != sign_in.user_id)
    co_return PassOutcome::waiting;
  const auto status = data->find("Status");
  const bool completed = status != data->end() && *status == "Completed";
  const auto stored = data->find("Dictated_letter");
  const auto kept = letter.update.find("Dictated_letter");
  const bool same_letter = kept != letter.update.end() && stored != data->end() && *stored == *kept;
  if (completed && same_letter) {
    letter_sent(file, letter, "déjà enregistrée");
    co_return PassOutcome::done;
  }
  if (completed) {
    hold_letter(app, file, letter, "la consultation est terminée avec une autre lettre");
    co_return PassOutcome::refused;
  }
  const auto changed = data->find("date_updated");
  if (changed != data->end() && changed->is_string()) {
    const auto changed_at = core::parse_rfc3339(changed->get_ref<const std::string&>());
    const auto kept_at = letter.kept_at ? core::parse_rfc3339(*letter.kept_at) : std::nullopt;
    // Without the letter's own time (an earlier version's), any change counts as newer.
    if (changed_at && (!kept_at || *changed_at > *kept_at)) {
      hold_letter(app, file, letter, "la consultation a été modifiée après que la lettre a été gardée");
      co_return PassOutcome::refused;
    }
  }
  auto sent = co_await directus::update_item_checked(app, sign_in, path, letter.update);
  if (!sent) co_return failed_request(app, file, letter, sent.error());
  letter_sent(file, letter, "enregistrée");
  co_return PassOutcome::done;
}

// The physician of a letter kept by an earlier version: the creation body names them; a letter
// for a record is settled by the record itself (see `send_letter`).
std::optional<std::string> owner_of(const KeptLetter& letter) {
  if (letter.owner) return letter.owner;
  if (!letter.creation) return std::nullopt;
  const auto user = letter.creation->find("user_created");
  if (user == letter.creation->end() || !user->is_string() || user->get_ref<const std::string&>().empty())
    return std::nullopt;
  return user->get<std::string>();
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
  value["kept_at"] = core::format_rfc3339_utc(std::chrono::system_clock::now());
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

runtime::Task<PassOutcome> send_kept_letters(platform::shell::AppHandle app) {
  auto folder = kept_letters_folder();
  if (!folder) co_return PassOutcome::done;
  std::optional<directus::DirectusResult<directus::SignedIn>> sign_in;
  bool waiting = false, refused = false;
  for (const auto& file : kept_files(*folder)) {
    auto letter = read_letter(file);
    if (!letter) continue;  // a file the program did not write whole: left for the physician
    if (letter->held) continue;
    // Asked once per pass, at the first letter to send: every letter of the pass goes in it.
    if (!sign_in) {
      sign_in = co_await directus::current_sign_in(app);
      if (!*sign_in)
        core::append_debug_log(fmt::format("[PRESS_BTN] Connexion à vérifier avant l'envoi des lettres gardées : {}",
                                           sign_in->error().text));
    }
    if (!*sign_in) {
      waiting = true;
      continue;
    }
    const auto owner = owner_of(*letter);
    if ((owner && *owner != (*sign_in)->user_id) || (!owner && !letter->consultation_id)) {
      waiting = true;  // another physician's: it goes under their sign-in
      continue;
    }
    const auto sent = co_await send_letter(app, **sign_in, file, std::move(*letter));
    waiting = waiting || sent == PassOutcome::waiting;
    refused = refused || sent == PassOutcome::refused;
  }
  co_return waiting ? PassOutcome::waiting : refused ? PassOutcome::refused : PassOutcome::done;
}

void resume_kept_letters(platform::shell::AppHandle app) {
  auto state = app.try_state<types::AppState>();
  if (!state) return;
  bool expected = false;
  if (!state->kept_letter_retry_scheduled.compare_exchange_strong(expected, true)) return;
  app::runtime_of(app).spawn([app, state]() -> runtime::Task<void> {
    std::function<runtime::Task<PassOutcome>()> pass = [app]() { return send_kept_letters(app); };
    (void)co_await runtime::run_retry_series(app::clock_of(app), kKeptLetterRetries, runtime::RetryStart::now,
                                             std::move(pass));
    state->kept_letter_retry_scheduled.store(false);
  });
}

}  // namespace tevra::transcription
