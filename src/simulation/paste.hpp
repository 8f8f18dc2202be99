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
// A target reads the clipboard when it handles each paste, which may be long after it was asked
// (its input waits in its queue while it is busy or stopped). Every road that fills the clipboard
// borrows it first and gives it back once the target has handled the paste: until then the
// clipboard is the target's, and nothing is put on it.
//
// A target has handled what was queued to it once it has answered this many messages sent one
// after the other: a sent message is taken ahead of queued input, so one answer says only that it
// reads again, and each further answer comes after it took one more message of its queue (a
// paste chord is four key events and the character they make).
inline constexpr int kPasteHandledRoundTrips = 6;
// How long a target may take to handle a paste before its paste counts as unhandled.
inline constexpr std::chrono::milliseconds kPasteHandledLimit{1500};
// How long a target whose paste was unhandled is given again when the next paste comes.
inline constexpr std::chrono::milliseconds kUnhandledRecheckLimit{200};
// The longest wait for another application (a clipboard agent) to close the clipboard, and the
// pause between two looks.
inline constexpr std::chrono::milliseconds kClipboardFreeLimit{1000};
inline constexpr std::chrono::milliseconds kClipboardFreePoll{10};

// Browsers (Chromium's and Firefox's windows) hand a paste to the page's process, which asks for
// the clipboard a moment after their window has taken the keys: what a paste into them borrowed is
// given back only this long after.
inline constexpr std::chrono::milliseconds kPageProcessReadGrace{300};

// The window a paste goes to: the one with the keyboard focus, else the foreground window.
platform::desktop::WindowHandle paste_receiver(const InsertionContext& cx);
// True once `window` has taken everything queued to it before (none, or a window that is gone,
// has nothing left to take); false when it has not within `limit`.
bool paste_handled(const InsertionContext& cx, platform::desktop::WindowHandle window, std::chrono::milliseconds limit);
// Waits, within kClipboardFreeLimit, until no other application holds the clipboard open.
bool wait_clipboard_free(const InsertionContext& cx);
// The clipboard for one paste, with what it holds now; nothing while a paste of ours is still
// unhandled (asked again first, within kUnhandledRecheckLimit): the caller types instead.
std::optional<ClipboardLoan> borrow_clipboard(const InsertionContext& cx);
// After the paste into `window`: gives the clipboard back (its content, or empty when it was not
// kept) when the window handled it; otherwise leaves it to the window's paste and keeps the loan
// until a later borrowing sees the paste handled.
void return_clipboard(const InsertionContext& cx, ClipboardLoan loan, platform::desktop::WindowHandle window,
                      bool handled);

// Control+V with the current target's waits, without any clipboard work.
// False when nothing was sent (no keyboard simulator, or the target could not be reached clean).
bool send_paste_chord(const InsertionContext& cx);

}  // namespace tevra::simulation
