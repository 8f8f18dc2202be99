/*
 * Prepares what a back-end operation sends with and carries its requests to the blocking pool. A
 * builder reads the validated tokens, picks the service's base address and makes a fresh client;
 * bearer_request then forms a request from that context and send_request runs it. The table of
 * address overrides is the only state shared here, and it is read and written under one mutex.
 */
#include "directus/context.hpp"

#include <array>
#include <mutex>

#include <fmt/core.h>

#include "app/states.hpp"
#include "auth/token_store.hpp"
#include "directus/endpoints.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/runtime.hpp"

namespace tevra::directus {

namespace {

// Guards `overrides`, which a test may change while a task on another thread builds a context.
std::mutex overrides_mutex;
// One slot per service; the last enumerator sizes the table.
std::array<std::optional<std::string>, static_cast<std::size_t>(Service::research) + 1> overrides;

std::string_view compiled_in_base(Service service) {
  switch (service) {
    case Service::directus: return kDomainDirectus;
    case Service::transcription: return kTranscriptionBackendEndpoint;
    case Service::bot: return kBotEndpoint;
    case Service::summary: return kSummaryEndpoint;
    case Service::research: return kResearchEndpoint;
  }
  return {};
}

std::shared_ptr<const net::HttpClient> make_client(const AppHandle& app) {
  // The client takes its limits without failing, so the fallback to a client with default
  // settings never has to be taken here. Its limits run on the application's clock.
  net::HttpClientOptions options;
  // These limits hold for the whole client; a single request can replace the body limit, as the
  // file download does with kStoredFileLimit.
  options.limits.connect = kConnectLimit;
  options.limits.read = kReadLimit;
  options.max_body_bytes = kJsonReplyLimit;
  return std::make_shared<const net::HttpClient>(app::clock_of(app), std::move(options));
}

// The tokens come first, so without a valid sign-in no client is made.
Result<DirectusContext> build(const AppHandle& app, Service service) {
  auto tokens = auth::get_tokens_validated(app);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  return DirectusContext{std::move(*tokens), service_base_url(service), make_client(app)};
}

// Cancels the request unless the wait for it completed.
struct CancelUnlessDone {
  runtime::CancelSignal signal;
  bool done = false;
  // Also runs when a suspended send_request is destroyed, which is how an abandoned wait reaches
  // the request still running on the pool.
  ~CancelUnlessDone() {
    if (!done) signal.cancel();
  }
};

}  // namespace

std::string service_base_url(Service service) {
  std::lock_guard lock(overrides_mutex);
  // The string is copied out while the lock is held, so the caller never keeps a reference into
  // the table.
  if (const auto& o = overrides[static_cast<std::size_t>(service)]) return *o;
  return std::string(compiled_in_base(service));
}

// Scopes for one service may nest: with A outside and B inside, the slot goes A, B, then back to A
// and to its first value. They must therefore end in reverse order of creation.
ScopedServiceBase::ScopedServiceBase(Service service, std::string base_url) : service_(service) {
  std::lock_guard lock(overrides_mutex);
  auto& slot = overrides[static_cast<std::size_t>(service)];
  previous_ = std::exchange(slot, std::move(base_url));
}

ScopedServiceBase::~ScopedServiceBase() {
  std::lock_guard lock(overrides_mutex);
  overrides[static_cast<std::size_t>(service_)] = std::move(previous_);
}

runtime::Task<Result<DirectusContext>> build_directus_context(AppHandle app) {
  co_return build(app, Service::directus);
}
runtime::Task<Result<DirectusContext>> build_transcription_context(AppHandle app) {
  co_return build(app, Service::transcription);
}
runtime::Task<Result<DirectusContext>> build_bot_context(AppHandle app) { co_return build(app, Service::bot); }
runtime::Task<Result<DirectusContext>> build_summary_context(AppHandle app) {
  co_return build(app, Service::summary);
}


runtime::Task<tevra::Result<net::HttpResponse>> send_request(AppHandle app, const DirectusContext& context,
                                                           net::HttpRequest request,
                                                           std::optional<runtime::CancelSignal> stop) {
  CancelUnlessDone guard;
  request.cancel = guard.signal;
  std::optional<runtime::CancelSignal::Callback> relay;
  // An outside stop is passed on to the request's own signal, so the client has one signal to
  // watch. `relay` is declared after `guard` and is thus destroyed before it.
  if (stop) relay.emplace(*stop, [signal = guard.signal] { signal.cancel(); });
  // A named job, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto job = [client = context.client, request = std::move(request)] { return client->send(request); };
  // Two layers of failure come back: the outer one means the job itself broke down, the inner one
  // is the client's own result and is returned as it is.
  auto outcome = co_await app::runtime_of(app).run_blocking(job);
  guard.done = true;
  if (!outcome)
    co_return std::unexpected(fmt::format("panic while sending: {}", outcome.error().message.value_or("?")));
  co_return std::move(*outcome);
}

net::HttpRequest bearer_request(const DirectusContext& context, std::string method, std::string url,
                                net::Headers headers) {
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.header("Authorization", "Bearer " + context.tokens.access_token_directus);
  return request;
}

}  // namespace tevra::directus
