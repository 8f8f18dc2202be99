#include "transcription/audio_retention.hpp"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "vocabulary/utf8_path.hpp"
#include "vocabulary/console.hpp"
#include "core/logs.hpp"
#include "vocabulary/utf8.hpp"
#include "directus/crud_directus.hpp"
#include "platform/shell/shell.hpp"
#include "transcription/consultation.hpp"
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

// Closes the take's file and deletes it, errors ignored: a take thrown away.
void discard_take(types::TakeWav take) {
  (void)take.file.close();
  remove_quietly(take.path);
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

// A take kept on disk until its audio is in the back end and linked to its record: the WAV file
// and, beside it, "<name>.pending" holding the record's id, the audio's size and, once uploaded,
// the file's id.
struct PendingTake {
  fs::path wav;
  fs::path note;
  std::uint32_t consultation_id = 0;
  std::uint64_t data_bytes = 0;
  std::optional<std::string> file_id;
};

fs::path note_path(const fs::path& wav) { return path_from_utf8(path_to_utf8(wav) + std::string(kPendingSuffix)); }

Result<void> write_note(const PendingTake& take) {
  Json note = Json::object();
  note["consultation_id"] = take.consultation_id;
  note["data_bytes"] = take.data_bytes;
  if (take.file_id) note["file_id"] = *take.file_id;
  return platform::system::replace_file_atomically(take.note, note.dump());
}

// The take a note describes; none when the note cannot be read (its record is then unknown).
std::optional<PendingTake> read_note(const fs::path& note) {
  std::error_code ec;
  if (fs::file_size(note, ec) > kPendingNoteLargest || ec) return std::nullopt;
  auto text = platform::system::read_whole_file(note);
  if (!text) return std::nullopt;
  const auto value = Json::parse(*text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const auto id = value.find("consultation_id");
  const auto bytes = value.find("data_bytes");
  if (id == value.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
  if (bytes == value.end() || !bytes->is_number_unsigned()) return std::nullopt;
  PendingTake take;
  take.note = note;
  const std::string note_text = path_to_utf8(note);
  take.wav = path_from_utf8(std::string_view(note_text).substr(0, note_text.size() - kPendingSuffix.size()));
  take.consultation_id = static_cast<std::uint32_t>(id->get<std::uint64_t>());
  take.data_bytes = bytes->get<std::uint64_t>();
  if (const auto file = value.find("file_id"); file != value.end() && file->is_string()) take.file_id = file->get<std::string>();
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

// A take that cannot be kept any longer: both files go, and the log and the front end say so.
void give_up_take(platform::shell::AppHandle& app, const fs::path& wav, std::optional<std::uint32_t> consultation_id,
                  std::string_view reason) {
  remove_quietly(wav);
  remove_quietly(note_path(wav));
  const auto record = consultation_id ? fmt::format("{}", *consultation_id) : std::string("inconnue");
  const auto line = fmt::format("[AUDIO-RETENTION] audio de la prise {} (consultation {}) perdu : {}",
                                path_text(wav.filename()), record, reason);
  core::print_and_debug_log(line, core::Console::err);
  Json payload = Json::object();
  payload["path"] = path_text(wav);
  payload["consultation_id"] = consultation_id ? Json(*consultation_id) : Json(nullptr);
  payload["reason"] = std::string(reason);
  app.emit(std::string(kTakeLostEvent), std::move(payload));
}

// A refusal that trying again will not change: the back end answered 4xx, other than for a
// missing authorisation, a slow request or too many requests. The status is read from the
// failure texts of the back-end client ("… (HTTP 404) : …" for items, "Error Directus (413 …"
// for files).
bool refused_for_good(std::string_view error) {
  std::string_view status;
  for (const std::string_view mark : {std::string_view("(HTTP "), std::string_view("Error Directus (")}) {
    if (const auto at = error.find(mark); at != std::string_view::npos && at + mark.size() + 3 <= error.size()) {
      status = error.substr(at + mark.size(), 3);
      break;
    }
  }
  if (status.size() != 3 || status[0] != '4') return false;
  return status != "401" && status != "408" && status != "429";
}

enum class Sent { done, failed };

// Uploads a kept take (unless it is up already) and links it to its record; every outcome but a
// passing failure ends its note.
runtime::Task<Sent> send_pending_take(platform::shell::AppHandle app, PendingTake take) {
  if (!take.file_id) {
    std::error_code ec;
    if (!fs::exists(take.wav, ec)) {
      give_up_take(app, take.wav, take.consultation_id, "fichier de la prise introuvable");
      co_return Sent::done;
    }
    auto uploaded = co_await directus::_upload_file_directus_(app, path_text(take.wav));
    if (!uploaded) {
      core::append_debug_log(fmt::format("[AUDIO-RETENTION] téléversement de l'audio impossible : {}", uploaded.error()));
      if (!refused_for_good(uploaded.error())) co_return Sent::failed;
      give_up_take(app, take.wav, take.consultation_id, "le serveur refuse le fichier");
      co_return Sent::done;
    }
    remove_quietly(take.wav);
    take.file_id = uploaded_file_id(*uploaded);
    if (!take.file_id) {
      remove_quietly(take.note);
      co_return Sent::done;
    }
    // The audio is up: only the link is left to make, even after a restart.
    (void)write_note(take);
  }
  Json link = Json::object();
  link["Dictation_audio"] = *take.file_id;
  auto linked = co_await directus::_update_data_directus_(app, consultation_record_path(take.consultation_id),
                                                          std::move(link));
  if (!linked) {
    core::append_debug_log(fmt::format("[AUDIO-RETENTION] rattachement à la consultation {} impossible : {}",
                                       take.consultation_id, linked.error()));
    if (!refused_for_good(linked.error())) co_return Sent::failed;
    core::append_debug_log(fmt::format(
        "[AUDIO-RETENTION] fichier {} téléversé mais la consultation {} refuse le rattachement : abandonné",
        *take.file_id, take.consultation_id));
  } else {
    core::append_debug_log(fmt::format("[AUDIO-RETENTION] audio de {:.1f} s rattaché à la consultation {}",
                                       static_cast<double>(take.data_bytes) / kWavBytesPerSecond, take.consultation_id));
  }
  remove_quietly(take.note);
  co_return Sent::done;
}

// Sends the kept takes, oldest first, until none is left (takes kept meanwhile included); a
// passing failure ends the pass (the back end is not there) and leaves the rest for later. The
// caller holds `pending_take_uploads`. True when none is left.
runtime::Task<bool> send_pending_takes(platform::shell::AppHandle app) {
  auto folder = take_folder();
  if (!folder) co_return true;
  for (auto notes = pending_notes(*folder); !notes.empty(); notes = pending_notes(*folder)) {
    for (const auto& note : notes) {
      auto take = read_note(note);
      if (!take) {
        const auto name = path_to_utf8(note.filename());
        give_up_take(app, *folder / path_from_utf8(name.substr(0, name.size() - kPendingSuffix.size())), std::nullopt,
                     "consultation de la prise illisible");
        continue;
      }
      if (co_await send_pending_take(app, std::move(*take)) == Sent::failed) co_return false;
    }
  }
  co_return true;
}

// Passes over the kept takes, further and further apart, until none is left. One such series
// runs at a time.
void schedule_pending_takes(platform::shell::AppHandle app, std::shared_ptr<types::AppState> state,
                            std::chrono::seconds first_delay) {
  bool expected = false;
  if (!state->pending_take_retry_scheduled.compare_exchange_strong(expected, true)) return;
  app::runtime_of(app).spawn([app, state, first_delay]() -> runtime::Task<void> {
    auto delay = first_delay;
    for (;;) {
      co_await app::clock_of(app).sleep_for(delay);
      auto pass = co_await state->pending_take_uploads->lock();
      if (co_await send_pending_takes(app)) break;
      delay = std::min(delay * 2, std::chrono::seconds(kPendingTakeLongestRetry));
    }
    state->pending_take_retry_scheduled.store(false);
  });
}

// Keeps a completed take on disk for its record; beyond kPendingTakesKept the oldest kept take
// is given up. False (the take is given up) when its note cannot be written.
bool keep_take(platform::shell::AppHandle& app, const CompletedTake& completed, std::uint32_t consultation_id) {
  PendingTake take{completed.path, note_path(completed.path), consultation_id, completed.data_bytes, std::nullopt};
  if (auto written = write_note(take); !written) {
    give_up_take(app, completed.path, consultation_id,
                 fmt::format("impossible de la garder pour un nouvel envoi ({})", written.error()));
    return false;
  }
  const auto folder = completed.path.parent_path();
  auto notes = pending_notes(folder);
  for (std::size_t i = 0; notes.size() - i > kPendingTakesKept; ++i) {
    const auto old = read_note(notes[i]);
    const auto name = path_to_utf8(notes[i].filename());
    give_up_take(app, folder / path_from_utf8(name.substr(0, name.size() - kPendingSuffix.size())),
                 old ? std::optional(old->consultation_id) : std::nullopt,
                 fmt::format("plus de {} prises en attente d'envoi", kPendingTakesKept));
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

Result<types::TakeWav> create_take_wav(std::chrono::system_clock::time_point now) {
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
    auto file = platform::system::WriteFile::create_new(take.path);
    if (!file) {
      last_error = file.error();
      if (last_error == std::errc::file_exists) continue;  // another take of the same millisecond
      break;
    }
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

runtime::Task<Result<void>> open_take_wav(platform::shell::AppHandle app, types::AppState& state) {
  auto open = co_await state.current_take_wav->lock();
  if (open->has_value()) co_return Result<void>{};
  auto take = create_take_wav(app::clock_of(app).system_now());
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
  auto take = create_take_wav(app::clock_of(app).system_now());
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
    co_return std::unexpected(fmt::format("Fichier audio de dictée impossible à finaliser : {}", completed.error()));
  }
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

runtime::Task<void> attach_take_audio(platform::shell::AppHandle app, std::uint32_t consultation_id) {
  auto state = app.try_state<types::AppState>();
  if (!state) co_return;
  // The take is handed over and the next one opened at once, so that the audio that comes
  // during the upload goes into the next take.
  const bool recording = co_await read_cell(state->microphone_recording);
  const auto retention = co_await read_cell(state->audio_retention_enabled);
  std::optional<types::TakeWav> take;
  {
    auto open = co_await state->current_take_wav->lock();
    take = std::move(*open);
    open->reset();
    if (recording && retention == true) {
      auto next = create_take_wav(app::clock_of(app).system_now());
      if (next) {
        *open = std::move(*next);
      } else {
        const auto line = fmt::format("[AUDIO-RETENTION] WAV de la prise suivante impossible à ouvrir : {}", next.error());
        core::print_and_debug_log(line, core::Console::err);
      }
    }
  }

  if (take) {
    auto completed = finalize_take_wav(std::move(*take));
    if (!completed) {
      core::append_debug_log(
          fmt::format("[AUDIO-RETENTION] WAV de la prise impossible à finaliser : {}", completed.error()));
    } else if (completed->data_bytes == 0) {
      remove_quietly(completed->path);
      core::append_debug_log("[AUDIO-RETENTION] prise vide : aucun audio à rattacher");
    } else {
      (void)keep_take(app, *completed, consultation_id);
    }
  }
  // The takes kept from earlier saves (of any record) go first, then this one; whatever the back
  // end cannot take now is tried again later. A pass already under way takes this take too: the
  // save does not wait for another take's upload.
  auto pass = state->pending_take_uploads->try_lock();
  if (!pass) {
    schedule_pending_takes(app, state, std::chrono::seconds(0));
    co_return;
  }
  if (!co_await send_pending_takes(app)) schedule_pending_takes(app, state, kPendingTakeFirstRetry);
}

void resume_pending_take_uploads(platform::shell::AppHandle app) {
  auto state = app.try_state<types::AppState>();
  if (!state) return;
  schedule_pending_takes(std::move(app), std::move(state), std::chrono::seconds(0));
}

}  // namespace tevra::transcription
