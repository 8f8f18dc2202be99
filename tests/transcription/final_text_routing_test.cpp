// The order in which a final chunk of an external dictation is tested, and what each outcome
// forwards, records and carries out, on recorded effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/transcription/route_fixture.hpp"
#include "transcription/final_text_routing.hpp"

namespace tevra::transcription {
namespace {

using Calls = std::vector<std::string>;
using namespace std::chrono_literals;

class Routing : public testing::RouteTest {
 protected:
  Routing() {
    session.record_chunk = [this](std::string text) -> runtime::Task<void> {
      effects->record("record " + text);
      co_return;
    };
  }
  Calls route(std::string chunk) {
    effects->clear();
    run(route_final_text(session, chunk, "F"));
    return effects->calls();
  }

  DictationSession session{services(), state, "fr", {{"ma signature", "Dr Martin"}}, {}, {}};
  const std::string ws = R"(emit ws-message "F")";
};

TEST(CleanForm, TrimsLowersAndDropsTrailingPunctuation) {
  EXPECT_EQ(clean_spoken_text("  Champ Suivant ?!\u00a0 "), "champ suivant");
  EXPECT_EQ(clean_spoken_text("ÉTÉ..."), "été");
  EXPECT_EQ(clean_spoken_text("a  b."), "a  b") << "inner blanks stay";
}

TEST_F(Routing, DictatedTextIsRecordedThenDelivered) {
  EXPECT_EQ(route("Le patient va bien."),
            (Calls{"record Le patient va bien.", "has_paste_target", ws, "close_popup nouvelle dictée dans Word",
                   "paste Le patient va bien."}));
  EXPECT_FALSE(session.route.last_command_at);
}

TEST_F(Routing, ALineBreakAtTheEndIsMadeBeforeTheDictatedPartIsDelivered) {
  EXPECT_EQ(route("Bonjour à la ligne"),
            (Calls{"run new_line | Bonjour à la ligne", "record Bonjour ", "has_paste_target", ws,
                   "close_popup nouvelle dictée dans Word", "paste Bonjour "}));
}

TEST_F(Routing, AFragmentIsHeldBackAndCompletedByTheNextChunk) {
  EXPECT_EQ(route("effacer"), Calls{});
  EXPECT_EQ(session.route.retained_command_fragment, "effacer");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(route("effacer ça"), (Calls{"record effacer ça", ws, "run delete_last | effacer ça"}));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("[VOCAL-CMD] Éclat déjà repris par le chunk : 'effacer ça'"),
            std::string::npos);
  EXPECT_FALSE(session.route.retained_command_fragment);

  EXPECT_EQ(route("effacer"), Calls{});
  EXPECT_EQ(route("ça"), (Calls{"record effacer ça", ws, "run delete_last | effacer ça"}));
}

TEST_F(Routing, AChooseVerbArmsAChoiceThatTheNextNumberCompletes) {
  EXPECT_EQ(route("Choisir."), (Calls{"record Choisir.", ws}));
  EXPECT_TRUE(pending.armed());
  clock.advance(10s);
  EXPECT_EQ(route("deux"), (Calls{ws, "emit pick-suggestion 1", "apply 1"})) << "not recorded";
  EXPECT_FALSE(pending.armed());
  EXPECT_EQ(session.route.last_command_at, clock.now());
}

TEST_F(Routing, ASentenceThatStartsLikeAChoiceIsDictatedWhenNoChoiceIsOpen) {
  const auto delivered = [&](const std::string& text) {
    return Calls{"record " + text, "has_paste_target", ws, "close_popup nouvelle dictée dans Word", "paste " + text};
  };
  for (const std::string text : {"prendre deux comprimés par jour", "Prenez une cuillère à soupe.",
                                 "choisir un traitement adapté"})
    EXPECT_EQ(route(text), delivered(text));
  EXPECT_FALSE(session.route.last_command_at);
  // A chunk that is only the choice is one.
  EXPECT_EQ(route("Choisir deux."), (Calls{"record Choisir deux.", ws, "emit pick-suggestion 1", "apply 1"}));
  EXPECT_EQ(route("choisir la quatrième"), (Calls{"record choisir la quatrième", ws, "emit pick-suggestion 3", "apply 3"}));
}

TEST_F(Routing, ASentenceThatStartsLikeAChoiceChoosesWhileAChoiceIsOpen) {
  const std::string text = "prendre deux comprimés par jour";
  const Calls picked{"record " + text, ws, "emit pick-suggestion 1", "apply 1"};
  effects->active_suggestions = true;
  EXPECT_EQ(route(text), picked);
  effects->active_suggestions = false;
  // A choose verb said just before opens the choice for its window only.
  route("choisir");
  clock.advance(kChooseWindow);
  EXPECT_EQ(route(text), picked);
  clock.advance(kChooseWindow + 1s);
  const auto late = route(text);
  EXPECT_NE(std::find(late.begin(), late.end(), "paste " + text), late.end());
}

TEST_F(Routing, ABareNumberPicksOverThePopupOnlyWithAnotherApplicationInFront) {
  effects->active_suggestions = true;
  EXPECT_EQ(route("3"), (Calls{ws, "emit pick-suggestion 2", "apply 2"}));
  effects->own_window_in_front = true;
  for (const auto& call : route("3")) EXPECT_EQ(call.find("pick-suggestion"), std::string::npos) << call;
}

TEST_F(Routing, TheRecommendationIsNeitherRecordedNorForwarded) {
  EXPECT_EQ(route("Obtenir une recommandation medicale."), (Calls{"emit open-medical-recommendation"}));
  EXPECT_TRUE(session.route.last_command_at);
}

TEST(FieldNavigation, TheNinePhrasesOfAFrenchSession) {
  for (const char* next : {"champ suivant", "signet suivant", "champs suivant"})
    EXPECT_EQ(field_navigation_direction("fr", next), true) << next;
  for (const char* prev : {"champ precedent", "signet precedent", "champs precedent", "champ précédent",
                           "signet précédent", "champs précédent"})
    EXPECT_EQ(field_navigation_direction("fr", prev), false) << prev;
  EXPECT_EQ(field_navigation_direction("fr", "champ suivant svp"), std::nullopt);
  EXPECT_EQ(field_navigation_direction("FR", "champ suivant"), std::nullopt);
}

TEST_F(Routing, FieldNavigationOnlyInAFrenchSession) {
  EXPECT_EQ(route("Champ suivant."), (Calls{"record Champ suivant.", ws, "bookmark next"}));
  session.language = "fr-FR";
  EXPECT_EQ(route("Champ suivant."), (Calls{"record Champ suivant.", ws, "run field_next | champ suivant"}));
}

TEST_F(Routing, SelectingAWordIsAnEventInTheOwnWindowAndATaskElsewhere) {
  EXPECT_EQ(route("Sélectionner le mot patient"),
            (Calls{"record Sélectionner le mot patient", ws, "select_word patient"}));
  effects->own_window_in_front = true;
  EXPECT_EQ(route("Sélectionner le mot patient"),
            (Calls{"record Sélectionner le mot patient", ws, R"(emit select-word "patient")"}));
}

TEST_F(Routing, ClientSideCommandsFollowTheForegroundWindow) {
  effects->own_window_in_front = true;
  EXPECT_EQ(route("Effacer ça."), (Calls{"record Effacer ça.", ws, "emit delete-last-word"}));
  EXPECT_EQ(route("Annuler ça"), (Calls{"record Annuler ça", ws, "emit undo-text"}));
  session.language = "de";
  EXPECT_EQ(route("Ganzen Text korrigieren"), (Calls{"record Ganzen Text korrigieren", ws,
                                                     "run correct_all | ganzen text korrigieren", "emit f1-pressed"}));
  effects->own_window_in_front = false;
  effects->selected_word = "patiant";
  EXPECT_EQ(route("Corriger ça"), (Calls{"record Corriger ça", ws, "run correct_word | corriger ça",
                                         "correct_selection", "read_selected_word",
                                         R"(emit suggest-correction "patiant")"}));
  effects->selection_result = std::vector<std::string>{"patient"};
  EXPECT_EQ(route("Corriger ça"),
            (Calls{"record Corriger ça", ws, "run correct_word | corriger ça", "correct_selection"}));
}

TEST_F(Routing, ASnippetOutsideThePhraseTableIsDictatedText) {
  const auto calls = route("Ma signature");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "paste Ma signature"), calls.end());
  EXPECT_EQ(std::find(calls.begin(), calls.end(), R"(emit external-editor-text "Dr Martin")"), calls.end());
}

TEST_F(Routing, CapitalsAtTheEndPutTheDictatedPartInCapitals) {
  const auto calls = route("tout en majuscules insuffisance rénale");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "record INSUFFISANCE RÉNALE");
}

}  // namespace
}  // namespace tevra::transcription
