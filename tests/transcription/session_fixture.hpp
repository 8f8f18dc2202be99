/*
 * Gives the session tests a running application whose two remote services are redirected to HTTP
 * servers inside the test. Member order carries the wiring: the servers are built before the
 * scoped base addresses that read their base_url, and outlive them on teardown. A test scripts
 * replies, drives a coroutine to its result through run, then checks the recorded requests and the
 * log.
 */
#pragma once
// A signed-in application whose content back end and transcription service are loopback fakes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/logs.hpp"
#include "directus/context.hpp"
#include "types/error_reply.hpp"
#include "tests/auth/app_fixture.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fake_transcription_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace tevra::transcription {

using Json = nlohmann::ordered_json;
using testing::FakeHttpServer;
using testing::FakeTranscriptionService;
using testing::RecordedRequest;
using testing::ScriptedReply;
using Route = FakeTranscriptionService::Route;

inline constexpr const char* kNobodyListens = "http://127.0.0.1:9";

// The message of an ErrorReply text; fails the test when the text is not one.
inline std::string reply_message(const std::string& text) {
  // A text that does not parse, or has another status, records a non-fatal failure, so the
  // caller's own checks still run, on an empty message if nothing was parsed.
  auto reply = types::json::from_text<types::ErrorReply>(text);
  EXPECT_TRUE(reply && reply->status == "error") << "not an ErrorReply: " << text;
  return reply ? reply->message : std::string();
}

class SessionTest : public ::testing::Test {
 protected:
  // The content back end is sent tok-dx as its bearer token, the transcription service tok-a0.
  void SetUp() override { app.sign_in("tok-dx", "tok-a0"); }

  const directus::AppHandle& handle() { return app.handle(); }

  template <class T>
  T run(runtime::Task<T> task) {
    return app.run(std::move(task));
  }

  std::vector<RecordedRequest> directus_requests(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : directus.requests())
      if (r.path == path) out.push_back(std::move(r));
    return out;
  }

  std::string debug_log() { return tevra::testing::read_debug_log(); }

  testing::TestApp app;
  FakeHttpServer directus;
  FakeTranscriptionService service;
  directus::ScopedServiceBase directus_base{directus::Service::directus, directus.base_url()};
  directus::ScopedServiceBase service_base{directus::Service::transcription, service.base_url()};
};

}  // namespace tevra::transcription
