#include "autocorrect/candidates.hpp"

#include <gtest/gtest.h>

#include "autocorrect/command_row.hpp"
#include "autocorrect/sonnex.hpp"
#include "lib/dispatch.hpp"
#include "tests/platform/shell/shell_fixture.hpp"

namespace tevra::autocorrect {
namespace {

using Words = std::vector<std::string>;

TEST(CorrectionCode, UsesTheExceptionsTheTienRuleAndVoicedS) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"temps", "t2"},   // the table, not the encoder's t2p
      {"ras", "ra"},     // the table
      {"coronaire", "koronEr"},
      {"tient", "ti1"},  // t + the code of "ient", not si1
      {"tiennent", "tiEn2"},
      {"rose", "roz"},   // from ^roze
      {"rêse", "rEz"},   // an s between two vowels is a z even where the encoder's rules say s
      {"où", "4"},
      {"laine", "lE"},
  };
  for (const auto& [word, code] : cases) EXPECT_EQ(correction_code(word), code) << word;
  EXPECT_EQ(sonnex_code("rêse"), "rEs");
}

SonnexState state_of(std::initializer_list<WordsByCode::Entry> entries) {
  return make_sonnex_state(WordsByCode(entries));
}

// "cervo" is coded "servo".
SonnexState cervo_state() {
  return state_of({
    {"servo", {"cerveau"}},           // the word's own code: never proposed
    {"sErvo", {"Cervo", "cerva"}},    // "Cervo" is the word itself
    {"servi", {"servi", "Servi"}},    // case variants: once, as first met
    {"serv", {"cervos"}},
    {"kzzz", {"zzz"}},                // nothing in common with "servo"
  });
}
// Made on first use, not before main: a state still building its index when the process exits
// would be ended inside exit, waiting for a thread that needs the C runtime's exit lock (on
// Windows a run that only lists the tests hung there).
const SonnexState& cervo() {
  static const SonnexState state = cervo_state();
  return state;
}

TEST(SuggestCorrections, RanksTheWordsOfNeighbourCodesByWrittenSimilarity) {
  EXPECT_EQ(suggest_corrections("cervo", cervo()), (Words{"cervos", "cerva", "servi"}));
  // Trimmed and lower-cased before anything else.
  EXPECT_EQ(suggest_corrections("  Cervo ", cervo()), suggest_corrections("cervo", cervo()));
  EXPECT_EQ(suggest_corrections("\u00a0CERVO\t", cervo()), suggest_corrections("cervo", cervo()));
}

TEST(SuggestCorrections, GivesNothingForWordsUnderThreeBytes) {
  for (std::string_view word : {"le", "de", "à", "a", "", "   ", " \u2003 "}) {
    EXPECT_EQ(suggest_corrections(word, cervo()), Words{}) << word;
  }
  // "où" is three bytes long: it goes on.
  EXPECT_EQ(suggest_corrections("où", state_of({{"4a", {"oie"}}, {"4", {"ou"}}})), Words{"oie"});
}

TEST(SuggestCorrections, KeepsTheEightBest) {
  WordsByCode words;
  words.append_code("sErvo");
  words.end_code();
  for (char c = 'a'; c < 'm'; ++c) {
    words.append_word(std::string("cervox") + c);
    words.end_word();
  }
  words.append_code("serva");
  words.end_code();
  words.append_word("cervi");
  words.end_word();
  words.finish();
  const auto found = suggest_corrections("cervo", make_sonnex_state(std::move(words)));
  EXPECT_EQ(found.size(), 8u);
  EXPECT_EQ(found.front(), "cervi");  // one substitution beats two additions
}

TEST(SuggestCorrections, IsEmptyWhenNothingResemblesOrOnlyTheWordItselfIsFound) {
  EXPECT_EQ(suggest_corrections("cervo", state_of({{"zzz", {"zut"}}})), Words{});
  EXPECT_EQ(suggest_corrections("cervo", state_of({{"servo", {"cerveau"}}, {"sErvo", {"CERVO"}}})), Words{});
  EXPECT_EQ(suggest_corrections("cervo", state_of({})), Words{});
}

class SuggestCommandTest : public ::testing::Test {
 protected:
  static constexpr commands::CommandRow kRows[] = {commands::sync_command("suggest_corrections", &suggest_corrections_row)};
  platform::shell::test::TestApp app = [] {
    platform::shell::Builder builder;
    builder.invoke_handler([](platform::shell::InvokeRequest& r) { return lib::dispatch_command(kRows, r); });
    auto built = platform::shell::test::build_app(std::move(builder));
    built.start();
    return built;
  }();
  platform::shell::Window main = *app.handle().get_window("main");
};

TEST_F(SuggestCommandTest, AnswersTheCandidatesAsAnArrayOfStrings) {
  app.handle().manage(std::make_shared<SonnexCell>(cervo_state()));
  EXPECT_EQ(platform::shell::test::json_of(platform::shell::control::page(main).invoke("suggest_corrections", Json{{"word", "Cervo"}})),
            Json({"cervos", "cerva", "servi"}));
  EXPECT_EQ(platform::shell::test::json_of(platform::shell::control::page(main).invoke("suggest_corrections", Json{{"word", "le"}})), Json::array());
}

TEST_F(SuggestCommandTest, RefusesAMissingOrNonTextWordAndAMissingDictionary) {
  using platform::shell::test::error_of;
  EXPECT_EQ(error_of(platform::shell::control::page(main).invoke("suggest_corrections", Json{{"word", "cervo"}})).find("state not managed"), 0u);
  app.handle().manage(std::make_shared<SonnexCell>(cervo_state()));
  EXPECT_EQ(error_of(platform::shell::control::page(main).invoke("suggest_corrections", Json{{"word", 3}})).find(
                "invalid args `word` for command `suggest_corrections`"),
            0u);
  EXPECT_EQ(error_of(platform::shell::control::page(main).invoke("suggest_corrections", Json::object())).find(
                "invalid args `word` for command `suggest_corrections`"),
            0u);
}

}  // namespace
}  // namespace tevra::autocorrect
