// The context handed to the shell stand-in: its window, its pages and its command check.
#include "app_config/shell_glue.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/shell/control.hpp"

namespace tevra::app_config {
namespace {
namespace shell = platform::shell;
using namespace std::chrono_literals;
using shell::control::page;

// Builds a fresh context and application for each test. The context must be declared before the
// application, because members are initialized in that order and the application's initializer
// reads the context for its assets, permission check and configuration.
struct ShellWithContext : ::testing::Test {
  std::shared_ptr<const Context> context = std::make_shared<Context>(generate_context(embedded_asset_store()));
  shell::Application app = [this] {
    shell::Builder builder;
    builder.asset_protocol(asset_protocol(context))
        .permission_check(permission_check(context))
        .invoke_handler([](shell::InvokeRequest& request) {
          // Resolves any command that reaches the handler, so a refusal seen by a test can only
          // have come from the permission check in front of it.
          request.responder.resolve(tevra::Json{{"mode", "normal"}});
          return true;
        });
    auto built = builder.build(shell_app_config(*context));
    EXPECT_TRUE(built) << built.error();
    return std::move(*built);
  }();
  void SetUp() override { shell::control::start(app); }

  // Gives the first header whose name matches exactly, including case. An absent header gives an
  // empty string, the same as one with an empty value.
  static std::string header(const shell::SchemeResponse& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
      if (k == name) return v;
    return {};
  }
};

TEST_F(ShellWithContext, MainWindowShowsTheEmbeddedIndexPageWithItsSettings) {
  auto main = app.handle().get_window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(*main->url(), "http://luvex.localhost/index.html");
  EXPECT_EQ(*main->title(), "Tevra IA");
  const auto index = page(*main).fetch("http://luvex.localhost/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_NE(header(*index, "Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  // The body must be the stored asset byte for byte; the policy travels in the header and is not
  // written into the page.
  EXPECT_EQ(std::string(index->body.begin(), index->body.end()), *context->assets->get("/index.html"));
}

TEST_F(ShellWithContext, PagesScriptsAndFallbacksAreServedByPath) {
  auto main = *app.handle().get_window("main");
  // The query and the fragment take no part in finding the asset.
  const auto popup = *page(main).fetch("http://luvex.localhost/popup.html?x=1#top");
  EXPECT_EQ(popup.status, 200);
  // The value sent with a page carries a nonce, which the configured policy text does not contain.
  EXPECT_NE(header(popup, "Content-Security-Policy").find("'nonce-"), std::string::npos);
  const auto script = *page(main).fetch("http://luvex.localhost/audio-processor.js");
  EXPECT_EQ(script.status, 200);
  // The policy goes out with pages, not with scripts.
  EXPECT_EQ(header(script, "Content-Security-Policy"), "");
  // There is no asset at this path, so the index page is served in its place.
  const auto fallback = *page(main).fetch("http://luvex.localhost/vite.svg");
  EXPECT_EQ(std::string(fallback.body.begin(), fallback.body.end()), *context->assets->get("/index.html"));
}

TEST_F(ShellWithContext, CommandsAreCheckedByWindowAndOrigin) {
  auto main = *app.handle().get_window("main");
  // The reply arrives asynchronously. The 30 seconds only bound a hang, and an empty result means
  // that no reply came.
  auto mode = page(main).invoke("get_window_mode").wait_for(30s);
  ASSERT_TRUE(mode);
  EXPECT_TRUE(std::holds_alternative<tevra::Json>(*mode));

  // A window with a remote address: neither its label nor its origin matches the grants, which
  // name local pages of main and suggestions.
  shell::WindowConfig auth_config;
  auth_config.label = "auth";
  auth_config.url = "https://login.example.com/authorize";
  auto auth = app.handle().create_window(auth_config);
  ASSERT_TRUE(auth) << auth.error();
  // One command of the program and one of a plugin. The handler would have resolved both, so the
  // check has to refuse them before it.
  for (const char* command : {"save_tokens", "plugin:shell|open"}) {
    auto reply = page(*auth).invoke(command).wait_for(30s);
    ASSERT_TRUE(reply);
    ASSERT_TRUE(std::holds_alternative<shell::InvokeError>(*reply)) << command;
    EXPECT_EQ(std::get<shell::InvokeError>(*reply).message, std::string("Command ") + command + " not allowed by ACL");
  }
}

}  // namespace
}  // namespace tevra::app_config

namespace tevra::app_config {
namespace {

TEST_F(ShellWithContext, EveryPageGetsTheGlobalApiScripts) {
  auto main = *app.handle().get_window("main");
  // Without this, two empty lists would satisfy the comparisons below.
  ASSERT_FALSE(context->global_api_scripts.empty());
  EXPECT_EQ(page(main).init_scripts(), context->global_api_scripts);
  auto other = app.handle().create_window({.label = "auth", .url = "https://login.example.com/"});
  ASSERT_TRUE(other);
  // A remote page gets the same scripts in the same order. Having them grants nothing, since its
  // calls still go through the permission check.
  EXPECT_EQ(page(*other).init_scripts(), context->global_api_scripts);
}

}  // namespace
}  // namespace tevra::app_config
