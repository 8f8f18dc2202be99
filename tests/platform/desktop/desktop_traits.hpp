#pragma once
// The desktops the contract tests run against, and the other application they dictate into: the
// model with a simulated application, on every system; on Windows also the Win32 back end with
// the target program (tests/platform/desktop/target), started in a job that dies with the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/clipboard.hpp"
#include "platform/desktop/desktop.hpp"
#include "vocabulary/result.hpp"

#include "platform/desktop/control.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/under_wine.hpp"

#ifdef _WIN32
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/system/child_process.hpp"
#include "tests/platform/desktop/desktop_turn.hpp"
#endif

namespace tevra::platform::desktop::testing {

// How long the other application may take to show a window, take a paste or answer a command.
inline constexpr std::chrono::seconds kTargetLimit{10};

// Polls `ready` until it holds or `limit` has passed; says whether it held.
inline bool within(std::chrono::milliseconds limit, const std::function<bool()>& ready) {
  return tevra::testing::eventually(ready, limit);
}

// The other application: its main window, the text field in it and its process.
struct Target {
  WindowHandle window{};
  WindowHandle field{};
  ProcessId pid = 0;
};

// Dropping it releases the clipboard the other application holds.
class TargetHold {
 public:
  virtual ~TargetHold() = default;
};

inline std::string lf_line_breaks(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The target in front with its field focused, as the physician leaves it before dictating.
template <class Traits>
Target open_in_front(Traits& traits, const std::string& class_name, const std::string& title) {
  auto target = traits.open_target(class_name, title);
  EXPECT_TRUE(target) << target.error();
  if (!target) return {};
  EXPECT_TRUE(traits.bring_to_front(*target));
  return *target;
}

// Waits, within a bound, until the target's field reads `expected` (line breaks as LF).
template <class Traits>
::testing::AssertionResult field_reads(const Traits& traits, const Target& target, const std::string& expected) {
  std::string got;
  if (within(kTargetLimit, [&] { return (got = traits.field_text(target)) == expected; })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the field reads \"" << got << "\", not \"" << expected << "\"";
}

// The model, on every system.
class ModelTraits {
 public:
  // The model has every service the tests ask for.
  static bool under_wine() { return false; }
  Desktop& desktop() { return control_->desktop(); }
  std::string target_image_name() const { return "tevra_desktop_target.exe"; }

  Result<Target> open_target(const std::string& class_name, const std::string& title) {
    ForeignWindowSpec foreign;
    foreign.pid = next_pid_++;
    foreign.image_path = "C:\\Tests\\tevra_desktop_target.exe";
    foreign.class_name = class_name;
    foreign.title = title;
    foreign.rect = {200, 150, 900, 650};
    auto window = control_->create_foreign_window(foreign);
    if (!window) return std::unexpected(window.error());
    control_->make_text_field(*window);
    return Target{*window, *window, foreign.pid};
  }
  bool bring_to_front(const Target& target) { return control_->activate(target.window); }
  std::string field_text(const Target& target) const { return control_->field_text(target.field); }
  bool freeze(const Target& target) { return control_->set_hung(target.window, true); }
  bool thaw(const Target& target) { return control_->set_hung(target.window, false); }
  // The user moves the mouse to the point.
  void move_mouse(Point point) { control_->mouse_event(msg::kMouseMove, point); }
  // The user holds the key down, or lets it go.
  void hold_key(VirtualKey key, bool held) { control_->hold_key(key, held); }
  // States Wine cannot show: the target's program runs as administrator; the session is locked.
  // False where the implementation cannot be put in that state.
  bool run_as_administrator(const Target& target) {
    control_->set_process_elevated(target.pid, true);
    return true;
  }
  bool lock_session(bool locked) {
    control_->set_session_locked(locked);
    return true;
  }
  std::unique_ptr<TargetHold> hold_clipboard(const Target&) {
    struct Hold final : TargetHold {
      std::unique_ptr<ClipboardHold> held;
    };
    auto hold = std::make_unique<Hold>();
    hold->held = control_->hold_clipboard();
    return hold;
  }
  // Each paste takes the target this long after it read the clipboard.
  bool set_paste_time(const Target& target, std::chrono::milliseconds length) {
    return control_->set_paste_time(target.field, length);
  }
  // Another application becomes a clipboard agent that holds the clipboard this long at each change.
  bool start_clipboard_agent(std::chrono::milliseconds hold) {
    control_->set_clipboard_agent(ClipboardAgent{std::chrono::milliseconds(5), hold});
    return true;
  }
  // The texts the agent kept, oldest first.
  std::vector<std::string> clipboard_history() const { return control_->clipboard_history(); }
  // Another application copies a text, with an image beside it when one is given.
  void put_foreign_clipboard(const std::string& text, const std::string& dib) {
    ClipboardContent content;
    content.formats.emplace_back(kUnicodeTextFormat, text);
    if (!dib.empty()) content.formats.emplace_back(kDibFormat, dib);
    control_->put_clipboard_content(std::move(content));
  }
  bool clipboard_owned_by_this_process() const { return control_->clipboard_owner() == control_->desktop().current_process_id(); }

 private:
  std::unique_ptr<DesktopControl> control_ = make_desktop_model();
  ProcessId next_pid_ = 7100;
};

#ifdef _WIN32

// The target program's commands (see its source).
inline constexpr MessageId kTargetFreeze = msg::kApp + 1;
inline constexpr MessageId kTargetHold = msg::kApp + 2;
inline constexpr MessageId kTargetRelease = msg::kApp + 3;
inline constexpr MessageId kTargetPasteTime = msg::kApp + 4;
inline constexpr MessageId kTargetWatch = msg::kApp + 5;

// The Win32 back end, with the target program as the other application.
class Win32Traits {
 public:
  // Wine, which runs these tests in CI, lacks a few of the window manager's services: the tests
  // that need them check what Wine shows and leave the rest to the model, saying so.
  static bool under_wine() { return tevra::testing::under_wine(); }
  Desktop& desktop() { return system_desktop(); }
  std::string target_image_name() const { return "tevra_desktop_target.exe"; }

  Result<Target> open_target(const std::string& class_name, const std::string& title) {
    const auto output = std::filesystem::temp_directory_path() /
                        ("tevra-target-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(next_++) + ".txt");
    system::ChildCommand command{TEVRA_DESKTOP_TARGET, {class_name, title}, output};
    auto child = system::start_child(command);
    if (!child) return std::unexpected(child.error());
    children_.push_back(std::move(*child));
    Target target;
    last_output_ = output;
    if (!within(kTargetLimit, [&] {
          std::ifstream in(output);
          std::string line;
          if (!std::getline(in, line) || line.empty()) return false;
          target.pid = static_cast<ProcessId>(std::stoul(line));
          return true;
        })) {
      return std::unexpected("the target program said no process id");
    }
    Desktop& d = desktop();
    if (!within(kTargetLimit, [&] {
          for (WindowHandle w : d.top_level_windows()) {
            if (d.window_process_id(w) == target.pid && d.class_name(w) == class_name) {
              target.window = w;
              for (WindowHandle c : d.child_windows(w)) {
                const std::string cls = d.class_name(c);
                if (cls == "Edit" || cls.starts_with("RichEdit")) target.field = c;
              }
              return target.field != kNoWindow;
            }
          }
          return false;
        })) {
      return std::unexpected("the target program's window was not found");
    }
    return target;
  }

  bool bring_to_front(const Target& target) {
    Desktop& d = desktop();
    return within(kTargetLimit, [&] {
      if (d.foreground_window() != target.window) d.set_foreground_window(target.window);
      return d.foreground_window() == target.window && d.focus_window() == target.field;
    });
  }

  std::string field_text(const Target& target) const {
    wchar_t buffer[4096];
    DWORD_PTR copied = 0;
    HWND field = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(to_integer(target.field)));
    if (!::SendMessageTimeoutW(field, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 1000,
                               &copied)) {
      return {};
    }
    const int length = static_cast<int>(copied);
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, buffer, length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, buffer, length, text.data(), size, nullptr, nullptr);
    return lf_line_breaks(std::move(text));
  }

  bool freeze(const Target& target) {
    if (!desktop().post_message(target.window, kTargetFreeze)) return false;
    const std::wstring name = L"Local\\tevra-target-frozen-" + std::to_wstring(target.pid);
    return within(kTargetLimit, [&] {
      HANDLE frozen = ::OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
      if (!frozen) return false;
      const bool set = ::WaitForSingleObject(frozen, 0) == WAIT_OBJECT_0;
      ::CloseHandle(frozen);
      return set;
    });
  }
  bool thaw(const Target& target) {
    const std::wstring name = L"Local\\tevra-target-thaw-" + std::to_wstring(target.pid);
    HANDLE thaw = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (!thaw) return false;
    const bool set = ::SetEvent(thaw);
    ::CloseHandle(thaw);
    return set;
  }

  void move_mouse(Point point) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    // Absolute coordinates run from 0 to 65535 across the primary monitor.
    in.mi.dx = static_cast<LONG>((point.x * 65536 + 65535) / ::GetSystemMetrics(SM_CXSCREEN));
    in.mi.dy = static_cast<LONG>((point.y * 65536 + 65535) / ::GetSystemMetrics(SM_CYSCREEN));
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    ::SendInput(1, &in, sizeof in);
  }
  // Injected as the user's key: the back end's simulators did not press it.
  void hold_key(VirtualKey key, bool held) {
    const KeyInput event{key, 0, !held};
    (void)desktop().keyboard().send_input({&event, 1});
  }
  // Neither can be set up from a test: Wine has no integrity levels and never locks a session,
  // and on Windows it would take a second account.
  bool run_as_administrator(const Target&) { return false; }
  bool lock_session(bool) { return false; }
  std::unique_ptr<TargetHold> hold_clipboard(const Target& target) {
    struct Hold final : TargetHold {
      Desktop* desktop = nullptr;
      WindowHandle window{};
      ~Hold() override {
        desktop->post_message(window, kTargetRelease);
      }
    };
    Desktop& d = desktop();
    if (!d.post_message(target.window, kTargetHold)) return nullptr;
    // Held once our own open is refused.
    if (!within(kTargetLimit, [&] { return !d.clipboard().open().has_value(); })) return nullptr;
    auto hold = std::make_unique<Hold>();
    hold->desktop = &d;
    hold->window = target.window;
    return hold;
  }
  bool set_paste_time(const Target& target, std::chrono::milliseconds length) {
    return desktop().post_message(target.window, kTargetPasteTime, static_cast<std::uint64_t>(length.count()));
  }
  // A second target program, in the background, as the agent.
  bool start_clipboard_agent(std::chrono::milliseconds hold) {
    auto agent = open_target("TevraAgent", "Agent du presse-papiers");
    if (!agent) return false;
    agent_output_ = last_output_;
    return desktop().post_message(agent->window, kTargetWatch, static_cast<std::uint64_t>(hold.count()));
  }
  // Once per change: the system may tell a monitor of one change twice.
  std::vector<std::string> clipboard_history() const {
    std::vector<std::string> kept;
    std::vector<std::string> changes;
    std::ifstream in(agent_output_);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("kept:")) continue;
      const auto colon = line.find(':', 5);
      if (colon == std::string::npos) continue;
      const std::string change = line.substr(5, colon - 5);
      if (std::find(changes.begin(), changes.end(), change) != changes.end()) continue;
      changes.push_back(change);
      kept.push_back(line.substr(colon + 1));
    }
    return kept;
  }
  // As an application without the program's markers would: straight through the system.
  void put_foreign_clipboard(const std::string& text, const std::string& dib) {
    if (!within(kTargetLimit, [] { return ::OpenClipboard(nullptr) != 0; })) {
      ADD_FAILURE() << "the clipboard could not be opened";
      return;
    }
    ::EmptyClipboard();
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
    put_raw(CF_UNICODETEXT, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    if (!dib.empty()) put_raw(CF_DIB, dib.data(), dib.size());
    ::CloseClipboard();
  }
  bool clipboard_owned_by_this_process() const {
    DWORD pid = 0;
    HWND owner = ::GetClipboardOwner();
    return owner && ::GetWindowThreadProcessId(owner, &pid) && pid == ::GetCurrentProcessId();
  }

 private:
  static void put_raw(UINT format, const void* bytes, std::size_t size) {
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, size);
    if (!memory) return;
    std::memcpy(::GlobalLock(memory), bytes, size);
    ::GlobalUnlock(memory);
    if (!::SetClipboardData(format, memory)) ::GlobalFree(memory);
  }
  std::filesystem::path last_output_;
  std::filesystem::path agent_output_;
  DesktopTurn turn_;  // first: held until the target programs are gone
  std::vector<std::unique_ptr<system::ChildProcess>> children_;  // killed with the test
  int next_ = 0;
};

#endif

}  // namespace tevra::platform::desktop::testing
