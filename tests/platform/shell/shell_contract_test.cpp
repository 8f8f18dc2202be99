// What the program expects of the shell's event loop, global shortcuts and tray, written once and
// run against each implementation: the in-process loop on every system, and on Windows (Wine in
// CI) the system's message loop too, where the user's keys come by SendInput and the tray's menu
// is opened as the notification area opens it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "platform/desktop/control.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/shell/control.hpp"
#include "platform/shell/shell.hpp"
#include "tests/platform/shell/running_app.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/under_wine.hpp"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include "platform/shell/windows/loop_window.hpp"
#include "tests/platform/desktop/desktop_turn.hpp"
#endif

namespace tevra::platform::shell::test {
namespace {

using namespace std::chrono_literals;

// Shares the ten seconds RunningApp allows its loop. A condition that reads a container filled by
// the main thread takes the mutex itself, since handlers may be writing while it is checked.
bool within_limit(const std::function<bool()>& ready) { return tevra::testing::eventually(ready, kLoopLimit); }

const Shortcut kDictate{.control = true, .alt = true, .key = 'K'};

// The in-process loop, on a model desktop; the user acts through the control.
class ModelLoopTraits {
 public:
  static constexpr bool kSystem = false;
  desktop::Desktop& desktop() { return control_->desktop(); }
  void press(const AppHandle& app, const Shortcut& s) { EXPECT_TRUE(control::use_shortcut(app, s, ShortcutState::Pressed)); }
  // Another program holds the combination while the hold lives.
  std::shared_ptr<void> hold_elsewhere(const AppHandle& app, const Shortcut& s) {
    // The model is handed the whole refusal text, worded as the contract expects it from the
    // system too: for J with Ctrl and Alt it reads "the shortcut Ctrl+Alt+J is held by another
    // program".
    control::take_shortcut_elsewhere(app, s, fmt::format("the shortcut {} is held by another program", s.text()));
    return std::make_shared<int>(0);
  }
  // The user opens the tray's menu and chooses the item at `index`.
  void choose(const AppHandle& app, const std::string& tray, const std::vector<MenuItem>& menu, std::size_t index) {
    // The model finds an item by its id, the system's menu by its position; passing both the menu
    // and the index lets one test serve the two.
    EXPECT_TRUE(control::click_tray_menu_item(app, tray, menu[index].id));
  }
  // Whether the notification area shows the tray's icon; nothing where it cannot tell.
  std::optional<bool> icon_shown(const AppHandle& app, const std::string& tray) {
    return control::tray(app, tray).has_value();
  }

 private:
  std::unique_ptr<desktop::DesktopControl> control_ = desktop::make_desktop_model();
};

#ifdef _WIN32

// The system's loop on the Win32 desktop.
class Win32LoopTraits {
 public:
  static constexpr bool kSystem = true;
  desktop::Desktop& desktop() { return desktop::system_desktop(); }

  // Presses the modifiers, then the key, and releases them in reverse, so that no modifier stays
  // down for what follows. For Ctrl+Alt+K that makes six inputs: Ctrl, Alt, K down, then K, Alt,
  // Ctrl up.
  void press(const AppHandle&, const Shortcut& s) {
    std::vector<WORD> keys;
    if (s.control) keys.push_back(VK_CONTROL);
    if (s.alt) keys.push_back(VK_MENU);
    if (s.shift) keys.push_back(VK_SHIFT);
    // The virtual-key codes of capital letters and digits equal their character codes, so the cast
    // is the whole conversion.
    keys.push_back(static_cast<WORD>(s.key));
    std::vector<INPUT> inputs;
    for (WORD key : keys) inputs.push_back(key_input(key, 0));
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) inputs.push_back(key_input(*k, KEYEVENTF_KEYUP));
    EXPECT_EQ(::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
  }

  std::shared_ptr<void> hold_elsewhere(const AppHandle&, const Shortcut& s) {
    // Held by a thread of its own, as another program would: the combination is the system's.
    struct Holder {
      std::promise<bool> held;
      // Manual-reset and unset at first: once set it stays set, so the thread leaves its wait even
      // if the signal comes before it starts waiting.
      HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
      std::thread thread;
      // The order matters: without the signal the join would never return, and the event may be
      // closed only when the thread no longer waits on it.
      ~Holder() {
        ::SetEvent(done);
        thread.join();
        ::CloseHandle(done);
      }
    };
    auto holder = std::make_shared<Holder>();
    auto held = holder->held.get_future();
    UINT mods = (s.control ? MOD_CONTROL : 0) | (s.alt ? MOD_ALT : 0) | (s.shift ? MOD_SHIFT : 0);
    // The thread gets a plain pointer, as a shared one would keep the holder alive from within and
    // its destructor would never run. The pointer stays valid because that destructor joins the
    // thread.
    holder->thread = std::thread([h = holder.get(), mods, key = s.key] {
      // With no window, the hot key belongs to the calling thread, which is why the same thread
      // must also unregister it.
      const bool ok = ::RegisterHotKey(nullptr, 0x0B0B, mods, static_cast<UINT>(key));
      // Set on failure as well, so that the caller waiting on the future gets its answer either
      // way.
      h->held.set_value(ok);
      ::WaitForSingleObject(h->done, INFINITE);
      if (ok) ::UnregisterHotKey(nullptr, 0x0B0B);
    });
    // Blocks until the claim has been tried, so the test's own registration cannot come first.
    EXPECT_TRUE(held.get()) << "the other program could not take the combination";
    // The pointer to void keeps the deleter of Holder: dropping the last copy frees the
    // combination and ends the thread.
    return holder;
  }

  // Posts the icon's notification, waits for the popup, then moves down index + 1 times and
  // presses Enter. The menu opens with nothing selected, so the first Down lands on item 0 and
  // index 2 takes three. This counts on a flat menu without separators. A failed ASSERT leaves
  // only this method, not the test.
  void choose(const AppHandle&, const std::string&, const std::vector<MenuItem>&, std::size_t index) {
    HWND window = loop_window();
    ASSERT_NE(window, nullptr) << "the loop's window was not found";
    // The notification area tells of a right click on the first icon.
    ASSERT_TRUE(::PostMessageW(window, shell::win32::kTrayCallbackMessage, 0, MAKELPARAM(WM_CONTEXTMENU, 1)));
    HWND menu = nullptr;
    ASSERT_TRUE(within_limit([&] {
      // This is the system's window class for popup menus. The search is not limited to this
      // process, so another program's open menu would match too.
      menu = ::FindWindowW(L"#32768", nullptr);
      return menu != nullptr && ::IsWindowVisible(menu);
    })) << "the tray's menu did not open";
    // The menu's own loop reads the keys its thread is given.
    for (std::size_t i = 0; i <= index; ++i) ::PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    ::PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  }

  std::optional<bool> icon_shown(const AppHandle&, const std::string&) {
    // Wine's notification area gives no icon's rectangle: there the system's acceptance of the
    // icon and of its images is what can be seen.
    if (under_wine()) return std::nullopt;
    NOTIFYICONIDENTIFIER icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = loop_window();
    // With no GUID given, the window and this number identify the icon; it is the same 1 that
    // choose puts in the high word of its message.
    icon.uID = 1;
    RECT rect{};
    return icon.hWnd != nullptr && SUCCEEDED(::Shell_NotifyIconGetRect(&icon, &rect));
  }
  static bool under_wine() { return tevra::testing::under_wine(); }

 private:
  desktop::testing::DesktopTurn turn_;  // the keys and the tray's menu need the desktop alone

  static INPUT key_input(WORD key, DWORD flags) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = key;
    in.ki.dwFlags = flags;
    return in;
  }
  // Other processes may have a window of this class, so each match is checked against this
  // process's id. Each search resumes after the previous window; the result is null when none
  // matches.
  static HWND loop_window() {
    HWND found = nullptr;
    for (HWND w = ::FindWindowExW(nullptr, nullptr, shell::win32::kLoopWindowClass, nullptr); w != nullptr;
         w = ::FindWindowExW(nullptr, w, shell::win32::kLoopWindowClass, nullptr)) {
      DWORD pid = 0;
      ::GetWindowThreadProcessId(w, &pid);
      if (pid == ::GetCurrentProcessId()) found = w;
    }
    return found;
  }
};

#endif

template <class Traits>
class LoopContract : public ::testing::Test {
 protected:
  void SetUp() override {
    running_ = std::make_unique<RunningApp>([this]() -> Result<Application> {
      Builder builder;
      // The deleter does nothing because the desktop belongs to the traits or to the system; the
      // builder's shared pointer must not free it.
      builder.manage(std::shared_ptr<desktop::Desktop>(&traits_.desktop(), [](desktop::Desktop*) {}));
      AppConfig config;
      config.info = {"com.example.loop-contract", "Loop Contract", "1.0.0"};
      return builder.build(std::move(config));
    });
    ASSERT_TRUE(running_->handle());
    app_ = running_->handle();
    // RunningApp writes the id before its loop reports Ready, and its constructor waited for that,
    // so the value read here is settled.
    main_thread_ = running_->main_thread();
  }
  // Ends the loop and waits for its thread while traits_, and the desktop the application uses,
  // still exist.
  void TearDown() override { running_.reset(); }

  void on_main(std::function<void()> work) { ASSERT_TRUE(running_->on_main(std::move(work))); }

  Traits traits_;
  std::unique_ptr<RunningApp> running_;
  std::optional<AppHandle> app_;
  std::thread::id main_thread_;
};

#ifdef _WIN32
using LoopImplementations = ::testing::Types<ModelLoopTraits, Win32LoopTraits>;
#else
using LoopImplementations = ::testing::Types<ModelLoopTraits>;
#endif
TYPED_TEST_SUITE(LoopContract, LoopImplementations);

// Work posted from several threads at once runs on the main thread, each poster's in its order;
// a window made there answers the other threads' messages while the loop runs.
TYPED_TEST(LoopContract, PostedWorkRunsOnTheMainThreadInOrderAndItsWindowsAnswerOtherThreads) {
  constexpr int kPosters = 4;
  constexpr int kEach = 200;
  std::mutex mutex;
  std::map<int, std::vector<int>> seen;
  std::atomic<int> elsewhere{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        // The poster and item numbers are copied because the work may run after the loop has moved
        // on; the rest is captured by reference and must outlive the queued work.
        EXPECT_TRUE(this->app_->run_on_main_thread([&, p, i] {
          // Counted before the item is recorded, so once all 800 items are seen this count is
          // final too.
          if (std::this_thread::get_id() != this->main_thread_) ++elsewhere;
          std::lock_guard lock(mutex);
          seen[p].push_back(i);
        }));
      }
    });
  }
  for (auto& poster : posters) poster.join();
  EXPECT_TRUE(within_limit([&] {
    std::lock_guard lock(mutex);
    std::size_t count = 0;
    for (const auto& [p, items] : seen) count += items.size();
    return count == kPosters * kEach;
  }));
  // With all 4 x 200 items in, nothing writes to the map any more and no lock is needed. Item i of
  // each poster must be i; how the posters interleave is left open.
  for (const auto& [p, items] : seen) {
    for (int i = 0; i < static_cast<int>(items.size()); ++i) ASSERT_EQ(items[i], i) << "poster " << p;
  }
  EXPECT_EQ(elsewhere, 0);

  desktop::Desktop& d = this->traits_.desktop();
  desktop::WindowHandle window{};
  // A Win32 window's messages are handled by the thread that created it, so the window must be
  // made on the main thread for its loop to answer.
  this->on_main([&] {
    desktop::WindowSpec description;
    description.class_name = "TevraLoopContract";
    description.title = "Tevra";
    description.rect = {100, 100, 300, 200};
    description.visible = false;
    auto made = d.create_window(description);
    ASSERT_TRUE(made) << made.error();
    window = *made;
    ASSERT_TRUE(d.set_window_subclass(window, 9, [](desktop::WindowHandle, const desktop::Message& m,
                                                    const desktop::NextProc& next) -> desktop::MessageResult {
      return m.id == desktop::msg::kApp + 9 ? static_cast<desktop::MessageResult>(m.wparam) + 1 : next(m);
    }));
  });
  // Sent from the test's thread: the subclass adds one to the 41 it gets, and the reply must come
  // back within two seconds.
  EXPECT_EQ(d.send_message(window, desktop::msg::kApp + 9, 41, 0, 2s), 42);
  this->on_main([&] { EXPECT_TRUE(d.destroy_window(window)); });
}

TYPED_TEST(LoopContract, AnExitEndsTheLoopWithItsCodeAndLaterWorkIsRefused) {
  std::thread([&] { this->app_->exit(3); }).join();
  const auto& ended = this->running_->ended();
  // The wait comes first because get has no time limit of its own.
  ASSERT_EQ(ended.wait_for(kLoopLimit), std::future_status::ready) << "the loop did not end";
  EXPECT_EQ(ended.get(), 3);
  EXPECT_EQ(this->app_->exit_code(), 3);
  EXPECT_EQ(this->running_->run_events(), (std::vector{RunEventKind::Ready, RunEventKind::ExitRequested, RunEventKind::Exit}));
  auto later = this->app_->run_on_main_thread([] {});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), kLoopEndedText);
}

TYPED_TEST(LoopContract, AShortcutIsClaimedOnceAndItsPressReachesItsHandlerOnTheMainThread) {
  std::atomic<int> pressed{0};
  std::atomic<bool> elsewhere{false};
  ASSERT_TRUE(this->app_->register_global_shortcut(kDictate, [&](const AppHandle&, const Shortcut& s, ShortcutState state) {
    if (std::this_thread::get_id() != this->main_thread_ || s != kDictate) elsewhere = true;
    // Only the press is counted, since the Win32 traits also release the keys and the handler may
    // be told of other states.
    if (state == ShortcutState::Pressed) ++pressed;
  }));
  EXPECT_EQ(this->app_->register_global_shortcut(kDictate, {}).error(), "the shortcut Ctrl+Alt+K is already registered");
  EXPECT_EQ(this->app_->register_global_shortcut({.control = true, .alt = true, .key = 'k'}, {}).error(),
            "the shortcut key `k` is not a capital letter or a digit");
  this->traits_.press(*this->app_, kDictate);
  EXPECT_TRUE(within_limit([&] { return pressed > 0; }));
  EXPECT_EQ(pressed, 1);
  EXPECT_FALSE(elsewhere);
}

TYPED_TEST(LoopContract, ACombinationAnotherProgramHoldsIsRefusedWithATextNamingIt) {
  const Shortcut held{.control = true, .alt = true, .key = 'J'};
  // Kept in a named variable for the whole test: a discarded hold would free the system's
  // combination before the claim below.
  const auto hold = this->traits_.hold_elsewhere(*this->app_, held);
  auto refused = this->app_->register_global_shortcut(held, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the shortcut Ctrl+Alt+J is held by another program");
  // The refused combination is not the application's: it can be claimed again once free.
  EXPECT_TRUE(this->app_->register_global_shortcut(kDictate, {}));
}

TYPED_TEST(LoopContract, TheTrayMenusChoiceReachesItsHandlerOnTheMainThreadAndItsImageIsReplaced) {
  std::mutex mutex;
  std::vector<std::string> chosen;
  std::atomic<bool> elsewhere{false};
  const std::vector<MenuItem> menu{{"quit", "Quitter"}, {"show", "Afficher"}, {"minimize", "Réduire"}};
  TrayConfig config{.id = "main", .icon = Image{1, 1, {10, 20, 30, 255}}, .tooltip = "Tevra — prêt", .menu = menu};
  config.on_menu_event = [&](const AppHandle&, const std::string& id) {
    if (std::this_thread::get_id() != this->main_thread_) elsewhere = true;
    std::lock_guard lock(mutex);
    chosen.push_back(id);
  };
  auto tray = this->app_->create_tray(config);
  ASSERT_TRUE(tray) << tray.error();
  // Compares an optional with false: true and "cannot tell" both pass, and only a definite false
  // fails.
  EXPECT_NE(this->traits_.icon_shown(*this->app_, "main"), false);

  this->traits_.choose(*this->app_, "main", menu, 2);
  EXPECT_TRUE(within_limit([&] {
    std::lock_guard lock(mutex);
    return !chosen.empty();
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(chosen, (std::vector<std::string>{"minimize"}));
  }
  EXPECT_FALSE(elsewhere);

  const Image paused{2, 1, {0, 0, 255, 255, 0, 0, 255, 128}};
  EXPECT_TRUE(tray->set_icon(paused));
  // Four bytes a pixel: 2 x 2 x 4 makes 16, and 4 are given. The refusal must leave the paused
  // image in place, which the last line confirms on the model.
  EXPECT_EQ(tray->set_icon(Image{2, 2, {1, 2, 3, 4}}).error(), "the image of 2x2 pixels holds 4 bytes, not 16");
  EXPECT_EQ(this->app_->create_tray({.id = "broken", .icon = Image{1, 1, {}}}).error(),
            "the image of 1x1 pixels holds 0 bytes, not 4");
  const auto shown = this->traits_.icon_shown(*this->app_, "main");
  EXPECT_NE(shown, false);
  // The skip returns from the test, so it stands after every check the system's loop can answer;
  // failures recorded earlier still count.
  if (TypeParam::kSystem) {
    GTEST_SKIP() << "the notification area lets no program read an icon's image back: the image shown is "
                    "checked on the model only"
                 << (shown ? "" : "; this one gives no icon's rectangle either (Wine): the icon's presence too");
  }
  EXPECT_EQ(control::tray(*this->app_, "main")->icon, paused);
}

}  // namespace
}  // namespace tevra::platform::shell::test
