// The token store: what is written to "auth.json", how tokens are validated, and the failure
// texts of each operation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "types/error_reply.hpp"
#include "auth/token_store.hpp"
#include "platform/system/system.hpp"
#include "tests/auth/app_fixture.hpp"

namespace tevra::auth {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::TestApp;

// Only builds the path. Neither the folder nor the file has to exist, which is why the test of a
// broken store creates the parent folder before writing there.
fs::path store_file(const TestApp& t) { return t.data_dir() / "com.example.directus-test" / "auth.json"; }

// The file with its tokens opened: on Windows they are sealed to the user (never in the clear).
Json file_contents(const TestApp& t) {
  // parse() throws on a missing or malformed file, so call this only once the store has been
  // written. Json keeps insertion order and its comparison takes that order into account, so
  // expected literals must list their keys as the file does.
  Json file = Json::parse(testing::read_file(store_file(t)));
  for (const char* key : {"access_token_auth0", "access_token_directus"}) {
    // A token that is absent or null is left as it is, so that a test can compare it with null.
    if (!file.contains(key) || !file[key].is_string()) continue;
    const auto stored = file[key].get<std::string>();
#ifdef _WIN32
    EXPECT_TRUE(stored.starts_with("dpapi:")) << key << " is stored in the clear";
#endif
    auto opened = platform::system::open_secret(stored);
    // The streamed text is evaluated only when the expectation fails, so error() is not read from
    // a successful result.
    EXPECT_TRUE(opened) << key << ": " << opened.error();
    if (opened) file[key] = *opened;
  }
  return file;
}

// Writes raw values into the store, as another version of the program might have left them.
void put(TestApp& t, const Json& entries) {
  // The values bypass save_tokens, so a test can plant entries of the wrong type, such as the
  // number 42 as a token.
  auto store = *t.handle().stores()->open("auth.json");
  for (const auto& [key, value] : entries.items()) store->set(key, value);
}

TEST(TokenStore, SavingWritesAllFourKeysToAnOwnerOnlyFile) {
  TestApp t;
  // The members are, in order, the directus token, the auth0 token and their two expiries in the
  // same order; the expected file below shows which key each value lands under.
  types::AuthPayload payload{"dx", "a0", 1'800'000'000'000, std::nullopt};
  ASSERT_TRUE(save_tokens(t.handle(), payload));

  EXPECT_EQ(file_contents(t), Json::parse(R"({"access_token_auth0":"a0","expires_auth0":null,)"
                                          R"("access_token_directus":"dx","expires_directus":1800000000000})"));
  if (auto mode = testing::posix_mode(store_file(t))) {
    EXPECT_EQ(*mode, 0600u);
  }
}

TEST(TokenStore, ASaveReplacesEveryKeyAndAbsentMembersBecomeNull) {
  TestApp t;
  ASSERT_TRUE(save_tokens(t.handle(), {"dx", "a0", 5, 6}));
  // "a0", 5 and 6 from the first save must not survive: a save is a full replacement, not a merge.
  ASSERT_TRUE(save_tokens(t.handle(), {"dx2", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(file_contents(t), Json::parse(R"({"access_token_auth0":null,"expires_auth0":null,)"
                                          R"("access_token_directus":"dx2","expires_directus":null})"));
  // Only the content back-end token: the identity token is reported missing.
  EXPECT_EQ(get_tokens_validated(t.handle()).error(), kTokenMissing);
}

TEST(TokenStore, ValidTokensAreReadBackAndAnEmptyTokenCountsAsPresent) {
  TestApp t;
  // Expiries of 0 and -5 lie before the current time but count as no expiry, so both tokens pass.
  ASSERT_TRUE(save_tokens(t.handle(), {"", "a0", 0, -5}));
  auto tokens = get_tokens_validated(t.handle());
  ASSERT_TRUE(tokens) << tokens.error();
  EXPECT_EQ(*tokens, (ValidatedTokens{"", "a0"}));
}

TEST(TokenStore, AnExpiryAtTheCurrentMillisecondIsExpiredOneLaterIsNot) {
  TestApp t;
  // Equality is the boundary: a token is expired as soon as now >= expiry. The test relies on the
  // clock standing still between now_ms() and the check.
  ASSERT_TRUE(save_tokens(t.handle(), {"dx", "a0", t.now_ms(), std::nullopt}));
  EXPECT_EQ(get_tokens_validated(t.handle()).error(), kTokenExpired);
  ASSERT_TRUE(save_tokens(t.handle(), {"dx", "a0", t.now_ms() + 1, t.now_ms() + 1}));
  EXPECT_TRUE(get_tokens_validated(t.handle()));
  // One millisecond brings the clock exactly to the expiry saved as now + 1, so tokens that were
  // just accepted are now refused.
  t.clock().advance(std::chrono::milliseconds(1));
  EXPECT_EQ(get_tokens_validated(t.handle()).error(), kTokenExpired);
}

TEST(TokenStore, ExpiriesThatAreNotPositiveIntegersNeverExpire) {
  // The string "1" would be long expired if it were converted to a number. The last value is 2^64
  // - 1, beyond the range of a signed 64-bit integer.
  for (const Json& expiry : {Json(0), Json(-1), Json(12.5), Json("1"), Json(nullptr), Json(18446744073709551615ull)}) {
    TestApp t;
    // Both tokens get the same expiry, so a wrong reading of either one makes the test fail.
    put(t, {{"access_token_directus", "dx"}, {"expires_directus", expiry}, {"access_token_auth0", "a0"}, {"expires_auth0", expiry}});
    EXPECT_TRUE(get_tokens_validated(t.handle())) << expiry.dump();
  }
}

TEST(TokenStore, ChecksRunInOrderAndStopAtTheFirstFailure) {
  struct Case {
    Json entries;
    std::string_view failure;
  };
  const std::int64_t past = 1;  // 1970: long expired
  // The order is content token present, content token unexpired, identity token present, identity
  // token unexpired. A token of the wrong type, such as 42 or null, counts as missing, and an
  // absent expiry does not expire.
  const Case cases[] = {
      // A missing content token is reported before anything about the identity token.
      {{{"access_token_auth0", "a0"}, {"expires_auth0", past}}, kTokenMissing},
      {{{"access_token_directus", 42}, {"access_token_auth0", "a0"}}, kTokenMissing},
      // An expired content token is reported without looking at the identity token.
      {{{"access_token_directus", "dx"}, {"expires_directus", past}}, kTokenExpired},
      {{{"access_token_directus", "dx"}, {"access_token_auth0", nullptr}}, kTokenMissing},
      {{{"access_token_directus", "dx"}, {"access_token_auth0", "a0"}, {"expires_auth0", past}}, kTokenExpired},
  };
  for (const auto& c : cases) {
    TestApp t;
    put(t, c.entries);
    auto tokens = get_tokens_validated(t.handle());
    ASSERT_FALSE(tokens) << c.entries.dump();
    EXPECT_EQ(tokens.error(), c.failure) << c.entries.dump();
  }
}

TEST(TokenStore, ErasingRemovesTheKeysAndWorksOnAnEmptyStore) {
  TestApp t;
  ASSERT_TRUE(erase_tokens(t.handle()));
  put(t, {{"other", 1}});
  ASSERT_TRUE(save_tokens(t.handle(), {"dx", "a0", std::nullopt, std::nullopt}));
  ASSERT_TRUE(erase_tokens(t.handle()));
  // The exact comparison shows that the four keys are gone rather than set to null, and that a key
  // belonging to something else is kept.
  EXPECT_EQ(file_contents(t), Json::parse(R"({"other":1})"));
  EXPECT_EQ(get_tokens_validated(t.handle()).error(), kTokenMissing);
}

TEST(TokenStore, TheTokensOfOneCallAreSeenByTheNextThroughTheSharedStore) {
  TestApp t;
  ASSERT_TRUE(save_tokens(t.handle(), {"first", "a0", std::nullopt, std::nullopt}));
  EXPECT_EQ(get_tokens_validated(t.handle())->access_token_directus, "first");
  ASSERT_TRUE(save_tokens(t.handle(), {"second", "a0", std::nullopt, std::nullopt}));
  EXPECT_EQ(get_tokens_validated(t.handle())->access_token_directus, "second");
}

TEST(TokenStore, StoreFailuresAreErrorReplyTextsNamingTheOperation) {
  TestApp t;
  // A store file that is not a JSON object cannot be loaded.
  fs::create_directories(store_file(t).parent_path());
  // The broken file is in place before the first token call, so opening the store has to load it.
  // The temporary stream is closed at the end of the statement, which flushes the text.
  std::ofstream(store_file(t)) << "not json";
  // Parsing checks the fields, and the raw prefix checks compact spacing and "status" first. Only
  // the start of the message is compared, because the rest carries the underlying cause.
  const auto is_reply_with = [](const std::string& text, std::string_view prefix) {
    auto reply = types::json::from_text<types::ErrorReply>(text);
    return reply && reply->status == "error" && reply->message.starts_with(prefix) &&
           text.starts_with(R"({"status":"error","message":)");
  };
  EXPECT_TRUE(is_reply_with(save_tokens(t.handle(), {}).error(), "Missing init store save_tokens : "));
  EXPECT_TRUE(is_reply_with(erase_tokens(t.handle()).error(), "Missing store erase_tokens data : "));
  EXPECT_TRUE(is_reply_with(get_tokens_validated(t.handle()).error(), "Missing store get_tokens_validated data : "));
}

TEST(TokenStore, AFailedWriteIsReportedButTheSharedInstanceHoldsTheNewTokens) {
  TestApp t;
  ASSERT_TRUE(erase_tokens(t.handle()));  // the store is loaded, its file written
  // The file's place taken by a folder: the atomic replacement cannot rename over it.
  fs::remove(store_file(t));
  fs::create_directories(store_file(t) / "blocker");
  auto saved = save_tokens(t.handle(), {"dx", "a0", std::nullopt, std::nullopt});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with(R"({"status":"error","message":"Error saving save_tokens data : )")) << saved.error();
  // The tokens were set in memory before the write failed, and validation reads that shared
  // instance, not the disk.
  EXPECT_TRUE(get_tokens_validated(t.handle()));
  // Erasing has to write the file too, so it fails on the same folder, with a text distinct from
  // the "Missing store" one of a failed load.
  auto erased = erase_tokens(t.handle());
  ASSERT_FALSE(erased);
  EXPECT_TRUE(erased.error().starts_with(R"({"status":"error","message":"Error erase_tokens data : )")) << erased.error();
}

TEST(ErrorReplyText, IsCompactWithStatusFirstAndKeepsAccents) {
  EXPECT_EQ(types::error_reply_text("Délai \"x\""), R"({"status":"error","message":"Délai \"x\""})");
}

}  // namespace
}  // namespace tevra::auth
