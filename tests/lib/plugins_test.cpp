/*
 * Runs plugin and logging commands against an application built in the test process, the way a
 * page would call them, and checks the replies and what they leave behind. The fixture swaps the
 * relauncher for one that counts, then keeps the started application and its main window for the
 * test body. One test walks the whole permission table, and the others follow the store, the
 * system and shortcut commands, and the log files. Store, shortcut and window state lives in the
 * application, so calls inside a test depend on the ones before them.
 */
#include "lib/plugins.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app_config/permissions.hpp"
#include "core/logs.hpp"
#include "tests/lib/lib_fixture.hpp"

namespace tevra::lib::test {
namespace {

using platform::shell::InvokeError;

// The application with a restart that only counts its requests.
class PluginsTest : public AppFixture {
 protected:
  // Comes before app because members are initialised in declaration order and app's initialiser
  // hands this pointer to the builder. The lambda captures the fixture and touches the counter
  // when a restart is requested, not while the application is being built.
  std::shared_ptr<Relauncher> relauncher =
      std::make_shared<Relauncher>(Relauncher{[this] { ++relaunches; }});
  int relaunches = 0;
  TestApp app = build([this](platform::shell::Builder& b) { b.manage(relauncher); });
  // Has to follow app, since the window is looked up in the application that build has already
  // started.
  platform::shell::Window main = *app.handle().get_window("main");

  // Adds the prefix, so "store|load" is sent as "plugin:store|load". Tests that expect a refusal
  // pass the raw invocation to error_of instead.
  Json call(const std::string& command, Json args) { return json_of(page(main).invoke("plugin:" + command, std::move(args))); }
};

// Every command the grant lets a page call has an answer: the plugins' and the shell's own name
// spaces (windows, events, menus, …) alike. The arguments are a rough mix, so many answers are
// argument errors; none may be the shell's "Command … not found", and none may be missing. (A
// missing file's own text says "not found" on Windows, so the check is on the shell's form.)
TEST_F(PluginsTest, EveryCommandTheBuiltInGrantAllowsIsAnswered) {
  // The commands come from the manifest table, so one newly granted is called by the loop without
  // being listed here.
  const auto access = app_config::make_resolved_access(app_config::make_manifest_table());
  const auto plugins = app.handle().plugin_names();
  const Json args{{"path", "walk.json"}, {"key", "k"},          {"value", 1},
                  {"shortcut", "Ctrl+K"}, {"message", "bonjour"}, {"code", 0},
                  {"event", "walk"},      {"directory", "Temp"},  {"paths", {"a", "b"}}};
  std::set<std::string> plugin_namespaces;
  std::set<std::string> namespaces;
  std::vector<std::string> last;  // end the loop or close the calling window: called after the rest
  std::size_t answered = 0;
  for (const auto& [key, grants] : access.allowed) {
    // Keys read plugin:namespace|command. For "plugin:store|load" the bar is at index 12 and the
    // prefix takes 7 characters, which leaves 12 - 7 = 5 characters: "store".
    const auto bar = key.find('|');
    const std::string ns = key.substr(std::string_view("plugin:").size(), bar - std::string_view("plugin:").size());
    namespaces.insert(ns);
    if (std::find(plugins.begin(), plugins.end(), ns) != plugins.end()) plugin_namespaces.insert(ns);
    if (key == "plugin:process|restart" || key == "plugin:window|close") {
      last.push_back(key);
      continue;
    }
    const auto reply = reply_of(page(main).invoke(key, args));
    ++answered;
    if (const auto* error = std::get_if<InvokeError>(&reply)) {
      EXPECT_FALSE(error->message.starts_with("Command ") && error->message.ends_with(" not found"))
          << key << ": " << error->message;
    }
  }
  // Both sets are compared exactly, so a namespace added to or removed from the grant must be
  // changed here too. Seven of the sixteen names are plugins and the other nine belong to the
  // shell.
  EXPECT_EQ(plugin_namespaces, (std::set<std::string>{"dialog", "global-shortcut", "os", "process", "shell", "store", "updater"}));
  EXPECT_EQ(namespaces, (std::set<std::string>{"app", "dialog", "event", "global-shortcut", "image", "menu", "os", "path",
                                               "process", "resources", "shell", "store", "tray", "updater", "webview",
                                               "window"}));
  // Proves that the walk dropped nothing: a key was either answered in the loop or set aside in
  // last.
  EXPECT_EQ(answered + last.size(), access.allowed.size());
  ASSERT_EQ(last, (std::vector<std::string>{"plugin:process|restart", "plugin:window|close"}));
  // Restart goes before close because the counting relauncher leaves the application running, so
  // the window is still there for the last command.
  EXPECT_EQ(json_of(page(main).invoke("plugin:process|restart", Json::object())), nullptr);
  EXPECT_EQ(relaunches, 1);
  EXPECT_EQ(json_of(page(main).invoke("plugin:window|close", Json::object())), nullptr);
  app.pump();  // the exit runs on the main thread
  EXPECT_EQ(app.handle().exit_code(), 0);
}

// The id returned by load is the handle that later store commands take as rid; the path is needed
// just for load and get_store.
TEST_F(PluginsTest, TheStoreCommandsWorkOnTheStoreALoadNamed) {
  const Json rid = call("store|load", {{"path", "prefs.json"}});
  ASSERT_TRUE(rid.is_number_unsigned()) << rid;
  EXPECT_EQ(call("store|load", {{"path", "prefs.json"}}), rid);  // one handle per store
  EXPECT_EQ(call("store|get_store", {{"path", "prefs.json"}}), rid);
  // Asking for a store that has not been loaded gives null and does not open one.
  EXPECT_EQ(call("store|get_store", {{"path", "other.json"}}), nullptr);
  const Json at{{"rid", rid}};
  // Copies the base object before merging, so at keeps nothing but the rid and can be passed alone
  // to the commands that need no key.
  auto with = [&](Json extra) {
    Json out = at;
    out.update(extra);
    return out;
  };
  call("store|set", with({{"key", "a"}, {"value", 1}}));
  call("store|set", with({{"key", "b"}, {"value", "deux"}}));
  EXPECT_EQ(call("store|has", with({{"key", "a"}})), true);
  EXPECT_EQ(call("store|keys", at), Json::parse(R"(["a","b"])"));
  EXPECT_EQ(call("store|values", at), Json::parse(R"([1,"deux"])"));
  // Parsed from text because a braced list of pairs that start with a string would build a JSON
  // object, not an array of arrays.
  EXPECT_EQ(call("store|entries", at), Json::parse(R"([["a",1],["b","deux"]])"));
  EXPECT_EQ(call("store|length", at), 2);
  // The reply says whether the key was there, so deleting it a second time gives false and no
  // error.
  EXPECT_EQ(call("store|delete", with({{"key", "a"}})), true);
  EXPECT_EQ(call("store|delete", with({{"key", "a"}})), false);
  // The file now holds b alone, which is what the reload further down has to bring back once c has
  // been set in memory.
  EXPECT_EQ(call("store|save", at), nullptr);
  // Reload reads the file again: what was not saved is gone.
  call("store|set", with({{"key", "c"}, {"value", 3}}));
  EXPECT_EQ(call("store|reload", at), nullptr);
  EXPECT_EQ(call("store|entries", at), Json::parse(R"([["b","deux"]])"));
  EXPECT_EQ(call("store|clear", at), nullptr);
  EXPECT_EQ(call("store|length", at), 0);
  call("store|set", with({{"key", "d"}, {"value", 4}}));
  // The load passed no default values, so a reset ends with an empty store just as clear does.
  EXPECT_EQ(call("store|reset", at), nullptr);
  EXPECT_EQ(call("store|length", at), 0);
  // An unknown id and a missing argument are refused with different texts; the second call has a
  // valid rid but no key.
  EXPECT_EQ(error_of(page(main).invoke("plugin:store|keys", Json{{"rid", 999}})), "resource id 999 is invalid");
  EXPECT_EQ(error_of(page(main).invoke("plugin:store|has", at)), "missing key");
}

TEST_F(PluginsTest, TheSystemIsDescribedAndShortcutsAreRecorded) {
#ifdef _WIN32
  EXPECT_EQ(call("os|platform", Json::object()), "windows");
  EXPECT_EQ(call("os|family", Json::object()), "windows");
  EXPECT_EQ(call("os|exe_extension", Json::object()), "exe");
  // The user's locale is the system's setting there, not the environment's.
  EXPECT_TRUE(call("os|locale", Json::object()).is_string());
#else
  EXPECT_EQ(call("os|platform", Json::object()), "linux");
  EXPECT_EQ(call("os|family", Json::object()), "unix");
  EXPECT_EQ(call("os|exe_extension", Json::object()), "");
  {
    // LC_ALL overrides the other locale variables, so the result does not depend on the machine.
    // The encoding is dropped and the underscore becomes a hyphen: fr_FR.UTF-8 gives fr-FR.
    testing::ScopedEnv all{"LC_ALL", "fr_FR.UTF-8"};
    EXPECT_EQ(call("os|locale", Json::object()), "fr-FR");
  }
#endif
  EXPECT_FALSE(call("os|version", Json::object()).get<std::string>().empty());
  call("global-shortcut|register", {{"shortcuts", {"F9", "F10"}}});
  EXPECT_EQ(call("global-shortcut|is_registered", {{"shortcut", "F9"}}), true);
  call("global-shortcut|unregister", {{"shortcut", "F9"}});
  EXPECT_EQ(call("global-shortcut|is_registered", {{"shortcut", "F9"}}), false);
  // Null means that no update was found, which is why the install that follows has nothing pending
  // and is refused.
  EXPECT_EQ(call("updater|check", Json::object()), nullptr);
  EXPECT_EQ(error_of(page(main).invoke("plugin:updater|install", Json::object())), kNoPendingUpdate);
}

// A message with a line break and a time stamp of its own must not read as two log entries, so
// breaks are written as the visible characters \n and \r.
TEST_F(PluginsTest, APagesMultiLineDiagnosticIsOneLogLine) {
  EXPECT_EQ(json_of(page(main).invoke("write_diag_log", Json{{"message", "a\n[2024-01-01 00:00:00.000] forgée"}})), nullptr);
  EXPECT_EQ(json_of(page(main).invoke("log_frontend_error", Json{{"msg", "x\r\ny"}})), nullptr);
  const auto folder = dir.path() / "tevra-dictation-app";
  const std::string debug = testing::read_file(folder / "debug.log");
  // The end of the file is compared because start-up lines come first and the entry opens with a
  // prefix that varies.
  EXPECT_TRUE(debug.ends_with("] a\\n[2024-01-01 00:00:00.000] forgée\n")) << debug;
  const std::string webview = testing::read_file(folder / "webview.log");
  EXPECT_TRUE(webview.ends_with("] [JS ERROR] x\\r\\ny\n")) << webview;
}

}  // namespace
}  // namespace tevra::lib::test
