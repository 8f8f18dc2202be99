// The health-record commands as the front end calls them, on an application wired like the real one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/lib/lib_fixture.hpp"
#include "tests/support/loopback_ws_client.hpp"
#include "transfer/bridge.hpp"
#include "transfer/field_memory.hpp"

namespace tevra::lib::test {
namespace {

// Thirty-two letters from a to p, the form of a Chrome extension ID. The fixture's allow list and
// the client's origin both use it, so the two always agree.
constexpr std::string_view kTestExtensionId = "abcdefghijklmnopabcdefghijklmnop";
const std::string kTestOrigin = "chrome-extension://" + std::string(kTestExtensionId);

class HealthRecordRows : public AppFixture {
 protected:
  // Declared ahead of `app` because members initialise in order: APPDATA must already point into
  // the temporary folder when the application is built.
  tevra::testing::ScopedEnv roaming{"APPDATA", (dir.path() / "roaming").string()};
  TestApp app = build([](platform::shell::Builder& builder) {
    // Port 0 lets the system choose a free port, so the tests read the real one from `bound_port`.
    builder.manage(std::make_shared<transfer::EhrBridgeSettings>(
        transfer::EhrBridgeSettings{.port = 0, .allowed_extension_ids = {std::string(kTestExtensionId)}}));
  });
  platform::shell::Window main = *app.handle().get_window("main");
  std::shared_ptr<transfer::EhrBridge> bridge = app.handle().try_state<transfer::EhrBridge>();
};

TEST_F(HealthRecordRows, SetUpManagesTheBridgeAndTheMemoryInTheDataFolder) {
  ASSERT_TRUE(bridge);
  ASSERT_NE(bridge->bound_port.load(), 0);
  auto memory = app.handle().try_state<transfer::FieldMappingMemory>();
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->path(), dir.path() / "roaming" / app.handle().info().identifier / "correspondances_champs.json");
}

TEST_F(HealthRecordRows, AnswerThroughTheDispatcher) {
  EXPECT_EQ(json_of(page(main).invoke("ehr_extension_status", Json::object())), false);
  EXPECT_EQ(error_of(page(main).invoke("ehr_scan_and_match", Json{{"sections", Json::array()}})),
            transfer::kNotConnectedText);
  // `rfind(..., 0)` returns 0 only when the text starts with the prefix. With no extension
  // connected, getting this error shows that the fractional 1.5 is refused before the connection
  // is checked.
  EXPECT_EQ(error_of(page(main).invoke("ehr_highlight_field", Json{{"frameId", 1.5}, {"fieldId", "x"}})).rfind(
                "invalid args `frameId` for command `ehr_highlight_field`", 0),
            0u);

  auto extension = tevra::testing::LoopbackWsClient::connect(bridge->bound_port, {.origin = kTestOrigin});
  ASSERT_TRUE(extension) << extension.error().error;
  const auto connected_by = std::chrono::steady_clock::now() + 5s;
  // The bridge may register the client slightly after `connect` returns, so the status is polled,
  // for at most five seconds.
  while (json_of(page(main).invoke("ehr_extension_status", Json::object())) != true) {
    ASSERT_LT(std::chrono::steady_clock::now(), connected_by);
  }
  // The reply is left pending here: waiting on it before the client has answered would block the
  // test.
  auto highlighted = page(main).invoke("ehr_highlight_field", Json{{"frameId", -2}, {"fieldId", "motif"}});
  auto request = Json::parse(*extension->read_text());
  EXPECT_EQ(request["frameId"], -2);
  // Echoing the request's `id` as `replyTo` ties the answer to the pending command.
  ASSERT_TRUE(extension->send_text(Json{{"replyTo", request["id"]}}.dump()));
  EXPECT_EQ(json_of(highlighted), nullptr);
}

}  // namespace
}  // namespace tevra::lib::test
