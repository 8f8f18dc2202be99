/*
 * Builds the plugins that answer the front end's `plugin:` calls, each one a name with a list of
 * named handlers. A handler receives its request by value, checks the JSON body itself and settles
 * the call through the responder. What must survive between calls, the store ids and the recorded
 * shortcuts, sits in shared structures that the handlers co-own and guard with a mutex. The store
 * commands are layered: a request is first resolved to a store, then to a key where one is needed,
 * and only then reaches the work itself. `shell_plugins` gathers the sets for registration before
 * the run, while `updater_plugin` is handed out separately for the set-up step.
 */
#include "lib/plugins.hpp"

#include <map>
#include <mutex>
#include <set>

#include "core/logs.hpp"
#include "platform/shell/acl.hpp"
#include "platform/system/system.hpp"

namespace tevra::lib {

namespace shell = platform::shell;

namespace {

// Every handler here ignores the request body and reads `os_info()` again at each call, so nothing
// is cached in the plugin.
shell::Plugin os_plugin() {
  // Takes a plain function pointer, which the lambdas below convert to because they capture
  // nothing. A field getter that captured something would no longer compile here.
  auto text = [](std::string (*field)(const platform::system::OsInfo&)) {
    return [field](shell::InvokeRequest r) { r.responder.resolve(field(platform::system::os_info())); };
  };
  // An absent locale or host name is answered as JSON null, so the page can tell it from an empty
  // string.
  auto optional_text = [](std::optional<std::string> value) { return value ? Json(*value) : Json(nullptr); };
  return {"os",
          {{"platform", text([](const platform::system::OsInfo& i) { return i.platform; })},
           {"arch", text([](const platform::system::OsInfo& i) { return i.arch; })},
           {"version", text([](const platform::system::OsInfo& i) { return i.version; })},
           {"family", text([](const platform::system::OsInfo& i) { return i.family; })},
           {"os_type", text([](const platform::system::OsInfo& i) { return i.os_type; })},
           {"exe_extension", text([](const platform::system::OsInfo& i) { return i.exe_extension; })},
           {"locale",
            [optional_text](shell::InvokeRequest r) { r.responder.resolve(optional_text(platform::system::os_info().locale)); }},
           {"hostname", [optional_text](shell::InvokeRequest r) {
              r.responder.resolve(optional_text(platform::system::os_info().hostname));
            }}}};
}

// The stores a page has loaded, by the resource id `load` gave it.
struct StoreHandles {
  // Guards both members below. Handlers hold it over a whole search or insertion, not per access.
  std::mutex mutex;
  // Ids start at 1 and only grow, so an id given to a page is not handed out again for another
  // store.
  std::uint64_t next_rid = 1;
  // Shared ownership keeps a loaded store alive for as long as its id is in the map.
  std::map<std::uint64_t, std::shared_ptr<shell::Store>> by_rid;
};

using StoreOpener = std::function<std::expected<std::shared_ptr<shell::Store>, std::string>(const shell::InvokeRequest&)>;

// The store a call names: by "rid" (given by `load`) or by "path" (the store's file name).
std::expected<std::shared_ptr<shell::Store>, std::string> store_of(const shell::InvokeRequest& r, StoreHandles& handles) {
  // A body that is not a JSON object is refused here. Callers rely on it: once this function has
  // returned a store, they read the body with `std::get` and look up keys without checking again.
  const auto* args = std::get_if<tevra::Json>(&r.body);
  if (args == nullptr || !args->is_object()) return std::unexpected("missing store path");
  // A usable "rid" wins over "path". With {"rid": 7, "path": "a.json"} and no store 7, the call
  // fails with "resource id 7 is invalid" and the path is not tried. A negative or non-integer
  // "rid" is passed over, and the path decides.
  if (const auto rid = args->find("rid"); rid != args->end() && rid->is_number_integer() && *rid >= 0) {
    std::lock_guard lock(handles.mutex);
    const auto found = handles.by_rid.find(rid->get<std::uint64_t>());
    if (found == handles.by_rid.end()) return std::unexpected("resource id " + rid->dump() + " is invalid");
    // The shared pointer is copied out under the lock, so the caller works on the store after the
    // mutex is released.
    return found->second;
  }
  if (!args->contains("path") || !(*args)["path"].is_string()) return std::unexpected("missing store path");
  // Opening by path gives the store no id: only `load` adds to `by_rid`.
  return r.app.stores()->open((*args)["path"].get<std::string>());
}

// Declared ahead of its definition because `store_plugin` appends these commands to its own list.
std::vector<std::pair<std::string, shell::PluginCommand>> more_store_commands(std::shared_ptr<StoreHandles> handles,
                                                                              StoreOpener open);

// The store plugin: values of the named store files ("path" names the store, or "rid" one that
// `load` opened).
shell::Plugin store_plugin() {
  // One set of handles for the whole plugin. The handlers hold it by shared pointer, since it must
  // outlive this function.
  auto handles = std::make_shared<StoreHandles>();
  StoreOpener open = [handles](const shell::InvokeRequest& r) { return store_of(r, *handles); };
  auto key_of = [](const shell::InvokeRequest& r) -> std::optional<std::string> {
    // Call this only after `open` has succeeded: `std::get` throws if the body holds something
    // other than JSON, and `store_of` is what rules that out.
    const auto& args = std::get<tevra::Json>(r.body);
    if (!args.contains("key") || !args["key"].is_string()) return std::nullopt;
    return args["key"].get<std::string>();
  };
  shell::Plugin plugin{"store",
          {{"get",
            [open, key_of](shell::InvokeRequest r) {
              auto store = open(r);
              if (!store) return r.responder.reject(store.error());
              auto key = key_of(r);
              if (!key) return r.responder.reject("missing key");
              // A missing key is answered with null, the same answer as for a key whose value is
              // null. `has` is the command that tells the two apart.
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
              // A call without "value" stores null under the key; it is not an error. The key was
              // copied out earlier, so moving the value out of the body leaves it intact.
              tevra::Json value(nullptr);
              if (const auto it = args.find("value"); it != args.end()) value = std::move(*it);
              (*store)->set(*key, std::move(value));
              r.responder.resolve(nullptr);
            }},
           {"save", [open](shell::InvokeRequest r) {
              auto store = open(r);
              if (!store) return r.responder.reject(store.error());
              // The outcome is passed on: the page sees a rejection carrying the store's own error
              // text when the save fails.
              auto saved = (*store)->save();
              if (!saved) return r.responder.reject(saved.error());
              r.responder.resolve(nullptr);
            }}}};
  for (auto& command : more_store_commands(handles, open)) plugin.commands.push_back(std::move(command));
  return plugin;
}

// The store commands beyond get, set and save. The stand-in's stores have no defaults, so
// `reset` empties a store as `clear` does.
std::vector<std::pair<std::string, shell::PluginCommand>> more_store_commands(std::shared_ptr<StoreHandles> handles,
                                                                              StoreOpener open) {
  // A command that works on the store the call names.
  using StoreWork = std::function<void(shell::Store&, shell::InvokeRequest&)>;
  // Wraps `work` so that it runs only with an opened store. The wrapper replies only when the
  // opening fails; otherwise `work` must settle the request itself. The store and the request are
  // passed by reference and are valid during the call only, so `work` must not keep them.
  auto on_store = [open](StoreWork work) -> shell::PluginCommand {
    return [open, work = std::move(work)](shell::InvokeRequest r) {
      auto store = open(r);
      if (!store) return r.responder.reject(store.error());
      work(**store, r);
    };
  };
  // A command that reads the key the call names.
  using KeyWork = std::function<void(shell::Store&, const std::string&, shell::InvokeRequest&)>;
  // Adds the key check on top of `on_store`, so the failures come in a fixed order: a bad store is
  // reported before a missing key.
  auto on_key = [on_store](KeyWork work) {
    return on_store([work = std::move(work)](shell::Store& store, shell::InvokeRequest& r) {
      const auto& args = std::get<tevra::Json>(r.body);
      if (!args.contains("key") || !args["key"].is_string()) return r.responder.reject("missing key");
      work(store, args["key"].get<std::string>(), r);
    });
  };
  // Does not go through `store_of`, because a "rid" is no use here: the call must name a path to
  // receive an id.
  auto load = [handles](shell::InvokeRequest r) {
    const auto* args = std::get_if<tevra::Json>(&r.body);
    if (args == nullptr || !args->is_object() || !args->contains("path") || !(*args)["path"].is_string()) {
      return r.responder.reject("missing store path");
    }
    auto store = r.app.stores()->open((*args)["path"].get<std::string>());
    if (!store) return r.responder.reject(store.error());
    // Held from the search to the insertion, so two simultaneous loads of one store cannot both
    // miss it and create two ids.
    std::lock_guard lock(handles->mutex);
    for (const auto& [rid, loaded] : handles->by_rid) {
      // Stores are compared by pointer. If the first load got id 1 and `open` returns the same
      // object again, the page gets 1 again and `next_rid` stays at 2.
      if (loaded == *store) return r.responder.resolve(rid);
    }
    const auto rid = handles->next_rid++;
    handles->by_rid.emplace(rid, std::move(*store));
    r.responder.resolve(rid);
  };
  // Looks among the loaded stores only and opens nothing. A store that is not loaded is answered
  // with null, not with a rejection.
  auto get_store = [handles](shell::InvokeRequest r) {
    const auto* args = std::get_if<tevra::Json>(&r.body);
    if (args == nullptr || !args->is_object() || !args->contains("path") || !(*args)["path"].is_string()) {
      return r.responder.reject("missing store path");
    }
    const auto path = (*args)["path"].get<std::string>();
    std::lock_guard lock(handles->mutex);
    for (const auto& [rid, store] : handles->by_rid) {
      // Only the last component of the store's file path is compared, so "settings.json" finds a
      // store kept in any folder under that file name.
      if (store->file().filename() == path) return r.responder.resolve(rid);
    }
    r.responder.resolve(nullptr);
  };
  // Shared by `clear` and `reset`. It empties the store in place, so the ids that refer to it stay
  // valid.
  auto empty = [](shell::Store& store, shell::InvokeRequest& r) {
    store.clear();
    r.responder.resolve(nullptr);
  };
  return {
      {"load", load},
      {"get_store", get_store},
      {"has", on_key([](shell::Store& store, const std::string& key, shell::InvokeRequest& r) {
         r.responder.resolve(store.has(key));
       })},
      {"delete", on_key([](shell::Store& store, const std::string& key, shell::InvokeRequest& r) {
         r.responder.resolve(store.erase(key));
       })},
      {"clear", on_store(empty)},
      {"reset", on_store(empty)},
      {"keys", on_store([](shell::Store& store, shell::InvokeRequest& r) { r.responder.resolve(store.keys()); })},
      {"values", on_store([](shell::Store& store, shell::InvokeRequest& r) {
         // Iterating a JSON object yields its values alone: {"a": 1, "b": 2} becomes [1, 2].
         tevra::Json out = tevra::Json::array();
         for (auto& value : store.entries()) out.push_back(std::move(value));
         r.responder.resolve(std::move(out));
       })},
      {"entries", on_store([](shell::Store& store, shell::InvokeRequest& r) {
         // `items()` gives the keys as well, so {"a": 1, "b": 2} becomes [["a", 1], ["b", 2]], a
         // list of pairs the page can iterate in order.
         tevra::Json out = tevra::Json::array();
         auto all = store.entries();
         for (auto& [key, value] : all.items()) out.push_back(tevra::Json::array({key, std::move(value)}));
         r.responder.resolve(std::move(out));
       })},
      {"length", on_store([](shell::Store& store, shell::InvokeRequest& r) { r.responder.resolve(store.keys().size()); })},
      {"reload", on_store([](shell::Store& store, shell::InvokeRequest& r) {
         auto reloaded = store.reload();
         if (!reloaded) return r.responder.reject(reloaded.error());
         r.responder.resolve(nullptr);
       })},
  };
}

// Opens an address in the user's browser; only http, https, mailto and tel addresses.
shell::Plugin shell_open_plugin() {
  return {"shell",
          {{"open", [](shell::InvokeRequest r) {
              const auto* args = std::get_if<tevra::Json>(&r.body);
              // `contains` is false for JSON that is not an object, so an array or a number ends
              // in the same rejection as a missing path.
              if (args == nullptr || !args->contains("path") || !(*args)["path"].is_string()) {
                return r.responder.reject("missing path");
              }
              const auto address = (*args)["path"].get<std::string>();
              // The check must come before the address is used. A returned value is the reason for
              // refusal and is passed to the page as it stands; an empty result means the address
              // is accepted.
              if (auto refused = shell::check_open_address(address)) return r.responder.reject(*refused);
              // No desktop to hand the address to here: it is only logged.
              core::append_debug_log("[SHELL] ouverture : " + address);
              r.responder.resolve(nullptr);
            }}}};
}

shell::Plugin process_plugin() {
  return {"process",
          {{"exit", [](shell::InvokeRequest r) {
              // The exit code stays 0 unless "code" is an integer: {"code": 3} exits with 3, while
              // {"code": "3"} or no body exits with 0.
              int code = 0;
              if (const auto* args = std::get_if<tevra::Json>(&r.body);
                  args && args->contains("code") && (*args)["code"].is_number_integer()) {
                code = (*args)["code"].get<int>();
              }
              // The reply goes out before the exit is asked for, while the event loop is still
              // there to serve it.
              r.responder.resolve(nullptr);
              r.app.exit(code);
            }},
           {"restart", &restart_process}}};
}

// The dialogs, global shortcuts and updater of the stand-in desktop.
shell::Plugin dialog_plugin() {
  // Nobody sits at the stand-in's desktop: a message is logged and dismissed (false), a file
  // chooser is cancelled (null).
  auto message = [](shell::InvokeRequest r) {
    const auto* args = std::get_if<tevra::Json>(&r.body);
    // A message that is missing or not a string counts as empty text: the call is still logged and
    // answered, not rejected.
    const auto text = args && args->is_object() && args->contains("message") && (*args)["message"].is_string()
                          ? (*args)["message"].get<std::string>()
                          : std::string();
    core::append_debug_log("[DIALOG] " + core::single_log_line(text));
    r.responder.resolve(false);
  };
  auto cancelled = [](shell::InvokeRequest r) { r.responder.resolve(nullptr); };
  return {"dialog", {{"message", message}, {"open", cancelled}, {"save", cancelled}}};
}

// Shortcuts are recorded; the stand-in desktop has no keyboard to deliver them.
shell::Plugin global_shortcut_plugin() {
  // The state shared by all the handlers of this plugin. Being a set, it keeps one entry for a
  // shortcut registered twice, and a single `unregister` removes it.
  struct Registered {
    std::mutex mutex;
    std::set<std::string> shortcuts;
  };
  auto registered = std::make_shared<Registered>();
  // The shortcuts a call names: "shortcuts" (a list) or "shortcut" (one).
  auto names = [](const shell::InvokeRequest& r) -> std::optional<std::vector<std::string>> {
    const auto* args = std::get_if<tevra::Json>(&r.body);
    if (args == nullptr || !args->is_object()) return std::nullopt;
    std::vector<std::string> out;
    // The single name goes in first, then the list. {"shortcut": "A", "shortcuts": ["B", "C"]}
    // gives A, B, C, and `is_registered` looks at A alone.
    if (const auto one = args->find("shortcut"); one != args->end() && one->is_string()) out.push_back(*one);
    if (const auto many = args->find("shortcuts"); many != args->end() && many->is_array()) {
      for (const auto& name : *many) {
        // One entry that is not a string voids the whole call. Names are collected before the set
        // is touched, so a refused call leaves no partial change.
        if (!name.is_string()) return std::nullopt;
        out.push_back(name.get<std::string>());
      }
    }
    // An empty list counts as no name at all. `is_registered` depends on this when it takes
    // `front()`.
    if (out.empty()) return std::nullopt;
    return out;
  };
  // Builds the handler for both directions: `add` is fixed when the plugin is built, not read from
  // the request. Unregistering a name that was not recorded still succeeds.
  auto change = [registered, names](bool add) {
    return [registered, names, add](shell::InvokeRequest r) {
      const auto shortcuts = names(r);
      if (!shortcuts) return r.responder.reject("missing shortcuts");
      std::lock_guard lock(registered->mutex);
      // Both arms are cast to void because `insert` and `erase` return different types, which a
      // conditional expression cannot combine.
      for (const auto& name : *shortcuts) add ? (void)registered->shortcuts.insert(name) : (void)registered->shortcuts.erase(name);
      r.responder.resolve(nullptr);
    };
  };
  auto is_registered = [registered, names](shell::InvokeRequest r) {
    const auto shortcuts = names(r);
    if (!shortcuts) return r.responder.reject("missing shortcut");
    std::lock_guard lock(registered->mutex);
    r.responder.resolve(registered->shortcuts.contains(shortcuts->front()));
  };
  return {"global-shortcut",
          {{"register", change(true)},
           {"register_all", change(true)},
           {"unregister", change(false)},
           {"is_registered", is_registered},
           {"unregister_all", [registered](shell::InvokeRequest r) {
              std::lock_guard lock(registered->mutex);
              registered->shortcuts.clear();
              r.responder.resolve(nullptr);
            }}}};
}

}  // namespace

// The order matters: the relaunch is arranged first, then the page gets its reply, and the exit
// comes last because it ends the loop.
void restart_process(shell::InvokeRequest request) {
  const auto relauncher = request.app.try_state<Relauncher>();
  core::append_debug_log("[PROCESS] redémarrage demandé par le front");
  // A managed `Relauncher` whose function is empty counts as none, and the system relaunch is
  // used.
  if (relauncher && relauncher->relaunch_after_exit) {
    relauncher->relaunch_after_exit();
  } else {
    platform::system::relaunch_at_exit();
  }
  request.responder.resolve(nullptr);
  request.app.exit(0);
}

namespace {

// No update server is configured for the stand-in: there is never an update to fetch.
shell::Plugin stand_in_updater_plugin() {
  // `check` answers null, meaning no update, so these commands have nothing to act on and reject
  // with one fixed text.
  auto nothing_pending = [](shell::InvokeRequest r) { r.responder.reject(std::string(kNoPendingUpdate)); };
  return {"updater",
          {{"check", [](shell::InvokeRequest r) { r.responder.resolve(nullptr); }},
           {"download", nothing_pending},
           {"install", nothing_pending},
           {"download_and_install", nothing_pending}}};
}

}  // namespace

// Returns new plugins at each call, each with its own store ids and shortcut set. Two applications
// built in one process therefore share none of that state.
std::vector<shell::Plugin> shell_plugins() {
  std::vector<shell::Plugin> out;
  out.push_back(os_plugin());
  out.push_back(store_plugin());
  out.push_back(shell_open_plugin());
  out.push_back(global_shortcut_plugin());
  out.push_back(dialog_plugin());
  out.push_back(process_plugin());
  return out;
}

// Kept out of `shell_plugins` because `setup_app` registers it once the application exists.
shell::Plugin updater_plugin() { return stand_in_updater_plugin(); }

}  // namespace tevra::lib
