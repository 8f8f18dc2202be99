#include "transcription/dictation_effects.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "platform/shell/shell.hpp"
#include "simulation/commands.hpp"
#include "simulation/paste_target.hpp"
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
// subsystems register them does not matter.
class AppDictationEffects final : public DictationEffects {
 public:
  explicit AppDictationEffects(const platform::shell::AppHandle& app)
      : app_(app), insertion_(simulation::insertion_context_of(app)), correction_(app) {}

  void emit(std::string event, Json payload) override { app_.emit(std::move(event), std::move(payload)); }
  bool is_own_window_foreground() override { return simulation::is_own_window_foreground(insertion_); }
  bool has_paste_target() override { return simulation::has_paste_target(insertion_); }
  void paste_worker_thread(std::string text) override {
    simulation::start_paste_worker_thread(insertion_, std::move(text));
  }
  std::optional<std::string> read_selected_word() override { return simulation::read_selected_word(insertion_); }
  void run_vocal_command_task(std::string command_id, std::string text) override {
    simulation::run_vocal_command_task(voice(), std::move(command_id), std::move(text));
  }
  void correct_word_task(std::string command_id, std::string text) override {
    simulation::correct_word_task(voice(), std::move(command_id), std::move(text));
  }
  void select_word_task(std::string word) override { simulation::select_word_task(voice(), std::move(word)); }
  void bookmark_navigation_task(bool next) override {
    if (next)
      simulation::navigate_bookmark_next(insertion_);
    else
      simulation::navigate_bookmark_prev(insertion_);
    flash_speech_mike_led();
  }
  void flash_speech_mike_led() override {
    auto flash = app_.try_state<SpeechMikeFlash>();
    if (flash && flash->flash_speech_mike_led) flash->flash_speech_mike_led(app_);
  }
  bool has_active_suggestions() override {
    auto popup = app_.try_state<SuggestionPopup>();
    return popup && popup->has_active_suggestions(app_);
  }
  Result<std::vector<std::string>> correct_selection() override { return correction_.correct_selection(); }
  void close_suggestions_popup(std::string_view reason) override {
    if (auto popup = app_.try_state<SuggestionPopup>()) popup->close_suggestions_popup(app_, reason);
  }
  Result<void> apply_suggestion_choice(std::size_t index) override {
    auto popup = app_.try_state<SuggestionPopup>();
    if (!popup) return std::unexpected(std::string(word_suggest::kNoActiveText));
    return popup->apply_suggestion_choice(app_, index);
  }

 private:
  simulation::VoiceContext voice() {
    return simulation::VoiceContext{
        insertion_, correction_, [this] { flash_speech_mike_led(); },
        [app = app_](const std::string& word) { app.emit("suggest-correction", Json(word)); }};
  }

  platform::shell::AppHandle app_;
  simulation::InsertionContext insertion_;
  PopupCorrection correction_;
};

}  // namespace

std::shared_ptr<DictationEffects> app_dictation_effects(const platform::shell::AppHandle& app) {
  return std::make_shared<AppDictationEffects>(app);
}

}  // namespace tevra::transcription
