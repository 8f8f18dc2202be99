#include "transcription/audio_retention.hpp"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "runtime/retry.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "vocabulary/utf8_path.hpp"
#include "vocabulary/console.hpp"
#include "core/logs.hpp"
#include "vocabulary/utf8.hpp"
#include "directus/context.hpp"
#include "directus/crud_directus.hpp"
#include "platform/shell/shell.hpp"
#include "transcription/consultation.hpp"
#include "platform/system/documents.hpp"
#include "platform/system/system.hpp"

namespace tevra::transcription {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTakeFolderName = "tevra-dictee";
constexpr std::string_view kOpenFailure = "Fichier audio de dictée impossible à ouvrir : {}";
// Names tried, one millisecond apart, before a creation gives up.
constexpr int kNameAttempts = 1000;
// What a take kept for a later upload carries beside it: "<take file name>" + this.
constexpr std::string_view kPendingSuffix = ".pending";

void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string path_text(const fs::path& path) { return tevra::replace_invalid_utf8(path_to_utf8(path)); }

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

fs::path note_path(const fs::path& wav);

// Closes the take's file and deletes it and its note, errors ignored: a take thrown away.
void discard_take(types::TakeWav take) {
  (void)take.file.close();
  remove_quietly(take.path);
  remove_quietly(note_path(take.path));
}

template <class T>
runtime::Task<T> read_cell(types::Cell<T> cell) {
  auto access = co_await cell->lock();
  co_return *access;
}

runtime::Task<std::optional<types::TakeWav>> take_out(types::AppState& state) {
  auto open = co_await state.current_take_wav->lock();
  std::optional<types::TakeWav> take = std::move(*open);
  open->reset();
  co_return take;
}

// The file id of an upload reply: "data"."id", else the top-level "id" when "data" or its "id"
// is absent; a string only.
std::optional<std::string> uploaded_file_id(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const Json* id = nullptr;
  if (auto data = reply.find("data"); data != reply.end() && data->is_object() && data->contains("id")) {
    id = &(*data)["id"];
  } else if (auto top = reply.find("id"); top != reply.end()) {
    id = &*top;
  }
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// A take is noted beside its WAV file from the moment it is opened until its audio is in the
// back end and linked to its record: "<name>.pending" holds the record's id (once known), the
// audio's size (once the take is completed), whether an upload went out without an answer and,
// once uploaded, the file's id. Each step writes the note before it does what the note says is
// done, so that a run killed at any instant leaves what the next start completes.
struct PendingTake {
  fs::path wav;
  fs::path note;
  std::optional<std::uint32_t> consultation_id;
  std::optional<std::uint64_t> data_bytes;  // none while the take is recorded (or was cut by a crash)
  std::optional<std::string> file_id;
  bool uploading = false;  // an upload left whose outcome is unknown
  // The physician whose record it is: the take goes only under that sign-in. A note of an
  // earlier version has none (see `adopt_unowned_take`).
  std::optional<std::string> owner;
  // The back end refused it for good: it stays on disk for the physician and is not sent again.
  bool refused = false;
  bool completed() const { return data_bytes.has_value(); }
};

fs::path note_path(const fs::path& wav) { return path_from_utf8(path_to_utf8(wav) + std::string(kPendingSuffix)); }
fs::path wav_of_note(const fs::path& note) {
  const std::string text = path_to_utf8(note);
  return path_from_utf8(std::string_view(text).substr(0, text.size() - kPendingSuffix.size()));
}

Result<void> write_note(const PendingTake& take) {
  Json note = Json::object();
  if (take.consultation_id) note["consultation_id"] = *take.consultation_id;
  if (take.data_bytes) note["data_bytes"] = *take.data_bytes;
  if (take.uploading) note["uploading"] = true;
  if (take.file_id) note["file_id"] = *take.file_id;
  if (take.owner && !take.owner->empty()) note["owner"] = *take.owner;
  if (take.refused) note["refused"] = true;
  return platform::system::replace_file_atomically(take.note, note.dump());
}

// The take a note describes; none when the note cannot be read (its record is then unknown).
std::optional<PendingTake> read_note(const fs::path& note) {
  auto text = platform::system::read_whole_file(note, kPendingNoteLargest, platform::system::Links::refuse);
  if (!text) return std::nullopt;
  const auto value = Json::parse(*text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  PendingTake take;
  take.note = note;
  take.wav = wav_of_note(note);
  if (const auto id = value.find("consultation_id"); id != value.end()) {
    if (!id->is_number_unsigned() || id->get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
    take.consultation_id = static_cast<std::uint32_t>(id->get<std::uint64_t>());
  }
  if (const auto bytes = value.find("data_bytes"); bytes != value.end()) {
    if (!bytes->is_number_unsigned()) return std::nullopt;
    take.data_bytes = bytes->get<std::uint64_t>();
  }
  // A completed take is always kept for a record.
  if (take.data_bytes && !take.consultation_id) return std::nullopt;
  if (const auto file = value.find("file_id"); file != value.end() && file->is_string()) take.file_id = file->get<std::string>();
  if (const auto up = value.find("uploading"); up != value.end() && up->is_boolean()) take.uploading = up->get<bool>();
  // Anything but a physician's id reads as none: the record then says whose the take is.
  if (const auto owner = value.find("owner");
      owner != value.end() && owner->is_string() && !owner->get_ref<const std::string&>().empty())
    take.owner = owner->get<std::string>();
  if (const auto refused = value.find("refused"); refused != value.end() && refused->is_boolean())
    take.refused = refused->get<bool>();
  return take;
}

// The notes of the take folder, oldest take first (the names carry the creation time).
std::vector<fs::path> pending_notes(const fs::path& folder) {
  std::vector<fs::path> notes;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = path_to_utf8(it->path().filename());
    if (name.ends_with(kPendingSuffix) && is_take_file_name(name.substr(0, name.size() - kPendingSuffix.size())))
      notes.push_back(it->path());
  }
  std::sort(notes.begin(), notes.end(), [](const fs::path& a, const fs::path& b) {
    const auto an = path_to_utf8(a.filename()), bn = path_to_utf8(b.filename());
    return an.size() != bn.size() ? an.size() < bn.size() : an < bn;
  });
  return notes;
}

void log_and_print(const std::string& line) { core::print_and_debug_log(line, core::Console::err); }

// A take that cannot be kept any longer: both files go, and the log and the front end say so.
void give_up_take(platform::shell::AppHandle& app, const fs::path& wav, std::optional<std::uint32_t> consultation_id,
                  std::string_view reason) {
  // Told before the files go: a run killed in between leaves the take to the next start.
  const auto record = consultation_id ? fmt::format("{}", *consultation_id) : std::string("inconnue");
  log_and_print(fmt::format("[AUDIO-RETENTION] audio de la prise {} (consultation {}) perdu : {}",
                            path_text(wav.filename()), record, reason));
  remove_quietly(wav);
  remove_quietly(note_path(wav));
  Json payload = Json::object();
  payload["path"] = path_text(wav);
  payload["consultation_id"] = consultation_id ? Json(*consultation_id) : Json(nullptr);
  payload["reason"] = std::string(reason);
  app.emit(std::string(kTakeLostEvent), std::move(payload));
}

using runtime::PassOutcome;

// A take the back end refuses for good: it stays on disk (or, once uploaded, in the back end's
// file store) with its note marked, is not sent again, and the log and the front end say so.
void hold_refused_take(platform::shell::AppHandle& app, PendingTake& take, std::string_view reason) {
  take.refused = true;
  take.uploading = false;
  const auto noted = write_note(take);
  log_and_print(fmt::format("[AUDIO-RETENTION] prise {} (consultation {}) refusée par le serveur : {} ; {}",
                            path_text(take.wav.filename()), *take.consultation_id, reason,
                            noted ? std::string("gardée sur le disque") : fmt::format("note impossible à écrire ({})", noted.error())));
  Json payload = Json::object();
  payload["path"] = path_text(take.wav);
  payload["consultation_id"] = *take.consultation_id;
  payload["reason"] = std::string(reason);
  app.emit(std::string(kTakeLostEvent), std::move(payload));
}

// Why a take's file is not sent. Only a passing read error is tried again: the others are
// verdicts for good.
enum class TakeFileRefusal { missing, not_a_file, too_large, unreadable };
struct TakeFileFailure {
  TakeFileRefusal refusal;
  std::string text;
};

// The verdict on a take file that cannot be opened as the take itself.
TakeFileFailure take_open_failure(const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory) return {TakeFileRefusal::missing, error.message()};
  // A link or anything but a regular file put in the take's place is not the take.
  if (error == std::errc::too_many_symbolic_link_levels || error == std::errc::invalid_argument)
    return {TakeFileRefusal::not_a_file, error.message()};
  return {TakeFileRefusal::unreadable, error.message()};
}

// The bytes of a take file, read on the blocking pool through the file itself: a regular file
// that the back end can take (kStoredFileLimit). A larger one is refused from its stated size,
// before any of it is read; the bounded read still catches one that grew meanwhile.
runtime::Task<std::expected<std::string, TakeFileFailure>> read_take_file(platform::shell::AppHandle app, fs::path wav) {
  using Read = std::expected<std::string, TakeFileFailure>;
  auto job = [](const fs::path& file) -> Read {
    const auto too_large = [] {
      return std::unexpected(TakeFileFailure{
          TakeFileRefusal::too_large, fmt::format("plus de {} octets, la limite du serveur", directus::kStoredFileLimit)});
    };
    auto opened = platform::system::ExistingFile::open(file, platform::system::ExistingFile::Access::read);
    if (!opened) return std::unexpected(take_open_failure(opened.error()));
    const auto size = opened->size();
    if (!size) return std::unexpected(TakeFileFailure{TakeFileRefusal::unreadable, size.error().message()});
    if (*size > directus::kStoredFileLimit) return too_large();
    auto bytes = opened->read(directus::kStoredFileLimit);
    if (!bytes) return std::unexpected(TakeFileFailure{TakeFileRefusal::unreadable, bytes.error().message()});
    if (bytes->size() > directus::kStoredFileLimit) return too_large();
    return std::move(*bytes);
  };
  auto outcome = co_await app::runtime_of(app).run_blocking(job, std::move(wav));
  if (!outcome) co_return std::unexpected(TakeFileFailure{TakeFileRefusal::unreadable, outcome.error().message.value_or("?")});
  co_return std::move(*outcome);
}

// The creation time a take's name carries (milliseconds since 1970).
std::optional<std::chrono::system_clock::time_point> take_creation_time(const fs::path& wav) {
  const auto name = path_to_utf8(wav.filename());
  if (!is_take_file_name(name)) return std::nullopt;
  const auto digits = std::string_view(name).substr(kTakeFilePrefix.size(),
                                                    name.size() - kTakeFilePrefix.size() - kTakeFileSuffix.size());
  std::uint64_t ms = 0;
  for (const char c : digits) {
    if (ms > (UINT64_MAX - 9) / 10) return std::nullopt;
    ms = ms * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (ms > static_cast<std::uint64_t>(std::chrono::milliseconds::max().count())) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::milliseconds(ms)));
}

// The size the back end states for a file: a number, or the text of one (large integers).
std::optional<std::uint64_t> stated_file_size(const Json& file) {
  const auto size = file.find("filesize");
  if (size == file.end()) return std::nullopt;
  if (size->is_number_unsigned()) return size->get<std::uint64_t>();
  if (!size->is_string()) return std::nullopt;
  const auto& text = size->get_ref<const std::string&>();
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoull(text);
}

// An upload of the take whose answer never came may have been stored: the caller's files are
// searched for it before it goes up again. The name alone is not enough (another device of the
// physician, or an earlier run whose clock stood elsewhere, may have sent a file of that name):
// the file must hold the take's `size` bytes and have arrived after the take was made (less the
// clocks' possible difference).
enum class Earlier { found, none, unknown };
runtime::Task<Earlier> earlier_upload(platform::shell::AppHandle app, const directus::SignedIn& sign_in,
                                      const PendingTake& take, std::uint64_t size, std::string& file_id) {
  const auto created = take_creation_time(take.wav);
  if (!created) co_return Earlier::none;
  const auto since = std::chrono::floor<std::chrono::seconds>(
      *created - std::min<std::chrono::system_clock::duration>(*created - std::chrono::system_clock::time_point(),
                                                               kEarlierUploadClockSkew));
  // In UTC with "Z": a "+" would reach the server as a blank.
  const auto day = std::chrono::floor<std::chrono::days>(since);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{since - day};
  const auto endpoint = fmt::format(
      "/files?filter[filename_download][_eq]={}&filter[uploaded_by][_eq]=$CURRENT_USER&filter[filesize][_eq]={}"
      "&filter[uploaded_on][_gte]={:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z&fields=id,filesize&limit=1",
      path_text(take.wav.filename()), size, static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
      static_cast<unsigned>(date.day()), time.hours().count(), time.minutes().count(), time.seconds().count());
  auto found = co_await directus::get_item_checked(app, sign_in, endpoint);
  if (!found) {
    core::append_debug_log(fmt::format("[AUDIO-RETENTION] recherche d'un envoi antérieur de la prise impossible : {}",
                                       found.error().text));
    co_return directus::refused_for_good(found.error()) ? Earlier::none : Earlier::unknown;
  }
  const auto data = found->find("data");
  if (data == found->end() || !data->is_array() || data->empty() || !data->front().is_object()) co_return Earlier::none;
  const auto& file = data->front();
  // The size is checked here too: a file of other contents is never linked to the record.
  if (stated_file_size(file) != size) co_return Earlier::none;
  const auto id = file.find("id");
  if (id == file.end() || !id->is_string()) co_return Earlier::none;
  file_id = id->get<std::string>();
  co_return Earlier::found;
}

// A take noted by a version that did not name its physician belongs to the physician whose
// record it names: the signed-in one when the back end shows that record as theirs (the note
// then says so), else it waits for another sign-in.
runtime::Task<bool> adopt_unowned_take(platform::shell::AppHandle app, const directus::SignedIn& sign_in,
                                       PendingTake& take) {
  auto record = co_await directus::get_item_checked(
      app, sign_in, fmt::format("{}?fields=user_created", consultation_record_path(*take.consultation_id)));
  if (!record) co_return false;
  const auto data = record->find("data");
  if (data == record->end() || !data->is_object()) co_return false;
  const auto owner = data->find("user_created");
  if (owner == data->end() || !owner->is_string() || owner->get_ref<const std::string&>() != sign_in.user_id)
    co_return false;
  take.owner = sign_in.user_id;
  co_return write_note(take).has_value();
}

// Uploads a kept take (unless it is up already) and links it to its record, in a sign-in of its
// physician; every outcome but a passing failure ends its note's journey.
runtime::Task<PassOutcome> send_pending_take(platform::shell::AppHandle app, const directus::SignedIn& sign_in,
                                             PendingTake take) {
  const std::uint32_t record = *take.consultation_id;
  std::string bytes;
  if (!take.file_id) {
    auto read = co_await read_take_file(app, take.wav);
    if (!read) {
      switch (read.error().refusal) {
        case TakeFileRefusal::missing:
          give_up_take(app, take.wav, record, "fichier de la prise introuvable");
          co_return PassOutcome::done;
        case TakeFileRefusal::not_a_file:
          give_up_take(app, take.wav, record, fmt::format("ce n'est pas un fichier ordinaire ({})", read.error().text));
          co_return PassOutcome::done;
        case TakeFileRefusal::too_large:
          hold_refused_take(app, take, fmt::format("fichier trop volumineux ({})", read.error().text));
          co_return PassOutcome::refused;
        case TakeFileRefusal::unreadable:
          core::append_debug_log(fmt::format("[AUDIO-RETENTION] lecture de la prise {} impossible : {}",
                                             path_text(take.wav.filename()), read.error().text));
          co_return PassOutcome::waiting;
      }
    }
    bytes = std::move(*read);
    if (take.uploading) {
      std::string id;
      const auto earlier = co_await earlier_upload(app, sign_in, take, bytes.size(), id);
      if (earlier == Earlier::unknown) co_return PassOutcome::waiting;
      if (earlier == Earlier::found) take.file_id = std::move(id);
    }
  }
  if (!take.file_id) {
    // Noted first: a run killed while the upload is out leaves the search above to the next one.
    take.uploading = true;
    (void)write_note(take);
    auto uploaded =
        co_await directus::upload_bytes_checked(app, sign_in, path_text(take.wav.filename()), std::move(bytes));
    if (!uploaded) {
      core::append_debug_log(fmt::format("[AUDIO-RETENTION] téléversement de l'audio impossible : {}", uploaded.error().text));
      if (uploaded.error().status != 0) {
        // The server answered: it stored nothing, and there is nothing to search for next time.
        take.uploading = false;
        (void)write_note(take);
      }
      const auto outcome = directus::pass_outcome(uploaded.error());
      if (outcome == PassOutcome::refused)
        hold_refused_take(app, take, fmt::format("le serveur refuse le fichier (HTTP {})", uploaded.error().status));
      co_return outcome;
    }
    take.file_id = uploaded_file_id(*uploaded);
    if (!take.file_id) {
      remove_quietly(take.wav);
      remove_quietly(take.note);
      co_return PassOutcome::done;
    }
    // The file's id is noted before the audio leaves the disk: only the link is left to make,
    // even after a restart. A note that cannot be written keeps the audio (and the search).
    take.uploading = false;
    if (!write_note(take)) co_return PassOutcome::waiting;
    remove_quietly(take.wav);
  }
  Json link = Json::object();
  link["Dictation_audio"] = *take.file_id;
  auto linked = co_await directus::update_item_checked(app, sign_in, consultation_record_path(record), std::move(link));
  if (!linked) {
    core::append_debug_log(fmt::format("[AUDIO-RETENTION] rattachement à la consultation {} impossible : {}", record,
                                       linked.error().text));
    const auto outcome = directus::pass_outcome(linked.error());
    if (outcome == PassOutcome::refused)
      hold_refused_take(app, take,
                        fmt::format("fichier {} téléversé mais la consultation refuse le rattachement (HTTP {})",
                                    *take.file_id, linked.error().status));
    co_return outcome;
  }
  core::append_debug_log(fmt::format("[AUDIO-RETENTION] audio de {:.1f} s rattaché à la consultation {}",
                                     static_cast<double>(*take.data_bytes) / kWavBytesPerSecond, record));
  remove_quietly(take.note);
  remove_quietly(take.wav);  // still there when a restart found the upload
  co_return PassOutcome::done;
}

void set_take_being_sent(types::AppState& state, fs::path wav) {
  std::lock_guard lock(state.take_being_sent->mutex);
  state.take_being_sent->wav = std::move(wav);
}

// Sends the completed takes kept on disk, oldest first (takes kept meanwhile included), each at
// most once per pass: one that fails goes on waiting without holding back the others, and a
// note that cannot be removed is not tried again and again. Only the signed-in physician's takes
// go; the others wait for their physician. The caller holds `pending_take_uploads`. Waiting while
// a take is left to send again; refused when the back end refused one for good and none waits.
runtime::Task<PassOutcome> send_pending_takes(platform::shell::AppHandle app, types::AppState& state) {
  auto folder = take_folder();
  if (!folder) co_return PassOutcome::done;
  std::optional<directus::DirectusResult<directus::SignedIn>> sign_in;
  std::set<fs::path> tried;
  bool waiting = false, refused = false;
  for (bool more = true; more;) {
    more = false;
    for (const auto& note : pending_notes(*folder)) {
      if (!tried.insert(note).second) continue;
      more = true;
      auto take = read_note(note);
      std::error_code ec;
      if (!take && !fs::exists(note, ec) && !ec) continue;  // gone meanwhile: given up, or sent by a pass before
      if (!take) {
        give_up_take(app, wav_of_note(note), std::nullopt, "consultation de la prise illisible");
        continue;
      }
      // The take being recorded, one a crash cut that the start-up repair could not complete, or
      // one the back end refused for good.
      if (!take->completed() || take->refused) continue;
      // Asked once per pass, at the first take to send: every take of the pass goes in it.
      if (!sign_in) {
        sign_in = co_await directus::current_sign_in(app);
        if (!*sign_in)
          core::append_debug_log(fmt::format("[AUDIO-RETENTION] connexion à vérifier avant l'envoi des prises : {}",
                                             sign_in->error().text));
      }
      if (!*sign_in) {
        waiting = true;
        continue;
      }
      const auto& signed_in = **sign_in;
      if (!take->owner && !co_await adopt_unowned_take(app, signed_in, *take)) {
        waiting = true;
        continue;
      }
      if (*take->owner != signed_in.user_id) {
        waiting = true;  // another physician's: it goes under their sign-in
        continue;
      }
      set_take_being_sent(state, take->wav);
      const auto sent = co_await send_pending_take(app, signed_in, std::move(*take));
      set_take_being_sent(state, {});
      waiting = waiting || sent == PassOutcome::waiting;
      refused = refused || sent == PassOutcome::refused;
    }
  }
  co_return waiting ? PassOutcome::waiting : refused ? PassOutcome::refused : PassOutcome::done;
}

// Passes over the kept takes, further and further apart, until none is left. One such series
// runs at a time.
void schedule_pending_takes(platform::shell::AppHandle app, std::shared_ptr<types::AppState> state,
                            runtime::RetryStart start) {
  bool expected = false;
  if (!state->pending_take_retry_scheduled.compare_exchange_strong(expected, true)) return;
  app::runtime_of(app).spawn([app, state, start]() -> runtime::Task<void> {
    std::function<runtime::Task<PassOutcome>()> pass = [app, state]() -> runtime::Task<PassOutcome> {
      auto held = co_await state->pending_take_uploads->lock();
      co_return co_await send_pending_takes(app, *state);
    };
    (void)co_await runtime::run_retry_series(app::clock_of(app), kPendingTakeRetries, start, std::move(pass));
    state->pending_take_retry_scheduled.store(false);
  });
}

// Keeps a completed take on disk for its record; beyond kPendingTakesKept the oldest kept take
// is given up (never the one going up now, nor one still recorded). False (the take is given
// up) when its note cannot be written.
bool keep_take(platform::shell::AppHandle& app, types::AppState& state, const CompletedTake& completed,
               std::uint32_t consultation_id, std::optional<std::string> owner) {
  PendingTake take{completed.path, note_path(completed.path), consultation_id, completed.data_bytes, std::nullopt};
  take.owner = std::move(owner);
  if (auto written = write_note(take); !written) {
    give_up_take(app, completed.path, consultation_id,
                 fmt::format("impossible de la garder pour un nouvel envoi ({})", written.error()));
    return false;
  }
  fs::path sending;
  {
    std::lock_guard lock(state.take_being_sent->mutex);
    sending = state.take_being_sent->wav;
  }
  std::vector<PendingTake> kept;
  for (const auto& note : pending_notes(completed.path.parent_path())) {
    auto old = read_note(note);
    if (old && old->completed()) kept.push_back(std::move(*old));
  }
  std::size_t over = kept.size() > kPendingTakesKept ? kept.size() - kPendingTakesKept : 0;
  for (auto old = kept.begin(); over > 0 && old != kept.end(); ++old) {
    if (old->wav == sending || old->wav == completed.path) continue;
    give_up_take(app, old->wav, old->consultation_id, fmt::format("plus de {} prises en attente d'envoi", kPendingTakesKept));
    --over;
  }
  return true;
}

}  // namespace

std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint64_t data_bytes) {
  const auto data = static_cast<std::uint32_t>(std::min(data_bytes, kWavLargestDataSize));
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  auto tag = [&](std::size_t at, std::string_view four) {
    for (std::size_t i = 0; i < 4; ++i) h[at + i] = static_cast<std::uint8_t>(four[i]);
  };
  tag(0, "RIFF");
  put_u32(&h[4], data + 36);
  tag(8, "WAVE");
  tag(12, "fmt ");
  put_u32(&h[16], 16);
  put_u16(&h[20], 1);      // PCM
  put_u16(&h[22], 1);      // mono
  put_u32(&h[24], 16000);  // samples per second
  put_u32(&h[28], kWavBytesPerSecond);
  put_u16(&h[32], 2);  // block align
  put_u16(&h[34], 16);
  tag(36, "data");
  put_u32(&h[40], data);
  return h;
}

Result<fs::path> take_folder() { return platform::system::private_temp_folder(kTakeFolderName); }

bool is_take_file_name(std::string_view name) {
  if (!name.starts_with(kTakeFilePrefix) || !name.ends_with(kTakeFileSuffix)) return false;
  const auto digits = name.substr(kTakeFilePrefix.size(), name.size() - kTakeFilePrefix.size() - kTakeFileSuffix.size());
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

Result<types::TakeWav> create_take_wav(std::chrono::system_clock::time_point now,
                                       std::optional<std::uint32_t> consultation_id, std::optional<std::string> owner) {
  auto folder = take_folder();
  if (!folder) return std::unexpected(fmt::format(fmt::runtime(kOpenFailure), folder.error()));
  using namespace std::chrono;
  const auto since_epoch = duration_cast<milliseconds>(now.time_since_epoch()).count();
  const std::uint64_t first = since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
  std::error_code last_error;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    types::TakeWav take;
    take.path = *folder / fmt::format("{}{}{}", kTakeFilePrefix, first + static_cast<std::uint64_t>(attempt),
                                      kTakeFileSuffix);
    take.consultation_id = consultation_id;
    if (consultation_id) take.owner = owner;
    // A name whose note is still there belongs to a take that waits for its link (its file may
    // be gone already).
    std::error_code ec;
    if (fs::exists(note_path(take.path), ec) || fs::exists(take.path, ec)) continue;
    // The note comes first: a take file never exists without it, so a run killed from here on
    // leaves a take the next start finds.
    PendingTake note{take.path, note_path(take.path), consultation_id};
    note.owner = take.owner;
    const auto noted = write_note(note);
    auto file = platform::system::WriteFile::create_new(take.path);
    if (!file) {
      if (noted) remove_quietly(note_path(take.path));
      last_error = file.error();
      if (last_error == std::errc::file_exists) continue;  // another take of the same millisecond
      break;
    }
    take.noted = noted.has_value();
    if (!noted)
      log_and_print(fmt::format("[AUDIO-RETENTION] note de la prise {} impossible à écrire ({}) : un arrêt brutal la perdrait",
                                path_text(take.path.filename()), noted.error()));
    take.file = std::move(*file);
    const auto header = wav_header(0);
    if (auto written = take.file.append(as_chars(header)); !written) {
      (void)take.file.close();
      return std::unexpected(fmt::format(fmt::runtime(kOpenFailure), written.error()));
    }
    return take;
  }
  return std::unexpected(fmt::format(fmt::runtime(kOpenFailure), platform::system::error_text(last_error.value())));
}

void write_take_audio(types::TakeWav& take, std::span<const std::uint8_t> bytes) {
  if (auto written = take.file.append(as_chars(bytes)); !written) {
    vocabulary::print_stderr_line(fmt::format("[AUDIO-RETENTION] écriture impossible : {}", written.error()));
    return;
  }
  take.data_bytes += bytes.size();
}

Result<CompletedTake> finalize_take_wav(types::TakeWav take) {
  const auto header = wav_header(take.data_bytes);
  auto written = take.file.write_at(0, as_chars(header));
  auto closed = take.file.close();
  if (!written) return std::unexpected(std::move(written.error()));
  if (!closed) return std::unexpected(std::move(closed.error()));
  return CompletedTake{take.path, take.data_bytes, static_cast<double>(take.data_bytes) / kWavBytesPerSecond};
}

namespace {

// The record of the consultation under way and its physician, with that consultation: read
// together.
struct CurrentRecord {
  std::optional<std::uint32_t> id;
  std::optional<std::string> owner;
  std::uint64_t generation = 0;
};
runtime::Task<CurrentRecord> current_record(types::AppState& state) {
  auto owner = co_await state.user_uuid->lock();
  auto held = co_await state.consultation_id->lock();
  co_return CurrentRecord{*held, *owner, state.consultation_generation->load()};
}

// A new take of the consultation under way; the record and the physician read before are its
// own only when that consultation has not ended since.
Result<types::TakeWav> new_take(platform::shell::AppHandle& app, types::AppState& state, const CurrentRecord& record) {
  const auto now_generation = state.consultation_generation->load();
  const bool same = record.generation == now_generation;
  auto take = create_take_wav(app::clock_of(app).system_now(), same ? record.id : std::nullopt,
                              same ? record.owner : std::nullopt);
  if (take) take->consultation_generation = now_generation;
  return take;
}

}  // namespace

runtime::Task<Result<void>> open_take_wav(platform::shell::AppHandle app, types::AppState& state) {
  const auto record = co_await current_record(state);
  auto open = co_await state.current_take_wav->lock();
  if (open->has_value()) co_return Result<void>{};
  auto take = new_take(app, state, record);
  if (!take) co_return std::unexpected(std::move(take.error()));
  *open = std::move(*take);
  co_return Result<void>{};
}

void purge_stale_take_wavs(std::chrono::system_clock::time_point now) {
  auto folder = take_folder();
  if (!folder) return;
  std::error_code ec;
  fs::directory_iterator listing(*folder, ec);
  if (ec) return;
  for (auto entry = fs::begin(listing); entry != fs::end(listing); entry.increment(ec)) {
    if (ec) return;
    const std::string name = path_to_utf8(entry->path().filename());
    if (!tevra::is_valid_utf8(name)) continue;
    if (!name.starts_with(kTakeFilePrefix) || !name.ends_with(kTakeFileSuffix)) continue;
    std::error_code time_error;
    const auto written = entry->last_write_time(time_error);
    if (time_error) continue;
    const auto written_at = std::chrono::file_clock::to_sys(written);
    if (written_at > now) continue;
    if (now - written_at <= kStaleTakeAge) continue;
    // A take kept for a later upload stays until it is up: its record can still get it.
    std::error_code kept_error;
    if (fs::exists(note_path(entry->path()), kept_error)) continue;
    remove_quietly(entry->path());
    core::append_debug_log(fmt::format(
        "[AUDIO-RETENTION] prise {} supprimée au démarrage : plus d'un jour et rattachée à aucune consultation", name));
  }
}

Json take_audio_file_json(const CompletedTake& take) {
  Json out = Json::object();
  out["path"] = path_text(take.path);
  out["duration_seconds"] = take.duration_seconds;
  return out;
}

runtime::Task<Result<void>> start_audio_retention(platform::shell::AppHandle app) {
  auto& state = app.state<types::AppState>();
  const auto record = co_await current_record(state);
  auto take = new_take(app, state, record);
  if (!take) co_return std::unexpected(std::move(take.error()));
  auto open = co_await state.current_take_wav->lock();
  if (open->has_value()) discard_take(std::move(**open));
  *open = std::move(*take);
  co_return Result<void>{};
}

runtime::Task<Result<Json>> stop_audio_retention(platform::shell::AppHandle app, bool discard) {
  auto& state = app.state<types::AppState>();
  auto take = co_await take_out(state);
  if (!take) co_return Json(nullptr);
  if (discard) {
    discard_take(std::move(*take));
    co_return Json(nullptr);
  }
  auto completed = finalize_take_wav(std::move(*take));
  if (!completed) {
    // The note stays: the next start repairs the take and sends it to its record, if known.
    co_return std::unexpected(fmt::format("Fichier audio de dictée impossible à finaliser : {}", completed.error()));
  }
  // The front end has the file now.
  remove_quietly(note_path(completed->path));
  co_return take_audio_file_json(*completed);
}

Result<void> delete_audio_retention_file(std::string_view path) {
  auto refuse = [](std::string_view why) { return std::unexpected(fmt::format("Suppression impossible : {}", why)); };
  const fs::path given = path_from_utf8(path);
  const auto name = path_to_utf8(given.filename());
  if (!is_take_file_name(name)) return refuse("ce fichier n'est pas un fichier audio de dictée");
  auto folder = take_folder();
  if (!folder) return refuse(folder.error());
  std::error_code ec;
  const auto parent = fs::canonical(given.parent_path().empty() ? fs::path(".") : given.parent_path(), ec);
  if (ec) return refuse(ec.message());
  const auto own = fs::canonical(*folder, ec);
  if (ec) return refuse(ec.message());
  if (parent != own) return refuse("ce fichier n'est pas un fichier audio de dictée");
  // The name is checked, the folder is ours: delete that entry itself (a link is removed, never
  // followed).
  if (!fs::remove(own / path_from_utf8(name), ec)) return refuse(ec ? ec.message() : platform::system::error_text(ENOENT));
  return {};
}

runtime::Task<void> note_take_record(types::AppState& state, std::uint32_t consultation_id, std::string owner,
                                     std::uint64_t generation) {
  auto open = co_await state.current_take_wav->lock();
  if (!open->has_value() || (*open)->consultation_id || (*open)->consultation_generation != generation) co_return;
  auto& take = **open;
  take.consultation_id = consultation_id;
  take.owner = std::move(owner);
  PendingTake note{take.path, note_path(take.path), consultation_id};
  note.owner = take.owner;
  take.noted = write_note(note).has_value() || take.noted;
}

runtime::Task<void> forget_take_record(types::AppState& state, std::uint32_t consultation_id, std::uint64_t generation) {
  auto open = co_await state.current_take_wav->lock();
  if (!open->has_value() || (*open)->consultation_id != consultation_id || (*open)->consultation_generation != generation)
    co_return;
  auto& take = **open;
  take.consultation_id.reset();
  PendingTake note{take.path, note_path(take.path), std::nullopt};
  note.owner = take.owner;
  take.noted = write_note(note).has_value() || take.noted;
}

namespace {

// Takes the open take out, opening the next one at once while the microphone records with
// retention on (so that the audio that comes meanwhile goes into it), then completes the take and
// keeps it for `record`: its own record when it knew one, else the given one; with neither it is
// given up for `lost_why`. Then sends the kept takes (`wait` for them), or has them sent beside.
// `of` says which take is handed over: any (none given), only consultation `generation`'s
// (`earlier_too` false), or also one opened in an earlier consultation and left open.
enum class Sending { wait, beside };
struct TakeOf {
  std::uint64_t generation = 0;
  bool earlier_too = false;
  bool owns(const types::TakeWav& take) const {
    return take.consultation_generation == generation || (earlier_too && take.consultation_generation < generation);
  }
};
runtime::Task<void> hand_over_take(platform::shell::AppHandle app, std::shared_ptr<types::AppState> state,
                                   std::optional<std::uint32_t> record, std::optional<std::string> owner,
                                   std::string lost_why, Sending sending, std::optional<TakeOf> of) {
  const bool recording = co_await read_cell(state->microphone_recording);
  const auto retention = co_await read_cell(state->audio_retention_enabled);
  std::optional<types::TakeWav> take;
  {
    auto open = co_await state->current_take_wav->lock();
    // A take of the consultation that followed stays open: its audio is not this record's.
    const bool ours = !of || !open->has_value() || of->owns(**open);
    if (ours) {
      take = std::move(*open);
      open->reset();
    }
    if (ours && recording && retention == true) {
      auto next = create_take_wav(app::clock_of(app).system_now(), std::nullopt);
      if (next) {
        next->consultation_generation = state->consultation_generation->load();
        *open = std::move(*next);
      } else {
        log_and_print(fmt::format("[AUDIO-RETENTION] WAV de la prise suivante impossible à ouvrir : {}", next.error()));
      }
    }
  }

  if (take) {
    const fs::path path = take->path;
    // A take that knew its record knew whose it is.
    if (take->consultation_id) {
      record = take->consultation_id;
      if (take->owner) owner = take->owner;
    }
    auto completed = finalize_take_wav(std::move(*take));
    if (!completed) {
      // The audio is on disk: noted for its record, its header is repaired at the next start and
      // it goes up then.
      PendingTake note{path, note_path(path), record};
      note.owner = owner;
      const auto noted = write_note(note);
      core::append_debug_log(fmt::format(
          "[AUDIO-RETENTION] WAV de la prise impossible à finaliser : {} ; {}", completed.error(),
          noted ? std::string("prise gardée, réparée au prochain démarrage")
                : fmt::format("note impossible à écrire ({})", noted.error())));
    } else if (completed->data_bytes == 0) {
      remove_quietly(completed->path);
      remove_quietly(note_path(completed->path));
      core::append_debug_log("[AUDIO-RETENTION] prise vide : aucun audio à rattacher");
    } else if (!record) {
      give_up_take(app, completed->path, std::nullopt, lost_why);
    } else {
      (void)keep_take(app, *state, *completed, *record, std::move(owner));
    }
  }
  // The takes kept from earlier saves (of any record) go first, then this one; whatever the back
  // end cannot take now is tried again later. A pass already under way takes this take too: the
  // save does not wait for another take's upload.
  auto pass = state->pending_take_uploads->try_lock();
  if (!pass || sending == Sending::beside) {
    // A pass of its own after the one under way: that one may have listed the notes already.
    app::runtime_of(app).spawn([](platform::shell::AppHandle app, std::shared_ptr<types::AppState> state) -> runtime::Task<void> {
      PassOutcome outcome = PassOutcome::done;
      {
        auto next = co_await state->pending_take_uploads->lock();
        outcome = co_await send_pending_takes(app, *state);
      }
      if (outcome == PassOutcome::waiting) schedule_pending_takes(app, state, runtime::RetryStart::after_pause);
    }(app, state));
    co_return;
  }
  if (co_await send_pending_takes(app, *state) == PassOutcome::waiting)
    schedule_pending_takes(app, state, runtime::RetryStart::after_pause);
}

}  // namespace

runtime::Task<void> attach_take_audio(platform::shell::AppHandle app, std::uint32_t consultation_id,
                                      std::optional<std::string> owner, std::optional<std::uint64_t> generation) {
  auto state = app.try_state<types::AppState>();
  if (!state) co_return;
  std::optional<TakeOf> of;
  if (generation) of = TakeOf{*generation, false};
  co_await hand_over_take(app, state, consultation_id, std::move(owner), {}, Sending::wait, of);
}

runtime::Task<void> close_consultation_take(platform::shell::AppHandle app, std::string why,
                                            std::optional<std::string> owner, std::optional<std::uint32_t> record,
                                            std::uint64_t generation) {
  auto state = app.try_state<types::AppState>();
  if (!state) co_return;
  // The reset or the sign-in does not wait for the upload.
  co_await hand_over_take(app, state, record, std::move(owner), std::move(why), Sending::beside,
                          TakeOf{generation, true});
}

void recover_interrupted_takes() {
  auto folder = take_folder();
  if (!folder) return;
  std::error_code ec;
  // A note replaced while the run was killed leaves its temporary file.
  const std::string temporary_start = "." + std::string(kTakeFilePrefix);
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = path_to_utf8(it->path().filename());
    if (name.starts_with(temporary_start) && name.find(".tmp-") != std::string::npos) remove_quietly(it->path());
  }
  for (const auto& note : pending_notes(*folder)) {
    auto take = read_note(note);
    if (!take || take->completed()) continue;  // the pass gives up an unreadable note, sends a completed take
    const auto name = path_text(take->wav.filename());
    // The take is repaired through the file itself: a link put in its place is never followed
    // (its header would be written over another file, which would then be sent).
    auto file = platform::system::ExistingFile::open(take->wav, platform::system::ExistingFile::Access::read_write);
    if (!file) {
      const auto failure = take_open_failure(file.error());
      if (failure.refusal == TakeFileRefusal::missing) {
        remove_quietly(note);  // killed before its file was made: no audio
      } else if (failure.refusal == TakeFileRefusal::not_a_file) {
        log_and_print(fmt::format("[AUDIO-RETENTION] prise {} refusée : ce n'est pas un fichier ordinaire ({})", name,
                                  failure.text));
        remove_quietly(note);
      } else {
        log_and_print(fmt::format("[AUDIO-RETENTION] prise {} interrompue par un arrêt : illisible ({}), gardée pour le prochain démarrage",
                                  name, failure.text));
      }
      continue;
    }
    const auto size = file->size();
    if (!size) continue;  // tried again at the next start
    const std::uint64_t data = *size > kWavHeaderBytes ? *size - kWavHeaderBytes : 0;
    if (data == 0) {
      // Told before the files go: a run killed in between leaves the take to the next start.
      core::append_debug_log(fmt::format("[AUDIO-RETENTION] prise {} interrompue avant tout audio : supprimée", name));
      (void)file->close();
      remove_quietly(take->wav);
      remove_quietly(note);
      continue;
    }
    // The header still announces no audio: it is written with the sizes the file holds.
    const auto header = wav_header(data);
    const auto written = file->write_at(0, as_chars(header));
    const auto closed = file->close();
    if (written || closed) {
      log_and_print(fmt::format("[AUDIO-RETENTION] prise {} interrompue par un arrêt : en-tête impossible à réparer, gardée pour le prochain démarrage", name));
      continue;
    }
    if (!take->consultation_id) {
      // No record was known for it: the repaired file stays for the physician, for a day.
      log_and_print(fmt::format(
          "[AUDIO-RETENTION] prise {} interrompue par un arrêt, rattachée à aucune consultation : réparée et gardée ({})",
          name, path_text(take->wav)));
      remove_quietly(note);
      continue;
    }
    take->data_bytes = data;
    if (!write_note(*take)) continue;  // tried again at the next start
    core::append_debug_log(fmt::format("[AUDIO-RETENTION] prise {} interrompue par un arrêt : réparée, envoyée à la consultation {}",
                                       name, *take->consultation_id));
  }
}

void resume_pending_take_uploads(platform::shell::AppHandle app) {
  auto state = app.try_state<types::AppState>();
  if (!state) return;
  schedule_pending_takes(std::move(app), std::move(state), runtime::RetryStart::now);
}

}  // namespace tevra::transcription
