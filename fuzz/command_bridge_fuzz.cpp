// Calls the real application's command bridge as a hostile page would: random command names
// (the application's own, the plugins', and arbitrary bytes) with random argument values (every
// JSON kind, strings that are not UTF-8, nesting far past the depth limit), from the embedded
// front end and from a remote page, through the permission check, the plugins and the
// dispatcher. It must never crash, and every call must get its one reply.
//
// Network: every service address points at a closed loopback port, so a command that gets as far
// as sending a request is refused at once and nothing leaves the machine.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_config/context.hpp"
#include "app_config/shell_glue.hpp"
#include "app/states.hpp"
#include "directus/context.hpp"
#include "lib/dispatch.hpp"
#include "lib/plugins.hpp"
#include "lib/run.hpp"
#include "platform/shell/control.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/runtime.hpp"

namespace {

using tevra::Json;
namespace shell = tevra::platform::shell;
namespace directus = tevra::directus;

// Nothing a page sends may keep it waiting longer than this (every peer here refuses at once).
constexpr auto kReplyLimit = std::chrono::seconds(20);
// How long the main thread waits for a reply before it runs the work posted to it meanwhile.
constexpr auto kPumpInterval = std::chrono::milliseconds(5);

constexpr const char* kPluginCommands[] = {
    "plugin:os|platform",     "plugin:os|arch",         "plugin:os|version",    "plugin:store|get",
    "plugin:store|set",       "plugin:store|save",      "plugin:store|delete",  "plugin:store|load",
    "plugin:shell|open",      "plugin:process|restart", "plugin:process|exit",  "plugin:updater|check",
    "plugin:dialog|open",     "plugin:global-shortcut|register", "plugin:window|close", "plugin:",
};

// Keys the argument readers look for, so that generated objects reach past "missing key".
constexpr const char* kKeys[] = {"body",  "code",    "endpoint", "fileId", "filePath", "input", "key",
                                 "message", "msg",   "options",  "params", "path",     "payload", "value",
                                 "text",  "refresh_token", "access_token", "id", "limit", "type"};

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  std::uint8_t byte() { return p_ == end_ ? 0 : *p_++; }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return v;
  }
  std::string bytes(std::size_t n) {
    n = std::min<std::size_t>(n, static_cast<std::size_t>(end_ - p_));
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// `levels` arrays around `inner`, built by moves (nlohmann's copies recurse once per level).
Json wrap(Json inner, int levels) {
  for (int i = 0; i < levels; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(inner));
    inner = std::move(outer);
  }
  return inner;
}

Json value(Input& in, int depth);

Json object(Input& in, int depth) {
  std::vector<std::pair<std::string, Json>> members(in.byte() % 6);
  for (auto& [key, member] : members) {
    const std::uint8_t pick = in.byte();
    key = pick < 200 ? kKeys[pick % std::size(kKeys)] : in.bytes(pick - 200);
    member = value(in, depth + 1);
  }
  // Room first: ordered_json copies its members when its storage grows (their keys are const),
  // and a copy of a deep member recurses as deep as the member is.
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(members.size());
  for (auto& [key, member] : members) out[key] = std::move(member);
  return out;
}

Json value(Input& in, int depth) {
  if (depth > 12) return nullptr;
  switch (in.byte() % 12) {
    case 0: return nullptr;
    case 1: return (in.byte() & 1) != 0;
    case 2: return static_cast<std::int64_t>(in.u64());
    case 3: return in.u64();
    case 4: {
      const std::uint64_t bits = in.u64();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
    case 5:
    case 6: return in.bytes(in.byte());
    case 7: return object(in, depth);
    case 8: {
      Json out = Json::array();  // arrays move their elements when they grow
      const int items = in.byte() % 5;
      for (int i = 0; i < items && !in.empty(); ++i) out.push_back(value(in, depth + 1));
      return out;
    }
    case 9: return wrap(value(in, depth + 1), in.byte());  // around the depth limit
    case 10: return wrap(nullptr, 100 + static_cast<int>(in.byte()) * 400);  // far past it
    default: return std::string(in.byte() % 4 == 0 ? "{\"a\":1}" : "settings.json");
  }
}

struct Harness {
  std::filesystem::path dir;
  std::vector<std::unique_ptr<directus::ScopedServiceBase>> closed_services;
  std::shared_ptr<tevra::runtime::Runtime> runtime;
  std::optional<shell::Application> app;
  std::vector<std::string> names;

  Harness() {
    dir = std::filesystem::temp_directory_path() / ("tevra-bridge-fuzz-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    ::setenv("LOCALAPPDATA", dir.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    for (auto service : {directus::Service::directus, directus::Service::transcription, directus::Service::bot,
                         directus::Service::summary}) {
      closed_services.push_back(std::make_unique<directus::ScopedServiceBase>(service, "http://127.0.0.1:9"));
    }
    runtime = std::make_shared<tevra::runtime::Runtime>(tevra::runtime::RuntimeOptions{.worker_threads = 2});
    // The application manages the runtime it is given (managing it a second time would abort).
    auto states = tevra::app::default_app_states();
    states.runtime = runtime;
    shell::Builder builder;
    tevra::lib::register_app(builder, {.single_instance_place = dir / "instance.sock", .states = states});
    builder.process_exit([](int) {});  // a page's exit request must not end the fuzzer
    // Nor may a page's restart request start the program again once the fuzzer ends.
    builder.manage(std::make_shared<tevra::lib::Relauncher>(tevra::lib::Relauncher{[] {}}));
    // The same permission authority and asset protocol as the program's own run.
    auto context = std::make_shared<const tevra::app_config::Context>(
        tevra::app_config::build_context_on_thread(tevra::app_config::embedded_asset_store()));
    builder.permission_check(tevra::app_config::permission_check(context));
    builder.asset_protocol(tevra::app_config::asset_protocol(context));
    auto built = builder.build(tevra::app_config::shell_app_config(*context));
    if (!built) {
      std::fprintf(stderr, "cannot build the application: %s\n", built.error().c_str());
      std::abort();
    }
    app.emplace(std::move(*built));
    shell::control::start(*app);
    for (const auto& row : tevra::lib::command_table()) names.emplace_back(row.name);
    for (const char* name : kPluginCommands) names.emplace_back(name);
  }
};

}  // namespace

// OpenSSL keeps per-thread state of the HTTP client's threads until the process ends; the leak
// check at exit would take it for a leak of ours and end the run with a failure.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  Input in(data, size);
  const std::uint8_t where = in.byte();
  const std::uint8_t pick = in.byte();
  std::string name = pick < 192 ? harness.names[pick % harness.names.size()] : in.bytes(pick - 192);
  if ((where & 2) != 0 && !name.empty()) name.back() ^= static_cast<char>(in.byte() & 0x21);  // near misses
  shell::InvokeBody body;
  if ((where & 4) != 0) {
    body = shell::Bytes(in.byte(), 0xAB);
  } else {
    body = (where & 8) != 0 ? value(in, 0) : object(in, 0);
  }
  auto window = harness.app->handle().get_window("main");
  if (!window) std::abort();
  // Odd selectors call from a remote page: the permission check must refuse what it does not grant.
  const bool remote = (where & 1) != 0;
  if (remote && !shell::control::page(*window).set_url("https://evil.example/page")) std::abort();
  const auto reply = shell::control::page(*window).invoke(name, std::move(body));
  // This thread is the main thread: commands that open windows (the logout window, say) post
  // their work to it, so it runs that work while it waits for the reply.
  const auto give_up = std::chrono::steady_clock::now() + kReplyLimit;
  for (;;) {
    (void)shell::control::pump(*harness.app);
    if (reply.wait_for(kPumpInterval)) break;
    if (std::chrono::steady_clock::now() >= give_up) {
      std::fprintf(stderr, "no reply to %s within the limit\n", name.c_str());
      std::abort();
    }
  }
  (void)shell::control::pump(*harness.app);
  if (remote && !shell::control::page(*window).set_url(std::string(shell::kAppOrigin) + "/index.html")) std::abort();
  return 0;
}
