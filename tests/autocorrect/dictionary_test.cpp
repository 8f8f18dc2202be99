// The dictionary the build generates from the French word list: how it files its words, and the
// suggestions it gives.
#include "autocorrect/code_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "autocorrect/candidates.hpp"
#include "autocorrect/sonnex.hpp"
#include "autocorrect/sonnex_index.hpp"
#include "types/text_helpers.hpp"

namespace tevra::autocorrect {
namespace {

const SonnexState& dictionary() {
  static const SonnexState state = [] {
    auto loaded = load_sonnex_index(TEVRA_SONNEX_ARCHIVE);
    if (!loaded) ADD_FAILURE() << loaded.error();
    return make_sonnex_state(loaded ? std::move(*loaded) : WordsByCode{});
  }();
  return state;
}

TEST(GeneratedDictionary, FilesEveryWordUnderItsOwnSonnexCode) {
  const WordsByCode& index = dictionary().words_by_code;
  ASSERT_GT(index.size(), 10000u);
  std::size_t misfiled = 0;
  std::string example;
  for (const std::string_view code : index.codes()) {
    for (const std::string_view word : index.find(code)) {
      if (sonnex_code(std::string_view(types::to_lower_full(word))) == code) continue;
      if (misfiled++ == 0) example = std::string(word) + " under " + std::string(code);
    }
  }
  EXPECT_EQ(misfiled, 0u) << "for example " << example;
}

TEST(GeneratedDictionary, ProposesTheClosestSoundAlikes) {
  // Those share the lookup code of the word corrected, so the dictionary must not file them under it.
  const std::pair<std::string_view, std::vector<std::string_view>> cases[] = {
      {"heureuse", {"heureuses"}},
      {"joyeuse", {"joyeuses"}},
      {"tient", {"tien", "tiens"}},
  };
  for (const auto& [word, expected] : cases) {
    const std::vector<std::string> found = suggest_corrections(word, dictionary());
    for (const std::string_view want : expected)
      EXPECT_TRUE(std::find(found.begin(), found.end(), want) != found.end())
          << word << " should propose " << want << "; gives " << ::testing::PrintToString(found);
  }
}

}  // namespace
}  // namespace tevra::autocorrect
