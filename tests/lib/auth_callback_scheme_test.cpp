// The application registers the sign-in callback scheme: a web view's request gets its answer
// from the sign-in code (an empty 200 for a web view that opened no sign-in), not "no handler".
#include "tests/lib/lib_fixture.hpp"

namespace tevra::lib::test {
namespace {

TEST_F(AppFixture, TheCallbackSchemeIsServedForEveryWebView) {
  auto app = build();
  auto main = *app.handle().get_window("main");
  const auto response = page(main).fetch("auth-callback://done?access_token_directus=x&access_token_auth0=y");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(response->body.empty());
  EXPECT_TRUE(response->headers.empty());
}

}  // namespace
}  // namespace tevra::lib::test
