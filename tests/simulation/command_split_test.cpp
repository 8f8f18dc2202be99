/*
 * Checks how dictated chunks are cut around spoken commands, using tables of input and expected
 * result. One function returns the byte offsets of the last words; the others split a command off
 * the head or the tail of a chunk, or return nullopt when it must stay whole. Matching ignores
 * case and accents, while the returned text keeps its own spelling. Across the splitters, a chunk
 * with nothing but the command is not split, and sentence-ending punctuation generally marks
 * ordinary dictation.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "simulation/command_split.hpp"

namespace {

using namespace tevra::simulation;

TEST(WordStartsFromEnd, LastWordFirst) {
  struct Case {
    std::string text;
    std::size_t n;
    std::vector<std::size_t> starts;
  };
  // In the first row "à" takes two bytes, so it starts at 14 and "la" at 17, not 16. Asking for
  // more words than there are returns those that exist, and leading or trailing spaces add none.
  const Case cases[] = {
      {"il faut aller à la", 3, {17, 14, 8}},
      {"un  deux", 4, {4, 0}},
      {"  un deux  ", 4, {5, 2}},
      {"à\u00A0la", 4, {4, 0}},  // a no-break space separates words; offsets count bytes
      {"bonjour", 1, {0}},
      {"bonjour", 0, {}},
      {"   ", 3, {}},
      {"", 3, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(word_starts_from_end(c.text, c.n), c.starts) << c.text;
}

TEST(SplitLeadingCommand, FormattingPhrasesAtTheHead) {
  struct Case {
    std::string chunk;
    std::optional<LeadingCommand> split;
  };
  // A split needs a whole phrase followed by dictated text. In "en gras, bonjour" the comma
  // attached to the phrase prevents the match, and "en gras" alone leaves nothing to format.
  const Case cases[] = {
      {"En gras bonjour docteur", LeadingCommand{"format_bold", "bonjour docteur"}},
      {"souligner ça les antécédents", LeadingCommand{"format_underline", "les antécédents"}},  // longest first
      {"souligner les antécédents", LeadingCommand{"format_underline", "les antécédents"}},
      {"  Formaté en italique Le Patient", LeadingCommand{"format_italic", "Le Patient"}},
      // A finished sentence opening with the phrase is dictation.
      {"  Formaté en italique Le Patient.", std::nullopt},
      {"Souligner l'importance du suivi.", std::nullopt},
      {"En gras les résultats…", std::nullopt},
      {"formate en italique le patient", LeadingCommand{"format_italic", "le patient"}},  // folded
      {"enlever la mise en forme du texte", LeadingCommand{"format_normal", "du texte"}},
      {"fett schreiben Befund", LeadingCommand{"format_bold", "Befund"}},
      {"Éffacer la mise en forme du texte", LeadingCommand{"format_normal", "du texte"}},  // É lowers, then folds
      {"en gras", std::nullopt},
      {"en gras.", std::nullopt},
      {"en gras !?", std::nullopt},
      {"en gras, bonjour", std::nullopt},
      {"nouveau paragraphe bonjour", std::nullopt},  // only formatting phrases lead a chunk
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(split_leading_command(c.chunk), c.split) << c.chunk;
}

// Wider spacing inside the command must not leave letters of it in the dictated text.
TEST(SplitLeadingCommand, CutsByWordsWhateverTheSpacing) {
  // Cutting by the length of the plain phrase would go wrong: "en gras" is 7 bytes, so "en  gras
  // bonjour" would leave "s bonjour". No-break spaces, tabs and em spaces separate words as well,
  // while the spacing inside the remaining text is kept, as in "bonjour  docteur".
  const std::pair<std::string, std::string> cases[] = {
      {"en  gras bonjour", "bonjour"},
      {"en\u00A0gras\tbonjour  docteur", "bonjour  docteur"},
      {"souligner   ça    les antécédents", "les antécédents"},
      {"jexte\u2003en   gras   X", "X"},
  };
  for (const auto& [chunk, rest] : cases) {
    const auto split = split_leading_command(chunk);
    // Stops before the dereference below if the chunk was not split.
    ASSERT_TRUE(split) << chunk;
    EXPECT_EQ(split->rest, rest) << chunk;
  }
}

TEST(SplitCapsAllSuffix, CapitalsPhraseAtTheHead) {
  struct Case {
    std::string chunk;
    std::optional<std::string> rest;
  };
  // The singular, the plural and "maj" are all accepted, but as whole words: "majusculesx" does
  // not match, and neither does the phrase without "tout". The result is the remaining text alone,
  // with the spaces before it removed.
  const Case cases[] = {
      {"Tout en majuscules insuffisance rénale", "insuffisance rénale"},
      {"tout en majuscule IRM", "IRM"},
      {"tout en maj scanner", "scanner"},
      {"tout  en   majuscules  insuffisance rénale", "insuffisance rénale"},
      {"tout en majuscules", std::nullopt},
      {"tout en majuscules.", std::nullopt},
      {"tout en majusculesx rénale", std::nullopt},
      {"en majuscules rénale", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(split_caps_all_suffix(c.chunk), c.rest) << c.chunk;
}

TEST(SplitNewLineSuffix, LineBreakAtTheTail) {
  struct Case {
    std::string chunk;
    std::optional<TrailingLineBreak> split;
  };
  // Final punctuation is accepted when the command forms a sentence of its own: "Bonjour. À la
  // ligne." splits after the earlier full stop, whereas "Reprendre à la ligne suivante." is one
  // sentence and stays whole. The kept head retains its trailing space, and both wordings give the
  // same "new_line" action. A head of mere punctuation counts as empty.
  const Case cases[] = {
      {"Bonjour à la ligne", TrailingLineBreak{"Bonjour ", "new_line"}},
      {"merci à la ligne suivante", TrailingLineBreak{"merci ", "new_line"}},
      {"Reprendre à la ligne suivante.", std::nullopt},  // a sentence ending with the words
      {"Bonjour. À la ligne.", TrailingLineBreak{"Bonjour. ", "new_line"}},
      {"Le patient va bien. A la ligne !  ", TrailingLineBreak{"Le patient va bien. ", "new_line"}},
      {"un deux trois à la ligne suivante", TrailingLineBreak{"un deux trois ", "new_line"}},
      {"à la ligne", std::nullopt},
      {"  À la ligne suivante. ", std::nullopt},
      {"... à la ligne", std::nullopt},  // nothing dictated before it
      {"bonjour à la", std::nullopt},
      {"bonjour nouvelle ligne", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(split_new_line_suffix(c.chunk), c.split) << c.chunk;
}

TEST(SplitTrailingCommandStart, UnfinishedCommandAtTheTail) {
  struct Case {
    std::string chunk;
    std::optional<TrailingCommandStart> split;
  };
  // The longest tail that could still grow into a command is held back, so "Bonjour À la ligne"
  // holds all three words and not just "ligne". Head and tail together give the chunk again, apart
  // from spaces at its very end. Ordinary words can be held back too, as "dernière" shows, because
  // the next chunk may complete a command; a closing full stop, question mark or ellipsis rules
  // that out.
  const Case cases[] = {
      {"bonjour insérer", TrailingCommandStart{"bonjour ", "insérer"}},
      {"il faut aller à la", TrailingCommandStart{"il faut aller ", "à la"}},
      {"une nouvelle", TrailingCommandStart{"une ", "nouvelle"}},  // "nouvelle ligne" begins with it
      {"Bonjour À la ligne", TrailingCommandStart{"Bonjour ", "À la ligne"}},  // begins "à la ligne suivante"
      {"merci, sélectionner le  ", TrailingCommandStart{"merci, ", "sélectionner le"}},
      {"voir au champs", TrailingCommandStart{"voir au ", "champs"}},  // extra fragment phrase
      {"bonjour a la", TrailingCommandStart{"bonjour ", "a la"}},      // folded
      {"insérer", std::nullopt},
      {"à la", std::nullopt},
      {"bonjour docteur", std::nullopt},
      {"bonjour à la ligne suivante", std::nullopt},  // a whole command that nothing longer begins with
      {"", std::nullopt},
      {"la semaine dernière", TrailingCommandStart{"la semaine ", "dernière"}},
      // A finished sentence holds nothing back, whatever its last words begin.
      {"la semaine dernière.", std::nullopt},
      {"depuis le début.", std::nullopt},
      {"pas du tout.", std::nullopt},
      {"Il faut recommencer à nouveau.", std::nullopt},
      {"à la fin.  ", std::nullopt},
      {"bonjour insérer ?", std::nullopt},
      {"bonjour insérer\u2026", std::nullopt},
  };
  // Printing the chunk identifies the failing row, since all rows share this one expectation.
  for (const Case& c : cases) EXPECT_EQ(split_trailing_command_start(c.chunk), c.split) << c.chunk;
}

}  // namespace
