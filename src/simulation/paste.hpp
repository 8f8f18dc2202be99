#pragma once
// One piece of plain text into the application that has the keyboard focus: through the
// clipboard, read back before it is trusted, then a paste message for Word's document window or
// Control+V elsewhere, with waits that depend on the target's window class, the number of
// processors and a penalty that grows when pastes are seen to fail. Text made only of line
// breaks is sent as Enter presses; text the clipboard does not hold faithfully is typed instead.
//
// Every operation blocks its thread (up to a few seconds) and never fails: failures are logged
// and worked around.
#include <chrono>
#include <string_view>

#include "simulation/insertion.hpp"

namespace tevra::simulation {

enum class PasteTarget { WordLegacy, WordModern, Generic };
std::string_view paste_target_name(PasteTarget target);

struct PasteDelays {
  std::chrono::milliseconds pre{0};          // clipboard set -> window examined
  std::chrono::milliseconds ctrl_to_key{0};  // Control down -> V down
  std::chrono::milliseconds key_gap{0};      // V down -> V up -> Control up
  std::chrono::milliseconds post{0};         // paste sent -> return
  bool operator==(const PasteDelays&) const = default;
};

// The fixed row of a target, before allowance and penalty.
PasteDelays base_paste_delays(PasteTarget target);
// Extra wait for slow machines: 35 ms under 5 logical processors, 18 ms for 5 to 8, none from 9
// or when the count is unknown (0).
std::chrono::milliseconds processor_allowance(unsigned processors);
// The penalty never adds more than this.
inline constexpr std::uint64_t kPastePenaltyCapMs = 140;

PasteTarget detect_paste_target(const InsertionContext& cx);
PasteDelays paste_delays_for(const InsertionContext& cx, PasteTarget target);
void paste_via_clipboard(const InsertionContext& cx, std::string_view text);
// WM_PASTE to a Word document or frame pane in front; true when sent.
bool send_wm_paste(const InsertionContext& cx);
// Waits, at most 1.5 s, while the foreground window is not responding.
// True once Word answers; false when it still does not at the limit.
bool wait_word_responsive(const InsertionContext& cx);
// Keeps two pastes into Word at least 800 ms apart.
void space_word_pastes(const InsertionContext& cx);
// Control+V with the current target's waits, without any clipboard work.
// False when no keyboard simulator could be made (nothing was sent).
bool send_paste_chord(const InsertionContext& cx);

}  // namespace tevra::simulation
