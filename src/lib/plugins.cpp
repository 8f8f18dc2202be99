#include "lib/plugins.hpp"

#include <sys/utsname.h>

#include "core/logs.hpp"
#include "platform/shell/acl.hpp"

namespace tevra::lib {

namespace shell = platform::shell;

namespace {

shell::Plugin os_plugin() {
  return {"os",
          {{"platform", [](shell::InvokeRequest r) { r.responder.resolve("linux"); }},
           {"arch", [](shell::InvokeRequest r) { r.responder.resolve("x86_64"); }},
           {"version", [](shell::InvokeRequest r) {
              utsname u{};
              r.responder.resolve(::uname(&u) == 0 ? std::string(u.release) : std::string());
            }}}};
}

// The store plugin: values of the named store files ("path" names the store).
shell::Plugin store_plugin() {
  auto open = [](const shell::InvokeRequest& r) -> std::expected<std::shared_ptr<shell::Store>, std::string> {
    const auto* args = std::get_if<tevra::Json>(&r.body);
    if (args == nullptr || !args->is_object() || !args->contains("path") || !(*args)["path"].is_string()) {
      return std::unexpected("missing store path");
    }
    return r.app.stores()->open((*args)["path"].get<std::string>());
  };
  auto key_of = [](const shell::InvokeRequest& r) -> std::optional<std::string> {
    const auto& args = std::get<tevra::Json>(r.body);
    if (!args.contains("key") || !args["key"].is_string()) return std::nullopt;
    return args["key"].get<std::string>();
  };
  return {"store",
          {{"get",
            [open, key_of](shell::InvokeRequest r) {
              auto store = open(r);
              if (!store) return r.responder.reject(store.error());
              auto key = key_of(r);
              if (!key) return r.responder.reject("missing key");
              r.responder.resolve((*store)->get(*key).value_or(tevra::Json(nullptr)));
            }},
           {"set",
            [open, key_of](shell::InvokeRequest r) {
              auto store = open(r);
              if (!store) return r.responder.reject(store.error());
              auto key = key_of(r);
              if (!key) return r.responder.reject("missing key");
              // The value moves from the request into the store: no copy of what the page sent.
              auto& args = std::get<tevra::Json>(r.body);
              tevra::Json value(nullptr);
              if (const auto it = args.find("value"); it != args.end()) value = std::move(*it);
              (*store)->set(*key, std::move(value));
              r.responder.resolve(nullptr);
            }},
           {"save", [open](shell::InvokeRequest r) {
              auto store = open(r);
              if (!store) return r.responder.reject(store.error());
              auto saved = (*store)->save();
              if (!saved) return r.responder.reject(saved.error());
              r.responder.resolve(nullptr);
            }}}};
}

// Opens an address in the user's browser; only http, https, mailto and tel addresses.
shell::Plugin shell_open_plugin() {
  return {"shell",
          {{"open", [](shell::InvokeRequest r) {
              const auto* args = std::get_if<tevra::Json>(&r.body);
              if (args == nullptr || !args->contains("path") || !(*args)["path"].is_string()) {
                return r.responder.reject("missing path");
              }
              const auto address = (*args)["path"].get<std::string>();
              if (auto refused = shell::check_open_address(address)) return r.responder.reject(*refused);
              // No desktop to hand the address to here: it is only logged.
              core::append_debug_log("[SHELL] ouverture : " + address);
              r.responder.resolve(nullptr);
            }}}};
}

shell::Plugin process_plugin() {
  return {"process",
          {{"exit", [](shell::InvokeRequest r) {
              int code = 0;
              if (const auto* args = std::get_if<tevra::Json>(&r.body);
                  args && args->contains("code") && (*args)["code"].is_number_integer()) {
                code = (*args)["code"].get<int>();
              }
              r.responder.resolve(nullptr);
              r.app.exit(code);
            }}}};
}

}  // namespace

std::vector<shell::Plugin> shell_plugins() {
  std::vector<shell::Plugin> out;
  out.push_back(os_plugin());
  out.push_back(store_plugin());
  out.push_back(shell_open_plugin());
  out.push_back({"global-shortcut", {}});
  out.push_back({"dialog", {}});
  out.push_back(process_plugin());
  return out;
}

shell::Plugin updater_plugin() { return {"updater", {}}; }

}  // namespace tevra::lib
