// Dictated sentences, whole or cut at a pause into two chunks, routed in each state the routing
// can be in (nothing open, the suggestion list open, a choice armed, just after a command): each
// reaches the target as it was said, and nothing of it is taken for a command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simulation/text_insertion.hpp"
#include "simulation/vocal_commands.hpp"
#include "tests/transcription/route_fixture.hpp"
#include "transcription/final_text_routing.hpp"
#include "types/text_helpers.hpp"

namespace tevra::transcription {
namespace {

enum State : unsigned { kNothingOpen = 1, kListOpen = 2, kChoiceArmed = 4, kAfterCommand = 8 };
constexpr unsigned kEveryState = kNothingOpen | kListOpen | kChoiceArmed | kAfterCommand;
// A number said alone picks when a list is open or a choice armed: that is what it is for.
constexpr unsigned kNoChoiceOpen = kNothingOpen | kAfterCommand;

struct Said {
  std::vector<std::string> chunks;
  unsigned states = kEveryState;
  std::string as_said;  // empty: the chunks joined with a space
};

const Said kSentences[] = {
    // Participles of "sélectionner" opening a sentence.
    {{"Sélectionnée la semaine dernière pour l'essai."}},
    {{"Sélectionné le 3 mars pour une greffe."}},
    {{"Sélectionnés les deux meilleurs greffons."}},
    {{"Sélectionnées parmi les candidates, deux patientes ont répondu."}},
    {{"Sélectionné pour l'étude de phase trois."}},
    // Formatting and editing phrases at the head or the tail of a longer sentence.
    {{"Souligner l'importance du suivi."}},
    {{"En gras les résultats sont normaux."}},
    {{"Tout en majuscules sur la fiche de liaison."}},
    {{"Reprendre le traitement à la ligne suivante."}},
    {{"Texte normal pour l'âge."}},
    {{"En italique dans le compte rendu."}},
    {{"Mettre en gras les valeurs anormales."}},
    {{"Effacer les doutes sur le diagnostic."}},
    {{"Annuler le rendez-vous de lundi."}},
    {{"Corriger l'hypokaliémie avant l'intervention."}},
    {{"Répéter l'échographie dans un mois."}},
    {{"Tout sélectionner n'est pas utile."}},
    {{"Nouveau paragraphe de l'histoire de la maladie."}},
    {{"Aller à la ligne de base."}},
    {{"À la ligne de base, pas d'anomalie."}},
    {{"Fin du traitement prévue en mars."}},
    {{"Début des symptômes il y a trois jours."}},
    {{"En arrière-plan, une anxiété importante."}},
    {{"Le champ visuel est normal."}},
    {{"Champ opératoire propre."}},
    {{"Premier champ d'irradiation bien toléré."}},
    {{"Le signet précédent du dossier."}},
    // Short answers, also right after a command.
    {{"Oui."}},
    {{"Non."}},
    {{"RAS."}},
    {{"Un."}, kNoChoiceOpen},
    {{"OK."}},
    // Numbers, dosages, dates and ordinals inside sentences.
    {{"Le patient va bien."}},
    {{"Tension artérielle à 12/8."}},
    {{"Prendre 1 comprimé le matin."}},
    {{"Deux comprimés par jour pendant sept jours."}},
    {{"Premier épisode de douleur thoracique."}},
    {{"Deuxième consultation pour le même motif."}},
    {{"Traitement de premier choix."}},
    {{"Pas de choix thérapeutique évident."}},
    {{"Le choix du traitement reste ouvert."}},
    {{"Le deuxième choix serait la chirurgie."}},
    {{"Contrôle dans trois mois."}},
    {{"Revoir le patient le 12 janvier."}},
    {{"Antécédents de tuberculose en 1998."}},
    {{"Paracétamol 1 g trois fois par jour."}},
    {{"Le troisième doigt est douloureux."}},
    {{"La première dose a été bien tolérée."}},
    {{"Une seule prise par jour."}},
    {{"Huit jours d'antibiotiques."}},
    {{"Sept ans de suivi sans récidive."}},
    {{"Fracture du premier métatarsien."}},
    {{"Première partie de l'examen."}},
    {{"Seconde intention si échec."}},
    {{"Le numéro 3 de la liste est absent."}},
    {{"Numéro de sécurité sociale vérifié."}},
    {{"Hémoglobine à 9,5 g/dl."}},
    {{"Créatinine à 110 µmol/l."}},
    {{"Patient de 45 ans."}},
    {{"Rendez-vous dans 1 mois."}},
    // Choose-like words in sentences.
    {{"Choisir un traitement adapté."}},
    {{"Prenez rendez-vous avec le cardiologue."}},
    {{"Prends soin de toi."}},
    {{"Le choix."}},
    // Plain clinical sentences.
    {{"Examen clinique sans particularité."}},
    {{"Auscultation pulmonaire normale."}},
    {{"Abdomen souple, indolore."}},
    {{"Pas de fièvre ni de frissons."}},
    {{"Douleur à la palpation de la fosse iliaque droite."}},
    {{"Il faut aller à la pharmacie."}},
    {{"Nouveau bilan dans six semaines."}},
    {{"Nouvelle ligne de traitement à discuter."}},
    {{"Mettre en place une surveillance glycémique."}},
    {{"Passer en revue les traitements."}},
    {{"Insérer une sonde urinaire."}},
    {{"Retour à domicile autorisé."}},
    {{"Mise en forme du dossier terminée."}},
    {{"Majuscule au début du nom."}},
    {{"Le patient souligne une amélioration."}},
    {{"Il met en gras ses notes."}},
    {{"Le mot patient est souligné."}},
    {{"Euh, le patient est fatigué."}},
    {{"Alors, on reprend le traitement."}},
    {{"Bon, pas de changement."}},
    {{"Fin de la consultation."}},
    // Cut at a pause: a tail that is no command on its own is never a key press, held words are
    // delivered once. (A tail that is a whole command acts: see the phrase table below.)
    {{"Traitement de premier", "choix."}},
    {{"Il faut aller à la", "à la plage."}, kEveryState, "Il faut aller à la plage."},  // sent again
    {{"Il faut aller à la", "pharmacie demain."}},
    {{"Nous irons à la", "mer en août."}},
    {{"Le patient se plaint", "de douleurs."}},
    {{"Douleur", "en arrière du genou."}},
    {{"Revoir en", "consultation."}},
    {{"Prescrire", "deux comprimés."}},
    {{"Mettre", "en place un suivi."}},
    {{"Premier", "épisode."}, kNoChoiceOpen},
    {{"Deuxième", "consultation."}, kNoChoiceOpen},
};

// What a call of the effects does to the target beside pasting the dictation.
bool acts_as_a_command(const std::string& call) {
  for (const char* prefix : {"run ", "execute ", "select_word", "bookmark", "apply", "correct_selection",
                             "emit pick-suggestion", "emit select-word", "emit open-medical-recommendation",
                             "emit delete-last-word", "emit undo-text", "emit insert-html", "emit f1-pressed"}) {
    if (call.starts_with(prefix)) return true;
  }
  return false;
}

class DictationSweep : public route_test::RouteTest {
 protected:
  DictationSweep() { set_recording(true); }

  // The pieces pasted for the chunks said in `state`, and the calls that acted as commands.
  std::pair<std::string, std::vector<std::string>> say(const Said& said, State state) {
    PendingChoose choice;
    RouteServices routed{effects, runtime, clock, choice};
    auto session = std::make_shared<DictationSession>(routed, this->state, "fr",
                                                      std::vector<types::VocalCommandAttributes>{});
    effects->clear();
    effects->active_suggestions = state == kListOpen;
    if (state == kChoiceArmed) choice.arm_pending_choose(clock.now());
    if (state == kAfterCommand) session->route.last_command_at = clock.now();
    for (const auto& chunk : said.chunks) run(route_final_text(session, chunk, "F"));
    run(release_held_fragment(session));  // what a held start becomes once its wait is over
    std::string pasted;
    std::vector<std::string> commands;
    for (const auto& call : effects->calls()) {
      if (call.starts_with("paste ")) pasted += " " + call.substr(6);
      if (acts_as_a_command(call)) commands.push_back(call);
    }
    return {types::collapse_spaces(pasted), commands};
  }
};

TEST_F(DictationSweep, EverySentenceReachesTheTargetAsSaidInEveryState) {
  ASSERT_GE(std::size(kSentences), 80u);
  const std::pair<State, const char*> states[] = {{kNothingOpen, "nothing open"},
                                                  {kListOpen, "a suggestion list open"},
                                                  {kChoiceArmed, "a choice armed"},
                                                  {kAfterCommand, "just after a command"}};
  for (const auto& said : kSentences) {
    std::string whole = said.as_said;
    if (whole.empty())
      for (const auto& chunk : said.chunks) whole += (whole.empty() ? "" : " ") + chunk;
    for (const auto& [state, name] : states) {
      if ((said.states & state) == 0) continue;
      const auto [pasted, commands] = say(said, state);
      EXPECT_EQ(pasted, whole) << name;
      EXPECT_TRUE(commands.empty()) << whole << " (" << name << "): " << commands.front();
    }
  }
}

// Every phrase of the table, said alone as the table gives it, with a capital and a full stop, and
// after a filler, acts as its command: nothing of it is pasted or held back.
TEST_F(DictationSweep, EveryPhraseOfTheTableActsInEachForm) {
  std::size_t phrases = 0;
  for (const auto& [spoken, id] : simulation::vocal_command_table()) {
    const std::string phrase(spoken);
    const std::string capital = simulation::capitalize_first_letter(phrase) + ".";
    for (const std::string& form : {phrase, capital, "Euh, " + phrase}) {
      const auto [pasted, commands] = say(Said{{form}}, kNothingOpen);
      EXPECT_EQ(pasted, "") << form << " (" << id << ")";
      EXPECT_FALSE(commands.empty()) << form << " (" << id << ")";
    }
    ++phrases;
  }
  EXPECT_EQ(phrases, simulation::kVocalPhraseCount);
}

// A chunk is what was said between two pauses: a whole phrase said after a piece that leaves its
// sentence open ("Poids 72 kg" | "Champ suivant" | "Taille 1,75 m") acts as it does alone, and
// the piece before it lands as said, held words included.
TEST_F(DictationSweep, EveryPhraseOfTheTableActsAfterAnUnfinishedPiece) {
  struct Piece {
    std::string said;
    std::string held;  // the command start it ends with, held back for the next chunk
  };
  const Piece pieces[] = {{"Examen clinique", ""}, {"Poids 72 kg", ""}, {"Il faut aller à la", "à la"}};
  for (const auto& [spoken, id] : simulation::vocal_command_table()) {
    const std::string phrase(spoken);
    const std::string capital = simulation::capitalize_first_letter(phrase) + ".";
    for (const std::string& form : {phrase, capital, "Euh, " + phrase}) {
      const auto alone = say(Said{{form}}, kNothingOpen).second;
      for (const auto& [piece, held] : pieces) {
        const auto [pasted, commands] = say(Said{{piece, form}}, kNothingOpen);
        // A chunk that says the held words again carries them itself ("à la" | "à la ligne").
        const bool carried =
            !held.empty() && (" " + simulation::normalize_command_text(form) + " ").find(" " + held + " ") != std::string::npos;
        EXPECT_EQ(pasted, carried ? types::collapse_spaces(piece.substr(0, piece.size() - held.size())) : piece)
            << piece << " | " << form << " (" << id << ")";
        EXPECT_EQ(commands, alone) << piece << " | " << form << " (" << id << ")";
      }
    }
  }
}

}  // namespace
}  // namespace tevra::transcription
