/*
 * Calls the content commands from a page and checks both ends: the reply that the page gets and
 * the requests that the fake server recorded. A test signs in first through save_tokens, and the
 * commands then find the stored token by themselves. Bad arguments or a missing token must end a
 * command before it sends a request.
 */
#include <gtest/gtest.h>

#include "directus/context.hpp"
#include "tests/lib/lib_fixture.hpp"
#include "tests/support/fake_http_server.hpp"

namespace tevra::lib::test {
namespace {

using testing::FakeHttpServer;
using testing::ScriptedReply;

// The real command table, with the content back end on a loopback fake server.
class BackendCommandsTest : public AppFixture {
 protected:
  // The order of these members matters: the base address comes from the server, and the window
  // from the built application. They are destroyed in reverse, so the application goes while the
  // server still stands.
  FakeHttpServer server;
  directus::ScopedServiceBase base{directus::Service::directus, server.base_url()};
  TestApp app = build();
  platform::shell::Window main = *app.handle().get_window("main");

  void sign_in() {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(json_of(page(main).invoke("save_tokens", Json{{"payload", {{"access_token_directus", "tok-d"},
                                                                   {"access_token_auth0", "tok-a"}}}})),
              nullptr);
  }
};

TEST_F(BackendCommandsTest, ItemCommandsReachTheBackEndWithTheStoredToken) {
  sign_in();
  server.on("GET", "/items/Consultations", ScriptedReply::json(200, R"({"data":[{"id":1}]})"));
  server.on("DELETE", "/items/Consultations/1", ScriptedReply::text(204, ""));
  EXPECT_EQ(json_of(page(main).invoke("get_data_directus", Json{{"endpoint", "/items/Consultations"}})),
            Json::parse(R"({"data":[{"id":1}]})"));
  // The 204 reply has no body, so the success object is made on the program's side.
  EXPECT_EQ(json_of(page(main).invoke("delete_data_directus", Json{{"endpoint", "/items/Consultations/1"}})),
            Json::parse(R"({"status":"success"})"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Two tokens were stored; the one sent must be tok-d, not tok-a.
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-d");
  EXPECT_EQ(requests[1].method, "DELETE");
}

TEST_F(BackendCommandsTest, ADownloadIsRepliedAsRawBytes) {
  sign_in();
  // The explicit length of 3 keeps the leading zero byte, at which a plain C string would end.
  server.on("GET", "/assets/f1", ScriptedReply::text(200, std::string("\x00\x01\xff", 3), "application/octet-stream"));
  auto reply = reply_of(page(main).invoke("download_file_directus", Json{{"fileId", "f1"}}));
  ASSERT_TRUE(std::holds_alternative<platform::shell::Bytes>(reply));
  EXPECT_EQ(std::get<platform::shell::Bytes>(reply), (platform::shell::Bytes{0, 1, 255}));
}

TEST_F(BackendCommandsTest, ArgumentAndTokenFailuresComeBackAsTheCommandsError) {
  EXPECT_EQ(error_of(page(main).invoke("summarize_document", Json::object())),
            "invalid args `body` for command `summarize_document`: command summarize_document missing required key body");
  // Nobody has signed in yet in this test, and still the argument error comes back: params is
  // checked before the token.
  EXPECT_EQ(error_of(page(main).invoke("get_data_directus", Json{{"endpoint", "/items/X"}, {"params", 5}})),
            "invalid args `params` for command `get_data_directus`: invalid type: integer `5`, expected struct QueryParams");
  sign_in();
  ASSERT_EQ(json_of(page(main).invoke("erase_tokens")), nullptr);
  EXPECT_EQ(error_of(page(main).invoke("get_data_directus", Json{{"endpoint", "/items/X"}})),
            "Token non trouvé, veuillez vous reconnecter");
  // The failures above, and the saving and erasing of tokens, sent nothing to the server.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tevra::lib::test
