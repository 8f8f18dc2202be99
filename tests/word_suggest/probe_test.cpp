/*
 * Drives the word lookup, popup placement and suggestion picking without a real desktop. An
 * AutomationModel stands in for UI Automation: a test describes the focused element, then asks for
 * the word under the cursor or before the caret. Placement and pixel rounding are checked as plain
 * calculations, and the last test walks one WordSuggestState through empty, filled and poisoned,
 * so its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/uia/control.hpp"
#include "word_suggest/popup.hpp"
#include "word_suggest/uia.hpp"

namespace tevra::word_suggest {
namespace {

namespace uia = platform::uia;
using Range = uia::ElementDescription::Range;

const std::vector<double> kRect{120.4, 300.5, 64, 18.49};

// An empty optional models an element without the Text pattern, which differs from a pattern whose
// selection array is empty.
std::optional<WordAtCursor> probe(std::optional<std::vector<Range>> selection) {
  uia::AutomationModel automation;
  uia::ElementDescription focused;
  focused.selection = std::move(selection);
  automation.set_focused(focused);
  return word_under_cursor(automation);
}

// The expanded word is used only when the selected text is empty, blank or unreadable; in the
// other rows it is x, which would show up if it were taken by mistake. The minimum length counts
// bytes: là has three and passes, le has two and does not. The final flag records a blank at the
// end of the text used, a no-break space included.
TEST(WordUnderCursor, TheSelectionOrTheWordAroundTheCaret) {
  const struct {
    const char* why;
    std::optional<std::string> text;
    std::string word;  // the range expanded to the word
    std::optional<WordAtCursor> expected;
  } cases[] = {
      {"a bare caret inside a word", "", "exemple", WordAtCursor{"exemple", 120, 301, 18, false}},
      {"a word range ending with its blank", "", "exemple ", WordAtCursor{"exemple", 120, 301, 18, true}},
      {"a selection of blanks", "  \t", "docteur", WordAtCursor{"docteur", 120, 301, 18, false}},
      {"an unreadable selection", std::nullopt, "patient", WordAtCursor{"patient", 120, 301, 18, false}},
      {"the first word of a selection", "Bonjour, monde", "x", WordAtCursor{"Bonjour", 120, 301, 18, false}},
      {"letters and digits only", "l'examen", "x", WordAtCursor{"lexamen", 120, 301, 18, false}},
      {"a selection ending with a no-break space", "prise\u00A0", "x", WordAtCursor{"prise", 120, 301, 18, true}},
      {"three bytes are enough", "là", "x", WordAtCursor{"là", 120, 301, 18, false}},
      {"two letters are too short", "le", "x", std::nullopt},
      {"nothing around the caret", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probe(std::vector{Range{c.text, c.word, kRect}}), c.expected) << c.why;
  }
}

TEST(WordUnderCursor, NothingWithoutTextPatternSelectionOrRectangle) {
  EXPECT_EQ(probe(std::nullopt), std::nullopt) << "no Text pattern";
  EXPECT_EQ(probe(std::vector<Range>{}), std::nullopt) << "an empty selection array";
  EXPECT_EQ(probe(std::vector{Range{"docteur", "", std::nullopt}}), std::nullopt) << "no rectangle";
  // A rectangle needs four numbers, so three count as none.
  EXPECT_EQ(probe(std::vector{Range{"docteur", "", std::vector<double>{1, 2, 3}}}), std::nullopt) << "not on screen";
  uia::AutomationModel nothing_focused;
  EXPECT_EQ(word_under_cursor(nothing_focused), std::nullopt);
  nothing_focused.set_creation_fails(true);
  EXPECT_EQ(word_under_cursor(nothing_focused), std::nullopt);
}

// NaN becomes 0, and values beyond the 32-bit range stop at its ends, since converting them
// directly would be undefined behaviour.
TEST(WordUnderCursor, RectangleValuesRoundHalfAwayFromZeroAndSaturate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double in;
    std::int32_t out;
  } cases[] = {{2.5, 3}, {-2.5, -3}, {2.49, 2}, {nan, 0}, {1e12, 2147483647}, {-1e12, -2147483648}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(to_pixel(c.in), c.out) << c.in;
}

// The count covers the word and the blanks after it, in code points: beau with two blanks gives 6.
// The two musical signs and a blank give 3, where UTF-16 units would give 5 and bytes 9.
TEST(WordBeforeCaret, TheLastWordAndTheCharactersThatEraseIt) {
  const struct {
    std::optional<std::string> text;
    std::optional<WordBeforeCaret> expected;
  } cases[] = {
      {"Il fait beau  ", WordBeforeCaret{"beau", 6}},
      {"beau", WordBeforeCaret{"beau", 4}},
      {"clé\u00A0", WordBeforeCaret{"clé", 4}},
      {"note \U0001D11E\U0001D11E ", WordBeforeCaret{"\U0001D11E\U0001D11E", 3}},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    uia::AutomationModel automation;
    uia::ElementDescription focused;
    // The empty selection array makes the Text pattern present, so the outcome depends on
    // document_text alone.
    focused.selection = std::vector<Range>{};
    focused.document_text = c.text;
    automation.set_focused(focused);
    EXPECT_EQ(word_before_caret(automation), c.expected) << c.text.value_or("<unreadable>");
  }
  // Readable document text is not enough when the selection is left unset.
  uia::AutomationModel no_pattern;
  no_pattern.set_focused(uia::ElementDescription{.document_text = "texte"});
  EXPECT_EQ(word_before_caret(no_pattern), std::nullopt);
}

// At 96 DPI the popup is 296 wide and 72 + 40 per suggestion high, with the count held between 1
// and 8: three give 192, none gives 112, twelve give 392. Size scales with DPI, so one suggestion
// at 144 is 444 by 168, but the gap of 6 to the word does not: 300 + 20 + 6 = 326 in both cases.
TEST(PopupPlacement, SizeScalesWithTheMonitorAndThePopupStaysInTheWorkArea) {
  const platform::desktop::Rect work{0, 0, 1920, 1040};
  const struct {
    const char* why;
    WordAtCursor anchor;
    std::size_t count;
    std::optional<std::uint32_t> dpi;
    std::optional<platform::desktop::Rect> work;
    platform::desktop::Rect expected;
  } cases[] = {
      {"three below the word", {"docteur", 400, 300, 20}, 3, 96, work, {400, 326, 696, 518}},
      {"eight and more", {"docteur", 400, 300, 20}, 12, 96, work, {400, 326, 696, 718}},
      {"none", {"docteur", 400, 300, 20}, 0, 96, work, {400, 326, 696, 438}},
      {"at 150 %", {"docteur", 400, 300, 20}, 1, 144, work, {400, 326, 844, 494}},
      {"no room below: above", {"docteur", 400, 900, 20}, 3, 96, work, {400, 702, 696, 894}},
      {"no room either way: flush with the bottom", {"docteur", 400, 300, 700}, 8, 96,
       platform::desktop::Rect{0, 0, 1920, 1040}, {400, 648, 696, 1040}},
      {"near the right edge", {"docteur", 1800, 300, 20}, 3, 96, work, {1624, 326, 1920, 518}},
      {"never past the left edge", {"docteur", -50, 300, 20}, 3, 96, work, {0, 326, 296, 518}},
      {"no DPI, no monitor information", {"docteur", 400, 300, 20}, 3, std::nullopt, std::nullopt, {400, 326, 696, 518}},
      {"a second monitor on the left", {"docteur", -1500, 100, 20}, 2, 120,
       platform::desktop::Rect{-1920, 0, 0, 1040}, {-1500, 126, -1130, 316}},
  };
  // Below is tried first, then above (900 - 6 - 192 = 702), then the bottom edge (1040 - 392 =
  // 648). Horizontally the popup is shifted to fit, as in 1920 - 296 = 1624.
  for (const auto& c : cases) EXPECT_EQ(popup_placement(c.anchor, c.count, c.dpi, c.work), c.expected) << c.why;
}

TEST(TakeSuggestion, NoListOutOfListAndTheTrailingBlank) {
  WordSuggestState state;
  EXPECT_EQ(take_suggestion(state, 0).error(), kNoActiveText);
  // The final true marks that the replaced word ended with a blank, so a suggestion gets one too
  // unless it already ends with a plain space.
  ASSERT_TRUE(state.with_active([](std::optional<ActiveSuggestions>& a) {
    a = ActiveSuggestions{"docteur", {"docteurs", "doctrine ", "\u00A0"}, true};
  }));
  EXPECT_EQ(take_suggestion(state, 0).value(), "docteurs ");
  EXPECT_EQ(take_suggestion(state, 1).value(), "doctrine ") << "no second blank";
  EXPECT_EQ(take_suggestion(state, 2).value(), "\u00A0 ") << "only a plain blank counts";
  EXPECT_EQ(take_suggestion(state, 3).error(), kOutOfListText);
  // Index 0 succeeded before, so the error now comes from the poisoned state and not from the
  // list.
  state.poison();
  EXPECT_EQ(take_suggestion(state, 0).error(), kStateLockedText);
}

}  // namespace
}  // namespace tevra::word_suggest
