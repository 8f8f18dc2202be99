#pragma once
// One piece of plain text into the application that has the keyboard focus: through the
// clipboard, read back before it is trusted, then a paste message for Word's document window or
// Control+V elsewhere, with waits that depend on the target's window class, the number of
// processors and a penalty that grows when pastes are seen to fail. Text made only of line
// breaks is sent as Enter presses; text the clipboard does not hold faithfully is typed instead.
//
// Every operation blocks its thread (up to a few seconds). Failures are logged and worked around;
// a piece that no target would take as the physician's words (keys held, a target run as
// administrator, a locked session) is not sent and the refusal is returned, for the caller to
// hand the text back.
#include <chrono>
#include <optional>
#include <string_view>

#include "simulation/insertion.hpp"
#include "simulation/lane_refusal.hpp"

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
// Held modifiers are waited for at most this long before a chord or a typed text.
inline constexpr std::chrono::milliseconds kHeldKeysLimit{2000};
inline constexpr std::chrono::milliseconds kHeldKeysPoll{50};
// A locked or disconnected session is waited for at most this long, by one piece: the pieces
// behind it, while the session stays away, are handed back at once.
inline constexpr std::chrono::milliseconds kSessionReturnLimit{30000};
inline constexpr std::chrono::milliseconds kSessionPoll{500};

// Nothing when the text was sent (pasted or typed); otherwise why it was not.
std::optional<PasteRefusal> paste_via_clipboard(const InsertionContext& cx, std::string_view text);
// Whether keys can be sent into the window in front now as they are meant: waits, within the
// limits above, for the session and for the physician's modifiers; refuses a target run as
// administrator. Nothing when clear.
[[nodiscard]] std::optional<PasteRefusal> clear_to_send(const InsertionContext& cx);
// WM_PASTE to a Word document or frame pane in front; true when sent.
bool send_wm_paste(const InsertionContext& cx);
// Waits, at most 1.5 s, while the foreground window is not responding.
// True once Word answers; false when it still does not at the limit.
bool wait_word_responsive(const InsertionContext& cx);
// Keeps two pastes into Word at least 800 ms apart.
void space_word_pastes(const InsertionContext& cx);
// Control+V with the current target's waits, without any clipboard work.
// False when nothing was sent (no keyboard simulator, or the target could not be reached clean).
bool send_paste_chord(const InsertionContext& cx);

}  // namespace tevra::simulation
