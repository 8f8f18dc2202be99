#pragma once
// Service contexts: what one back-end operation needs to send its requests (the user's validated
// tokens, the back end's base address and an HTTP client of its own). A context is built anew for
// every operation and dropped when it ends; nothing is shared or cached between operations.
//
// The commands and helpers run as tasks of the application's runtime (the managed
// `runtime::Runtime` state); the HTTP client blocks, so each request goes to the runtime's
// blocking pool while the task waits.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/token_store.hpp"
#include "net/http_client.hpp"
#include "runtime/task_fwd.hpp"
#include "vocabulary/result.hpp"

namespace tevra::platform::shell {
class AppHandle;
}
namespace tevra::runtime {
class Runtime;
}

namespace tevra::directus {

using AppHandle = platform::shell::AppHandle;

inline constexpr std::chrono::seconds kConnectLimit{10};
// Longest wait from the start until the whole reply head, then between two pieces of the body.
inline constexpr std::chrono::seconds kReadLimit{300};
// The largest JSON reply (item lists, flow results) a context's client accepts.
inline constexpr std::uint64_t kJsonReplyLimit = 64ull * 1024 * 1024;
// The largest stored file (a recording, a PDF) an upload sends or a download accepts; it is
// held in memory whole.
inline constexpr std::uint64_t kStoredFileLimit = 512ull * 1024 * 1024;

// `research` stays last: it sizes the table of test overrides. The transcription socket has its
// own seam, which also carries the fake's authority (transcription::ScopedSocketTarget).
enum class Service { directus, transcription, bot, summary, research };

struct DirectusContext {
  auth::ValidatedTokens tokens;
  std::string base_url;  // no trailing slash; users append a path beginning with "/"
  // Shared only with the blocking job that sends a request, so that an abandoned request can
  // finish on the pool after its operation has gone.
  std::shared_ptr<const net::HttpClient> client;
};

// Each builder reads the token store (its failure text is returned unchanged) and never suspends.
runtime::Task<Result<DirectusContext>> build_directus_context(AppHandle app);
runtime::Task<Result<DirectusContext>> build_transcription_context(AppHandle app);
runtime::Task<Result<DirectusContext>> build_bot_context(AppHandle app);
runtime::Task<Result<DirectusContext>> build_summary_context(AppHandle app);

// The base address a context of `service` gets: the compiled-in one unless a test points it
// elsewhere.
std::string service_base_url(Service service);

// Test seam: while it lives, contexts of `service` use `base_url` (a loopback fake, or a real
// test server) instead of the compiled-in address.
class ScopedServiceBase {
 public:
  ScopedServiceBase(Service service, std::string base_url);
  ~ScopedServiceBase();
  ScopedServiceBase(const ScopedServiceBase&) = delete;
  ScopedServiceBase& operator=(const ScopedServiceBase&) = delete;

 private:
  Service service_;
  std::optional<std::string> previous_;
};

// Sends `request` through the context's client on the blocking pool. When the awaiting task
// abandons the wait (a time limit), the request is cancelled.
runtime::Task<tevra::Result<net::HttpResponse>> send_request(AppHandle app, const DirectusContext& context,
                                                           net::HttpRequest request);

// A request carrying `headers` in their order, then Authorization "Bearer <token>" with the
// content back end's token.
net::HttpRequest bearer_request(const DirectusContext& context, std::string method, std::string url,
                                net::Headers headers = {});

}  // namespace tevra::directus
