#pragma once
// A signed-in application whose content back end is a loopback fake server.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "types/error_reply.hpp"
#include "directus/context.hpp"
#include "tests/auth/app_fixture.hpp"
#include "tests/support/fake_http_server.hpp"

namespace tevra::directus {

using Json = nlohmann::ordered_json;
using testing::FakeHttpServer;
using testing::ScriptedReply;

// A base address where nothing listens: requests fail before any reply.
inline constexpr const char* kNobodyListens = "http://127.0.0.1:9";

class DirectusTest : public ::testing::Test {
 protected:
  void SetUp() override { app.sign_in("tok-dx", "tok-a0"); }

  const AppHandle& handle() { return app.handle(); }

  template <class T>
  T run(runtime::Task<T> task) {
    return app.run(std::move(task));
  }

  testing::TestApp app;
  FakeHttpServer server;
  ScopedServiceBase base{Service::directus, server.base_url()};
};

// The message of an ErrorReply text; fails the test when the text is not one.
inline std::string reply_message(const std::string& text) {
  auto reply = types::json::from_text<types::ErrorReply>(text);
  EXPECT_TRUE(reply && reply->status == "error" && text.starts_with(R"({"status":"error","message":)"))
      << "not an ErrorReply: " << text;
  return reply ? reply->message : std::string();
}

}  // namespace tevra::directus
