#include "transcription/dictation_effects.hpp"

#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/logs.hpp"

#include "platform/shell/shell.hpp"
#include "vocabulary/debug_text.hpp"
#include "simulation/commands.hpp"
#include "simulation/paste_target.hpp"
#include "simulation/target_lane.hpp"
#include "simulation/text_insertion.hpp"
#include "simulation/voice_actions.hpp"
#include "word_suggest/popup.hpp"

namespace tevra::transcription {
namespace {

// The phonetic correction the voice-command executor calls, over the managed popup.
class PopupCorrection final : public simulation::PhoneticCorrection {
 public:
  explicit PopupCorrection(const platform::shell::AppHandle& app) : app_(app) {}
  // Without a phonetic index the executor falls back to its own keystrokes.
  std::optional<std::string> delete_word_before_caret() override { return std::nullopt; }
  Result<std::vector<std::string>> correct_selection() override {
    auto popup = app_.try_state<SuggestionPopup>();
    if (!popup) return std::unexpected(std::string(kNoPhoneticCorrection));
    return popup->correct_selection(app_);
  }

 private:
  platform::shell::AppHandle app_;
};

// The managed popup and flash are looked up at each call, so that the order in which the
// subsystems register them does not matter. Every action on the application in front runs on the
// application's target lane, in the order of the calls: a paste is queued and the call returns;
// the other actions wait for their turn and their end (their callers are blocking-pool threads).
// The LED flash follows the action, off the lane, so that it holds up no later piece.
class AppDictationEffects final : public DictationEffects {
 public:
  explicit AppDictationEffects(const platform::shell::AppHandle& app) : app_(app), correction_(app) {}

  void emit(std::string event, Json payload) override { app_.emit(std::move(event), std::move(payload)); }
  bool is_own_window_foreground() override {
    return simulation::is_own_window_foreground(simulation::insertion_context_of(app_));
  }
  bool has_paste_target() override { return simulation::has_paste_target(simulation::insertion_context_of(app_)); }
  void paste_worker_thread(std::string text) override {
    // A piece the lane cannot take (full behind a slow target) is handed back to the physician
    // with its text, to be shown and offered again. One dropped by the application's end is kept
    // on its one log line, since the front end goes with the process; the event says so. So is
    // a piece that ran and could not be sent as it was said (keys held, a target run as
    // administrator, a locked session).
    auto hand_back = [app = app_, text](auto why) {
      bool closing = false;
      if constexpr (std::is_same_v<decltype(why), simulation::LaneRefusal>) closing = why == simulation::LaneRefusal::closed;
      core::append_debug_log(core::single_log_line(fmt::format(
          "[TARGET-LANE] dictée non insérée, {} : {}",
          closing ? "conservée dans ce journal (fermeture)" : "rendue au front end", vocabulary::debug_quoted(text))));
      app.emit(std::string(kDictationNotDeliveredEvent), dictation_not_delivered_payload(text, why));
    };
    (void)simulation::post_to_target_lane(
        app_, "collage de la dictée",
        [text, hand_back](const auto& cx) {
          if (auto why = simulation::copy_paste_text(cx, text)) hand_back(*why);
        },
        [hand_back](simulation::LaneRefusal why) { hand_back(why); });
  }
  std::optional<std::string> read_selected_word() override {
    std::optional<std::string> word;
    (void)simulation::run_on_target_lane(app_, "lecture du mot sélectionné",
                                         [&](const auto& cx) { word = simulation::read_selected_word(cx); });
    return word;
  }
  // A command the lane refused did nothing: no flash tells the physician it acted.
  void run_vocal_command_task(std::string command_id, std::string text) override {
    const bool ran = simulation::run_on_target_lane(app_, "commande vocale " + command_id, [&](const auto& cx) {
      (void)simulation::execute_vocal_command(voice(cx), command_id, text);
    });
    if (ran) flash_speech_mike_led();
  }
  void correct_word_task(std::string command_id, std::string text) override {
    const bool ran = simulation::run_on_target_lane(app_, "commande vocale " + command_id, [&](const auto& cx) {
      (void)simulation::execute_vocal_command(voice(cx), command_id, text);
    });
    if (!ran) return;
    flash_speech_mike_led();
    if (command_id != "correct_word") return;
    (void)simulation::run_on_target_lane(app_, "correction du mot sélectionné",
                                         [&](const auto& cx) { simulation::correct_or_hand_over(voice(cx)); });
  }
  void select_word_task(std::string word) override {
    if (!simulation::run_on_target_lane(app_, "sélection d'un mot",
                                        [&](const auto& cx) { simulation::select_word_by_search(cx, word); }))
      return;
    flash_speech_mike_led();
    (void)simulation::run_on_target_lane(app_, "correction du mot sélectionné", [&](const auto& cx) {
      cx.pause(simulation::kSelectThenCorrectDelay);
      simulation::correct_or_hand_over(voice(cx));
    });
  }
  void bookmark_navigation_task(bool next) override {
    const bool ran = simulation::run_on_target_lane(app_, next ? "champ suivant" : "champ précédent", [&](const auto& cx) {
      if (next)
        simulation::navigate_bookmark_next(cx);
      else
        simulation::navigate_bookmark_prev(cx);
    });
    if (ran) flash_speech_mike_led();
  }
  void flash_speech_mike_led() override {
    auto flash = app_.try_state<SpeechMikeFlash>();
    if (flash && flash->flash_speech_mike_led) flash->flash_speech_mike_led(app_);
  }
  bool has_active_suggestions() override {
    auto popup = app_.try_state<SuggestionPopup>();
    return popup && popup->has_active_suggestions(app_);
  }
  Result<std::vector<std::string>> correct_selection() override {
    Result<std::vector<std::string>> result = std::unexpected(std::string(kNoPhoneticCorrection));
    (void)simulation::run_on_target_lane(app_, "correction du mot sélectionné",
                                         [&](const auto&) { result = correction_.correct_selection(); });
    return result;
  }
  void close_suggestions_popup(std::string_view reason) override {
    if (auto popup = app_.try_state<SuggestionPopup>()) popup->close_suggestions_popup(app_, reason);
  }
  // The popup's pick pastes through the application's lane itself.
  Result<void> apply_suggestion_choice(std::size_t index) override {
    auto popup = app_.try_state<SuggestionPopup>();
    if (!popup) return std::unexpected(std::string(word_suggest::kNoActiveText));
    return popup->apply_suggestion_choice(app_, index);
  }

 private:
  simulation::VoiceContext voice(const simulation::InsertionContext& cx) {
    return simulation::VoiceContext{
        cx, correction_, [this] { flash_speech_mike_led(); },
        [app = app_](const std::string& word) { app.emit("suggest-correction", Json(word)); }};
  }

  platform::shell::AppHandle app_;
  PopupCorrection correction_;
};

}  // namespace

std::shared_ptr<DictationEffects> app_dictation_effects(const platform::shell::AppHandle& app) {
  return std::make_shared<AppDictationEffects>(app);
}

}  // namespace tevra::transcription
