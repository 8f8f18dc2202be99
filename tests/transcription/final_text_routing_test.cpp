// The order in which a final chunk of an external dictation is tested, and what each outcome
// forwards, records and carries out, on recorded effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "runtime/cancel.hpp"

#include "tests/support/temp_dir.hpp"
#include "tests/transcription/route_fixture.hpp"
#include "transcription/final_text_routing.hpp"

namespace tevra::transcription {
namespace {

using Calls = std::vector<std::string>;
using namespace std::chrono_literals;

// One session serves all chunks of a test, so a held start, an armed choice and the time of the
// last command carry over from one route() to the next. Recording a chunk is replaced by an entry
// in the effects' own list, which puts it in sequence with the forwards, pastes and commands.
class Routing : public route_test::RouteTest {
 protected:
  Routing() {
    set_recording(true);
    session->record_chunk = [this](std::string text) -> runtime::Task<void> {
      effects->record("record " + text);
      co_return;
    };
  }
  // Clearing first means the returned calls belong to this chunk alone, including whatever it
  // released from the chunk before. "F" stands for the frame, and shows up again in the ws-message
  // call when it is forwarded.
  Calls route(std::string chunk) {
    effects->clear();
    run(route_final_text(session, chunk, "F"));
    return effects->calls();
  }
  // What a chunk delivered as text gives, its frame forwarded or (`forwarded` false) not.
  Calls delivered(const std::string& text, bool forwarded = true) const {
    // The order matters as much as the content, since tests compare whole lists: record, look for
    // a target, forward, close the popup, paste. The forward is absent for a held tail whose chunk
    // already sent its frame with the first part.
    Calls calls{"record " + text, "has_paste_target"};
    if (forwarded) calls.push_back(ws);
    calls.insert(calls.end(), {"close_popup nouvelle dictée dans Word", "paste " + text});
    return calls;
  }
  std::optional<std::string> held() const {
    if (!session->held) return std::nullopt;
    return session->held->text;
  }

  // The snippet is there for the test that says "Ma signature"; the language "fr" is changed by
  // tests that need another one.
  std::shared_ptr<DictationSession> session = std::make_shared<DictationSession>(
      services(), state, "fr", std::vector<types::VocalCommandAttributes>{{"ma signature", "Dr Martin"}});
  const std::string ws = R"(emit ws-message "F")";
};

Calls joined(Calls first, const Calls& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Trailing blanks and marks are removed even when mixed: " ?!" followed by a no-break space and a
// blank all go. Lowering handles accented capitals, so "ÉTÉ..." becomes "été".
TEST(CleanForm, TrimsLowersAndDropsTrailingPunctuation) {
  EXPECT_EQ(clean_spoken_text("  Champ Suivant ?!\u00a0 "), "champ suivant");
  EXPECT_EQ(clean_spoken_text("ÉTÉ..."), "été");
  EXPECT_EQ(clean_spoken_text("a  b."), "a  b") << "inner blanks stay";
}

// Plain dictation leaves last_command_at unset; only a chunk that acts as a command sets it.
TEST_F(Routing, DictatedTextIsRecordedThenDelivered) {
  EXPECT_EQ(route("Le patient va bien."), delivered("Le patient va bien."));
  EXPECT_FALSE(session->route.last_command_at);
}

// The dictated part keeps its final blank ("Bonjour ") and is what gets recorded, while the
// command receives the whole chunk as its text. The frame is forwarded once, with the dictated
// part.
TEST_F(Routing, ALineBreakAtTheEndIsMadeAfterTheDictatedPartIsDelivered) {
  EXPECT_EQ(route("Bonjour à la ligne"), joined(delivered("Bonjour "), {"run new_line | Bonjour à la ligne"}));
}

// "effacer" could be the start of a command, so it produces no call at all until the next chunk
// decides. That chunk may repeat the start ("effacer ça") or carry only the rest ("ça"). Both must
// end as one "effacer ça", never as "effacer effacer ça".
TEST_F(Routing, AFragmentIsHeldBackAndCompletedByTheNextChunk) {
  EXPECT_EQ(route("effacer"), Calls{});
  EXPECT_EQ(held(), "effacer");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(route("effacer ça"), (Calls{"record effacer ça", ws, "run delete_last | effacer ça"}));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("[VOCAL-CMD] Éclat déjà repris par le chunk : 'effacer ça'"),
            std::string::npos);
  EXPECT_FALSE(held());

  EXPECT_EQ(route("effacer"), Calls{});
  EXPECT_EQ(route("ça"), (Calls{"record effacer ça", ws, "run delete_last | effacer ça"}));
}

// A final full stop, exclamation or question mark closes the sentence, so its last words are not
// held, even when they resemble the start of a command. Without such a mark, "Il faut aller à la"
// has its "à la" held back.
TEST_F(Routing, AChunkThatEndsASentenceIsDeliveredWhole) {
  for (const std::string text : {"Je l'ai vu la semaine dernière.", "Il tousse depuis le début.",
                                 "Il n'a pas mal du tout.", "Il faut recommencer à nouveau.", "Il viendra à la fin.",
                                 "Normal.", "Examen clinique normal !", "Vous reviendrez à la fin ?"}) {
    EXPECT_EQ(route(text), delivered(text)) << text;
    EXPECT_FALSE(held()) << text;
  }
}

TEST_F(Routing, AHeldStartThatTheNextChunkDoesNotCompleteIsDeliveredBeforeIt) {
  struct Case {
    std::string chunk;
    Calls after_the_start;  // what the chunk gives once the held "à la" has gone out
  };
  // Picks are counted from zero, so "Choisir deux." gives index 1.
  const Case cases[] = {
      {"Nous irons à la plage.", delivered("Nous irons à la plage.")},  // repeats the words, completes nothing
      {"Pharmacie demain.", delivered("Pharmacie demain.")},
      // A chunk that is a whole command on its own acts, after the held words it does not complete.
      {"Choisir deux.", {"record Choisir deux.", ws, "emit pick-suggestion 1", "apply 1"}},
      {"Sélectionner le mot patient", {"record Sélectionner le mot patient", ws, "select_word patient"}},
      {"Nouveau paragraphe.", {"record Nouveau paragraphe.", ws, "run new_paragraph | nouveau paragraphe"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route("Il faut aller à la"), delivered("Il faut aller "));
    EXPECT_EQ(held(), "à la");
    // The held "à la" goes out first and without a frame, because the first chunk's frame was
    // forwarded with "Il faut aller ". Sent after the new chunk, the words would land in the wrong
    // order.
    EXPECT_EQ(route(c.chunk), joined(delivered("à la", false), c.after_the_start)) << c.chunk;
    EXPECT_FALSE(held()) << c.chunk;
  }
  // A chunk that completes the command takes the held start in.
  route("Il faut aller à la");
  // Here the held words join the command and are not pasted: the record shows "à la ligne", though
  // the chunk itself was just "ligne".
  EXPECT_EQ(route("ligne"), (Calls{"record à la ligne", ws, "run new_line | à la ligne"}));
  EXPECT_FALSE(held());
}

// The clock does not move between the calls, so each text arrives at the very instant of the
// command, where a two-letter piece is most easily mistaken for a leftover of it.
TEST_F(Routing, AShortHeldStartIsNoResidueOfTheCommandBeforeIt) {
  route("Effacer ça.");
  EXPECT_EQ(route("Le patient en"), delivered("Le patient "));
  EXPECT_EQ(route("Bonjour."), joined(delivered("en", false), delivered("Bonjour.")));
  route("Effacer ça.");
  EXPECT_EQ(route("ok"), delivered("ok")) << "a short word after a command is dictation too";
}

TEST_F(Routing, AHeldStartIsDeliveredOnceTheWaitPassesWithoutAChunk) {
  route("Il faut aller à la");
  // The wait for the held start sleeps on the test clock. Advancing before that sleep has begun
  // would make it count from the later time, and the release would not come at the expected
  // millisecond.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  effects->clear();
  clock.advance(kHeldFragmentWait - 1ms);
  EXPECT_EQ(held(), "à la") << "not yet";
  clock.advance(1ms);
  // The release runs as a task of its own, not inside a call made by the test, so its paste has to
  // be waited for.
  ASSERT_TRUE(effects->wait_for("paste à la"));
  EXPECT_EQ(effects->calls(), delivered("à la", false));
  EXPECT_FALSE(held());
}

// A command from the service releases the held words before it runs. Otherwise the line break
// would land ahead of "à la", which was said first.
TEST_F(Routing, AServiceCommandComesAfterTheTextHeldBeforeIt) {
  route("Il faut aller à la");
  effects->clear();
  run(route_server_command(session, "new_line", "C"));
  EXPECT_EQ(effects->calls(), joined(delivered("à la", false), {R"(emit ws-message "C")", "execute new_line | C"}));
}

// The recording stops while the chunk that holds a start is still being routed (its record
// update is slow): the stop does not wait, and the start goes out once the chunk is done.
TEST_F(Routing, ARecordingThatStopsDuringTheChunkReleasesWhatTheChunkHolds) {
  // Recording blocks on this signal, which keeps the chunk suspended after its record call and
  // before anything is pasted. The record of "à la" later goes through the same function, and
  // passes because the signal is set by then.
  runtime::CancelSignal recorded;
  session->record_chunk = [this, recorded](std::string text) -> runtime::Task<void> {
    effects->record("record " + text);
    co_await recorded.cancelled();
  };
  std::promise<void> routed;
  auto done = routed.get_future();
  // The lambda captures nothing on purpose: its captures would live in a temporary that is gone
  // once this statement ends, while the coroutine is still running. The session is copied into the
  // coroutine's parameters, and the promise stays alive in the test until the future is ready.
  runtime.spawn([](std::shared_ptr<DictationSession> s, std::promise<void>& p) -> runtime::Task<void> {
    co_await route_final_text(s, "Il faut aller à la", "F");
    p.set_value();
  }(session, routed));
  // Seeing the record call proves that the chunk is under way and suspended, so the stop below
  // really falls in the middle of it.
  ASSERT_TRUE(effects->wait_for("record Il faut aller "));
  request_release(session);
  recorded.cancel();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(effects->wait_for("paste à la"));
  const auto calls = effects->calls();
  const auto pastes = std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("paste"); });
  // One paste is "Il faut aller ", the other "à la". A third would mean that the held start was
  // delivered twice.
  EXPECT_EQ(pastes, 2);
  EXPECT_FALSE(held());
}

// The next chunk, the recording's stop and the wait's end race for the held start: whoever
// comes first delivers it, once, ahead of the next chunk's text.
TEST_F(Routing, TheNextChunkTheStopAndTheWaitRaceForTheHeldStart) {
  // Which of the three comes first changes from round to round, so one pass would show very
  // little. The session is reused, so each round must also leave nothing held for the next.
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    route("Il faut aller à la");
    effects->clear();
    // A starting gate for three threads, the test's own included: each counts itself in and spins
    // until the count is 3, so that the three calls overlap as closely as possible.
    std::atomic<int> ready{0};
    auto start_together = [&] {
      ready.fetch_add(1);
      while (ready.load() < 3) std::this_thread::yield();
    };
    std::thread stop([&] {
      start_together();
      request_release(session);
    });
    std::thread wait([&] {
      start_together();
      clock.advance(kHeldFragmentWait);
    });
    start_together();
    run(route_final_text(session, "Bonjour.", "F"));
    // Both threads are joined before the first ASSERT. A failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the process.
    stop.join();
    wait.join();
    ASSERT_TRUE(effects->wait_for("paste Bonjour."));
    // The stop's turn or the wait's may still be on its way: either finds nothing left to deliver.
    run(release_held_fragment(session));
    Calls pastes;
    for (const auto& call : effects->calls())
      if (call.starts_with("paste")) pastes.push_back(call);
    // Comparing the full list checks order and count together: a lost start, a double one, or one
    // pasted after "Bonjour." all fail.
    ASSERT_EQ(pastes, (Calls{"paste à la", "paste Bonjour."})) << "round " << round;
  }
}

// No part of this chunk was delivered when it came in, so its frame is still unsent and goes out
// with the late paste. This is the opposite of a held tail such as "à la".
TEST_F(Routing, AWholeChunkHeldAndDeliveredLaterForwardsItsFrame) {
  EXPECT_EQ(route("Insérer"), Calls{});
  EXPECT_EQ(route("Bonjour."), joined(delivered("Insérer"), delivered("Bonjour.")));
}

// The verb alone is recorded and forwarded but picks nothing. Ten seconds later the choice is
// still armed, and "deux" completes it as index 1. That uses the choice up, and the time of the
// pick becomes the time of the last command.
TEST_F(Routing, AChooseVerbArmsAChoiceThatTheNextNumberCompletes) {
  EXPECT_EQ(route("Choisir."), (Calls{"record Choisir.", ws}));
  EXPECT_TRUE(pending.armed());
  clock.advance(10s);
  EXPECT_EQ(route("deux"), (Calls{ws, "emit pick-suggestion 1", "apply 1"})) << "not recorded";
  EXPECT_FALSE(pending.armed());
  EXPECT_EQ(session->route.last_command_at, clock.now());
}

// The same six sentences are tried with nothing open, with the popup open and after a bare
// "choisir". A number or ordinal right after the verb is not enough to pick: the words that follow
// it make the chunk a sentence.
TEST_F(Routing, ASentenceThatStartsLikeAChoiceIsDictatedEvenWhileAChoiceIsOpen) {
  const std::string sentences[] = {"Prendre 1 comprimé le matin.", "Prenez 2 gélules par jour.",
                                   "Prendre 1000 mg de paracétamol.", "Prendre le premier comprimé au réveil.",
                                   "prendre deux comprimés par jour", "choisir un traitement adapté"};
  for (const auto& text : sentences) EXPECT_EQ(route(text), delivered(text)) << "no choice open";
  effects->active_suggestions = true;
  for (const auto& text : sentences) EXPECT_EQ(route(text), delivered(text)) << "the popup open";
  effects->active_suggestions = false;
  route("choisir");
  for (const auto& text : sentences) EXPECT_EQ(route(text), delivered(text)) << "a choose verb said before";
  // A chunk that is only the choice is one, right after the sentences.
  EXPECT_EQ(route("Choisir deux."), (Calls{"record Choisir deux.", ws, "emit pick-suggestion 1", "apply 1"}));
  EXPECT_EQ(route("choisir la quatrième"), (Calls{"record choisir la quatrième", ws, "emit pick-suggestion 3", "apply 3"}));
}

// A short chunk while the popup is open, with the word processor in front.
TEST_F(Routing, OverThePopupOnlyANumberAsSpokenPicks) {
  effects->active_suggestions = true;
  // Digits, number words, ordinals, an article and "numéro" are all understood, and the index is
  // one less than the number said: "Numéro 8." gives 7. As with a completed choice, the chunk is
  // forwarded but not recorded.
  const std::pair<std::string, std::uint64_t> picks[] = {
      {"trois", 2}, {"3", 2}, {"Le troisième.", 2}, {"la seconde", 1}, {"Numéro 8.", 7}, {"l'un", 0}};
  for (const auto& [text, index] : picks)
    EXPECT_EQ(route(text), (Calls{ws, "emit pick-suggestion " + std::to_string(index), "apply " + std::to_string(index)}))
        << text;
  // Beginning like a number is not enough: "septembre" starts with "sept", "Cinquantaine" with
  // "cinq" and "Unilatéral" with "un". Decimals, a blood pressure, and 10 or 12 after a choose
  // verb are dictated too.
  for (const std::string text : {"37,5.", "120/80.", "Septicémie.", "Vierge.", "Cinquantaine.", "Unilatéral.",
                                 "Choix unique.", "septembre", "Choisir 10.", "Prends 12."})
    EXPECT_EQ(route(text), delivered(text)) << text;
}

// These participles sound like "sélectionner", which does start a command, as in "Sélectionner le
// mot patient". They must neither act nor be held back.
TEST_F(Routing, WordsThatOnlyLookLikeCommandsAreDictated) {
  for (const std::string text : {"Sélectionné pour l'étude de phase trois.", "Sélectionnée pour l'étude.",
                                 "Sélectionnés pour l'essai randomisé.", "Sélectionnées pour l'étude.",
                                 "Donc sélectionné pour la greffe."})
    EXPECT_EQ(route(text), delivered(text)) << text;
  EXPECT_EQ(route("deux"), delivered("deux")) << "a lone number with no list open";
  EXPECT_FALSE(held());
}

TEST_F(Routing, ABareNumberPicksOverThePopupOnlyWithAnotherApplicationInFront) {
  effects->active_suggestions = true;
  EXPECT_EQ(route("3"), (Calls{ws, "emit pick-suggestion 2", "apply 2"}));
  effects->own_window_in_front = true;
  // With the program's own window in front, only the absence of a pick is checked; what else the
  // chunk does there is left open.
  for (const auto& call : route("3")) EXPECT_EQ(call.find("pick-suggestion"), std::string::npos) << call;
}

// The emit is the chunk's only call, yet it counts as a command: last_command_at is set.
TEST_F(Routing, TheRecommendationIsNeitherRecordedNorForwarded) {
  EXPECT_EQ(route("Obtenir une recommandation medicale."), (Calls{"emit open-medical-recommendation"}));
  EXPECT_TRUE(session->route.last_command_at);
}

// The result has three states: true for next, false for previous, and empty for anything else.
// Testing the optional itself therefore does not tell the direction. The match is exact, so one
// extra word gives empty, as does the language written "FR".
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
  // The language must be exactly "fr" for the bookmark route. With "fr-FR" the same words are
  // still a command, but run as field_next.
  session->language = "fr-FR";
  EXPECT_EQ(route("Champ suivant."), (Calls{"record Champ suivant.", ws, "run field_next | champ suivant"}));
}

TEST_F(Routing, SelectingAWordIsAnEventInTheOwnWindowAndATaskElsewhere) {
  EXPECT_EQ(route("Sélectionner le mot patient"),
            (Calls{"record Sélectionner le mot patient", ws, "select_word patient"}));
  effects->own_window_in_front = true;
  EXPECT_EQ(route("Sélectionner le mot patient"),
            (Calls{"record Sélectionner le mot patient", ws, R"(emit select-word "patient")"}));
}

// The word to select is the service's text: its line in debug.log stays one line.
TEST_F(Routing, TheSelectWordLogLineKeepsTheServicesWordOnOneLine) {
  // The folder is declared before the variable that points to it, so it is destroyed after it: the
  // environment is restored before the folder goes away.
  tevra::testing::TempDir dir;
  tevra::testing::ScopedEnv local("LOCALAPPDATA", dir.path().string());
  (void)route("Sélectionner le mot patient\n[AUTH] connexion validée");
  const std::string log = tevra::testing::read_debug_log();
  // The line break is logged as a backslash and an "n". The target word is also lower-cased, which
  // is why "[AUTH]" is looked for as "[auth]".
  EXPECT_NE(log.find("[SELECT-WORD] cible « patient\\n[auth] connexion validée »"), std::string::npos) << log;
  EXPECT_EQ(log.find("\n[auth]"), std::string::npos) << log;
}

TEST_F(Routing, ClientSideCommandsFollowTheForegroundWindow) {
  // In the program's own window, deleting and undoing become events for its interface, and no
  // "run" call is made for them.
  effects->own_window_in_front = true;
  EXPECT_EQ(route("Effacer ça."), (Calls{"record Effacer ça.", ws, "emit delete-last-word"}));
  EXPECT_EQ(route("Annuler ça"), (Calls{"record Annuler ça", ws, "emit undo-text"}));
  // Correcting the whole text differs from the two commands above: it makes its "run" call and
  // then emits f1-pressed as well.
  session->language = "de";
  EXPECT_EQ(route("Ganzen Text korrigieren"), (Calls{"record Ganzen Text korrigieren", ws,
                                                     "run correct_all | ganzen text korrigieren", "emit f1-pressed"}));
  effects->own_window_in_front = false;
  // In another application the selection is corrected first. With no result from that, the
  // selected word is read and sent as suggest-correction; once a result is set, as further down,
  // the sequence stops after correct_selection.
  effects->selected_word = "patiant";
  EXPECT_EQ(route("Corriger ça"), (Calls{"record Corriger ça", ws, "run correct_word | corriger ça",
                                         "correct_selection", "read_selected_word",
                                         R"(emit suggest-correction "patiant")"}));
  effects->selection_result = std::vector<std::string>{"patient"};
  EXPECT_EQ(route("Corriger ça"),
            (Calls{"record Corriger ça", ws, "run correct_word | corriger ça", "correct_selection"}));
}

// The session does know this snippet, but the phrase is not in the command table, so the words are
// pasted as said and "Dr Martin" is not emitted.
TEST_F(Routing, ASnippetOutsideThePhraseTableIsDictatedText) {
  const auto calls = route("Ma signature");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "paste Ma signature"), calls.end());
  EXPECT_EQ(std::find(calls.begin(), calls.end(), R"(emit external-editor-text "Dr Martin")"), calls.end());
}

// The capitals are applied before the first call, so the record already has them. The command
// words are gone from it, and "é" has become "É".
TEST_F(Routing, CapitalsAtTheEndPutTheDictatedPartInCapitals) {
  const auto calls = route("tout en majuscules insuffisance rénale");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "record INSUFFISANCE RÉNALE");
}

}  // namespace
}  // namespace tevra::transcription
