// Voice choices and snippets, the service's voice commands and the delivery of dictated text,
// on recorded effects and the manual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/transcription/route_fixture.hpp"
#include "transcription/delivery.hpp"
#include "transcription/final_text_routing.hpp"
#include "transcription/server_commands.hpp"
#include "transcription/voice_choices.hpp"

namespace tevra::transcription {
namespace {

using route_test::RouteTest;
using Calls = std::vector<std::string>;
using namespace std::chrono_literals;
using types::VocalCommandAttributes;

// --- Pending choice

TEST(PendingChoice, ANumberWithinTheWindowPicksAndDisarmsOnce) {
  runtime::ManualClock clock;
  PendingChoose pending;
  EXPECT_EQ(pending.take_pending_choose_index(clock.now(), "3"), std::nullopt) << "nothing armed";
  pending.arm_pending_choose(clock.now());
  // One millisecond short of the 30 s window, the last instant at which a pick still counts.
  clock.advance(29'999ms);
  // The spoken number counts from one and the result from zero, so "3" gives 2. The pick also
  // consumes the choice, which is why the same text finds nothing the second time.
  EXPECT_EQ(pending.take_pending_choose_index(clock.now(), "3"), 2u);
  EXPECT_FALSE(pending.armed());
  EXPECT_EQ(pending.take_pending_choose_index(clock.now(), "3"), std::nullopt);
}

TEST(PendingChoice, ThirtyWholeSecondsLaterTheChoiceHasExpiredButStaysArmed) {
  runtime::ManualClock clock;
  PendingChoose pending;
  pending.arm_pending_choose(clock.now());
  // Exactly 30 s is already too late: the end of the window is excluded.
  clock.advance(30s);
  EXPECT_EQ(pending.take_pending_choose_index(clock.now(), "2"), std::nullopt);
  // Expiry refuses the number without disarming, so armed() alone doesn't tell whether a pick
  // would succeed.
  EXPECT_TRUE(pending.armed());
  pending.arm_pending_choose(clock.now());  // a new verb replaces the instant
  EXPECT_EQ(pending.take_pending_choose_index(clock.now(), "2"), 1u);
}

TEST(PendingChoice, TextsThatAreNotAShortBareNumberLeaveTheChoiceArmed) {
  runtime::ManualClock clock;
  struct Case {
    const char* text;
    std::optional<std::uint64_t> index;
  };
  // The limit is counted in characters, not bytes. "numéro 000000003" has 16 characters but 17
  // bytes, because "é" takes two, and it is accepted; one more zero makes 17 characters and it is
  // refused. Leading zeros, a capital, a final full stop and words such as "le" or "n°" don't
  // prevent the number from being read.
  const Case cases[] = {
      {"le patient", std::nullopt},
      {"", std::nullopt},
      {"numéro 0000000003", std::nullopt},  // 17 characters: too long even though it names a number
      {"numéro 000000003", 2},             // 16 characters
      {"Numéro 2.", 1},
      {"le deux", 1},
      {"1", 0},
      {"n° 4", 3},
  };
  for (const auto& c : cases) {
    // A new object for each text, since a successful pick disarms it and would decide the outcome
    // of the next case.
    PendingChoose pending;
    pending.arm_pending_choose(clock.now());
    EXPECT_EQ(pending.take_pending_choose_index(clock.now(), c.text), c.index) << c.text;
    EXPECT_EQ(pending.armed(), !c.index.has_value()) << c.text;
  }
}

TEST(ChooseCommandIds, OnlyDecimalNumbersWithinSixtyFourBitsAreChoices) {
  struct Case {
    const char* id;
    std::optional<std::uint64_t> number;
  };
  // The number is returned as written, not yet turned into an index, so 0 is valid here. One plus
  // sign is tolerated if digits follow. 18446744073709551615 is the largest 64-bit value, and the
  // number after it must give nothing instead of wrapping round to 0.
  const Case cases[] = {{"choose_3", 3},
                        {"choose_0", 0},
                        {"choose_+2", 2},
                        {"choose_18446744073709551615", UINT64_MAX},
                        {"choose_18446744073709551616", std::nullopt},
                        {"choose_-1", std::nullopt},
                        {"choose_", std::nullopt},
                        {"choose_+", std::nullopt},
                        {"choose_a", std::nullopt},
                        {"choose_2b", std::nullopt},
                        {"undo", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_choose_command_number(c.id), c.number) << c.id;
}

// --- Snippets

TEST_F(RouteTest, ASnippetMatchesItsSpokenFormWhateverTheCaseAndBlanks) {
  // The spoken form comes first and the content second. Blanks around both are ignored, so the
  // pasted text is the 9 bytes of "Dr Martin", the length that the log line shows.
  const std::vector<VocalCommandAttributes> commands = {{"Signature", "  Dr Martin  "}};
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(inject_command_content(*effects, commands, "  sIGNATURE "));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(effects->calls(), (Calls{"paste Dr Martin", R"(emit external-editor-text "Dr Martin")"}));
  EXPECT_NE(out.find("[CMD-CONTENT] Injecting text (len=9) for command 'Signature'"), std::string::npos) << out;
  effects->clear();
  // False tells the caller that nothing was inserted, and no effect may have been produced on the
  // way to that answer.
  EXPECT_FALSE(inject_command_content(*effects, commands, "signature.")) << "punctuation is not removed here";
  EXPECT_TRUE(effects->calls().empty());
}

TEST_F(RouteTest, TheFirstEqualSpokenFormDecidesEvenWithAnEmptyContent) {
  // Both forms equal "conclusion" once case is ignored. The search stops at the first, whose
  // content is blank, and doesn't go on to the usable "RAS" behind it. The order of the list
  // therefore matters when spoken forms are duplicated.
  const std::vector<VocalCommandAttributes> commands = {{"conclusion", "   "}, {"Conclusion", "RAS"}};
  EXPECT_FALSE(inject_command_content(*effects, commands, "conclusion"));
  EXPECT_TRUE(effects->calls().empty());
}

TEST_F(RouteTest, OnlyAContentOpeningWithATagIsInsertedAsHtml) {
  struct Case {
    const char* content;
    Calls calls;
  };
  // The test for HTML is stricter than the one for dictated text: the content has to begin with a
  // complete tag. "<b" is never closed and "x <b>" begins with text, so both are pasted as they
  // are. HTML goes to the editor as one event, without a paste.
  const Case cases[] = {
      {"<b>Conclusion</b>", {R"(emit insert-html "<b>Conclusion</b>")"}},
      {"<b", {"paste <b", R"(emit external-editor-text "<b")"}},
      {"x <b>", {"paste x <b>", R"(emit external-editor-text "x <b>")"}},
  };
  for (const auto& c : cases) {
    effects->clear();
    const std::vector<VocalCommandAttributes> commands = {{"snippet", c.content}};
    EXPECT_TRUE(inject_command_content(*effects, commands, "snippet"));
    EXPECT_EQ(effects->calls(), c.calls) << c.content;
  }
}

// --- LED feedback

TEST(LedFeedback, ShortTextsResemblingACommandMatch) {
  const std::vector<VocalCommandAttributes> commands = {{"Signature", "Dr Martin"}};
  struct Case {
    std::string text;
    bool matches;
  };
  // A text may exceed the spoken form by at most 5 bytes: "signature" has 9, so 14 bytes match and
  // 15 don't. The content has no such tolerance and must be equal as a whole, which is why
  // "martin" fails against "Dr Martin".
  const Case cases[] = {
      {"signature", true},
      {" SIGNATURE ", true},
      {"signature12345", true},   // 5 bytes more
      {"signature123456", false}, // 6 bytes more
      {"dr martin", true},        // equals the content
      {"martin", false},
  };
  for (const auto& c : cases) EXPECT_EQ(led_debug_matching_command(c.text, commands) != nullptr, c.matches) << c.text;

  // The spoken form is as long as the limit, so both texts are close enough to it, by 0 bytes and
  // by 1. The difference in outcome comes from the 40-byte limit alone.
  const std::vector<VocalCommandAttributes> long_form = {{std::string(40, 'a'), "x"}};
  EXPECT_NE(led_debug_matching_command(std::string(40, 'a'), long_form), nullptr) << "40 bytes are examined";
  EXPECT_EQ(led_debug_matching_command(std::string(41, 'a'), long_form), nullptr) << "41 bytes are not";

  // An empty spoken form is a prefix of everything, so the 5-byte tolerance alone decides: "abcde"
  // matches after trimming and "abcdef" doesn't.
  const std::vector<VocalCommandAttributes> empty_form = {{"", "contenu"}};
  EXPECT_NE(led_debug_matching_command("  abcde  ", empty_form), nullptr);
  EXPECT_EQ(led_debug_matching_command("abcdef", empty_form), nullptr);
}

TEST_F(RouteTest, AMatchFlashesTheLedFromADetachedTask) {
  led_debug_command_match(services(), "Signature", {{"signature", "Dr Martin"}});
  // The flash runs in a task that the call doesn't wait for, so the test waits for the effect
  // instead of reading the list of calls at once.
  EXPECT_TRUE(effects->wait_for("flash"));
}

// --- Spoken pick of a suggestion

TEST_F(RouteTest, APickWithTheOwnWindowInFrontIsOnlyAnEvent) {
  effects->own_window_in_front = true;
  run(voice_pick_suggestion(services(), 2));
  // The index is passed on unchanged, already counted from zero. With the own window in front
  // there must be no "apply" call, or the suggestion would be handled both by the event and by the
  // other path.
  EXPECT_EQ(effects->calls(), (Calls{"emit pick-suggestion 2"}));
}

TEST_F(RouteTest, APickWithAnotherApplicationInFrontIsAppliedThereAndItsFailureGoesToStandardError) {
  effects->apply_result = std::unexpected(std::string("Numéro hors liste"));
  ::testing::internal::CaptureStderr();
  run(voice_pick_suggestion(services(), 4));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The event goes out before the attempt in the other application, so a failure there can't hold
  // it back.
  EXPECT_EQ(effects->calls(), (Calls{"emit pick-suggestion 4", "apply 4"}));
  EXPECT_NE(err.find("[CHOOSE-CMD] échec de l'application de la suggestion : Numéro hors liste"), std::string::npos);
}

// --- Server voice commands

TEST_F(RouteTest, EachServerCommandGoesToItsEventOrTheExecutor) {
  const std::string frame = R"({"type":"command"})";
  // The frame travels as a JSON string inside the event, hence the escaped quotes. It is forwarded
  // first in every case of the table.
  const std::string ws = R"(emit ws-message "{\"type\":\"command\"}")";
  const std::string exec = " | " + frame;
  struct Case {
    const char* id;
    bool own_front;
    Calls calls;
  };
  // The window in front decides for "delete_last" and "undo": an event for the own window, the
  // executor for another application. A choice becomes its number minus one, but "choose_0" stays
  // at 0 instead of wrapping below zero. Endings that are no valid number, such as "-1" or "x",
  // make the command an ordinary one for the executor. "correct_all" does both: it is executed and
  // then followed by an event.
  const Case cases[] = {
      {"medical_recommendation", false, {ws, "emit open-medical-recommendation"}},
      {"medical_recommendation", true, {ws, "emit open-medical-recommendation"}},
      {"delete_last", true, {ws, "emit delete-last-word"}},
      {"delete_last", false, {ws, "execute delete_last" + exec}},
      {"undo", true, {ws, "emit undo-text"}},
      {"undo", false, {ws, "execute undo" + exec}},
      {"choose_3", true, {ws, "emit pick-suggestion 2"}},
      {"choose_0", false, {ws, "emit pick-suggestion 0", "apply 0"}},
      {"choose_+2", true, {ws, "emit pick-suggestion 1"}},
      {"choose_-1", true, {ws, "execute choose_-1" + exec}},
      {"choose_x", false, {ws, "execute choose_x" + exec}},
      {"correct_all", true, {ws, "execute correct_all" + exec, "emit f1-pressed"}},
      {"correct_word", false, {ws, "execute correct_word" + exec}},
      {"new_line", false, {ws, "execute new_line" + exec}},
  };
  for (const auto& c : cases) {
    effects->clear();
    effects->own_window_in_front = c.own_front;
    // Fresh state and a clock moved by one second give each case its own instant, so the last
    // check can't pass on a value left by the case before.
    RouteState fresh;
    clock.advance(1s);
    run(handle_server_command(services(), fresh, c.id, frame));
    EXPECT_EQ(effects->calls(), c.calls) << c.id << " own=" << c.own_front;
    EXPECT_EQ(fresh.last_command_at, clock.now()) << c.id;
  }
}

// --- Delivery

ChunkTexts chunk(std::string working, std::string clean) {
  // Items in a braced list are evaluated from left to right, so the second field copies the text
  // before the third takes it by move. "frame" is the payload that shows up in the expected
  // ws-message events.
  return ChunkTexts{working, clean, std::move(clean), "frame"};
}

TEST(RunningText, TheJoiningRules) {
  struct Case {
    const char* running;
    const char* chunk;
    const char* result;
  };
  // A space is added where neither side has one, and a chunk's own leading space isn't doubled. At
  // the very start or after a line break the leading spaces are dropped. After a full stop,
  // question mark or exclamation mark the next letter becomes a capital, even behind an opening
  // quotation mark: "Quoi ?  " and "« oui »" give "« Oui »". An empty chunk changes nothing.
  const Case cases[] = {
      {"Fin.", "suite", "Fin. Suite"},
      {"Fin", " suite", "Fin suite"},
      {"Fin", "suite", "Fin suite"},
      {"", "  Bonjour", "Bonjour"},
      {"Un\n", "  ligne", "Un\nligne"},
      {"Un\r", "  ligne", "Un\rligne"},
      {"Quoi ?  ", "« oui »", "Quoi ?  « Oui »"},
      {"Fin! ", "", "Fin! "},
      {"x", "mot  \n  suite", "x mot\nsuite"},
  };
  for (const auto& c : cases) {
    std::string running = c.running;
    append_to_running_text(running, c.chunk);
    EXPECT_EQ(running, c.result) << c.running << " + " << c.chunk;
  }
}

TEST(RunningText, SpacesAtLineBreaks) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Spaces are removed on both sides of a line break but kept at the two ends of the text: "a \r\n
  // b \n c " keeps its last space. The carriage return of a "\r\n" pair counts as part of the
  // break, so the space in front of it goes too.
  const Case cases[] = {
      {"  a  ", "  a  "},
      {"mot  \n  suite", "mot\nsuite"},
      {"a \r\n  b \n c ", "a\r\nb\nc "},
      {"a\r  b", "a\r  b"},  // a carriage return alone does not start a line
      {"\n   \n x", "\n\nx"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_spaces_at_line_breaks(c.in), c.out) << c.in;
}

TEST(HtmlDetection, MarkersOrATagFirst) {
  // Known markers count anywhere and in either letter case, and so does "</". Otherwise the text
  // has to open with a closed tag, so a comparison such as "a < b > c" remains plain text.
  EXPECT_TRUE(looks_like_html("un mot en <STRONG>gras</strong>"));
  EXPECT_TRUE(looks_like_html("<x>"));
  EXPECT_TRUE(looks_like_html("a </ b"));
  EXPECT_FALSE(looks_like_html("a < b > c"));
  EXPECT_FALSE(looks_like_html("<x"));
}

TEST_F(RouteTest, HtmlGoesToTheEditorAndIsNotForwarded) {
  run(deliver_final_text(services(), route, state, {}, chunk("Il a <b>mal</b>", "il a <b>mal</b>")));
  EXPECT_EQ(effects->calls(), (Calls{R"(emit insert-html "Il a <b>mal</b>")"}));
  // HTML counts as a command for timing: the instant is stored just as handle_server_command does.
  EXPECT_EQ(route.last_command_at, clock.now());
}

// A short text right after a command ("Oui.", "RAS.") is what the physician said: delivered.
TEST_F(RouteTest, AShortTextRightAfterACommandIsDelivered) {
  route.last_command_at = clock.now();
  // Just inside the 1.5 s that follow a command. The clock stands still during the loop, so all
  // four texts are delivered at this same instant.
  clock.advance(1499ms);
  for (const std::string text : {"Oui.", "Non.", "RAS.", "Un."}) {
    effects->clear();
    run(deliver_final_text(services(), route, state, {}, chunk(text, clean_spoken_text(text))));
    EXPECT_EQ(effects->calls(), (Calls{"has_paste_target", R"(emit ws-message "frame")",
                                       "close_popup nouvelle dictée dans Word", "paste " + text}))
        << text;
  }
  // 1.5 s after the command the instant is cleared.
  clock.advance(1ms);
  run(deliver_final_text(services(), route, state, {}, chunk("Oui.", "oui")));
  EXPECT_EQ(route.last_command_at, std::nullopt);
}

TEST_F(RouteTest, TextIsPastedIntoAnotherApplicationThatTakesIt) {
  // The two spaces expected after "paste" are the separator of the recorded call and the text's
  // own leading space: the working text is pasted, not the clean one.
  run(deliver_final_text(services(), route, state, {}, chunk(" la suite", "la suite")));
  EXPECT_EQ(effects->calls(),
            (Calls{"has_paste_target", R"(emit ws-message "frame")", "close_popup nouvelle dictée dans Word",
                   "paste  la suite"}));
  // Text that another application has taken must not enter the running text as well, or it would
  // be there twice.
  EXPECT_EQ(*state->accumulated_text->try_lock().value(), "");
}

TEST_F(RouteTest, TextGoesToTheRunningTextWhenNoOtherApplicationTakesIt) {
  *state->accumulated_text->try_lock().value() = "Fin.";
  effects->own_window_in_front = true;
  run(deliver_final_text(services(), route, state, {}, chunk("suite", "suite")));
  // The running text ended with a full stop, so the chunk is joined with a space and a capital.
  EXPECT_EQ(effects->calls(), (Calls{R"(emit ws-message "frame")", "close_popup nouvelle dictée dans l'app",
                                     R"(emit accumulated-text "Fin. Suite")"}))
      << "the paste target is not consulted with the own window in front";

  effects->clear();
  effects->own_window_in_front = false;
  effects->paste_target = false;
  // The running text is kept between deliveries. "Fin. Suite" doesn't end a sentence, so "encore"
  // is added in lower case. This time the paste target was asked and declined, which leads to the
  // same place.
  run(deliver_final_text(services(), route, state, {}, chunk("encore", "encore")));
  EXPECT_EQ(effects->calls(), (Calls{"has_paste_target", R"(emit ws-message "frame")",
                                     "close_popup nouvelle dictée dans l'app",
                                     R"(emit accumulated-text "Fin. Suite encore")"}));
}

TEST_F(RouteTest, DeliveredTextThatResemblesACommandFlashesTheLed) {
  run(deliver_final_text(services(), route, state, {{"signature", "Dr Martin"}}, chunk("Signature", "signature")));
  // The text is delivered first and the LED follows from a task of its own, so the effect has to
  // be waited for.
  EXPECT_TRUE(effects->wait_for("flash"));
}

}  // namespace
}  // namespace tevra::transcription
