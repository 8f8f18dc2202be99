#pragma once
// A loopback stand-in for the transcription service's HTTPS side: session start, boosted words
// and the voice service's enrolment paths. Built on FakeHttpServer, so every request is recorded
// and any reply can be scripted (delays, cuts, refusals) by route.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fake_http_server.hpp"

namespace tevra::testing {

class FakeTranscriptionService {
 public:
  enum class Route {
    session_start,     // POST /transcribe/start
    boosted_words,     // POST /boosted_words/<user>
    enrolment,         // POST /voice-enrollment/
    enrolment_query,   // GET /voice-enrollment/<user>
    enrolment_removal  // DELETE /voice-enrollment/<user>
  };

  // By default a session start answers 201 {"data":{"uuid":"<session_uuid>"}}, a push 200, an
  // enrolment 201, a query 200 {"user_id":…,"active":true,"model_version":"v1"} and a removal 204.
  explicit FakeTranscriptionService(FakeHttpServer::Options options = {});

  std::string base_url() const { return server_.base_url(); }
  FakeHttpServer& server() { return server_; }

  // The identifier the default session start reply gives.
  void set_session_uuid(std::string uuid);
  // From now on every default session start reply gives a new identifier ("sess-0002", …),
  // as a service that never resumes a session would; false gives the same one again.
  void set_new_session_per_start(bool on);
  // Every later request of `route` gets `reply`.
  void script(Route route, ScriptedReply reply);
  // The next request of `route` gets `reply`, before any script (one-shot replies are used in
  // the order given).
  void script_once(Route route, ScriptedReply reply);

  // The requests received on `route`, in order.
  std::vector<RecordedRequest> requests(Route route) const;
  std::vector<RecordedRequest> all_requests() const { return server_.requests(); }

  // The route of a request, none for a path the service does not have.
  static std::optional<Route> route_of(const RecordedRequest& request);

 private:
  ScriptedReply reply_for(const RecordedRequest& request);

  FakeHttpServer server_;
  mutable std::mutex mutex_;
  std::string session_uuid_ = "sess-0001";
  bool new_session_per_start_ = false;
  int sessions_started_ = 0;
  std::vector<std::pair<Route, ScriptedReply>> scripts_;
  std::vector<std::pair<Route, ScriptedReply>> once_;
};

// One part of a multipart/form-data body as the fake received it.
struct ReceivedPart {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::string data;
};

// The parts of a recorded multipart request, in order; empty when the body is not one.
std::vector<ReceivedPart> multipart_parts(const RecordedRequest& request);

}  // namespace tevra::testing
