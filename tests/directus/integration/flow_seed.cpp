/*
 * Seeds a Directus server with the webhook flows whose trigger paths the program has compiled in,
 * so that integration tests can call them. Under an inter-process file lock, each flow is looked
 * up by the id in its path, created if the lookup does not succeed, and then polled until its
 * trigger answers. Creation goes through the administrator's REST calls, while the polling is sent
 * without a token. The first failure ends the loop and comes back as text, after the lock has been
 * released.
 */
#include "tests/directus/integration/flow_seed.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "directus/endpoints.hpp"
#include "net/http_client.hpp"

namespace tevra::directus {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Echoes what the flow received; {"fail":"errors"} answers with an errors list and
// {"fail":"throw"} makes the step fail.
constexpr const char* kEchoCode =
    "module.exports = async function (data) {"
    " const body = data.$trigger.body || {};"
    " if (body.fail === 'errors') return { errors: [{ message: 'Quota atteint' }] };"
    " if (body.fail === 'throw') throw new Error('panne');"
    " return { received: body, user: data.$accountability.user,"
    " authorization: data.$trigger.headers.authorization ? true : false }; }";
// The status is part of the flow's result, not only of the HTTP reply; the client test expects
// this answer to be read as "limit not reached".
constexpr const char* kLimitCode = "module.exports = async function () { return { status: 200 }; }";

// One flow to seed. The method is used twice, in the flow's trigger options and for the probe that
// waits for it, so both always agree.
struct FlowSpec {
  std::string_view path;
  const char* method;
  const char* code;
};

// Small REST client for the seeding. It keeps a reference to the peer, which must outlive it.
class Admin {
 public:
  explicit Admin(const testing::DirectusPeer& peer) : peer_(peer), client_(runtime::real_clock(), options()) {}

  // Hands back the reply whatever its status; only a request without a reply is an error. Callers
  // that need a 2xx status use call() or test it themselves.
  tevra::Result<net::HttpResponse> send(std::string method, const std::string& path, const Json* body = nullptr,
                                      bool with_token = true) {
    net::HttpRequest request;
    request.method = std::move(method);
    request.url = peer_.url + path;
    if (with_token) request.header("Authorization", "Bearer " + peer_.admin_token);
    if (body) request.json(*body);
    return client_.send(request);
  }

  // The reply's "data", or a failure text.
  tevra::Result<Json> call(std::string method, const std::string& path, const Json& body) {
    auto reply = send(method, path, &body);
    if (!reply) return std::unexpected(reply.error());
    if (!reply->success()) return std::unexpected(fmt::format("{} {}: {} {}", method, path, reply->status, reply->body));
    // A success without a body gives a null value instead of a parse error.
    if (reply->body.empty()) return Json();
    return Json::parse(reply->body, nullptr, false)["data"];
  }

 private:
  // Static, because the constructor calls it while the object is still being built.
  static net::HttpClientOptions options() {
    net::HttpClientOptions options;
    options.limits.connect = 10s;
    options.limits.read = 30s;
    return options;
  }

  const testing::DirectusPeer& peer_;
  net::HttpClient client_;
};

// Three requests in a fixed order: the flow, then its operation, which refers to the flow's id,
// then a patch that makes the operation the flow's first step. The operation's id is known only
// after the second request.
std::string create_flow(Admin& admin, const FlowSpec& flow_spec) {
  // The server takes the id from the request, and that makes the trigger path match:
  // "/flows/trigger/abc" needs a flow with id "abc".
  const std::string id(flow_spec.path.substr(std::string_view("/flows/trigger/").size()));
  // Not async and returning "$last" means the caller waits and receives the result of the step,
  // which the tests compare.
  Json flow = {{"id", id},          {"name", "tevra " + id},   {"icon", "bolt"}, {"status", "active"},
               {"trigger", "webhook"}, {"accountability", "all"},
               {"options", {{"method", flow_spec.method}, {"async", false}, {"return", "$last"}}}};
  if (auto made = admin.call("POST", "/flows", flow); !made) return made.error();
  Json op = {{"flow", id},  {"name", "step"}, {"key", "step"}, {"type", "exec"}, {"position_x", 19},
             {"position_y", 1}, {"resolve", nullptr}, {"options", {{"code", flow_spec.code}}}};
  auto made = admin.call("POST", "/operations", op);
  if (!made) return made.error();
  if (auto linked = admin.call("PATCH", "/flows/" + id, Json{{"operation", (*made)["id"]}}); !linked) return linked.error();
  return {};
}

// Flows load asynchronously after a change: until then a trigger answers 403.
std::string wait_until_loaded(Admin& admin, const FlowSpec& flow_spec) {
  const Json empty = Json::object();
  // At most 200 pauses of 50 ms, so 10 seconds of waiting plus the time of the requests.
  for (int attempt = 0; attempt < 200; ++attempt) {
    // The probe really runs the flow. An empty object makes the echo code take its normal branch,
    // and a GET gets no body.
    auto reply = admin.send(flow_spec.method, std::string(flow_spec.path), std::string(flow_spec.method) == "POST" ? &empty : nullptr, false);
    // Any status but 403 counts as loaded; a request without a reply is simply tried again.
    if (reply && reply->status != 403) return {};
    std::this_thread::sleep_for(50ms);
  }
  return fmt::format("flow {} was never loaded", flow_spec.path);
}

}  // namespace

std::string ensure_compiled_in_flows(const testing::DirectusPeer& peer) {
  const FlowSpec flows[] = {
      {kFlowSummaryPdf, "POST", kEchoCode},
      {kFlowReformulation, "POST", kEchoCode},
      {kFlowTriggerSummary, "POST", kEchoCode},
      {kFlowDataExtractionRt, "POST", kEchoCode},
      {kFlowDataExtractionPdf, "POST", kEchoCode},
      {kFlowMultimodalSummaryPdf, "POST", kEchoCode},
      {kFlowConsultationLimitReached, "GET", kLimitCode},
  };
  // The server's address is part of the name, so runs against different servers do not wait for
  // each other.
  const std::string lock_path =
      (std::filesystem::temp_directory_path() /
       fmt::format("tevra-directus-flows-{}.lock", std::hash<std::string>{}(peer.url)))
          .string();
#ifndef _WIN32
  // The file may already exist and is left in place afterwards: the lock lies on the open file,
  // not on its existence.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot open " + lock_path;
  // Blocks until the holder lets go. The system also drops the lock when a process ends, so a
  // crashed test does not stall the next.
  if (::flock(fd, LOCK_EX) != 0) {
    ::close(fd);
    return "cannot lock " + lock_path;
  }
#else
  // The Windows tests run after the Linux ones, and one at a time among themselves (CTest's
  // resource lock "directus"): nothing else seeds the server meanwhile.
  (void)lock_path;
#endif
  Admin admin(peer);
  // From here on failures are stored and leave the loop by break, so that the unlock and close
  // below are reached.
  std::string failure;
  for (const auto& flow_spec : flows) {
    const std::string id(flow_spec.path.substr(std::string_view("/flows/trigger/").size()));
    auto existing = admin.send("GET", "/flows/" + id);
    if (!existing) {
      failure = existing.error();
      break;
    }
    if (!existing->success()) failure = create_flow(admin, flow_spec);
    // A flow that was found is probed as well, because being stored does not yet mean that its
    // trigger is loaded.
    if (failure.empty()) failure = wait_until_loaded(admin, flow_spec);
    if (!failure.empty()) break;
  }
#ifndef _WIN32
  ::flock(fd, LOCK_UN);
  ::close(fd);
#endif
  return failure;
}

}  // namespace tevra::directus
