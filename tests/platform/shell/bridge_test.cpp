/*
 * Follows a page's call from its invoke to its reply. The permission check comes first, then names
 * that start with plugin: go to the registered plugins and the others to the application's handler
 * on the main thread. A handler returns false to decline a request, which the page sees as a
 * command not found, or true to take charge of the answer. That answer travels through a responder
 * and reply handle pair, at once or later from another thread. The last tests use such a pair
 * without an application.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tests/platform/shell/shell_fixture.hpp"

namespace tevra::platform::shell::test {
namespace {

// The fields are copied out because the handler gets the request by reference and the tests read
// them after the call is over. The body holds either JSON or raw bytes.
struct Seen {
  std::string command;
  InvokeBody body;
  std::string window_label;
  std::string origin;
};

// An application whose own handler records each request and answers "echo" at once.
struct BridgeFixture : ::testing::Test {
  // This is declared before the application because members are destroyed in reverse order, so the
  // list outlives the handler that writes to it.
  std::vector<Seen> seen;
  TestApp app = build_app(std::move(Builder().invoke_handler([this](InvokeRequest& request) {
    seen.push_back({request.command, request.body, request.window_label, request.origin});
    // The request is recorded before it is declined, so a test can inspect a call whose reply is a
    // command not found error.
    if (request.command != "echo") return false;
    request.responder.resolve(std::get<Json>(request.body));
    return true;
  })));
  void SetUp() override { app.start(); }
  Window main() { return *app.handle().get_window("main"); }
};

TEST_F(BridgeFixture, ARequestCarriesNameArgumentsCallingWindowAndPageOrigin) {
  // The keys are passed as b then a and must come back in that order, so this also fails if the
  // JSON value starts sorting its keys.
  const auto reply = page(main()).invoke("echo", Json{{"b", 1}, {"a", 2}});
  EXPECT_EQ(json_of(reply).dump(), R"({"b":1,"a":2})");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].command, "echo");
  EXPECT_EQ(seen[0].window_label, "main");
  EXPECT_EQ(seen[0].origin, kAppOrigin);
}

TEST(Bridge, CallsMadeOnOtherThreadsReachTheHandlersOnTheMainThreadInOrder) {
  std::vector<std::string> served;
  int off_main = 0;
  TestApp app = build_app(std::move(Builder().invoke_handler([&](InvokeRequest& request) {
    // The counter and the list need no lock because the handler is expected on the main thread,
    // the same one that reads them after run() returns.
    if (!request.app.is_main_thread()) ++off_main;
    served.push_back(request.command);
    request.responder.resolve(nullptr);
    return true;
  })));
  app.start();
  auto handle = app.handle();
  std::vector<std::string> sent;
  std::thread caller([&] {
    for (int i = 0; i < 20; ++i) {
      sent.push_back(fmt::format("call_{}", i));
      (void)page(*handle.get_window("main")).invoke(sent.back());
    }
    // The exit is asked for after the twentieth call, so the loop is still there to serve all of
    // them.
    handle.exit(0);
  });
  EXPECT_EQ(app.run(), 0);
  // The caller thread fills the list of sent names, so it has to be joined before that list is
  // read.
  caller.join();
  EXPECT_EQ(served, sent);
  EXPECT_EQ(off_main, 0);
}

TEST_F(BridgeFixture, ANameTheHandlerDeclinesGetsCommandNotFound) {
  EXPECT_EQ(error_of(page(main()).invoke("Echo")), "Command Echo not found");
  // Names are compared exactly, including case and spaces. The two spaces in the message are the
  // name's own trailing one and the one before "not found".
  EXPECT_EQ(error_of(page(main()).invoke("echo ")), "Command echo  not found");
}

TEST_F(BridgeFixture, APageOnARemoteSiteCallsWithItsOwnOrigin) {
  ASSERT_TRUE(page(main()).set_url("https://Portal.Example.fr:8443/done?x=1#frag"));
  (void)page(main()).invoke("echo");
  ASSERT_EQ(seen.size(), 1u);
  // The origin has its host in lower case and keeps the explicit port, while the path, query and
  // fragment are gone.
  EXPECT_EQ(seen[0].origin, "https://portal.example.fr:8443");
}

TEST_F(BridgeFixture, RawBytesReachTheHandlerAsBytes) {
  // The values include a zero and 255, which would be damaged if the body were handled as a C
  // string or as UTF-8 text.
  Bytes sent{0, 1, 255};
  (void)page(main()).invoke("bytes", sent);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<Bytes>(seen[0].body), sent);
}

TEST_F(BridgeFixture, PluginCommandsNeverReachTheApplicationsHandler) {
  bool plugin_called = false;
  // A plugin command owns its request by value and returns nothing, so unlike the application's
  // handler it has no way to decline.
  Plugin store{"store", {{"get", [&](InvokeRequest request) {
                            plugin_called = true;
                            request.responder.resolve("from plugin");
                          }}}};
  ASSERT_TRUE(app.handle().register_plugin(std::move(store)));

  EXPECT_EQ(json_of(page(main()).invoke("plugin:store|get")), "from plugin");
  EXPECT_TRUE(plugin_called);
  // These are an unknown command of a known plugin, an unknown plugin, a name without the
  // separator and a bare prefix. They all fail here instead of falling through to the
  // application's handler.
  for (const std::string name : {"plugin:store|nothing", "plugin:unknown|get", "plugin:store", "plugin:"}) {
    EXPECT_EQ(error_of(page(main()).invoke(name)), "Command " + name + " not found");
  }
  EXPECT_TRUE(seen.empty());
}

TEST_F(BridgeFixture, ARepeatedPluginNameIsRefused) {
  ASSERT_TRUE(app.handle().register_plugin({"os", {}}));
  EXPECT_FALSE(app.handle().register_plugin({"os", {}}));
  EXPECT_EQ(app.handle().plugin_names(), std::vector<std::string>{"os"});
}

TEST_F(BridgeFixture, ACallFromADestroyedWindowIsAnsweredWithAnError) {
  // The window object is a handle that outlives the window it names, so the page can still try to
  // call after destroy(). The reply is then an error that names the label.
  auto window = main();
  ASSERT_TRUE(window.destroy());
  EXPECT_EQ(error_of(page(window).invoke("echo")), "the window `main` is closed");
  EXPECT_TRUE(seen.empty());
}

TEST(Bridge, ThePermissionCheckRunsFirstAndItsRefusalIsTheReply) {
  std::vector<std::string> checked;
  bool handler_called = false;
  auto app = build_app(std::move(Builder()
                                     .permission_check([&](std::string_view command, std::string_view label,
                                                           std::string_view origin) -> std::optional<std::string> {
                                       checked.push_back(fmt::format("{} {} {}", command, label, origin));
                                       if (origin == kAppOrigin) return std::nullopt;
                                       return fmt::format("Command {} not allowed by ACL", command);
                                     })
                                     .invoke_handler([&](InvokeRequest& request) {
                                       handler_called = true;
                                       request.responder.resolve(nullptr);
                                       return true;
                                     })));
  app.start();
  auto main = *app.handle().get_window("main");
  EXPECT_EQ(json_of(page(main).invoke("write_text_file")), nullptr);
  ASSERT_TRUE(page(main).set_url("https://login.example.com/"));
  // The permitted call above set the flag, so it is cleared before checking that refused calls
  // stay away from the handler.
  handler_called = false;
  EXPECT_EQ(error_of(page(main).invoke("write_text_file")), "Command write_text_file not allowed by ACL");
  // No plugin named store is registered, yet the reply is the refusal and not a command not found
  // error, which shows that the check comes before the plugin lookup.
  EXPECT_EQ(error_of(page(main).invoke("plugin:store|get")), "Command plugin:store|get not allowed by ACL");
  EXPECT_FALSE(handler_called);
  EXPECT_EQ(checked, (std::vector<std::string>{"write_text_file main http://luvex.localhost",
                                               "write_text_file main https://login.example.com",
                                               "plugin:store|get main https://login.example.com"}));
}

TEST(Bridge, AHandlerMayReplyLaterFromAnotherThreadAfterTheCallReturned) {
  // The thread object is declared before the application so that it outlives the handler that
  // assigns to it.
  std::thread worker;
  auto app = build_app(std::move(Builder().invoke_handler([&](InvokeRequest& request) {
    // Moving the responder into the thread keeps the channel open after the handler returns. Left
    // in the request, it could not answer from here.
    worker = std::thread([responder = std::move(request.responder)]() mutable {
      responder.resolve_bytes(Bytes{7, 8, 9});
    });
    return true;
  })));
  app.start();
  const auto reply = page(*app.handle().get_window("main")).invoke("download_file_directus");
  EXPECT_EQ(std::get<Bytes>(reply_of(reply)), (Bytes{7, 8, 9}));
  // After the join the thread's responder has been destroyed too, so the next check shows that
  // ending a responder that has already replied does not count as a drop.
  worker.join();
  EXPECT_FALSE(reply.dropped());
}

TEST(Bridge, AnAcceptedRequestWhoseReplyChannelIsDroppedIsDetectable) {
  auto app = build_app(std::move(Builder().invoke_handler([](InvokeRequest& request) {
    // Returning true claims the request, so no command not found error is sent. The destroyed
    // responder is what tells the page that no answer will come.
    Responder lost = std::move(request.responder);  // destroyed without a reply
    return true;
  })));
  app.start();
  const auto reply = page(*app.handle().get_window("main")).invoke("forgetful");
  EXPECT_TRUE(reply.dropped());
  EXPECT_EQ(error_of(reply), "command forgetful ended without a reply");
}

TEST(ReplyChannel, TheFirstReplyWinsAndLaterOnesAreCountedNotDelivered) {
  auto [responder, handle] = make_reply_channel("cmd");
  EXPECT_FALSE(handle.ready());
  EXPECT_FALSE(responder.replied());
  responder.resolve(1);
  responder.reject("late");
  responder.resolve_bytes({1});
  EXPECT_TRUE(responder.replied());
  // A zero wait is enough because the reply is already there. The rejection and the bytes that
  // followed give the count of 2 below.
  EXPECT_EQ(std::get<Json>(*handle.wait_for(0ms)), 1);
  EXPECT_EQ(handle.extra_replies(), 2);
  EXPECT_FALSE(handle.dropped());
}

TEST(ReplyChannel, AReplyChannelReplacedByAssignmentIsDropped) {
  auto [first, first_handle] = make_reply_channel("one");
  auto [second, second_handle] = make_reply_channel("two");
  // The assignment ends channel one, which was still unanswered, and moves channel two into first.
  // The reply sent through first therefore arrives at second_handle.
  first = std::move(second);
  EXPECT_TRUE(first_handle.dropped());
  first.resolve(2);
  EXPECT_EQ(std::get<Json>(*second_handle.wait_for(0ms)), 2);
}

TEST(ReplyChannel, PluginNamesSplitIntoPluginAndCommand) {
  EXPECT_EQ(split_plugin_command("plugin:window|set_size"), (std::pair<std::string_view, std::string_view>{"window", "set_size"}));
  EXPECT_EQ(split_plugin_command("plugin:global-shortcut|register")->first, "global-shortcut");
  // Without the separator, or without the plugin: prefix as in the next case, the result is empty
  // and not a pair with an empty half.
  EXPECT_FALSE(split_plugin_command("plugin:window"));
  EXPECT_FALSE(split_plugin_command("write_input"));
}

}  // namespace
}  // namespace tevra::platform::shell::test
