// The compiled-in endpoint table and the service contexts.
#include <gtest/gtest.h>

#include <set>

#include "directus/endpoints.hpp"
#include "tests/directus/directus_fixture.hpp"

namespace tevra::directus {
namespace {

// Checks the lookup from key to address, the service base addresses and the contexts the builders
// make from them together with the stored tokens. Long values are checked by length, prefix and
// suffix rather than spelled out. The context tests use a TestApp, because a build fails unless
// both tokens are stored and the content token is still valid.
TEST(EnvConfigValue, AnswersTheElevenKeysExactlyAndNothingElse) {
  EXPECT_EQ(env_config_value("DB_ERROR"), "/items/Errors_applications_prod");
  const std::string domain = env_config_value("DOMAIN_DIRECTUS");
  EXPECT_EQ(domain.size(), 34u);
  EXPECT_TRUE(domain.starts_with("https://") && domain.ends_with("/api")) << domain;
  EXPECT_EQ(env_config_value("TRANSCRIPTION_WEBSOCKET_ENDPOINT").substr(0, 6), "wss://");
  // The match is exact: lower case, a trailing space and the empty key all miss. An unknown key
  // gives an empty string, not an error, so a caller has to test for it.
  for (const char* unknown : {"domain_directus", "DOMAIN_DIRECTUS ", "", "DIRECTUS_FLOW_DOCUMENTS_JOBS_POLL",
                              "DIRECTUS_FLOW_SUMMARY_PDF_ASYNC", "DIRECTUS_FLOW_DATA_EXTRACTION_PDF_ASYNC"})
    EXPECT_EQ(env_config_value(unknown), "") << unknown;
}

TEST(EnvConfigValue, EveryFlowKeyHasItsOwnTriggerPath) {
  // A set drops duplicates, so two keys sharing one path would leave fewer than the seven entries
  // expected below.
  std::set<std::string> paths;
  for (const auto& entry : kEndpointTable) {
    if (!entry.key.starts_with("DIRECTUS_FLOW_")) continue;
    const std::string path = env_config_value(entry.key);
    // "/flows/trigger/" takes 15 characters, which leaves 36 for the rest of the path.
    EXPECT_EQ(path.size(), 51u) << entry.key;
    EXPECT_TRUE(path.starts_with("/flows/trigger/")) << entry.key;
    paths.insert(path);
  }
  EXPECT_EQ(paths.size(), 7u);
}

TEST(ServiceBase, IsTheCompiledInAddressUnlessATestPointsItElsewhere) {
  EXPECT_EQ(service_base_url(Service::directus), env_config_value("DOMAIN_DIRECTUS"));
  EXPECT_EQ(service_base_url(Service::transcription), env_config_value("TRANSCRIPTION_BACKEND_ENDPOINT"));
  for (Service s : {Service::bot, Service::summary}) {
    const std::string base = service_base_url(s);
    EXPECT_EQ(base.size(), 33u);
    EXPECT_TRUE(base.starts_with("https://") && !base.ends_with("/")) << base;
  }
  EXPECT_NE(service_base_url(Service::bot), service_base_url(Service::summary));
  {
    // The override lasts as long as this object: after the closing brace the 33-character
    // compiled-in address is back.
    ScopedServiceBase fake(Service::bot, "http://127.0.0.1:1234");
    EXPECT_EQ(service_base_url(Service::bot), "http://127.0.0.1:1234");
  }
  EXPECT_EQ(service_base_url(Service::bot).size(), 33u);
}

using Builder = runtime::Task<Result<DirectusContext>> (*)(AppHandle);
const Builder kBuilders[] = {build_directus_context, build_transcription_context, build_bot_context,
                             build_summary_context};

TEST(ServiceContext, WithoutTokensEveryBuilderFailsWithTheTokenText) {
  testing::TestApp app;
  for (Builder build : kBuilders) EXPECT_EQ(app.run(build(app.handle())).error(), auth::kTokenMissing);
}

TEST(ServiceContext, AnExpiredContentTokenFailsEvenWithAValidIdentityToken) {
  testing::TestApp app;
  // The content token ran out one millisecond ago while the identity token has a minute left, so
  // one expired token is enough to fail the build.
  ASSERT_TRUE(auth::save_tokens(app.handle(), {"dx", "a0", app.now_ms() - 1, app.now_ms() + 60'000}));
  EXPECT_EQ(app.run(build_summary_context(app.handle())).error(), auth::kTokenExpired);
}

TEST(ServiceContext, TwoBuildsGiveEqualTokensAndAddressesButTheirOwnClients) {
  testing::TestApp app;
  app.sign_in("dx", "a0");
  auto first = app.run(build_directus_context(app.handle()));
  auto second = app.run(build_directus_context(app.handle()));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->tokens, (auth::ValidatedTokens{"dx", "a0"}));
  EXPECT_EQ(first->tokens, second->tokens);
  EXPECT_EQ(first->base_url, second->base_url);
  // The contexts do not share a client, even when their tokens and address are equal.
  EXPECT_NE(first->client, second->client);
  EXPECT_EQ(first->client->options().limits.connect, kConnectLimit);
  EXPECT_EQ(first->client->options().limits.read, kReadLimit);
  // The client limits connecting and reading but sets no bound on the request as a whole.
  EXPECT_FALSE(first->client->options().limits.total);
  EXPECT_EQ(first->client->options().max_body_bytes, kJsonReplyLimit);
}

}  // namespace
}  // namespace tevra::directus
