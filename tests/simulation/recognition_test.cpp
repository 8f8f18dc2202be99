/*
 * Follows a recognised chunk of speech from raw text to a command. The first tests cover the
 * clean-up steps: normalising, dropping leading fillers and reducing the inflected select verb to
 * one form. The next ones cover matching against the phrase table and extracting the words an
 * insert or select command aims at. The last two cover a command cut in half by the recogniser:
 * is_command_fragment tells whether a chunk may be the start of one, and merge_command_fragment
 * joins it to the chunk that follows. An empty optional means that the text is no such command and
 * can stay dictation.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "simulation/vocal_commands.hpp"

namespace {

using namespace tevra::simulation;

struct TextCase {
  std::string in;
  std::string out;
};

// Blanks and ASCII punctuation are peeled off the end together, not in one pass each: "en gras.",
// a no-break space and "!" still come down to "en gras". Unicode blanks count as blanks, and inner
// runs of blanks and tabs shrink to one space. Text made of nothing else becomes empty.
TEST(NormalizeCommandText, TrimsLowersStripsTrailingPunctuation) {
  const TextCase cases[] = {
      {"  À la ligne ! ", "à la ligne"},
      {"Nouveau paragraphe\u2026", "nouveau paragraphe\u2026"},  // the ellipsis character is no ASCII punctuation
      {"en gras\u00A0", "en gras"},
      {"en gras.\u00A0!", "en gras"},
      {"...en gras", "...en gras"},  // leading punctuation stays
      {"Insérer   AVANT\tle  mot", "insérer avant le mot"},
      {"l\u2019anamnèse", "l\u2019anamnèse"},
      {"\u2003 ?! \u3000", ""},
      {"", ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(normalize_command_text(c.in), c.out) << c.in;
}

// Fillers are peeled one after another, with a comma behind them if there is one, and whatever
// their case. The last word stays even if it is a filler itself: "voilà donc" gives "donc", and
// "euh" alone is returned as it is. A filler further inside the text is left alone.
TEST(StripLeadingFillers, DropsFillersButNeverTheLastWord) {
  const TextCase cases[] = {
      {"Euh, alors, à la ligne", "à la ligne"},
      {"voilà donc", "donc"},
      {"euh", "euh"},
      {"ça va", "va"},
      {"  Bon ben nouvelle ligne", "nouvelle ligne"},
      {"bonjour euh docteur", "bonjour euh docteur"},
      {"euh\tà la ligne", "euh\tà la ligne"},  // only a plain space ends a filler
  };
  for (const TextCase& c : cases) EXPECT_EQ(strip_leading_fillers(c.in), c.out) << c.in;
}

// The verb is recognised with or without its accent and in any case, and what follows is kept,
// down to a trailing blank. The noun "sélection" shares the stem but is no inflection, so it
// passes unchanged.
TEST(CanonicalizeSelectVerb, ReplacesInflectionsOfTheVerb) {
  const TextCase cases[] = {
      {"sélectionnez tout", "sélectionner tout"},
      {"Selectionnées le mot", "sélectionner le mot"},
      {"sélectionné", "sélectionner"},
      {"sélectionne ", "sélectionner "},
      {"sélection du mot", "sélection du mot"},
      {"bonjour", "bonjour"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(canonicalize_select_verb(c.in), c.out) << c.in;
}

TEST(MatchCommandPhrase, EveryTablePhraseNamesItsCommand) {
  for (const auto& [phrase, id] : vocal_command_table()) {
    // Runs the whole table through the matcher, so a phrase shadowed by another rule, such as the
    // insert prefixes, would show up here. The second pass adds the full stop a recogniser may put
    // at the end.
    EXPECT_EQ(match_command_phrase(phrase), id) << phrase;
    EXPECT_EQ(match_command_phrase(std::string(phrase) + "."), id) << phrase;
  }
}

TEST(MatchCommandPhrase, Cases) {
  struct Case {
    std::string in;
    // These views point at string literals, so they stay valid for the whole loop.
    std::optional<std::string_view> id;
  };
  // A phrase has to be the whole text, so "nouveau paragraphe bonjour" is no command. The insert
  // commands are the exception here: further words may follow them, and parse_insert_target reads
  // those separately.
  const Case cases[] = {
      {"à la ligne.", "new_line"},
      {"a la ligne", "new_line"},  // through folding
      {"euh à la ligne", "new_line"},
      {"  nouvelle   ligne  ", "new_line"},
      {"sélectionnez tout", "select_all"},  // through the canonical verb
      {"sélectionnée ce mot", "select_word"},
      {"insérer avant", "insert_before"},
      {"insérer avant.", "insert_before"},
      {"insérer avant patient", "insert_before"},
      {"insérer après le diagnostic", "insert_after"},
      {"einfügen nach Befund", "insert_after"},
      {"avoir une recommandation médicale", "medical_recommendation"},  // accent folded away
      {"prends trois", "choose_3"},
      {"wahle fünf", "choose_5"},
      {"jexte en gras", "format_bold"},
      {"großschreiben", "caps_selection"},
      {"Nouveau paragraphe", std::nullopt},  // expects lower case
      {"nouveau paragraphe", "new_paragraph"},
      {"nouveau paragraphe bonjour", std::nullopt},
      {"bonjour", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(match_command_phrase(c.in), c.id) << c.in;
}

// Unlike match_command_phrase, this parser wants the prefix at the very start, so one leading
// blank is enough to get nothing. The target comes back trimmed and in lower case and keeps its
// article, as in "le diagnostic". A prefix with no word behind it gives no target.
TEST(ParseInsertTarget, WordsAfterThePrefix) {
  struct Case {
    std::string in;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {"Insérer avant  Patient ", "patient"},
      {"insérer avant ", std::nullopt},
      {"insérer après le diagnostic", "le diagnostic"},
      {"einfügen vor Haus", "haus"},
      {" insérer avant patient", std::nullopt},  // not trimmed first
      {"insérer", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_insert_target(c.in), c.target) << c.in;
}

TEST(ParseSelectWordTarget, Cases) {
  struct Case {
    std::string in;
    std::optional<std::string> target;
  };
  // After the select verb, articles and "le mot" are cut until the bare target remains: "la
  // tension artérielle" leaves "tension artérielle". Remainders such as "mot suivant", "phrase"
  // and "à nouveau" are turned down although a select verb precedes them, and so is a single
  // letter.
  const Case cases[] = {
      {"sélectionner le mot patient", "patient"},
      {"sélectionnez l'anamnèse", "anamnèse"},
      {"sélectionnez l\u2019anamnèse", "anamnèse"},  // the typographic apostrophe as well
      {"sélectionner d\u2019urgence", "urgence"},
      {"euh sélectionne la tension artérielle", "tension artérielle"},
      {"selectionner de la fièvre", "fièvre"},  // the verb without its accent
      {"sélectionner une de la fièvre", "fièvre"},  // "une " cut late in the walk, "de la " on the next
      {"sélectionner le mot suivant", std::nullopt},
      {"sélectionner la phrase", std::nullopt},
      {"sélectionner à nouveau", std::nullopt},
      {"markiere das wort Haus", "haus"},
      {"wähle das wort Befund", "befund"},
      {"wahle Befund", "befund"},
      {"Sélectionner le mot Patient", "patient"},
      {"alors Markiere Haus", "haus"},
      {"sélectionner x", std::nullopt},
      {"sélectionner", std::nullopt},
      {"bonjour docteur", std::nullopt},
      // The participle opens dictation, before an article too; with "le mot" it is the imperative
      // as spelled.
      {"sélectionnée la semaine dernière pour l'essai.", std::nullopt},
      {"sélectionné le 3 mars pour une greffe.", std::nullopt},
      {"sélectionnés les deux meilleurs greffons.", std::nullopt},
      {"sélectionné ce mot patient", "patient"},
      {"sélectionné pour l'étude", std::nullopt},
      {"Sélectionnée pour l'étude de phase trois", std::nullopt},
      {"sélectionnés pour", std::nullopt},
      {"Sélectionnées pour l'essai", std::nullopt},
      {"donc sélectionné pour la greffe", std::nullopt},
      {"sélectionné le mot patient", "patient"},
      {"sélectionne diabète", "diabète"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_select_word_target(c.in), c.target) << c.in;
}

// A fragment is an unfinished beginning of a command, so "en" counts because "en gras" starts with
// it, while a complete command does not. Closing punctuation marks the words as finished and rules
// them out.
TEST(IsCommandFragment, Cases) {
  struct Case {
    std::string in;
    bool fragment;
  };
  const Case cases[] = {
      {"à la", true},
      {"A la", true},
      {"insérer", true},
      {"sélectionner le", true},
      {"sélectionnez le", true},  // through the canonical verb
      {"euh, nouvelle", true},
      {"en", true},
      {"champs", true},  // only through the extra fragment phrases
      {"signet", true},
      {"normal", true},  // "normal formatieren" begins with it
      // Words from a phrase's middle or end: no later chunk can complete them.
      {"la", false},
      {"ligne suivante", false},
      {"deux", false},
      // A finished sentence.
      {"Normal.", false},
      {"à la.", false},
      {"insérer !", false},
      {"en\u2026", false},
      {"à la ligne", false},     // a whole command
      {"choisir", false},        // a lone choose verb
      {"sélectionner le mot patient", false},
      {"bonjour", false},
      {"la ligne bonjour", false},
      {"", false},
      {" ... ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_command_fragment(c.in), c.fragment) << c.in;
}

// The fragment keeps its own capitals and one space replaces the blanks at the seam: "À la " and "
// ligne." give "À la ligne.". If the chunk already holds the fragment, in whatever case, the chunk
// is returned alone. An empty fragment still adds the space, so a caller with nothing pending gets
// " ligne" with a leading blank.
TEST(MergeCommandFragment, JoinsUnlessTheChunkRepeatsIt) {
  struct Case {
    std::string fragment;
    std::string chunk;
    std::string merged;
  };
  const Case cases[] = {
      {"insérer", "avant patient", "insérer avant patient"},
      {"insérer", "insérer avant patient", "insérer avant patient"},
      {"à la", "ligne", "à la ligne"},
      {"À la ", "  ligne.", "À la ligne."},
      {"à la", "Bonjour À LA ligne", "Bonjour À LA ligne"},  // repeated inside
      {"à la", "voilà", "à la voilà"},                       // not as whole words
      {"", "ligne", " ligne"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merge_command_fragment(c.fragment, c.chunk), c.merged) << c.fragment << " | " << c.chunk;
  }
}

}  // namespace
