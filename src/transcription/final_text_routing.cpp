#include "transcription/final_text_routing.hpp"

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
#include "transcription/voice_choices.hpp"
#include "types/text_helpers.hpp"

namespace tevra::transcription {
namespace {

using simulation::quoted_text;

constexpr std::array<std::string_view, 9> kFieldNavigationPhrases = {
    "champ suivant",   "signet suivant",   "champs suivant",   "champ precedent", "signet precedent",
    "champs precedent", "champ précédent", "signet précédent", "champs précédent"};

bool is_trailing_punctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E) || c == 0xA0;
}

std::string_view trimmed(std::string_view text) { return types::trim_unicode_whitespace(text); }

void print(std::string_view line) { core::print_stdout_line(line); }

class Routing {
 public:
  explicit Routing(DictationSession& session) : s_(session), effects_(*session.services.effects) {}

  void forward(const std::string& frame) { effects_.emit("ws-message", Json(frame)); }
  void mark_command() { s_.route.last_command_at = s_.services.clock.now(); }
  runtime::Task<void> pick(std::uint64_t index) { co_await voice_pick_suggestion(s_.services, index); }
  // The blocking operations run on the pool while the reader waits; their failures are ignored.
  runtime::Task<void> run_vocal_command(std::string id, std::string text) {
    auto job = [effects = s_.services.effects, id = std::move(id), text = std::move(text)] {
      effects->run_vocal_command_task(id, text);
    };
    (void)co_await s_.services.runtime.run_blocking(job);
  }
  runtime::Task<void> select_word(std::string word) {
    auto job = [effects = s_.services.effects, word = std::move(word)] { effects->select_word_task(word); };
    (void)co_await s_.services.runtime.run_blocking(job);
  }
  runtime::Task<void> navigate_fields(bool next) {
    auto job = [effects = s_.services.effects, next] { effects->bookmark_navigation_task(next); };
    (void)co_await s_.services.runtime.run_blocking(job);
  }
  // A chunk that is only a choose command is a choice; a sentence that merely begins like one
  // ("prendre deux comprimés par jour") is one only while a choice can be made: suggestions are
  // shown, or a choose verb was said within the choice's window.
  std::optional<std::size_t> choose_index(std::string_view clean) {
    if (const auto lone = simulation::parse_lone_choose_number(clean)) return lone;
    const auto index = simulation::parse_choose_number(clean);
    if (!index || !(effects_.has_active_suggestions() || s_.services.pending.open_at(s_.services.clock.now())))
      return std::nullopt;
    return index;
  }
  std::optional<std::uint64_t> take_pending(std::string_view text) {
    return s_.services.pending.take_pending_choose_index(s_.services.clock.now(), text);
  }

  DictationSession& s_;
  DictationEffects& effects_;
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

runtime::Task<void> route_final_text(DictationSession& session, std::string chunk, std::string frame) {
  Routing r(session);
  auto& effects = r.effects_;
  auto& route = session.route;

  // Choices on the chunk as received.
  if (const auto index = r.take_pending(chunk)) {
    print(fmt::format("[CHOOSE-CMD] Pending complete: '{}' → pick index {}", chunk, *index));
    r.forward(frame);
    co_await r.pick(*index);
    r.mark_command();
    co_return;
  }
  if (!effects.is_own_window_foreground() && effects.has_active_suggestions()) {
    if (const auto number = simulation::parse_bare_number(simulation::normalize_command_text(chunk))) {
      const std::uint64_t index = index_of_spoken_number(*number);
      print(fmt::format("[CHOOSE-CMD] Numéro seul + popup Word : index {}", index));
      r.forward(frame);
      co_await r.pick(index);
      r.mark_command();
      co_return;
    }
  }

  // Command fragments and commands inside the chunk.
  std::string working = chunk;
  if (auto fragment = std::exchange(route.retained_command_fragment, std::nullopt)) {
    working = simulation::merge_command_fragment(*fragment, chunk);
    if (trimmed(working) == trimmed(chunk))
      print(fmt::format("[VOCAL-CMD] Éclat déjà repris par le chunk : '{}'", trimmed(working)));
  }
  if (simulation::is_command_fragment(working)) {
    print(fmt::format("[VOCAL-CMD] Éclat de commande retenu (chunk suivant attendu) : '{}'", working));
    core::append_debug_log(fmt::format("[VOCAL-CMD] éclat de commande retenu : {}", quoted_text(working)));
    route.retained_command_fragment = std::move(working);
    co_return;
  }
  if (auto leading = simulation::split_leading_command(working)) {
    const std::string id(leading->command_id);
    print(fmt::format("[VOCAL-CMD] Commande en tête de chunk : '{}' → {} (reste dicté : '{}')", working, id,
                      leading->rest));
    core::append_debug_log(fmt::format("[VOCAL-CMD] commande en tête de chunk : {} (transcript={}, dicté={})", id,
                                       quoted_text(working), quoted_text(leading->rest)));
    co_await r.run_vocal_command(id, working);
    working = std::move(leading->rest);
  } else if (auto caps = simulation::split_caps_all_suffix(working)) {
    std::string upper = types::to_upper_full(*caps, types::IllFormedUtf8::Replace);
    print(fmt::format("[VOCAL-CMD] Tout en majuscules : dictée '{}' → '{}'", *caps, upper));
    core::append_debug_log(
        fmt::format("[VOCAL-CMD] tout en majuscules : dicté={} → {}", quoted_text(*caps), quoted_text(upper)));
    working = std::move(upper);
  } else if (auto line_break = simulation::split_new_line_suffix(working)) {
    const std::string id(line_break->command_id);
    print(fmt::format("[VOCAL-CMD] Saut de ligne en fin de chunk : '{}' → {} (reste dicté : '{}')", working, id,
                      line_break->dictated));
    core::append_debug_log(fmt::format("[VOCAL-CMD] saut de ligne en fin de chunk : {} (transcript={}, dicté={})", id,
                                       quoted_text(working), quoted_text(line_break->dictated)));
    // The line break is made in the target before the dictated part is delivered.
    co_await r.run_vocal_command(id, working);
    working = std::move(line_break->dictated);
  } else if (auto start = simulation::split_trailing_command_start(working)) {
    print(fmt::format("[VOCAL-CMD] Début de commande en fin de chunk : dicté '{}', en attente '{}'", start->dictated,
                      start->command_start));
    core::append_debug_log(fmt::format("[VOCAL-CMD] début de commande en fin de chunk : {} (dicté={})",
                                       quoted_text(start->command_start), quoted_text(start->dictated)));
    route.retained_command_fragment = std::move(start->command_start);
    working = std::move(start->dictated);
  }

  // The recommendation command, then the recording of everything else.
  if (simulation::match_command_phrase(clean_spoken_text(working)) == "medical_recommendation") {
    effects.emit("open-medical-recommendation", Json(nullptr));
    r.mark_command();
    co_return;
  }
  if (session.record_chunk) co_await session.record_chunk(working);

  // Commands on the clean text.
  const std::string lowered = types::to_lower_full(trimmed(working));
  const std::string clean = clean_spoken_text(working);
  if (auto word = simulation::parse_select_word_target(clean)) {
    const bool own = effects.is_own_window_foreground();
    print(fmt::format("[SELECT-WORD] Detected: '{}' → searching for '{}'", clean, *word));
    core::append_debug_log(
        fmt::format("[SELECT-WORD] cible « {} » (transcript={}, focus_app={})", *word, quoted_text(clean), own));
    r.forward(frame);
    if (own)
      effects.emit("select-word", Json(*word));
    else
      co_await r.select_word(*word);
    r.mark_command();
    co_return;
  }
  if (const auto index = r.take_pending(clean)) {
    print(fmt::format("[CHOOSE-CMD] Pending complete: '{}' → pick index {}", clean, *index));
    r.forward(frame);
    co_await r.pick(*index);
    r.mark_command();
    co_return;
  }
  if (const auto index = r.choose_index(clean)) {
    print(fmt::format("[CHOOSE-CMD] Detected: '{}' → pick index {}", clean, *index));
    r.forward(frame);
    co_await r.pick(*index);
    r.mark_command();
    co_return;
  }
  if (simulation::is_choose_verb(clean)) {
    print(fmt::format("[CHOOSE-CMD] Pending set: '{}'", clean));
    session.services.pending.arm_pending_choose(session.services.clock.now());
    r.forward(frame);
    r.mark_command();
    co_return;
  }
  if (const auto next = field_navigation_direction(session.language, clean)) {
    print(fmt::format("[BOOKMARK-CMD] Detected: '{}' → {}", clean, *next ? "next" : "prev"));
    r.forward(frame);
    co_await r.navigate_fields(*next);
    r.mark_command();
    co_return;
  }
  if (const auto found = simulation::match_command_phrase(clean)) {
    const std::string id(*found);
    if (const auto number = parse_choose_command_number(id)) {
      const std::uint64_t index = index_of_spoken_number(*number);
      print(fmt::format("[CHOOSE-CMD] Fallback choose: '{}' → index {}", clean, index));
      r.forward(frame);
      co_await r.pick(index);
      r.mark_command();
      co_return;
    }
    print(fmt::format("[VOCAL-CMD] Client-side fallback detected: '{}' → {}", clean, id));
    r.forward(frame);
    if (inject_command_content(effects, session.vocal_commands, clean)) {
      r.mark_command();
      co_return;
    }
    const bool own = effects.is_own_window_foreground();
    if (own && id == "delete_last") {
      effects.emit("delete-last-word", Json(nullptr));
    } else if (own && id == "undo") {
      effects.emit("undo-text", Json(nullptr));
    } else if (!own || (id != "delete_last" && id != "undo")) {
      co_await r.run_vocal_command(id, clean);
    }
    if (id == "correct_all") {
      effects.emit("f1-pressed", Json(nullptr));
    } else if (id == "correct_word") {
      auto correct = [effects = session.services.effects] {
        if (effects->correct_selection()) return;
        auto word = effects->read_selected_word();
        effects->emit("suggest-correction", Json(word.value_or("")));
      };
      // The correction reads the other application: the pool, not a task worker, waits for it.
      (void)co_await session.services.runtime.run_blocking(correct);
    }
    r.mark_command();
    co_return;
  }

  ChunkTexts texts{working, lowered, clean, std::move(frame)};
  co_await deliver_final_text(session.services, route, session.state, session.vocal_commands, std::move(texts));
}

}  // namespace tevra::transcription
