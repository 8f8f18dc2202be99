#include "transcription/final_text_routing.hpp"
#include "vocabulary/debug_text.hpp"

#include <fmt/core.h>

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "vocabulary/console.hpp"
#include "core/logs.hpp"
#include "simulation/command_split.hpp"
#include "simulation/insertion.hpp"
#include "simulation/spoken_numbers.hpp"
#include "simulation/vocal_commands.hpp"
#include "transcription/delivery.hpp"
#include "transcription/server_commands.hpp"
#include "transcription/voice_choices.hpp"
#include "types/text_helpers.hpp"

namespace tevra::transcription {
namespace {

using vocabulary::debug_quoted;

constexpr std::array<std::string_view, 9> kFieldNavigationPhrases = {
    "champ suivant",   "signet suivant",   "champs suivant",   "champ precedent", "signet precedent",
    "champs precedent", "champ précédent", "signet précédent", "champs précédent"};

bool is_trailing_punctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E) || c == 0xA0;
}

std::string_view trimmed(std::string_view text) { return types::trim_unicode_whitespace(text); }

void print(std::string_view line) { vocabulary::print_stdout_line(line); }

// Whether the whole text is one spoken command: a phrase of the table, a select-word form, a
// choice, a choose verb or a field navigation.
bool is_whole_command(std::string_view language, std::string_view text) {
  const std::string clean = clean_spoken_text(text);
  return simulation::match_command_phrase(clean) || simulation::parse_select_word_target(clean) ||
         simulation::parse_choose_number(clean) || simulation::is_choose_verb(clean) ||
         field_navigation_direction(language, clean);
}

// Whether a held command start joined with the next chunk makes a command: the whole text is
// one, or it opens with a formatting or capitals command.
bool completes_command(std::string_view language, std::string_view merged) {
  return is_whole_command(language, merged) || simulation::split_leading_command(merged) ||
         simulation::split_caps_all_suffix(merged);
}

// Whether the chunk opens with the held words: the service sent them again with their sequel.
bool repeats_held_start(std::string_view held, std::string_view chunk) {
  const std::string h = simulation::normalize_command_text(held);
  const std::string c = simulation::normalize_command_text(chunk);
  return !h.empty() && (c == h || c.starts_with(h + " "));
}

// What the splits of a chunk leave: the dictated part, and what comes after it.
struct Split {
  std::string working;
  // The line break spoken after the dictated part, with the text it was found in.
  std::optional<std::string> line_break_in;
  // The command start at the end, held back once the dictated part is delivered.
  std::optional<std::string> command_start;
  // Whether the working text is less than the text split.
  bool cut = false;
};

// The steps of one turn of a session. Each step says whether it handled the text ("done"); a
// blocking operation that fails is logged under its name and the routing always completes.
class Routing {
 public:
  Routing(std::shared_ptr<DictationSession> session, std::uint64_t releases)
      : session_(std::move(session)), s_(*session_), effects_(*s_.services.effects), releases_(releases) {}

  // --- A chunk
  runtime::Task<void> route_chunk(std::string chunk, std::string frame) {
    co_await deliver_expired_hold();
    bool picked = co_await pick_pending_choice(chunk, frame);
    if (!picked) picked = co_await pick_number_over_popup(chunk, frame);
    if (picked) {
      // A pick completes no command: what was held goes out after it.
      co_await deliver_held();
      co_return;
    }
    // A command start is held back for the next chunk only while the microphone records: the
    // late chunk of a stopped take must not open the next dictation.
    recording_ = co_await microphone_recording();
    std::string working = co_await merge_or_deliver_held(std::move(chunk));
    const bool as_received = !std::exchange(took_held_in_, false);
    if (recording_ && hold_whole_fragment(working, frame)) co_return;
    Split split = co_await split_commands(std::move(working));
    const bool whole = as_received && !split.cut;
    co_await route_dictated(std::move(split.working), frame, whole);
    // The line break is made after the text spoken before it.
    if (split.line_break_in) co_await run_vocal_command("new_line", std::move(*split.line_break_in));
    if (split.command_start) hold(std::move(*split.command_start), {});
  }

  // --- Held command starts
  runtime::Task<void> deliver_held() {
    if (auto held = std::exchange(s_.held, std::nullopt)) {
      print(fmt::format("[VOCAL-CMD] Éclat de commande livré comme texte : '{}'", held->text));
      // Held back after dictation, not left over by a command: however short, it is no residue.
      const auto last_command_at = std::exchange(s_.route.last_command_at, std::nullopt);
      co_await route_dictated(std::move(held->text), std::move(held->frame), false);
      if (!s_.route.last_command_at) s_.route.last_command_at = last_command_at;
    }
  }
  // A hold from before a release request (the recording stopped meanwhile) goes out first.
  runtime::Task<void> deliver_expired_hold() {
    if (s_.held && s_.held->releases < s_.release_requests.load()) co_await deliver_held();
  }
  runtime::Task<void> deliver_held_after_wait(std::uint64_t serial) {
    if (s_.held && s_.held->serial == serial) co_await deliver_held();
  }

 private:
  void forward(const std::string& frame) {
    if (!frame.empty()) effects_.emit("ws-message", Json(frame));
  }
  void mark_command() { s_.route.last_command_at = s_.services.clock.now(); }
  runtime::Task<bool> microphone_recording() {
    if (!s_.state) co_return false;
    auto recording = co_await s_.state->microphone_recording->lock();
    co_return *recording;
  }
  // A spoken choice: its line, the frame forwarded, the pick awaited. Always done.
  runtime::Task<bool> choose(std::string line, std::uint64_t index, const std::string& frame) {
    print(line);
    forward(frame);
    co_await voice_pick_suggestion(s_.services, index);
    mark_command();
    co_return true;
  }
  // A blocking operation, on the pool while the reader waits. One that ends abnormally (the
  // executor panicked) is logged under its name; the routing goes on.
  template <class Job>
  runtime::Task<void> on_pool(std::string_view what, Job& job) {
    auto outcome = co_await s_.services.runtime.run_blocking(job);
    if (!outcome)
      core::append_debug_log(core::single_log_line(fmt::format(
          "[VOCAL-CMD] {} en échec : {}", what, outcome.error().message.value_or("fin anormale"))));
  }
  runtime::Task<void> run_vocal_command(std::string id, std::string text) {
    const std::string what = "commande " + id;
    auto job = [effects = s_.services.effects, id = std::move(id), text = std::move(text)] {
      effects->run_vocal_command_task(id, text);
    };
    co_await on_pool(what, job);
  }
  std::optional<std::uint64_t> take_pending(std::string_view text) {
    return s_.services.pending.take_pending_choose_index(s_.services.clock.now(), text);
  }

  // Keeps a command start for the chunk that may complete it, and starts its wait.
  void hold(std::string text, std::string frame) {
    const std::uint64_t serial = ++s_.holds;
    s_.held = HeldFragment{std::move(text), std::move(frame), serial, releases_};
    s_.services.runtime.spawn([session = session_, serial]() -> runtime::Task<void> {
      co_await session->services.clock.sleep_for(kHeldFragmentWait);
      auto turn = co_await session->turn.lock();
      Routing routing(session, session->release_requests.load());
      co_await routing.deliver_held_after_wait(serial);
    });
  }

  // --- Choices on the chunk as received
  runtime::Task<bool> pick_pending_choice(std::string_view text, const std::string& frame) {
    const auto index = take_pending(text);
    if (!index) co_return false;
    co_return co_await choose(fmt::format("[CHOOSE-CMD] Pending complete: '{}' → pick index {}", text, *index),
                              *index, frame);
  }
  runtime::Task<bool> pick_number_over_popup(std::string_view chunk, const std::string& frame) {
    if (effects_.is_own_window_foreground() || !effects_.has_active_suggestions()) co_return false;
    const auto number = simulation::parse_bare_number(simulation::normalize_command_text(chunk));
    if (!number) co_return false;
    const std::uint64_t index = index_of_spoken_number(*number);
    co_return co_await choose(fmt::format("[CHOOSE-CMD] Numéro seul + popup Word : index {}", index), index, frame);
  }

  // --- Command fragments and commands inside the chunk
  // The held command start joined with the chunk when that makes a command or a longer start;
  // otherwise the held start is delivered as text and the chunk goes on alone.
  // A chunk that opens with the held words carries them itself: they are taken in, never
  // delivered a second time.
  runtime::Task<std::string> merge_or_deliver_held(std::string chunk) {
    if (!s_.held) co_return chunk;
    if (repeats_held_start(s_.held->text, chunk)) {
      print(fmt::format("[VOCAL-CMD] Éclat déjà repris par le chunk : '{}'", trimmed(chunk)));
      s_.held.reset();
      took_held_in_ = true;
      co_return chunk;
    }
    std::string merged = simulation::merge_command_fragment(s_.held->text, chunk);
    if (!completes_command(s_.language, merged) && !simulation::is_command_fragment(merged)) {
      co_await deliver_held();
      co_return chunk;
    }
    if (trimmed(merged) == trimmed(chunk))
      print(fmt::format("[VOCAL-CMD] Éclat déjà repris par le chunk : '{}'", trimmed(merged)));
    s_.held.reset();
    took_held_in_ = true;
    co_return merged;
  }
  bool hold_whole_fragment(std::string& working, const std::string& frame) {
    if (!simulation::is_command_fragment(working)) return false;
    print(fmt::format("[VOCAL-CMD] Éclat de commande retenu (chunk suivant attendu) : '{}'", working));
    core::append_debug_log(fmt::format("[VOCAL-CMD] éclat de commande retenu : {}", debug_quoted(working)));
    hold(std::move(working), frame);
    return true;
  }
  // A text that is itself a command is never cut: "tout sélectionner" is no dictated "tout"
  // followed by the start of "sélectionner tout".
  runtime::Task<Split> split_commands(std::string working) {
    if (is_whole_command(s_.language, working)) co_return Split{std::move(working), {}, {}};
    if (auto leading = simulation::split_leading_command(working)) {
      const std::string id(leading->command_id);
      print(fmt::format("[VOCAL-CMD] Commande en tête de chunk : '{}' → {} (reste dicté : '{}')", working, id,
                        leading->rest));
      core::append_debug_log(fmt::format("[VOCAL-CMD] commande en tête de chunk : {} (transcript={}, dicté={})", id,
                                         debug_quoted(working), debug_quoted(leading->rest)));
      co_await run_vocal_command(id, working);
      co_return Split{std::move(leading->rest), {}, {}, true};
    }
    if (auto caps = simulation::split_caps_all_suffix(working)) {
      std::string upper = types::to_upper_full(*caps, types::IllFormedUtf8::Replace);
      print(fmt::format("[VOCAL-CMD] Tout en majuscules : dictée '{}' → '{}'", *caps, upper));
      core::append_debug_log(
          fmt::format("[VOCAL-CMD] tout en majuscules : dicté={} → {}", debug_quoted(*caps), debug_quoted(upper)));
      co_return Split{std::move(upper), {}, {}, true};
    }
    if (auto line_break = simulation::split_new_line_suffix(working)) {
      const std::string id(line_break->command_id);
      print(fmt::format("[VOCAL-CMD] Saut de ligne en fin de chunk : '{}' → {} (reste dicté : '{}')", working, id,
                        line_break->dictated));
      core::append_debug_log(fmt::format("[VOCAL-CMD] saut de ligne en fin de chunk : {} (transcript={}, dicté={})",
                                         id, debug_quoted(working), debug_quoted(line_break->dictated)));
      co_return Split{std::move(line_break->dictated), std::move(working), {}, true};
    }
    if (auto start = simulation::split_trailing_command_start(working)) {
      print(fmt::format("[VOCAL-CMD] Début de commande en fin de chunk : dicté '{}', en attente '{}'",
                        start->dictated, start->command_start));
      core::append_debug_log(fmt::format("[VOCAL-CMD] début de commande en fin de chunk : {} (dicté={})",
                                         debug_quoted(start->command_start), debug_quoted(start->dictated)));
      // Nothing is held while no take runs: the text goes out whole.
      if (!recording_) co_return Split{std::move(working), {}, {}};
      co_return Split{std::move(start->dictated), {}, std::move(start->command_start), true};
    }
    co_return Split{std::move(working), {}, {}};
  }

  // --- The recommendation, the recording, then the commands on the clean text and the delivery
  // `as_spoken`: the working text is a whole chunk as the service sent it, not a piece left by
  // a split or a held start let out; only such a text completes an armed choice.
  runtime::Task<void> route_dictated(std::string working, std::string frame, bool as_spoken) {
    if (open_recommendation(working)) co_return;
    if (s_.record_chunk) co_await s_.record_chunk(working);
    const std::string clean = clean_spoken_text(working);
    if (co_await select_word(clean, frame)) co_return;
    if (as_spoken && co_await pick_pending_choice(clean, frame)) co_return;
    if (co_await pick_choice(clean, frame)) co_return;
    if (arm_choice(clean, frame)) co_return;
    if (co_await navigate_fields(clean, frame)) co_return;
    if (co_await run_phrase_command(clean, frame)) co_return;
    const std::string lowered = types::to_lower_full(trimmed(working));
    ChunkTexts texts{std::move(working), lowered, clean, std::move(frame)};
    co_await deliver_final_text(s_.services, s_.route, s_.state, s_.vocal_commands, std::move(texts));
  }

  // Any other id the phrase table finds here is left to the later steps.
  bool open_recommendation(std::string_view working) {
    if (simulation::match_command_phrase(clean_spoken_text(working)) != "medical_recommendation") return false;
    effects_.emit("open-medical-recommendation", Json(nullptr));
    mark_command();
    return true;
  }
  runtime::Task<bool> select_word(const std::string& clean, const std::string& frame) {
    auto word = simulation::parse_select_word_target(clean);
    if (!word) co_return false;
    const bool own = effects_.is_own_window_foreground();
    print(fmt::format("[SELECT-WORD] Detected: '{}' → searching for '{}'", clean, *word));
    // The word is the service's text: one line whatever it holds.
    core::append_debug_log(core::single_log_line(
        fmt::format("[SELECT-WORD] cible « {} » (transcript={}, focus_app={})", *word, debug_quoted(clean), own)));
    forward(frame);
    if (own) {
      effects_.emit("select-word", Json(*word));
    } else {
      auto job = [effects = s_.services.effects, word = *word] { effects->select_word_task(word); };
      co_await on_pool("sélection du mot", job);
    }
    mark_command();
    co_return true;
  }
  runtime::Task<bool> pick_choice(const std::string& clean, const std::string& frame) {
    const auto index = simulation::parse_choose_number(clean);
    if (!index) co_return false;
    co_return co_await choose(fmt::format("[CHOOSE-CMD] Detected: '{}' → pick index {}", clean, *index), *index, frame);
  }
  // The number is expected in a later chunk.
  bool arm_choice(const std::string& clean, const std::string& frame) {
    if (!simulation::is_choose_verb(clean)) return false;
    print(fmt::format("[CHOOSE-CMD] Pending set: '{}'", clean));
    s_.services.pending.arm_pending_choose(s_.services.clock.now());
    forward(frame);
    mark_command();
    return true;
  }
  runtime::Task<bool> navigate_fields(const std::string& clean, const std::string& frame) {
    const auto next = field_navigation_direction(s_.language, clean);
    if (!next) co_return false;
    print(fmt::format("[BOOKMARK-CMD] Detected: '{}' → {}", clean, *next ? "next" : "prev"));
    forward(frame);
    auto job = [effects = s_.services.effects, next = *next] { effects->bookmark_navigation_task(next); };
    co_await on_pool("navigation de champ", job);
    mark_command();
    co_return true;
  }
  runtime::Task<bool> run_phrase_command(const std::string& clean, const std::string& frame) {
    const auto found = simulation::match_command_phrase(clean);
    if (!found) co_return false;
    const std::string id(*found);
    if (const auto number = parse_choose_command_number(id)) {
      const std::uint64_t index = index_of_spoken_number(*number);
      co_return co_await choose(fmt::format("[CHOOSE-CMD] Fallback choose: '{}' → index {}", clean, index), index,
                                frame);
    }
    print(fmt::format("[VOCAL-CMD] Client-side fallback detected: '{}' → {}", clean, id));
    forward(frame);
    if (!inject_command_content(effects_, s_.vocal_commands, clean)) {
      co_await run_client_command(id, clean);
      co_await follow_correction(id);
    }
    mark_command();
    co_return true;
  }
  // With the own window in front, the front end erases and undoes in its own text.
  runtime::Task<void> run_client_command(const std::string& id, const std::string& clean) {
    const bool own = effects_.is_own_window_foreground();
    if (own && id == "delete_last") {
      effects_.emit("delete-last-word", Json(nullptr));
    } else if (own && id == "undo") {
      effects_.emit("undo-text", Json(nullptr));
    } else {
      co_await run_vocal_command(id, clean);
    }
  }
  runtime::Task<void> follow_correction(const std::string& id) {
    if (id == "correct_all") {
      effects_.emit("f1-pressed", Json(nullptr));
    } else if (id == "correct_word") {
      auto correct = [effects = s_.services.effects] {
        if (effects->correct_selection()) return;
        auto word = effects->read_selected_word();
        effects->emit("suggest-correction", Json(word.value_or("")));
      };
      // The correction reads the other application: the pool, not a task worker, waits for it.
      co_await on_pool("correction du mot", correct);
    }
  }

  std::shared_ptr<DictationSession> session_;
  DictationSession& s_;
  DictationEffects& effects_;
  // The release requests counted when this turn's chunk came.
  std::uint64_t releases_;
  // Whether the microphone recorded when this turn's chunk came.
  bool recording_ = false;
  // Whether the chunk took the held start in (joined or repeated), rather than following it.
  bool took_held_in_ = false;
};

}  // namespace

std::string clean_spoken_text(std::string_view text) {
  const std::string lowered = types::to_lower_full(trimmed(text));
  std::u32string chars = utf8::decode(lowered);
  while (!chars.empty() && is_trailing_punctuation(chars.back())) chars.pop_back();
  return std::string(trimmed(utf8::encode(chars)));
}

std::optional<bool> field_navigation_direction(std::string_view language, std::string_view clean) {
  if (language != "fr") return std::nullopt;
  for (const auto phrase : kFieldNavigationPhrases)
    if (clean == phrase) return clean.find("suivant") != std::string_view::npos;
  return std::nullopt;
}

runtime::Task<void> route_final_text(std::shared_ptr<DictationSession> session, std::string chunk, std::string frame) {
  // Counted before the turn: a recording that stops while this chunk waits for its turn still
  // lets out what this chunk holds back.
  const std::uint64_t releases = session->release_requests.load();
  auto turn = co_await session->turn.lock();
  Routing routing(session, releases);
  co_await routing.route_chunk(std::move(chunk), std::move(frame));
}

runtime::Task<void> route_server_command(std::shared_ptr<DictationSession> session, std::string command_id,
                                         std::string frame) {
  auto turn = co_await session->turn.lock();
  Routing routing(session, session->release_requests.load());
  co_await routing.deliver_held();
  co_await handle_server_command(session->services, session->route, std::move(command_id), std::move(frame));
}

runtime::Task<void> release_held_fragment(std::shared_ptr<DictationSession> session) {
  auto turn = co_await session->turn.lock();
  Routing routing(session, session->release_requests.load());
  co_await routing.deliver_held();
}

void request_release(std::shared_ptr<DictationSession> session) {
  session->release_requests.fetch_add(1);
  auto& runtime = session->services.runtime;
  runtime.spawn([session = std::move(session)]() -> runtime::Task<void> {
    auto turn = co_await session->turn.lock();
    Routing routing(session, session->release_requests.load());
    co_await routing.deliver_expired_hold();
  });
}

}  // namespace tevra::transcription
