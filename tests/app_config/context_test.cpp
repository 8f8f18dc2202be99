/*
 * Builds the application context and checks that configuration, authority, assets, icon and
 * scripts arrive in it together. The first three tests call generate_context directly. The others
 * go through build_context_on_thread, which runs a given builder on a thread of its own and ends
 * the process when the builder fails. Failing builders are therefore tried in death tests, where a
 * child process exits in place of the test run.
 */
#include "app_config/context.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <stdexcept>

#include "core/panic.hpp"
#include "core/thread.hpp"

namespace tevra::app_config {
namespace {

TEST(GenerateContext, AssemblesConfigurationAuthorityAssetsAndScripts) {
  Context context = generate_context(embedded_asset_store());
  EXPECT_EQ(context.config.product_name, "Tevra IA");
  EXPECT_EQ(context.package_info.version, (SemVer{1, 6, 67, "", ""}));
  EXPECT_FALSE(context.app_icon);
  EXPECT_FALSE(context.tray_icon);
  ASSERT_TRUE(context.authority);
  EXPECT_EQ(context.authority->manifests().size(), 17u);
  // The same totals as in the permission tests, 17 namespaces and 134 command keys, here reached
  // through the assembled authority.
  EXPECT_EQ(context.authority->access().allowed.size(), 134u);
  ASSERT_TRUE(context.assets);
  // Compared with a fresh store and not with a number, so adding an asset needs no edit here.
  EXPECT_EQ(context.assets->iterate().size(), embedded_asset_store().iterate().size());
  EXPECT_TRUE(context.assets->get("/index.html"));
}

TEST(GenerateContext, DefaultWindowIconIsASixteenPixelOpaqueImageReferencedNotCopied) {
  const Context a = generate_context(embedded_asset_store());
  const Context b = generate_context(embedded_asset_store());
  const Image& icon = a.default_window_icon;
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  // 16 x 16 pixels of 4 bytes each make 1024.
  ASSERT_EQ(icon.rgba.size(), 1024u);
  // Starts at 3 and steps by 4 to visit the alpha byte of each pixel.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) EXPECT_EQ(icon.rgba[i], 0xff) << i;
  // Two separate contexts point at the same pixels, so a context does not own its icon's bytes.
  EXPECT_EQ(icon.rgba.data(), b.default_window_icon.rgba.data());
}

TEST(GenerateContext, EightGlobalScriptsTheShellsFirstThenEachPluginsProperty) {
  const Context context = generate_context(embedded_asset_store());
  const auto& scripts = context.global_api_scripts;
  ASSERT_EQ(scripts.size(), 8u);
  EXPECT_NE(scripts[0].find("\"__LUVEX__\""), std::string::npos);
  const char* properties[] = {"dialog", "globalShortcut", "os", "process", "shell", "store", "updater"};
  // Script 0 belongs to the shell, so the property at i is looked for in script i + 1: shell, at
  // 4, is in scripts[5].
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_TRUE(scripts[i + 1].starts_with("if (window.__LUVEX__)")) << i;
    EXPECT_NE(scripts[i + 1].find(std::string("window.__LUVEX__.") + properties[i] + " ="), std::string::npos) << i;
  }
  EXPECT_NE(scripts[5].find("open: (args) => window.__LUVEX__.core.invoke(\"plugin:shell|open\", args)"), std::string::npos);
  EXPECT_NE(scripts[2].find("unregisterAll:"), std::string::npos);
}

#ifndef _WIN32
TEST(ContextThread, RunsTheBuilderOnItsNamedThreadWithAnEightMebibyteStack) {
  std::optional<std::string> name;
  std::size_t stack = 0;
  // The builder writes name and stack from another thread. Reading them below is sound because the
  // call returns the builder's result, so the builder has ended by then.
  Context context = build_context_on_thread(embedded_asset_store(), [&](platform::shell::AssetStore assets) {
    name = core::current_thread_name();
    pthread_attr_t attr;
    // Reads the attributes of the running thread, so the stack size is the one really in force.
    // The attribute object has to be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return generate_context(std::move(assets));
  });
  EXPECT_EQ(name, "generated luvex context creation");
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_EQ(context.config.identifier, "com.tevra.tevra-luvex-app");
  EXPECT_TRUE(context.assets->get("/popup.html"));
}
#endif

using ContextThreadDeathTest = ::testing::Test;

TEST(ContextThreadDeathTest, ABuilderThatPanicsEndsTheProcessWithStatus101) {
  // This style starts the test program afresh for the child instead of only forking, which suits
  // code that creates threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is anchored at both ends: the child may print this one line on its error stream
  // and nothing else.
  EXPECT_EXIT(build_context_on_thread(embedded_asset_store(),
                                      [](platform::shell::AssetStore) -> Context {
                                        fail_unwrap();
                                      }),
              ::testing::ExitedWithCode(101), "^the generated Luvex `Context` panicked during creation\n$");
}

TEST(ContextThreadDeathTest, ABuilderThatThrowsAlsoExitsWith101RatherThanAborting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // bad_alloc is an ordinary exception, not a panic. Leaving a thread function uncaught, it would
  // end in std::terminate and an abort instead of status 101.
  EXPECT_EXIT(build_context_on_thread(embedded_asset_store(),
                                      [](platform::shell::AssetStore) -> Context { throw std::bad_alloc(); }),
              ::testing::ExitedWithCode(101), "panicked during creation");
}

}  // namespace
}  // namespace tevra::app_config
