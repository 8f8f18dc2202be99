// The dictionary push: which items become boosted words, the exact push, and its failures.
#include <gtest/gtest.h>

#include "transcription/dictionary_sync.hpp"
#include "tests/transcription/session_fixture.hpp"

namespace tevra::transcription {
namespace {

// A lone string counts as a list of one form, and any other value that is not an array gives an
// empty list. Trimming covers Unicode blanks too: U+00A0 alone counts as blank, and U+2003 before
// "b" is removed.
TEST(PhoneticForms, KeepTrimmedNonBlankTextsOnly) {
  struct Case {
    const char* value;  // nullptr: no member
    std::vector<std::string> forms;
  };
  const Case cases[] = {
      {nullptr, {}},
      {"null", {}},
      {"3", {}},
      {"true", {}},
      {R"({"a":"b"})", {}},
      {R"("  kardio ")", {"kardio"}},
      {R"(" \u00a0 ")", {}},
      {R"(["a ", "  ", 4, null, ["x"], {"y":1}, "\u2003b"])", {"a", "b"}},
      {"[]", {}},
  };
  for (const auto& c : cases) {
    // A missing member arrives as a null pointer, which is not the same as the JSON value null in
    // the second row. It has to be handled before the parse, which needs a text.
    if (!c.value) {
      EXPECT_TRUE(parse_phonetic_forms(nullptr).empty());
      continue;
    }
    const Json value = Json::parse(c.value);
    EXPECT_EQ(parse_phonetic_forms(&value), c.forms) << c.value;
  }
}

// Eight items give three words. A number, a null, a blank, a plain string and an item with forms
// but no word are passed over. The two "AVC" entries both stay: duplicates are neither merged nor
// dropped.
TEST(BoostedWords, TakeEveryItemWithANonBlankWordInOrder) {
  const Json reply = Json::parse(R"({"data":[
      {"Word":"  Lévothyrox ","Phonetic_forms":"lévo tirox"},
      {"Word":"   ","Phonetic_forms":["x"]},
      {"Word":42},
      {"Word":null},
      "not an item",
      {"Phonetic_forms":["orphan"]},
      {"Word":"AVC"},
      {"Word":"AVC","Phonetic_forms":["a vé cé", " ", 3]}]})");
  const auto words = boosted_words_of(reply);
  ASSERT_EQ(words.size(), 3u);
  // Comparing the serialized text also fixes the member names and their order, and shows that a
  // word without forms is sent with an empty array instead of lacking the member.
  EXPECT_EQ(types::json::to_text(types::BoostedWordsRequest{words}),
            R"({"boosted_words":[{"word":"Lévothyrox","phonetic_forms":["lévo tirox"]},)"
            R"({"word":"AVC","phonetic_forms":[]},{"word":"AVC","phonetic_forms":["a vé cé"]}]})");

  for (const char* other : {R"({"data":{"Word":"x"}})", R"({"data":[]})", R"({"items":[{"Word":"x"}]})", "[1]", "null"})
    EXPECT_TRUE(boosted_words_of(Json::parse(other)).empty()) << other;
}

class DictionarySync : public SessionTest {};

// Two servers take part, each with its own token: the dictionary is read with tok-dx and the push
// goes out with tok-a0.
TEST_F(DictionarySync, PushesTheDictionaryUnderTheUserWithTheIdentityToken) {
  directus.on("GET", "/items/Dictionnary",
              ScriptedReply::json(200, R"({"data":[{"Word":"Kardégic","Phonetic_forms":["kar dé gic"]},{"Word":" "}]})"));
  ::testing::internal::CaptureStdout();
  auto result = run(sync_user_boosted_words(handle(), "user-7"));
  // The capture is closed before the first ASSERT, because a failed ASSERT leaves the test at once
  // and would leave stdout captured.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error();

  const auto read = directus_requests("/items/Dictionnary");
  ASSERT_EQ(read.size(), 1u);
  // Only the start of the query is compared, as the value after _t= is not fixed here.
  EXPECT_TRUE(read[0].query.starts_with("limit=-1&_t=")) << read[0].query;
  EXPECT_EQ(read[0].header("Authorization"), "Bearer tok-dx");

  const auto pushes = service.requests(Route::boosted_words);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].path, "/boosted_words/user-7");
  EXPECT_EQ(pushes[0].header("Authorization"), "Bearer tok-a0");
  EXPECT_EQ(pushes[0].header("Content-Type"), "application/json");
  EXPECT_EQ(pushes[0].body, R"({"boosted_words":[{"word":"Kardégic","phonetic_forms":["kar dé gic"]}]})");
  // The count is of entries sent, not of items read.
  EXPECT_EQ(out, "[BOOSTED-WORDS] 1 mots envoyés pour user-7\n");
}

// No items, items without a usable word, and data that is not a list all end in success with no
// output. The check after the loop covers the three runs together: the service received no request
// of any kind.
TEST_F(DictionarySync, SendsNothingForADictionaryWithoutWords) {
  for (const char* body : {R"({"data":[]})", R"({"data":[{"Word":"  "},{"Word":1}]})", R"({"data":{"Word":"x"}})"}) {
    directus.on("GET", "/items/Dictionnary", ScriptedReply::json(200, body));
    ::testing::internal::CaptureStdout();
    auto result = run(sync_user_boosted_words(handle(), "u"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(result) << body;
  }
  EXPECT_TRUE(service.all_requests().empty());
}

// A slash, question mark or hash in the user would otherwise change which path is requested. A
// user that is just ".." has its dots encoded as well, since a bare ".." segment is resolved as
// "one level up" in a URL.
TEST_F(DictionarySync, TheUserIsOneEncodedPathSegment) {
  directus.on("GET", "/items/Dictionnary", ScriptedReply::json(200, R"({"data":[{"Word":"x"}]})"));
  for (const auto& [user, path] : std::vector<std::pair<std::string, std::string>>{
           {"../transcribe/start", "/boosted_words/..%2Ftranscribe%2Fstart"},
           {"..", "/boosted_words/%2E%2E"},
           {"a b?c#d", "/boosted_words/a%20b%3Fc%23d"}}) {
    ASSERT_TRUE(run(sync_user_boosted_words(handle(), user)));
    EXPECT_EQ(service.server().last_request().target, path);
  }
}

TEST_F(DictionarySync, ReportsEachFailureWithItsOwnText) {
  directus.on("GET", "/items/Dictionnary", ScriptedReply::json(200, R"({"data":[{"Word":"x"}]})"));
  // The message is built from the status and its reason phrase; the body "nope" does not appear in
  // it. A status without a known reason, such as 599 below, gets a placeholder.
  service.script(Route::boosted_words, ScriptedReply::text(404, "nope"));
  EXPECT_EQ(run(sync_user_boosted_words(handle(), "u")).error(), "boosted_words failed: 404 Not Found");
  service.script(Route::boosted_words, ScriptedReply::text(599, ""));
  EXPECT_EQ(run(sync_user_boosted_words(handle(), "u")).error(), "boosted_words failed: 599 <unknown status code>");

  {
    directus::ScopedServiceBase gone{directus::Service::transcription, kNobodyListens};
    auto unsent = run(sync_user_boosted_words(handle(), "u"));
    ASSERT_FALSE(unsent);
    EXPECT_FALSE(unsent.error().empty());
    EXPECT_FALSE(unsent.error().starts_with("{")) << "no prefix, no ErrorReply: " << unsent.error();
  }

  directus.on("GET", "/items/Dictionnary", ScriptedReply::text(403, "interdit"));
  const auto refused = run(sync_user_boosted_words(handle(), "u"));
  ASSERT_FALSE(refused);
  // The quoted request leaves out the _t parameter that the real query carries.
  EXPECT_NE(refused.error().find("Error Directus GET /items/Dictionnary?limit=-1 (HTTP 403) : interdit"), std::string::npos)
      << refused.error();
  // The two pushes are those answered 404 and 599. The unsent one never reached this server, and
  // the refused read ended the sync before its push.
  EXPECT_EQ(service.requests(Route::boosted_words).size(), 2u);
}

}  // namespace
}  // namespace tevra::transcription
