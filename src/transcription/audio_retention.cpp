#include "transcription/audio_retention.hpp"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "runtime/task.hpp"
#include "vocabulary/console.hpp"
#include "core/logs.hpp"
#include "vocabulary/utf8.hpp"
#include "directus/crud_directus.hpp"
#include "platform/shell/shell.hpp"
#include "platform/system/system.hpp"
#include "transcription/consultation.hpp"

namespace tevra::transcription {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTakeFolderName = "tevra-dictee";
constexpr std::string_view kOpenFailure = "Fichier audio de dictée impossible à ouvrir : {}";
// Names tried, one millisecond apart, before a creation gives up.
constexpr int kNameAttempts = 1000;
// Takes whose upload failed that are remembered for a later save.
constexpr std::size_t kUnsentTakesKept = 16;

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

std::string path_text(const fs::path& path) { return tevra::replace_invalid_utf8(path.native()); }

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

// Uploads a completed take and links it to the record. False when the upload failed: the file
// then stays in the take folder for the next save of the record. Otherwise the local file is
// deleted, linked or not.
runtime::Task<bool> upload_take(platform::shell::AppHandle app, const types::UnsentTake& take,
                                std::uint32_t consultation_id) {
  auto uploaded = co_await directus::_upload_file_directus_(app, path_text(take.path));
  if (!uploaded) {
    core::append_debug_log(fmt::format("[AUDIO-RETENTION] téléversement de l'audio impossible : {}", uploaded.error()));
    co_return false;
  }
  remove_quietly(take.path);
  const auto file_id = uploaded_file_id(*uploaded);
  if (!file_id) co_return true;
  Json link = Json::object();
  link["Dictation_audio"] = *file_id;
  auto linked = co_await directus::_update_data_directus_(app, consultation_item_path(consultation_id),
                                                          std::move(link));
  if (!linked) {
    core::append_debug_log(fmt::format("[AUDIO-RETENTION] rattachement à la consultation {} impossible : {}",
                                       consultation_id, linked.error()));
  } else {
    core::append_debug_log(fmt::format("[AUDIO-RETENTION] audio de {:.1f} s rattaché à la consultation {}",
                                       static_cast<double>(take.data_bytes) / kWavBytesPerSecond, consultation_id));
  }
  co_return true;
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
    core::print_stderr_line(fmt::format("[AUDIO-RETENTION] écriture impossible : {}", written.error()));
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
    const std::string name = entry->path().filename().native();
    if (!tevra::is_valid_utf8(name)) continue;
    if (!name.starts_with(kTakeFilePrefix) || !name.ends_with(kTakeFileSuffix)) continue;
    std::error_code time_error;
    const auto written = entry->last_write_time(time_error);
    if (time_error) continue;
    const auto written_at = std::chrono::file_clock::to_sys(written);
    if (written_at > now) continue;
    if (now - written_at > kStaleTakeAge) remove_quietly(entry->path());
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
  const fs::path given{std::string(path)};
  const auto name = given.filename().string();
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
  if (!fs::remove(own / name, ec)) return refuse(ec ? ec.message() : platform::system::error_text(ENOENT));
  return {};
}

runtime::Task<void> attach_take_audio(platform::shell::AppHandle app, std::uint32_t consultation_id) {
  auto state = app.try_state<types::AppState>();
  if (!state) co_return;
  // The take is handed over and the next one opened at once, so that the audio that comes
  // during the upload goes into the next take.
  const bool recording = co_await read_cell(state->take_in_progress);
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
        core::print_stderr_line(line);
        core::append_debug_log(line);
      }
    }
  }

  // Takes of this record whose upload failed before go first.
  std::vector<types::UnsentTake> retried;
  {
    auto unsent = co_await state->unsent_takes->lock();
    auto of_record = std::stable_partition(unsent->begin(), unsent->end(), [&](const types::UnsentTake& kept) {
      return kept.consultation_id != consultation_id;
    });
    retried.assign(std::make_move_iterator(of_record), std::make_move_iterator(unsent->end()));
    unsent->erase(of_record, unsent->end());
  }
  std::vector<types::UnsentTake> still_unsent;
  for (auto& kept : retried) {
    std::error_code ec;
    if (!fs::exists(kept.path, ec)) continue;  // purged meanwhile
    if (!co_await upload_take(app, kept, consultation_id)) still_unsent.push_back(std::move(kept));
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
      types::UnsentTake current{completed->path, consultation_id, completed->data_bytes};
      if (!co_await upload_take(app, current, consultation_id)) still_unsent.push_back(std::move(current));
    }
  }

  if (still_unsent.empty()) co_return;
  auto unsent = co_await state->unsent_takes->lock();
  for (auto& kept : still_unsent) unsent->push_back(std::move(kept));
  // The oldest are forgotten beyond the bound; their files stay until the start-up purge.
  if (unsent->size() > kUnsentTakesKept) {
    unsent->erase(unsent->begin(), unsent->begin() + static_cast<std::ptrdiff_t>(unsent->size() - kUnsentTakesKept));
  }
}

}  // namespace tevra::transcription
