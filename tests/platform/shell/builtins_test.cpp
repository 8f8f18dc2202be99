// The shell's own commands, called by a page as the front end calls them.
#include <gtest/gtest.h>

#include "tests/platform/shell/shell_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace tevra::platform::shell::test {
namespace {

// Calls go through the main window's page, so a command without a label acts on that window. The
// application is declared before the handle because the handle is initialized from it.
struct BuiltinsTest : ::testing::Test {
  TestApp app = build_app();
  AppHandle handle = app.handle();
  void SetUp() override { app.start(); }
  Window main() const { return *handle.get_window("main"); }
  // The prefix is added here, so the tests name commands as plugin|command. The default arguments
  // are an empty object because these commands refuse a body that is not an object.
  ReplyHandle invoke(const std::string& command, Json args = Json::object()) const {
    return page(main()).invoke("plugin:" + command, std::move(args));
  }
  // Use this where the command should succeed and error() where it should fail, since they read
  // the value and the message of the reply respectively.
  Json call(const std::string& command, Json args = Json::object()) const { return json_of(invoke(command, std::move(args))); }
  std::string error(const std::string& command, Json args = Json::object()) const {
    return error_of(invoke(command, std::move(args)));
  }
};

// The numbers are stored as floating point, but JSON numbers compare by value, so 640.0 from here
// equals a reply of 640.
Json size(double width, double height) { return Json{{"width", width}, {"height", height}}; }

TEST_F(BuiltinsTest, WindowCommandsChangeTheWindowTheShellShows) {
  Window window = main();
  // Setters answer null, so the effect is read back both from the window object and through the
  // matching query command.
  EXPECT_EQ(call("window|set_size", {{"value", size(640, 480)}}), nullptr);
  EXPECT_EQ(*window.inner_size(), (Size{640, 480}));
  EXPECT_EQ(call("window|inner_size"), size(640, 480));
  // The tagged form of a size is read too.
  call("window|set_size", {{"value", {{"type", "Logical"}, {"data", size(700, 500)}}}});
  EXPECT_EQ(*window.inner_size(), (Size{700, 500}));

  // The window is 700x500 at this point, so a limit of 600x400 shrinks it at once. The later
  // request for 900x900 is cut to the same limit.
  EXPECT_EQ(call("window|set_max_size", {{"value", size(600, 400)}}), nullptr);
  EXPECT_EQ(*window.inner_size(), (Size{600, 400}));
  call("window|set_size", {{"value", size(900, 900)}});
  EXPECT_EQ(*window.inner_size(), (Size{600, 400}));
  // A null value removes the limit instead of being refused as a bad argument, so 900x700 is then
  // accepted in full.
  call("window|set_max_size", {{"value", nullptr}});
  call("window|set_size", {{"value", size(900, 700)}});
  EXPECT_EQ(*window.inner_size(), (Size{900, 700}));

  call("window|maximize");
  EXPECT_TRUE(*window.is_maximized());
  EXPECT_EQ(call("window|is_maximized"), true);
  call("window|toggle_maximize");
  EXPECT_FALSE(*window.is_maximized());
  call("window|internal_toggle_maximize");
  EXPECT_TRUE(*window.is_maximized());
  // This brings the window back to its normal size, so that the check below starts from a window
  // that is not maximized.
  call("window|toggle_maximize");
  // A window that cannot be resized is not maximized by the caption's double click.
  call("window|set_resizable", {{"value", false}});
  EXPECT_EQ(call("window|is_resizable"), false);
  // Turning resizing off also makes the window report that it cannot be maximized, though nothing
  // has set that directly.
  EXPECT_EQ(call("window|is_maximizable"), false);
  call("window|internal_toggle_maximize");
  EXPECT_FALSE(*window.is_maximized());
  call("window|set_resizable", {{"value", true}});
  EXPECT_EQ(call("window|is_resizable"), true);

  call("window|set_always_on_top", {{"value", true}});
  EXPECT_TRUE(*window.is_always_on_top());
  EXPECT_EQ(call("window|is_always_on_top"), true);

  // Full screen moves the window to 0,0 and gives it the monitor's 1920x1080. The position is
  // saved so that leaving full screen can be checked to restore both the place and the 900x700
  // size.
  const Position before = *window.outer_position();
  call("window|set_fullscreen", {{"value", true}});
  EXPECT_EQ(call("window|is_fullscreen"), true);
  EXPECT_EQ(*window.inner_size(), (Size{1920, 1080}));
  EXPECT_EQ(call("window|outer_position"), (Json{{"x", 0}, {"y", 0}}));
  call("window|set_fullscreen", {{"value", false}});
  EXPECT_EQ(call("window|is_fullscreen"), false);
  EXPECT_EQ(*window.inner_size(), (Size{900, 700}));
  EXPECT_EQ(*window.outer_position(), before);

  EXPECT_EQ(call("window|title"), "Shell Test");
  EXPECT_EQ(call("window|scale_factor"), 1.0);
  EXPECT_EQ(call("window|current_monitor")["size"], size(1920, 1080));
  // The point lies outside the single 1920x1080 monitor, and the answer is null, not the nearest
  // monitor and not an error.
  EXPECT_EQ(call("window|monitor_from_point", {{"x", 5000}, {"y", 5000}}), nullptr);
  EXPECT_EQ(call("window|available_monitors").size(), 1u);

  call("window|minimize");
  EXPECT_TRUE(*window.is_minimized());
}

TEST_F(BuiltinsTest, AWindowCommandActsOnTheWindowItsLabelNames) {
  ASSERT_TRUE(handle.create_window({.label = "suggestions", .title = "Suggestions", .size = {300, 200}}));
  // The call still comes from the main window's page. The label argument redirects it to the other
  // window.
  EXPECT_EQ(call("window|title", {{"label", "suggestions"}}), "Suggestions");
  call("window|set_size", {{"label", "suggestions"}, {"value", size(320, 240)}});
  EXPECT_EQ(*handle.get_window("suggestions")->inner_size(), (Size{320, 240}));
  EXPECT_EQ(call("window|get_all_windows"), Json::parse(R"(["main","suggestions"])"));
  EXPECT_EQ(call("window|close", {{"label", "suggestions"}}), nullptr);
  // Closing removes the window from the lookup, so its label is unknown to the next command, which
  // answers with an error that names it.
  EXPECT_FALSE(handle.get_window("suggestions"));
  EXPECT_EQ(error("window|title", {{"label", "suggestions"}}), "there is no window `suggestions`");
}

TEST_F(BuiltinsTest, AWebViewWindowIsAWindowOfTheShell) {
  // The reply is the new window's label, and the same label finds it through the handle, so
  // windows made by a page and by the back end share one list.
  EXPECT_EQ(call("webview|create_webview_window",
                 {{"options", {{"label", "aide"}, {"title", "Aide"}, {"width", 400}, {"height", 300}, {"visible", false}}}}),
            "aide");
  const auto aide = handle.get_window("aide");
  ASSERT_TRUE(aide);
  EXPECT_EQ(*aide->title(), "Aide");
  EXPECT_EQ(*aide->inner_size(), (Size{400, 300}));
  EXPECT_FALSE(*aide->is_visible());
  EXPECT_EQ(call("webview|webview_size", {{"label", "aide"}}), size(400, 300));
  // The two are the main window's web view and the one just created.
  EXPECT_EQ(call("webview|get_all_webviews").size(), 2u);
  // Labels are unique, so a second window with the same label is refused, and no other option is
  // needed to reach that error.
  EXPECT_EQ(error("webview|create_webview_window", {{"options", {{"label", "aide"}}}}),
            "a window with the label `aide` already exists");
  // No label is given, so the toggle applies to the calling window, main.
  call("webview|internal_toggle_devtools");
  EXPECT_TRUE(*main().is_devtools_open());
  call("webview|internal_toggle_devtools");
  EXPECT_FALSE(*main().is_devtools_open());
}

TEST_F(BuiltinsTest, BadArgumentsGetAClearError) {
  // Each row holds a command, its arguments and the exact error text, so a changed message has to
  // be changed here too. In the image row, a 1x1 image needs 1 * 1 * 4 = 4 bytes, and 3 are given.
  const std::vector<std::tuple<std::string, Json, std::string>> cases{
      {"window|set_size", Json::object(), "missing argument `value`"},
      {"window|set_size", {{"value", size(-1, 10)}}, "the argument `value` must be a size {\"width\", \"height\"} of positive numbers"},
      {"window|set_always_on_top", {{"value", "yes"}}, "the argument `value` must be true or false"},
      {"window|title", {{"label", 3}}, "the argument `label` must be a string"},
      {"window|start_resize_dragging", {{"value", "Up"}}, "`Up` is not a resize direction"},
      {"webview|set_webview_zoom", {{"value", 0}}, "the zoom must be between 0.1 and 10"},
      {"event|emit", {{"event", "a b"}}, "invalid event name `a b`: only letters, digits, `-`, `/`, `:` and `_` are allowed"},
      {"path|resolve_directory", {{"directory", "Nowhere"}}, "`Nowhere` is not a known folder"},
      {"image|new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}, "3 bytes are not the RGBA pixels of a 1x1 image"},
      {"image|from_bytes", {{"bytes", {1, 2, 3}}}, "the bytes are not a PNG image"},
      {"menu|new", {{"kind", "Wheel"}}, "`Wheel` is not a kind of menu item"},
  };
  for (const auto& [command, args, message] : cases) EXPECT_EQ(error(command, args), message) << command;
  // An array is refused as a whole before any single argument is read, even for a command that can
  // run without arguments.
  EXPECT_EQ(error_of(page(main()).invoke("plugin:window|title", Json::array())), "the arguments must be an object");
  // An unknown command of a shell plugin gets the same not found reply as an unknown application
  // command, with the full prefixed name in it.
  EXPECT_EQ(error_of(page(main()).invoke("plugin:window|no_such")), "Command plugin:window|no_such not found");
}

TEST_F(BuiltinsTest, PageEventsReachTheBackEndAndListenersAreRegisteredByIdUntilRemoved) {
  std::vector<EmittedEvent> heard;
  handle.listen("ping", [&](const EmittedEvent& event) { heard.push_back(event); });
  EXPECT_EQ(call("event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}), nullptr);
  ASSERT_EQ(heard.size(), 1u);
  // The page does not state its own label. The shell fills in main as the source, and the target
  // stays empty because the event went to all windows.
  EXPECT_EQ(heard[0], (EmittedEvent{"ping", Json{{"n", 1}}, std::nullopt, "main"}));
  ASSERT_TRUE(handle.create_window({.label = "other"}));
  call("event|emit_to", {{"target", {{"kind", "WebviewWindow"}, {"label", "other"}}}, {"event", "ping"}, {"payload", 2}});
  ASSERT_EQ(heard.size(), 2u);
  // The back-end listener hears the event although it is addressed to another window, and can tell
  // so from the target.
  EXPECT_EQ(heard[1].target, "other");
  EXPECT_EQ(page(*handle.get_window("other")).received_events().back().payload, 2);
  // The main window's newest event is still the first ping with its n of 1, so the addressed one
  // did not reach it.
  EXPECT_TRUE(page(main()).received_events().back().payload != 2);

  // The handler number is chosen by the page. The reply is a separate id given out by the shell,
  // and that id is what unlisten expects.
  const Json first = call("event|listen", {{"event", "ping"}, {"handler", 7}});
  const Json second = call("event|listen", {{"event", "ping"}, {"handler", 8}});
  // The error texts below read the ids as unsigned integers, which would throw on another JSON
  // type, so the test stops here if the first one is not a number.
  ASSERT_TRUE(first.is_number_unsigned());
  EXPECT_NE(first, second);
  EXPECT_EQ(call("event|unlisten", {{"event", "ping"}, {"eventId", first}}), nullptr);
  EXPECT_EQ(error("event|unlisten", {{"event", "ping"}, {"eventId", first}}),
            fmt::format("no listener {} is registered for `ping`", first.get<std::uint64_t>()));
  // The id exists but belongs to ping. A mismatched event name is refused and leaves the listener
  // in place, which is why the last call can still remove it.
  EXPECT_EQ(error("event|unlisten", {{"event", "pong"}, {"eventId", second}}),
            fmt::format("no listener {} is registered for `pong`", second.get<std::uint64_t>()));
  // An application listener is not an event listener.
  EXPECT_NE(error("app|remove_listener", {{"event", "ping"}, {"id", second}}), "");
  EXPECT_EQ(call("event|unlisten", {{"event", "ping"}, {"eventId", second}}), nullptr);
}

TEST_F(BuiltinsTest, AMenuIsKeptByResourceIdUntilClosed) {
  // A new menu or item is answered with a numeric resource id. The later commands pass it as rid,
  // both to name the object they act on and to put one object inside another.
  const Json menu = call("menu|new", {{"kind", "Menu"}});
  const Json open = call("menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "open"}, {"text", "Ouvrir"}}}});
  const Json check = call("menu|new", {{"kind", "Check"}, {"options", {{"text", "Micro"}, {"checked", true}}}});
  ASSERT_TRUE(menu.is_number_unsigned() && open.is_number_unsigned() && check.is_number_unsigned());
  call("menu|append", {{"rid", menu}, {"items", {open}}});
  call("menu|prepend", {{"rid", menu}, {"items", {check}}});
  // The check item was added second but prepended, so it comes first.
  EXPECT_EQ(call("menu|items", {{"rid", menu}}), (Json{check, open}));
  // This looks an item up by the text id given in its options and answers with its resource id. A
  // text id that matches nothing gives null and not an error.
  EXPECT_EQ(call("menu|get", {{"rid", menu}, {"id", "open"}}), open);
  EXPECT_EQ(call("menu|get", {{"rid", menu}, {"id", "close"}}), nullptr);
  EXPECT_EQ(call("menu|text", {{"rid", open}}), "Ouvrir");
  call("menu|set_text", {{"rid", open}, {"text", "Ouvrir…"}});
  EXPECT_EQ(call("menu|text", {{"rid", open}}), "Ouvrir…");
  EXPECT_EQ(call("menu|is_checked", {{"rid", check}}), true);
  call("menu|set_checked", {{"rid", check}, {"checked", false}});
  EXPECT_EQ(call("menu|is_checked", {{"rid", check}}), false);
  // Both ids are valid here. The errors come from the kind of item, since a plain item has neither
  // a check mark nor items of its own.
  EXPECT_EQ(error("menu|is_checked", {{"rid", open}}), "only a check item has a check mark");
  EXPECT_EQ(error("menu|append", {{"rid", open}, {"items", {check}}}),
            fmt::format("the menu item {} has no items", open.get<std::uint64_t>()));
  const Json file = call("menu|new", {{"kind", "Submenu"}, {"options", {{"text", "Fichier"}}}});
  call("menu|append", {{"rid", menu}, {"items", {file}}});
  // A top-level menu cannot be nested and a submenu cannot hold itself, as the next check shows. A
  // menu that contained itself would have no end when walked.
  EXPECT_EQ(error("menu|append", {{"rid", file}, {"items", {menu}}}),
            fmt::format("the menu {} cannot go inside another menu", menu.get<std::uint64_t>()));
  EXPECT_EQ(error("menu|append", {{"rid", file}, {"items", {file}}}),
            fmt::format("the menu {} cannot go inside itself", file.get<std::uint64_t>()));
  // Once the submenu is gone the items are check and open again, so position 0 answers with the
  // check item's id.
  call("menu|remove", {{"rid", menu}, {"item", file}});
  EXPECT_EQ(call("menu|remove_at", {{"rid", menu}, {"position", 0}}), check);
  EXPECT_EQ(call("menu|set_as_app_menu", {{"rid", menu}}), nullptr);

  const Json tray = call("tray|new", {{"options", {{"id", "main-tray"}, {"menu", menu}}}});
  EXPECT_EQ(call("tray|get_by_id", {{"id", "main-tray"}}), tray);
  // The tray's id is valid but names another kind of resource, so the message differs from the one
  // for an id that is not in use.
  EXPECT_EQ(error("menu|text", {{"rid", tray}}), fmt::format("resource id {} is not a menu or menu item", tray.get<std::uint64_t>()));

  // The item is still in the menu when it is closed. Its id stops working for every command tried
  // below, and a second close is an error and not a silent success.
  EXPECT_EQ(call("resources|close", {{"rid", open}}), nullptr);
  const std::string gone = fmt::format("resource id {} is invalid", open.get<std::uint64_t>());
  EXPECT_EQ(error("menu|text", {{"rid", open}}), gone);
  EXPECT_EQ(error("resources|close", {{"rid", open}}), gone);
  EXPECT_EQ(error("menu|items", {{"rid", 999}}), "resource id 999 is invalid");
  EXPECT_EQ(error("tray|set_tooltip", {{"rid", 999}, {"tooltip", "x"}}), "resource id 999 is invalid");
}

TEST_F(BuiltinsTest, TheApplicationAndItsFoldersAreDescribed) {
  testing::TempDir dir;
  // The local data folder is pointed at a temporary one, so the expected path is known and the
  // machine's real folder plays no part.
  testing::ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  EXPECT_EQ(call("app|name"), "Shell Test");
  EXPECT_EQ(call("app|version"), "1.0.0");
  EXPECT_EQ(call("app|identifier"), "com.example.shell-test");
  // The path is normalized after joining, so a/../b.json becomes b.json directly under the folder
  // named after the application's identifier.
  EXPECT_EQ(call("path|resolve_directory", {{"directory", "AppLocalData"}, {"path", "a/../b.json"}}),
            (dir.path() / "com.example.shell-test" / "b.json").string());
  // The command answers with a normalized path, so the handle's value has to be normalized before
  // the two can be compared.
  EXPECT_EQ(call("path|resolve_directory", {{"directory", "Resource"}}), handle.resource_dir().lexically_normal().string());
#ifdef _WIN32
  // The system's own forms: backslashes, and a rooted path on the current drive.
  EXPECT_EQ(call("path|join", {{"paths", {"a", "b/", "../c.txt"}}}), "a\\c.txt");
  const std::string resolved = call("path|resolve", {{"paths", {"x", "/base", "y"}}}).get<std::string>();
  // The rooted part discards x before it, and the drive letter depends on where the test runs.
  // Only the other eight characters are compared, which with the letter make the length of 9.
  EXPECT_TRUE(resolved.size() == 9 && resolved.substr(1) == ":\\base\\y") << resolved;
  EXPECT_EQ(call("path|normalize", {{"path", "/a/./b//c"}}), "\\a\\b\\c");
#else
  // The .. cancels b, and the trailing slash after b does not count as a part of its own.
  EXPECT_EQ(call("path|join", {{"paths", {"a", "b/", "../c.txt"}}}), "a/c.txt");
  // An absolute part restarts the path, so x is dropped and the result does not depend on the
  // current folder.
  EXPECT_EQ(call("path|resolve", {{"paths", {"x", "/base", "y"}}}), "/base/y");
  EXPECT_EQ(call("path|normalize", {{"path", "/a/./b//c"}}), "/a/b/c");
#endif
  // The extension is cut because it is passed in. The extname command below answers without the
  // leading dot, unlike the ext argument here.
  EXPECT_EQ(call("path|basename", {{"path", "/a/notes.txt"}, {"ext", ".txt"}}), "notes");
  EXPECT_EQ(call("path|dirname", {{"path", "/a/notes.txt"}}), "/a");
  EXPECT_EQ(call("path|extname", {{"path", "/a/notes.txt"}}), "txt");
  EXPECT_EQ(call("path|is_absolute", {{"path", "a/b"}}), false);
  // Two pixels of four bytes each need 2 * 1 * 4 = 8 values, so this buffer is accepted and comes
  // back unchanged.
  const Json image = call("image|new", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
  EXPECT_EQ(call("image|size", {{"rid", image}}), size(2, 1));
  EXPECT_EQ(call("image|rgba", {{"rid", image}}), (Json{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace tevra::platform::shell::test
