/*
 * Pins the vocabulary of spoken French and German commands so that an accidental edit to the table
 * shows up as a failing position, count or spelling. The owned list from vocal_command_phrases()
 * is read by index, while vocal_command_table() is walked as pairs of phrase and id. Positions
 * 100, 183, 251 and 318 are block borders, so a phrase added or removed before one of them shifts
 * what follows and breaks several tests at once. The blocks built from regular word lists are
 * rebuilt here and compared entry by entry; the rest is held by counts and spot checks.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "simulation/vocal_commands.hpp"
#include "types/text_helpers.hpp"

namespace {

using namespace tevra::simulation;
using tevra::types::PhrasePair;

TEST(PhraseTable, SizeAndCheckpoints) {
  const std::vector<PhrasePair> table = vocal_command_phrases();
  // Stops the test on a wrong size, because the lines below index up to 251 and a shorter table
  // would be read out of range.
  ASSERT_EQ(table.size(), 386u);
  EXPECT_EQ(table[0], (PhrasePair{"souligner ça", "format_underline"}));
  EXPECT_EQ(table[100], (PhrasePair{"en gras", "format_bold"}));
  EXPECT_EQ(table[183], (PhrasePair{"choisir 1", "choose_1"}));
  EXPECT_EQ(table[251], (PhrasePair{"fett formatieren", "format_bold"}));
  EXPECT_EQ(table.back(), (PhrasePair{"nehmen acht", "choose_8"}));
}

TEST(PhraseTable, IdsInOrderOfFirstAppearance) {
  // The order is part of the expectation: moving a whole group of phrases within the table fails
  // here even if no phrase changes.
  const std::vector<std::string> expected = {
      "format_underline", "caps_next", "caps_all_next", "caps_lock_on", "caps_lock_off", "lower_next",
      "lower_lock_on", "lower_lock_off", "caps_selection", "caps_all_selection", "medical_recommendation",
      "new_paragraph", "new_line", "delete_last", "undo", "redo", "go_back", "correct_all", "select_all",
      "deselect", "select_word", "insert_before", "insert_after", "select_next_word", "select_prev_word",
      "select_sentence", "select_next_sentence", "select_prev_sentence", "select_paragraph", "field_next",
      "field_prev", "field_first", "field_last", "field_start", "field_end", "paragraph_start", "paragraph_end",
      "sentence_start", "sentence_end", "reselect", "reselect_next", "reselect_prev", "correct_word",
      "format_bold", "format_italic", "format_normal", "choose_1", "choose_2", "choose_3", "choose_4",
      "choose_5", "choose_6", "choose_7", "choose_8"};
  std::vector<std::string> ids;
  for (const auto& [phrase, id] : vocal_command_table()) {
    // The linear search keeps the ids in the order they are first met; a set would sort them and
    // lose what is compared. Later phrases of an id already seen, such as the German ones of
    // format_bold, add nothing.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.emplace_back(id);
  }
  EXPECT_EQ(ids, expected);
}

TEST(PhraseTable, PhrasesPerId) {
  std::map<std::string, int> counts;
  for (const auto& [phrase, id] : vocal_command_table()) ++counts[std::string(id)];
  const std::map<std::string, int> listed = {
      {"format_underline", 6}, {"caps_all_selection", 17}, {"select_word", 10}, {"delete_last", 9},
      {"format_bold", 28},     {"format_italic", 28},      {"format_normal", 35}, {"choose_1", 20},
      {"choose_5", 20},        {"choose_2", 16},           {"choose_3", 16},      {"choose_4", 16},
      {"choose_6", 16},        {"choose_7", 16},           {"choose_8", 16},      {"caps_next", 2},
      {"lower_lock_on", 4},    {"field_next", 6},          {"field_first", 5},    {"new_line", 5}};
  // Looking up an id the table lacks inserts it with a count of 0, so a misspelt id fails here and
  // also makes the size on the next line one too large. The counts follow from the blocks:
  // choose_1 has 4 verbs with 1, un and une, plus 4 with 1 and eins, which is 12 + 8 = 20.
  for (const auto& [id, count] : listed) EXPECT_EQ(counts[id], count) << id;
  EXPECT_EQ(counts.size(), kVocalCommandIdCount);
}

// No phrase twice, none already normalised differently, and phrases that fold alike share their
// id: neither exact nor folded matching can then hesitate between two commands.
TEST(PhraseTable, PhrasesAreUniqueNormalAndFoldWithoutConflict) {
  std::set<std::string> seen;
  std::map<std::string, std::string> id_by_folded;
  for (const auto& [phrase, id] : vocal_command_table()) {
    EXPECT_TRUE(seen.insert(std::string(phrase)).second) << phrase;
    EXPECT_EQ(tevra::types::normalize_phrase(phrase), phrase);
    // emplace leaves an existing entry untouched, so the iterator gives the id of the first phrase
    // that folded this way, and the next line compares the current id with it. "formaté normal"
    // and "formate normal" both fold to "formate normal", which is allowed because both are
    // format_normal.
    const auto [it, added] = id_by_folded.emplace(tevra::types::strip_french_accents(phrase), id);
    EXPECT_EQ(it->second, id) << phrase;
  }
  // A folded phrase that is absent reads as an empty string here, so it fails as a mismatch.
  EXPECT_EQ(id_by_folded["selectionne ce mot"], "select_word");
  EXPECT_EQ(id_by_folded["wahle funf"], "choose_5");
  EXPECT_EQ(id_by_folded["avoir une recommandation medicale"], "medical_recommendation");
}

// The generated blocks, rebuilt from their rules: the written-out table must follow them entry
// for entry.
TEST(PhraseTable, GeneratedBlocksFollowTheirRules) {
  const std::vector<PhrasePair> table = vocal_command_phrases();
  std::vector<PhrasePair> styling;
  for (const auto& [word, id] : std::vector<PhrasePair>{{"gras", "format_bold"}, {"italique", "format_italic"},
                                                         {"normal", "format_normal"}}) {
    // Each word yields 1 phrase with "en", 14 with a verb and 10 with a noun, 25 in all. Three
    // words give 75, and the 8 extra phrases below bring the block to 83, which fills positions
    // 100 to 182.
    styling.push_back({"en " + word, id});
    for (const char* verb : {"formater", "formatez", "formaté", "formatée", "former", "formez", "formé", "formée",
                             "mettre", "mettez", "mets", "passer", "remettre", "remettez"}) {
      styling.push_back({std::string(verb) + " en " + word, id});
    }
    for (const char* noun : {"texte", "textes", "jext", "jexte", "jextes"}) {
      styling.push_back({std::string(noun) + " en " + word, id});
      styling.push_back({std::string(noun) + " " + word, id});
    }
  }
  for (const char* phrase : {"formaté normal", "format normal", "formate normal", "texte standard",
                             "textes standard", "enlever la mise en forme", "effacer la mise en forme",
                             "supprimer la mise en forme"}) {
    styling.push_back({phrase, "format_normal"});
  }
  ASSERT_EQ(styling.size(), 83u);
  EXPECT_EQ(std::vector<PhrasePair>(table.begin() + 100, table.begin() + 183), styling);

  // The verb is the outer loop, so "choisir" runs through all its number forms before "choisi"
  // begins. With 8 digits and 9 words per language, a block holds 4 × 17 = 68 phrases: French from
  // 183 up to 251, German from 318 up to the end at 386.
  const auto choose_block = [](std::vector<std::string> verbs, std::vector<std::pair<std::string, int>> numbers) {
    std::vector<PhrasePair> block;
    for (const std::string& verb : verbs) {
      for (const auto& [form, value] : numbers) block.push_back({verb + " " + form, "choose_" + std::to_string(value)});
    }
    return block;
  };
  std::vector<std::pair<std::string, int>> digits;
  for (int d = 1; d <= 8; ++d) digits.push_back({std::to_string(d), d});
  auto french = digits;
  french.insert(french.end(), {{"un", 1}, {"une", 1}, {"deux", 2}, {"trois", 3}, {"quatre", 4}, {"cinq", 5},
                               {"six", 6}, {"sept", 7}, {"huit", 8}});
  auto german = digits;
  // "funf" stands beside "fünf" as an entry of its own, which is why choose_5 reaches 20 phrases
  // where choose_2 has 16.
  german.insert(german.end(), {{"eins", 1}, {"zwei", 2}, {"drei", 3}, {"vier", 4}, {"fünf", 5}, {"funf", 5},
                               {"sechs", 6}, {"sieben", 7}, {"acht", 8}});
  EXPECT_EQ(std::vector<PhrasePair>(table.begin() + 183, table.begin() + 251),
            choose_block({"choisir", "choisi", "prendre", "prends"}, french));
  EXPECT_EQ(std::vector<PhrasePair>(table.begin() + 318, table.end()),
            choose_block({"wähle", "wahle", "nimm", "nehmen"}, german));
}

TEST(PhraseTable, EdgesOfTheVocabulary) {
  std::map<std::string, std::vector<std::string>> phrases;
  for (const auto& [phrase, id] : vocal_command_table()) phrases[std::string(id)].emplace_back(phrase);
  EXPECT_EQ(phrases["format_underline"], (std::vector<std::string>{"souligner ça", "soulignez ça", "souligner",
                                                                    "unterstreichen", "unterstrichen",
                                                                    "unterstreiche"}));
  for (const std::string& phrase : phrases["caps_all_selection"]) {
    EXPECT_EQ(phrase.find("groß"), std::string::npos) << phrase;  // French only
  }
  int formatting = 0;
  for (const char* id : {"format_bold", "format_italic", "format_underline", "format_normal"}) {
    formatting += static_cast<int>(phrases[id].size());
  }
  // 28 bold, 28 italic, 6 underline and 35 normal phrases make 97.
  EXPECT_EQ(formatting, 97);
  // A new, owned list at each call.
  std::vector<PhrasePair> first = vocal_command_phrases();
  first.clear();
  EXPECT_EQ(vocal_command_phrases().size(), 386u);
}

}  // namespace
