/*
 * Answers a client's HTTP calls in place of the transcription service, and takes recorded
 * multipart bodies apart. One catch-all handler on the HTTP server passes requests to reply_for,
 * which sorts them with route_of and then picks a one-shot reply, else the newest standing script,
 * else a default. A test may change scripts and session settings while requests are being
 * answered, so both sides take the same mutex. Filtering the recorded requests runs route_of
 * again, so it agrees with how they were answered. multipart_parts stands apart and needs only a
 * recorded request.
 */
#include "tests/support/fake_transcription_service.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tevra::testing {

namespace {

constexpr std::string_view kBoostedPrefix = "/boosted_words/";
constexpr std::string_view kEnrolmentPath = "/voice-enrollment/";

// The path must be at least as long as the prefix, or substr throws; route_of has checked that for
// enrolment queries. The result points into the path and must not outlive it.
std::string_view user_of(std::string_view path, std::string_view prefix) { return path.substr(prefix.size()); }

}  // namespace

FakeTranscriptionService::FakeTranscriptionService(FakeHttpServer::Options options) : server_(options) {
  // Registered in the constructor body, when all the members reply_for uses are already built.
  server_.on("*", "*", [this](const RecordedRequest& request) { return reply_for(request); });
}

void FakeTranscriptionService::set_session_uuid(std::string uuid) {
  std::lock_guard lock(mutex_);
  session_uuid_ = std::move(uuid);
}

// The counter also runs while this is off: turned on after one default start, the next gives
// sess-0002; turned on before any, the first gives sess-0001.
void FakeTranscriptionService::set_new_session_per_start(bool on) {
  std::lock_guard lock(mutex_);
  new_session_per_start_ = on;
}

void FakeTranscriptionService::script(Route route, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  scripts_.emplace_back(route, std::move(reply));
}

void FakeTranscriptionService::script_once(Route route, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  once_.emplace_back(route, std::move(reply));
}

std::optional<FakeTranscriptionService::Route> FakeTranscriptionService::route_of(const RecordedRequest& request) {
  const std::string_view path = request.path;
  if (request.method == "POST" && path == "/transcribe/start") return Route::session_start;
  // A bare prefix names no user, so it has no route and ends in the 404.
  if (request.method == "POST" && path.starts_with(kBoostedPrefix) && path.size() > kBoostedPrefix.size())
    return Route::boosted_words;
  if (request.method == "POST" && path == kEnrolmentPath) return Route::enrolment;
  if (path.starts_with(kEnrolmentPath) && path.size() > kEnrolmentPath.size()) {
    if (request.method == "GET") return Route::enrolment_query;
    if (request.method == "DELETE") return Route::enrolment_removal;
  }
  return std::nullopt;
}

std::vector<RecordedRequest> FakeTranscriptionService::requests(Route route) const {
  std::vector<RecordedRequest> out;
  // The server hands out a copy, so moving requests out of it leaves the server's own record
  // whole.
  for (auto& request : server_.requests())
    if (route_of(request) == route) out.push_back(std::move(request));
  return out;
}

ScriptedReply FakeTranscriptionService::reply_for(const RecordedRequest& request) {
  const auto route = route_of(request);
  if (!route) return ScriptedReply::text(404, "no such path");
  std::lock_guard lock(mutex_);
  // The oldest one-shot reply for this route is used first; those waiting for other routes keep
  // their place.
  if (const auto once = std::find_if(once_.begin(), once_.end(), [&](const auto& s) { return s.first == *route; });
      once != once_.end()) {
    auto reply = std::move(once->second);
    once_.erase(once);
    return reply;
  }
  // Searched from the back, so a later script hides an earlier one. The reply is copied and stays
  // for the next request.
  const auto scripted = std::find_if(scripts_.rbegin(), scripts_.rend(), [&](const auto& s) { return s.first == *route; });
  if (scripted != scripts_.rend()) return scripted->second;
  switch (*route) {
    case Route::session_start: {
      // Only default replies are counted; a scripted session start leaves the number as it was.
      ++sessions_started_;
      const std::string uuid =
          new_session_per_start_ ? fmt::format("sess-{:04}", sessions_started_) : session_uuid_;
      return ScriptedReply::json(201, R"({"data":{"uuid":")" + uuid + R"("}})");
    }
    case Route::boosted_words: return ScriptedReply::json(200, R"({"status":"ok"})");
    case Route::enrolment: return ScriptedReply::json(201, R"({"status":"enrolled"})");
    case Route::enrolment_query:
      return ScriptedReply::json(
          200, R"({"user_id":")" + std::string(user_of(request.path, kEnrolmentPath)) +
                   R"(","active":true,"model_version":"v1"})");
    case Route::enrolment_removal: return ScriptedReply{.status = 204};
  }
  return ScriptedReply::text(404, "no such path");
}

std::vector<ReceivedPart> multipart_parts(const RecordedRequest& request) {
  std::vector<ReceivedPart> parts;
  const auto type = request.header("Content-Type");
  if (!type) return parts;
  const auto at = type->find("boundary=");
  if (at == std::string::npos) return parts;
  std::string boundary = type->substr(at + 9);
  // Some clients quote the boundary: "abc" becomes abc.
  if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  const std::string delimiter = "--" + boundary;
  const std::string& body = request.body;
  std::size_t pos = body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    if (body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF after the delimiter
    const std::size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) break;
    // The CRLF before a delimiter belongs to the delimiter, not to the data. The search starts
    // right after the blank line, so a part with no data is found too.
    const std::size_t next = body.find("\r\n" + delimiter, head_end + 4);
    // A part with no delimiter after it was cut short and is left out; the complete ones before it
    // are still returned.
    if (next == std::string::npos) break;
    ReceivedPart part;
    const std::string head = body.substr(pos, head_end - pos);
    std::size_t line_start = 0;
    while (line_start < head.size()) {
      std::size_t line_end = head.find("\r\n", line_start);
      if (line_end == std::string::npos) line_end = head.size();
      const std::string line = head.substr(line_start, line_end - line_start);
      std::string lower = line;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      auto quoted = [&](std::string_view key) -> std::optional<std::string> {
        // The leading space keeps a search for name=" from matching inside filename=".
        const auto k = line.find(" " + std::string(key) + "=\"");
        if (k == std::string::npos) return std::nullopt;
        const auto start = k + key.size() + 3;
        return line.substr(start, line.find('"', start) - start);
      };
      if (lower.starts_with("content-disposition:")) {
        if (auto name = quoted("name")) part.name = *name;
        part.file_name = quoted("filename");
      } else if (lower.starts_with("content-type:")) {
        std::string value = line.substr(13);
        value.erase(0, value.find_first_not_of(' '));
        part.content_type = value;
      }
      line_start = line_end + 2;
    }
    part.data = body.substr(head_end + 4, next - head_end - 4);
    parts.push_back(std::move(part));
    // Stands on the next delimiter again, where the top of the loop expects to be.
    pos = next + 2;
  }
  return parts;
}

}  // namespace tevra::testing
