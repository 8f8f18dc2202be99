#include "transcription/saves.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "vocabulary/debug_text.hpp"
#include "core/local_time.hpp"
#include "vocabulary/console.hpp"
#include "core/logs.hpp"
#include "vocabulary/utf8.hpp"
#include "directus/crud_directus.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/runtime.hpp"
#include "transcription/audio_retention.hpp"
#include "transcription/held_consultation.hpp"
#include "transcription/chunk_recording.hpp"
#include "transcription/consultation.hpp"
#include "transcription/kept_letters.hpp"
#include "transcription/press_button.hpp"
#include "types/json/record.hpp"
#include "types/text_helpers.hpp"

namespace tevra::transcription {

namespace {

using Entries = std::vector<types::TranscriptEntry>;

std::size_t char_count(std::string_view text) { return utf8::decode(text).size(); }
bool is_blank(std::string_view text) { return types::trim_unicode_whitespace(text).empty(); }

template <class T>
runtime::Task<T> copy_of(types::Cell<T> cell) {
  auto access = co_await cell->lock();
  co_return *access;
}

template <class T, class V>
runtime::Task<void> store(types::Cell<T> cell, V value) {
  auto access = co_await cell->lock();
  *access = std::move(value);
}

std::string save_time(const platform::shell::AppHandle& app) {
  return core::format_rfc3339_utc(app::clock_of(app).system_now());
}

Json entries_json(const Entries& entries) {
  Json out = Json::array();
  for (const auto& entry : entries) out.push_back(types::json::to_value(entry));
  return out;
}

// What a save sends: the transcript and the letter copied at one moment, in the order a chunk
// is recorded (entries, then letter), so that a chunk is in the copy whole or not at all.
// With them, the consultation they belong to (stable while the transcript is held).
struct Pending {
  Entries entries;
  std::string letter;
  std::uint64_t generation = 0;
};
runtime::Task<Pending> pending_dictation(types::AppState* state, types::Cell<Entries> entries,
                                         types::Cell<std::string> letter) {
  auto held_entries = co_await entries->lock();
  auto held_letter = co_await letter->lock();
  co_return Pending{*held_entries, *held_letter, state ? state->consultation_generation->load() : 0};
}

// Removes from the letter what a save sent: all of it when unchanged, the sent head when text
// was appended meanwhile (with the blank that joined it); a letter the front end replaced stays.
runtime::Task<void> clear_sent_letter(types::Cell<std::string> letter, std::string sent) {
  auto held = co_await letter->lock();
  remove_sent_letter(*held, sent);
}

// Removes the entries a save sent when the list still begins with them; entries that arrived
// meanwhile stay.
runtime::Task<void> clear_sent_entries(types::Cell<Entries> entries, Entries sent) {
  auto held = co_await entries->lock();
  remove_sent_entries(*held, sent);
}

// After a successful letter update: the consultation is complete. What arrived during the save
// stays with its activity instant, for a new consultation. A consultation that ended during the
// save (a reset, another physician) was cleared then: what the cells hold is the next one's and
// stays. False in that case.
runtime::Task<bool> close_consultation(types::AppState& state, const Pending& sent) {
  auto held = co_await hold_consultation(state);
  if (state.consultation_generation->load() != sent.generation) co_return false;
  remove_sent_letter(*held.letter, sent.letter);
  remove_sent_entries(*held.entries, sent.entries);
  held.audio_uuid->reset();
  if (held.letter->empty() && held.entries->empty()) held.activity->reset();
  held.id->reset();
  held.metadata->reset();
  co_return true;
}

// After a failed save: the idle autosave counts its delay again, unless the consultation ended.
runtime::Task<void> mark_activity_now(platform::shell::AppHandle app, types::AppState& state, std::uint64_t generation) {
  const auto now = app::clock_of(app).now();
  auto entries = co_await state.transcript_entries->lock();
  auto activity = co_await state.last_press_button_activity_at->lock();
  if (state.consultation_generation->load() == generation) *activity = now;
}

// Whether the record holds the completed letter: the server's own answer, or none when it
// cannot be read.
runtime::Task<std::optional<bool>> holds_completed_letter(platform::shell::AppHandle app, std::uint32_t id,
                                                          std::string letter,
                                                          std::optional<runtime::CancelSignal> stop) {
  auto reply = co_await directus::_get_data_directus_(app, consultation_record_path(id) + "?fields=Status,Dictated_letter",
                                                      std::nullopt, std::move(stop));
  if (!reply || !reply->is_object()) co_return std::nullopt;
  const auto data = reply->find("data");
  if (data == reply->end() || !data->is_object()) co_return std::nullopt;
  const auto status = data->find("Status");
  const auto stored = data->find("Dictated_letter");
  co_return status != data->end() && *status == "Completed" && stored != data->end() && *stored == letter;
}

// What the letter update of a save came to.
enum class LetterOutcome {
  no_record,    // no record could be obtained
  failed,       // the record does not hold the letter: the next save sends it there again
  stored,       // the record holds the letter
  unconfirmed,  // the update had no answer and the record could not be read back
  overtaken,    // the close took over: this save has nothing more to do
};
struct LetterWrite {
  LetterOutcome outcome = LetterOutcome::no_record;
  std::uint32_t id = 0;
  std::string error;
  Json update;  // what was sent, once a record was known
};

// Creation, letter update and its check, within the writer's turn (none for a close without the
// application's state).
runtime::Task<LetterWrite> write_letter(platform::shell::AppHandle app, const CloseSaveCells& cells,
                                        const RecordTurn* turn, const Pending& pending, const std::string& user) {
  LetterWrite write;
  std::optional<runtime::CancelSignal> stop;
  if (turn) stop = turn->stop();
  auto overtaken = [&] {
    if (turn && turn->overtaken()) write.outcome = LetterOutcome::overtaken;
    return write.outcome == LetterOutcome::overtaken;
  };
  const auto id = co_await create_press_button_consultation(app, cells.consultation_id, user, stop, pending.generation);
  if (overtaken() || !id) co_return write;
  write.id = *id;
  const auto end_time = save_time(app);
  const auto audio_uuid = co_await copy_of(cells.transcript_audio_uuid);
  auto update = build_letter_update(pending.entries, pending.letter, audio_uuid, end_time);
  write.update = update;
  auto sent = co_await directus::_update_data_directus_(app, consultation_record_path(*id), update, stop);
  if (overtaken()) co_return write;
  if (sent && turn && turn->cancelled_a_write()) {
    // The update this writer cancelled may have left before it and reach the server after: the
    // record is read once more, and the letter written again if it was overwritten.
    const auto holds = co_await holds_completed_letter(app, *id, pending.letter, stop);
    if (overtaken()) co_return write;
    if (holds == false) {
      core::append_debug_log(fmt::format(
          "[PRESS_BTN] Lettre de la consultation {} remplacée par une mise à jour tardive : envoyée de nouveau", *id));
      sent = co_await directus::_update_data_directus_(app, consultation_record_path(*id), std::move(update), stop);
      if (overtaken()) co_return write;
    }
  }
  if (sent) {
    write.outcome = LetterOutcome::stored;
    co_return write;
  }
  write.error = std::move(sent.error());
  // A failure may come after the server stored the letter (the answer lost, a proxy's time
  // limit): the record itself says whether it is complete.
  const auto holds = co_await holds_completed_letter(app, *id, pending.letter, stop);
  if (overtaken()) co_return write;
  if (holds) {
    write.outcome = *holds ? LetterOutcome::stored : LetterOutcome::failed;
    co_return write;
  }
  // The record may hold the completed letter: the caller keeps the letter for that record.
  write.outcome = LetterOutcome::unconfirmed;
  core::append_debug_log(fmt::format("[PRESS_BTN] Lettre de la consultation {} sans réponse et illisible ({})",
                                     write.id, write.error));
  co_return write;
}

// Keeps the letter of an unconfirmed save on disk for its record and ends the consultation. When
// it cannot be written, the consultation stays as it is (the letter stays in memory, its record
// written no more): the next save sends the letter, with what follows, to a new record.
runtime::Task<bool> keep_unconfirmed_letter(platform::shell::AppHandle app, types::AppState& state,
                                            const LetterWrite& write, const Pending& pending, const std::string& user) {
  if (auto kept = keep_letter(user, write.id, write.update); !kept) {
    core::append_debug_log(fmt::format("[PRESS_BTN] Lettre de la consultation {} impossible à garder sur le disque ({}) : "
                                       "la suite ira dans une nouvelle consultation",
                                       write.id, kept.error()));
    auto held = co_await state.consultation_id->lock();
    if (*held == write.id && state.consultation_generation->load() == pending.generation) held->reset();
    co_return false;
  }
  (void)co_await close_consultation(state, pending);
  resume_kept_letters(app);
  co_return true;
}

enum class SaveKind { on_demand, idle };

// Creation, letter update, clearing, event and attachment: the road the on-demand and the idle
// saves share. True when the letter was saved.
runtime::Task<bool> save_letter(platform::shell::AppHandle app, types::AppState& state, RecordTurn turn,
                                Pending pending, std::string user, SaveKind kind) {
  const bool idle = kind == SaveKind::idle;
  const auto write = co_await write_letter(app, close_save_cells(state), &turn, pending, user);
  const auto id = write.id;
  switch (write.outcome) {
    case LetterOutcome::overtaken:
      co_return false;
    case LetterOutcome::no_record:
      if (idle) {
        const auto line = std::string("[PRESS_BTN] Idle saver : erreur création consultation: aucune consultation courante");
        core::print_and_debug_log(line, core::Console::err);
        co_await mark_activity_now(app, state, pending.generation);
      }
      co_return false;
    case LetterOutcome::unconfirmed:
      // The record may hold the completed letter already: nothing more is written into it by this
      // consultation. Its letter is kept on disk for that record and sent again until the record
      // is known to hold it; the consultation ends, so the next patient starts a record of their
      // own, without this one's letter, metadata or audio.
      if (co_await keep_unconfirmed_letter(app, state, write, pending, user)) {
        turn.end();
        co_await attach_take_audio(app, id, user, pending.generation);
        co_return false;
      }
      [[fallthrough]];
    case LetterOutcome::failed:
      if (idle) {
        const auto line = fmt::format("[PRESS_BTN] Idle saver : erreur update consultation {}: {}", id, write.error);
        core::print_and_debug_log(line, core::Console::err);
      } else {
        core::append_debug_log(fmt::format("[PRESS_BTN] Erreur sauvegarde dictee (consultation {}): {}", id, write.error));
      }
      co_await mark_activity_now(app, state, pending.generation);
      co_return false;
    case LetterOutcome::stored:
      break;
  }
  if (idle) {
    const auto line = fmt::format("[PRESS_BTN] Idle saver : consultation {} sauvegardée ({} chars de lettre dictée)", id,
                                  char_count(pending.letter));
    core::print_and_debug_log(line);
  } else {
    core::append_debug_log(fmt::format("[PRESS_BTN] Dictee sauvegardee (consultation {}, {} chars)", id,
                                       char_count(pending.letter)));
  }
  const bool current = co_await close_consultation(state, pending);
  // The record is complete: the next writer may go while the take's audio goes up.
  turn.end();
  // Only the take of this consultation: one opened after it ended is the next patient's.
  co_await attach_take_audio(app, id, std::move(user), pending.generation);
  // A consultation that ended meanwhile was announced then; the front end's current one is not.
  if (current) app.emit(std::string(kConsultationCompletedEvent), nullptr);
  co_return true;
}

}  // namespace

Json build_letter_update(const Entries& entries, const std::optional<std::string>& letter,
                         const std::optional<std::string>& audio_uuid, const std::string& end_time) {
  Json update = Json::object();
  if (!entries.empty()) update["Consultation_transcript"] = entries_json(entries);
  if (letter) update["Dictated_letter"] = *letter;
  if (audio_uuid) update["Transcript_audio_UUID"] = Json::array({*audio_uuid});
  update["End_time"] = end_time;
  update["Doctor_notes"] = "";
  update["Status"] = "Completed";
  update["Visibility"] = "Medical_structure";
  return update;
}

runtime::Task<std::string> save_press_button_dictation_now(platform::shell::AppHandle app) {
  auto& state = app.state<types::AppState>();
  auto turn = co_await take_record_turn(state, app::clock_of(app), types::RecordWriter::save);
  if (!turn.may_write()) co_return std::string();
  auto pending = co_await pending_dictation(&state, state.transcript_entries, state.dictated_letter);
  auto user = co_await copy_of(state.user_uuid);
  if (is_blank(pending.letter) || !user) {
    if (!is_blank(pending.letter)) core::append_debug_log("[PRESS_BTN] Sauvegarde dictee impossible : user_uuid inconnu.");
    // The chunk updates this save superseded still carry the transcript to the record.
    turn.end_without_writing();
    resend_last_chunk(app, app.try_state<types::AppState>());
    co_return std::string();
  }
  auto letter = pending.letter;
  if (!co_await save_letter(app, state, std::move(turn), std::move(pending), std::move(*user), SaveKind::on_demand)) {
    co_return std::string();
  }
  co_return letter;
}

runtime::Task<void> idle_save_cycle(platform::shell::AppHandle app) {
  auto& state = app.state<types::AppState>();
  const auto activity = co_await copy_of(state.last_press_button_activity_at);
  if (!activity) co_return;
  const auto idle_for =
      std::chrono::duration_cast<std::chrono::seconds>(app::clock_of(app).now() - *activity);
  if (idle_for < kIdleThreshold) co_return;
  auto letter = co_await copy_of(state.dictated_letter);
  if (is_blank(letter)) co_return;
  auto user = co_await copy_of(state.user_uuid);
  if (!user) co_return;
  auto turn = co_await take_record_turn(state, app::clock_of(app), types::RecordWriter::save);
  if (!turn.may_write()) co_return;
  // The letter may have been saved by another save while this one waited.
  auto pending = co_await pending_dictation(&state, state.transcript_entries, state.dictated_letter);
  if (letter != pending.letter) co_return;
  vocabulary::print_stdout_line(fmt::format("[PRESS_BTN] Idle saver : {} chars à sauvegarder après {}s d'inactivité",
                                   char_count(letter), idle_for.count()));
  (void)co_await save_letter(app, state, std::move(turn), std::move(pending), std::move(*user), SaveKind::idle);
}

void start_press_button_idle_saver(platform::shell::AppHandle app) {
  auto state = app.try_state<types::AppState>();
  if (!state || !state->claim_idle_saver()) return;
  vocabulary::print_stdout_line(fmt::format("[PRESS_BTN] Idle saver démarré (finalisation après {} min d'inactivité)",
                                   kIdleThreshold.count() / 60));
  app::runtime_of(app).spawn([app]() -> runtime::Task<void> {
    for (;;) {
      co_await app::clock_of(app).sleep_for(kIdleCheckPeriod);
      co_await idle_save_cycle(app);
    }
  });
}

CloseSaveCells close_save_cells(types::AppState& state) {
  return {state.consultation_id, state.transcript_entries, state.transcript_audio_uuid, state.dictated_letter,
          state.user_uuid};
}

runtime::Task<void> save_on_close(platform::shell::AppHandle app, CloseSaveCells cells) {
  // From here on no other write of the record starts, and the one in flight is cancelled: the
  // close's own requests are the only ones it waits for. No cell is held across a request: the
  // reader records chunks meanwhile, and each cell is taken alone or as the pair of
  // `pending_dictation`, in the one order of every path.
  auto state = app.try_state<types::AppState>();
  std::optional<RecordTurn> turn;
  if (state) {
    state->press_button_closed.store(true);
    turn.emplace(co_await take_record_turn(*state, app::clock_of(app), types::RecordWriter::close_save));
  }
  // The record whose update succeeded last gets the take's audio, once: a second attachment
  // would replace the dictation's audio by the few seconds recorded since the first. When no
  // update succeeded, the consultation's record still gets it (kept on disk until it goes up).
  std::optional<std::uint32_t> audio_to;
  std::optional<std::uint32_t> record;
  // What the record could not be given: kept on disk for the next start, never dropped at exit.
  // Without a record, `unsaved_creation` makes one.
  std::optional<Json> unsaved;
  std::optional<Json> unsaved_creation;

  {
    const auto id = co_await copy_of(cells.consultation_id);
    vocabulary::print_stdout_line(fmt::format("[PRESS_BTN] save_on_close appelé. consult_id = {}", vocabulary::debug_optional_number(id)));
    const auto pending = co_await pending_dictation(state.get(), cells.transcript_entries, cells.dictated_letter);
    if (pending.entries.empty() && is_blank(pending.letter)) {
      vocabulary::print_stdout_line("[PRESS_BTN] Fermeture : rien de nouveau a sauvegarder.");
      co_return;
    }
    if (id) {
      const auto& entries = pending.entries;
      const auto audio_uuid = co_await copy_of(cells.transcript_audio_uuid);
      vocabulary::print_stdout_line(fmt::format("[PRESS_BTN] transcript length = {}", entries.size()));
      vocabulary::print_stdout_line(fmt::format("[PRESS_BTN] uuid = {}", vocabulary::debug_optional_text(audio_uuid)));
      // The letter of the close is the transcript's texts, joined.
      std::optional<std::string> joined;
      if (!entries.empty()) {
        joined.emplace();
        for (const auto& text : types::collect_content_strings(entries_json(entries).get<std::vector<Json>>())) {
          if (!joined->empty()) *joined += ' ';
          *joined += text;
        }
      }
      auto update = build_letter_update(entries, joined, audio_uuid, save_time(app));
      vocabulary::print_stdout_line(fmt::format("[PRESS_BTN] Sauvegarde Directus à la fermeture avec: {}",
                                       update.dump(-1, ' ', false, Json::error_handler_t::replace)));
      const std::uint32_t consultation = *id;
      record = consultation;
      auto sent = co_await directus::_update_data_directus_(app, consultation_record_path(consultation), update);
      if (!sent) {
        vocabulary::print_stderr_line(fmt::format("[PRESS_BTN] Erreur sauvegarde fermeture: {}", sent.error()));
        unsaved = std::move(update);
      } else {
        vocabulary::print_stdout_line(fmt::format("[PRESS_BTN] Consultation sauvegardée à la fermeture (id={})", consultation));
        audio_to = consultation;
      }
    }
  }

  // What the reader recorded during the transcript update goes with the letter.
  auto pending = co_await pending_dictation(state.get(), cells.transcript_entries, cells.dictated_letter);
  auto& letter = pending.letter;
  auto letter_part = [&]() -> runtime::Task<void> {
    if (is_blank(letter)) {
      vocabulary::print_stdout_line("[PRESS_BTN] Buffer dictated_letter vide à la fermeture — rien de plus à sauvegarder.");
      co_return;
    }
    auto user = co_await copy_of(cells.user_uuid);
    // Kept for the record when the letter cannot go now, whatever the reason.
    auto keep_for = [&](std::optional<std::uint32_t> to) -> runtime::Task<void> {
      const auto audio_uuid = co_await copy_of(cells.transcript_audio_uuid);
      const auto end_time = save_time(app);
      unsaved = build_letter_update(pending.entries, letter, audio_uuid, end_time);
      if (!to) {
        std::optional<Json> metadata;
        if (state) metadata = co_await copy_of(state->consultation_metadata);
        unsaved_creation = build_press_button_consultation_body(user.value_or(""), end_time, std::nullopt, metadata);
      }
    };
    if (!user) {
      vocabulary::print_stdout_line(
          "[PRESS_BTN] Buffer dictated_letter présent mais user_uuid inconnu — sauvegarde fermeture impossible.");
      if (record) co_await keep_for(record);
      co_return;
    }
    vocabulary::print_stdout_line(
        fmt::format("[PRESS_BTN] Fermeture : buffer non vide ({} chars) → nouvelle consultation.", char_count(letter)));
    const auto write = co_await write_letter(app, cells, turn ? &*turn : nullptr, pending, *user);
    if (write.id != 0) record = write.id;
    if (write.outcome == LetterOutcome::no_record) {
      const auto line = std::string("[PRESS_BTN] Fermeture : erreur création consultation: aucune consultation courante");
      core::print_and_debug_log(line, core::Console::err);
      co_await keep_for(record);
      co_return;
    }
    if (write.outcome != LetterOutcome::stored) {
      const auto line = fmt::format("[PRESS_BTN] Fermeture : erreur update consultation {}: {}", write.id, write.error);
      core::print_and_debug_log(line, core::Console::err);
      unsaved = write.update;
      co_return;
    }
    unsaved.reset();
    const auto line = fmt::format("[PRESS_BTN] Fermeture : dernière dictée sauvegardée dans la consultation {} ({} chars)",
                                  write.id, char_count(letter));
    core::print_and_debug_log(line);
    audio_to = write.id;
    co_await clear_sent_letter(cells.dictated_letter, letter);
    co_await clear_sent_entries(cells.transcript_entries, pending.entries);
    // Text dictated while the letter went out would end with the process: the record gets the
    // whole letter at the next start.
    const auto rest = co_await pending_dictation(state.get(), cells.transcript_entries, cells.dictated_letter);
    if (!is_blank(rest.letter)) {
      pending.entries.insert(pending.entries.end(), rest.entries.begin(), rest.entries.end());
      letter = letter + ' ' + rest.letter;
      co_await keep_for(write.id);
    }
  };
  co_await letter_part();
  if (unsaved) {
    const auto owner = co_await copy_of(cells.user_uuid);
    if (auto kept = keep_letter(owner, record, *unsaved, unsaved_creation ? &*unsaved_creation : nullptr); !kept) {
      const auto line = fmt::format("[PRESS_BTN] Fermeture : lettre impossible à garder sur le disque ({}) : {}",
                                    kept.error(), unsaved->dump(-1, ' ', false, Json::error_handler_t::replace));
      vocabulary::print_stderr_line(line);
      core::append_debug_log(line);
    }
  }
  if (!audio_to) audio_to = record;
  if (!audio_to) co_return;
  auto owner = co_await copy_of(cells.user_uuid);
  co_await attach_take_audio(app, *audio_to, std::move(owner), state ? std::optional(pending.generation) : std::nullopt);
}

}  // namespace tevra::transcription
