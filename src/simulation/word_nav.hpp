#pragma once
// Word automation for text insertion, voice commands and field navigation: the caret's column,
// bold / italic / underline, the formatting reset and the bracketed placeholders of a letter
// template. Word is never started: each call attaches to the instance already running, and only
// when Word's window is in front.
//
// Each call does its automation on a new thread of its own and waits for it at most
// kWordCallLimit on the given clock; a call that misses the limit answers as Word did not
// (false, or "timeout Word (COM)") and makes no further call. A call that changes the document or
// the selection claims that step first: once claimed, Word has it and its caller never falls back
// to keystrokes as well (it waits one more limit and then answers as done), so nothing acts twice. Callers are threads that may block (the target lane's worker,
// which runs the pastes, the voice commands and the field jumps), never the window event loop.
#include <chrono>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "vocabulary/result.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/word/word.hpp"
#include "runtime/clock.hpp"
#include "runtime/thread_registry.hpp"
#include "simulation/paste_target.hpp"

namespace tevra::simulation {

inline constexpr std::chrono::milliseconds kWordCallLimit{600};
// Call threads still inside a Word that does not answer, at most: past them, calls are not tried
// (a hung Word would otherwise keep two threads per dictated piece).
inline constexpr std::size_t kWordCallsInWordLimit = 2;
inline constexpr std::string_view kWordHungLogLine =
    "[WORD-COM] Word ne répond plus (appels précédents toujours en cours) : appel non tenté";
inline constexpr std::string_view kWordLateLogLine =
    "[WORD-COM] réponse tardive d'un appel COM Word déjà engagé : son effet revient à Word";

inline constexpr std::string_view kWordTimeoutText = "timeout Word (COM)";
inline constexpr std::string_view kWordTimeoutLogLine = "[WORD-COM] timeout atteint sur un appel COM Word";
inline constexpr std::string_view kNotWordText = "la fenêtre active n'est pas Word";
inline constexpr std::string_view kNoWordText = "Word n'est pas accessible via COM";
inline constexpr std::string_view kNoPlaceholderText = "aucune balise trouvée";
// Word's wildcard pattern of a placeholder: "[", any run of characters, "]".
inline constexpr std::string_view kPlaceholderPattern = "\\[*\\]";

// Fragments of the class names of Word's windows.
inline constexpr std::string_view kWordClassFragments[] = {kWordFrameClass, kWordDocumentClass, kWordPaneClass};

// The member of Word's Font object each style toggles.
enum class WordFontStyle : std::uint8_t { Bold = 0, Italic = 1, Underline = 2 };

// What a call needs: the desktop (whose foreground window must be Word's), Word's automation,
// the clock the wait runs on and the registry the call's thread is started through. The desktop
// and the automation must outlive the call's thread, which may end after the call returned: the
// application's teardown waits for it.
struct WordEnv {
  platform::desktop::Desktop& desktop;
  platform::word::Automation& word;
  runtime::Clock& clock;
  runtime::ThreadRegistry& threads;
  // Owns the parts above for a call's thread that outlives its caller (see InsertionContext).
  std::shared_ptr<const void> keep_alive;
  // The call threads of this Word not yet ended (the application's paste state keeps it); none:
  // not counted.
  std::atomic<std::size_t>* calls_in_word = nullptr;
};

struct InsertionContext;
// The Word side of an insertion context.
WordEnv word_env_of(const InsertionContext& cx);

// Whether the foreground window's class names Word.
bool is_word_foreground(platform::desktop::Desktop& desktop);

// True when the selection starts in the first column of its line. Every failure and the timeout
// give false.
bool word_caret_column_is_zero(const WordEnv& env);
Result<void> word_toggle_font_style(const WordEnv& env, WordFontStyle style);
// Clears character and paragraph formatting, bold, italic and underline, and applies Normal.
Result<void> word_reset_formatting(const WordEnv& env);
// Selects the first placeholder of the document, counted from the top, searched on a range of
// the whole document: when none is found, or the call runs out of time, the selection stays
// where it was.
Result<void> word_select_first_placeholder(const WordEnv& env);
// Selects the next (forward) or previous placeholder, past the one selected, continuing from the
// other end of the document.
Result<void> word_select_adjacent_placeholder(const WordEnv& env, bool forward);

}  // namespace tevra::simulation
