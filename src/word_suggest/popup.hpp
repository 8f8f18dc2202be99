#pragma once
// The suggestion popup: the active list of candidates for the word at the caret of another
// application, the small always-on-top window "suggestions" that shows them just below the word
// without ever taking the focus, the choice by click, by index or by voice, and the click-away
// watcher that closes the popup 180 ms after any left-button press on the desktop.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/result.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/shell/shell.hpp"
#include "simulation/target_lane.hpp"
#include "word_suggest/uia.hpp"

namespace tevra::word_suggest {

inline constexpr std::string_view kPopupLabel = "suggestions";
inline constexpr std::string_view kPopupPage = "popup.html";
inline constexpr std::string_view kPopupTitle = "Suggestions";
inline constexpr double kPopupWidth = 296;
inline constexpr double kPopupCreatedHeight = 272;
inline constexpr std::string_view kShowEvent = "suggestions:show";
// Height: a row per suggestion (at most 8) and the frame; for none, the empty state.
inline constexpr int kRowHeight = 40;
inline constexpr int kMaxRows = 8;
inline constexpr int kFrameHeight = 72;
inline constexpr int kEmptyHeight = 112;
inline constexpr int kAnchorGap = 6;  // between the word and the popup, not scaled
inline constexpr platform::desktop::Rect kFallbackWorkArea{0, 0, 1920, 1080};
inline constexpr std::chrono::milliseconds kClickCloseDelay{180};
inline constexpr std::string_view kClickReason = "clic gauche";

inline constexpr std::string_view kNoWordText = "Aucun mot détecté sous le curseur";
inline constexpr std::string_view kNoActiveText = "Aucune suggestion active";
inline constexpr std::string_view kOutOfListText = "Numéro hors liste";
inline constexpr std::string_view kStateLockedText = "état verrouillé";

struct ActiveSuggestions {
  std::string word;
  std::vector<std::string> suggestions;  // position 0 is number 1 for the user
  bool append_space = false;
};

// The managed state: the active list behind one lock. A holder that fails leaves it poisoned.
class WordSuggestState {
 public:
  // `f(std::optional<ActiveSuggestions>&)` under the lock; "état verrouillé" when poisoned.
  template <class F>
  auto with_active(F&& f) -> Result<decltype(f(std::declval<std::optional<ActiveSuggestions>&>()))> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(kStateLockedText));
    struct Guard {
      bool& poisoned;
      int exceptions = std::uncaught_exceptions();
      ~Guard() {
        if (std::uncaught_exceptions() > exceptions) poisoned = true;
      }
    } guard{poisoned_};
    if constexpr (std::is_void_v<decltype(f(active_))>) {
      f(active_);
      return {};
    } else {
      return f(active_);
    }
  }
  // For tests: as a holder that failed would leave it.
  void poison() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<ActiveSuggestions> active_;
};

// Where the popup goes for `count` suggestions below the anchor, on a monitor with this DPI
// (none: 96) and work area (none: the fallback).
platform::desktop::Rect popup_placement(const WordAtCursor& anchor, std::size_t count, std::optional<std::uint32_t> dpi,
                                        std::optional<platform::desktop::Rect> work);

Result<platform::shell::Window> ensure_suggestions_popup(const platform::shell::AppHandle& app);
Result<void> show_suggestions_popup_at(const platform::shell::AppHandle& app, const WordAtCursor& anchor,
                                       std::size_t count);
void hide_suggestions_popup(const platform::shell::AppHandle& app);

// The commands.
Result<std::vector<std::string>> correct_selection(const platform::shell::AppHandle& app);
// Blocking: the pick, waited for until its paste has ended.
Result<void> pick_suggestion(const platform::shell::AppHandle& app, std::uint64_t index);
void dismiss_popup(const platform::shell::AppHandle& app);

// For the other subsystems.
bool has_active_suggestions(const platform::shell::AppHandle& app);
void close_suggestions_popup(const platform::shell::AppHandle& app, std::string_view reason);
Result<void> apply_suggestion_choice(const platform::shell::AppHandle& app, std::uint64_t index);
// The text to paste for the suggestion at `index` (a blank added when the word had one); the
// list stays.
Result<std::string> take_suggestion(WordSuggestState& state, std::uint64_t index);
// A pick: the suggestion's text is taken and the list cleared in one step, the popup hidden and
// the paste queued on the application's lane; its ticket, or why nothing was picked.
Result<simulation::LaneTicket> queue_suggestion_pick(const platform::shell::AppHandle& app, std::uint64_t index);

// The set-up step: the state, the hidden popup, the low-level mouse hook and its dispatcher.
// They stop when the application drops its states.
void start_popup_click_watch(const platform::shell::AppHandle& app);

}  // namespace tevra::word_suggest
