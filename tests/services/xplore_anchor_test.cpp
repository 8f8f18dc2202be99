/*
 * Tests how the focused Xplore field is found and how a background watcher turns that into events.
 * The probe tests call find_xplore_field directly against a modelled desktop and a modelled UI
 * Automation, where the focused element is tried and the foreground window's title serves as
 * fallback. The watcher tests run start_xplore_watch on a real thread but with a manual clock, so
 * time moves only when a test advances it. They count created automation clients to know how often
 * it probed, and read the emitted events to see the result. The watcher has to be blocked on the
 * clock before each advance.
 */
#include "services/xplore_anchor.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/thread.hpp"
#include "platform/uia/control.hpp"
#include "runtime/manual_clock.hpp"
#include "tests/platform/shell/shell_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace tevra::services {
namespace {

using tevra::testing::eventually;

using namespace std::chrono_literals;
namespace desktop = platform::desktop;
namespace shell = platform::shell;
namespace uia = platform::uia;
constexpr std::uint32_t kXplorePid = 900;
// The Xplore window as UI Automation sees it, and its rectangle as an anchor (both edges counted).
constexpr uia::Rect kXploreWindow{100, 50, 1100, 850};
// Counting both edges adds one to each difference: 1100 - 100 + 1 = 1001 wide and 850 - 50 + 1 =
// 801 high.
const Json kXploreAnchor{{"x", 100}, {"y", 50}, {"width", 1001}, {"height", 801}};

// The focused `field` (of the Xplore process unless it names another) inside a pane inside a
// window named `window_name`, under the root.
void describe_field(uia::AutomationModel& automation, uia::ElementDescription field,
                    std::string window_name = "Xplore - CR 12") {
  using uia::ElementDescription;
  using uia::control_type::kPane;
  using uia::control_type::kWindow;
  // The chain is built from the top down because each element holds its parent. The window ends up
  // two levels above the field, so its name and rectangle can be reached only by walking up
  // through the pane.
  auto root = std::make_shared<const ElementDescription>(ElementDescription{.control_type = kPane});
  auto window = std::make_shared<const ElementDescription>(
      ElementDescription{.name = std::move(window_name), .rect = kXploreWindow, .control_type = kWindow, .parent = root});
  auto pane = std::make_shared<const ElementDescription>(ElementDescription{.control_type = kPane, .parent = window});
  // Fills in the Xplore process only when the caller gave none, which lets a test describe a field
  // of another process.
  if (!field.process_id) field.process_id = kXplorePid;
  field.parent = pane;
  automation.set_focused(std::move(field));
}

// Always sets the read-only flag. An edit without the flag is a separate case, used below for a
// flag that cannot be read.
uia::ElementDescription edit(bool read_only) {
  return {.control_type = uia::control_type::kEdit, .value_read_only = read_only};
}

// A factory of clients of `automation`, as the watcher takes it.
uia::AutomationFactory clients_of(std::shared_ptr<uia::AutomationModel> automation) {
  // Captures the shared pointer by value, so the model lives as long as the factory does, even on
  // the watcher's thread.
  return [automation] { return automation->create(); };
}

class XploreProbeTest : public ::testing::Test {
 protected:
  std::unique_ptr<desktop::DesktopControl> desk = desktop::make_desktop_model();
  std::shared_ptr<uia::AutomationModel> automation = std::make_shared<uia::AutomationModel>();
  // Builds a fresh factory per call over the same desktop and model, so what a test described
  // earlier stays in force until it is replaced.
  std::optional<types::AnchorRect> probe() { return find_xplore_field(desk->desktop(), clients_of(automation)); }
};

TEST_F(XploreProbeTest, OnlyWritableTextFieldsOfAnotherProcessAnchorThroughAutomation) {
  using uia::control_type::kButton;
  using uia::control_type::kComboBox;
  using uia::control_type::kCustom;
  using uia::control_type::kDocument;
  using uia::control_type::kPane;
  using uia::control_type::kText;
  struct Case {
    const char* what;
    uia::ElementDescription field;
    bool anchors;
  };
  const auto focusable = [](std::int32_t type, bool yes) {
    return uia::ElementDescription{.control_type = type, .keyboard_focusable = yes};
  };
  // The deciding property differs by control type: an edit needs a read-only flag that reads
  // false, a combo box must be focusable, and a custom control or pane anchors with neither set.
  // Buttons, texts and an unreadable type are refused.
  const Case cases[] = {
      {"a writable edit", edit(false), true},
      {"a read-only edit", edit(true), false},
      {"an edit whose read-only flag fails", {.control_type = uia::control_type::kEdit}, false},
      {"a focusable combo box", focusable(kComboBox, true), true},
      {"a combo box that is not focusable", focusable(kComboBox, false), false},
      {"a focusable document", focusable(kDocument, true), true},
      {"a custom control", {.control_type = kCustom}, true},
      {"a pane", {.control_type = kPane}, true},
      {"a button", {.control_type = kButton}, false},
      {"a text", {.control_type = kText}, false},
      {"a control type that cannot be read", {}, false},
  };
  for (const auto& c : cases) {
    describe_field(*automation, c.field);
    const auto found = probe();
    EXPECT_EQ(found.has_value(), c.anchors) << c.what;
    if (found) {
      // This is the window's rectangle; the described fields carry none of their own.
      EXPECT_EQ(*found, (types::AnchorRect{100, 50, 1001, 801})) << c.what;
    }
  }
  // The system's own fields, windows of another name, and a client that cannot be made.
  auto own = edit(false);
  // Everything else about this field would anchor, so the process id alone causes the refusal.
  own.process_id = desk->desktop().current_process_id();
  describe_field(*automation, own);
  EXPECT_FALSE(probe());
  describe_field(*automation, edit(false), "Bloc-notes");
  EXPECT_FALSE(probe());
  // The name matches in capitals and away from the start of the title.
  describe_field(*automation, edit(false), "Compte rendu — XPLORE");
  EXPECT_TRUE(probe());
  // The field that anchored just above is still focused, so the failure to create a client is the
  // only change.
  automation->set_creation_fails(true);
  EXPECT_FALSE(probe());
}

TEST_F(XploreProbeTest, TheForegroundTitleIsTheFallbackWithoutTheProductsOwnWindows) {
  describe_field(*automation, edit(true));  // automation finds no field
  struct Case {
    const char* title;
    bool anchors;
  };
  // Case does not matter for "Xplore", but a title that also contains "Tevra" is refused, which
  // keeps the product's own windows from becoming anchors.
  for (const Case& c : {Case{"XPlorE — Dossier 7", true}, Case{"Xplore et Tevra", false}, Case{"Bloc-notes", false},
                        Case{"", false}}) {
    auto window = desk->create_foreign_window({.pid = 900, .class_name = "X", .title = c.title, .rect = {10, 20, 810, 620}});
    ASSERT_TRUE(window);
    ASSERT_TRUE(desk->activate(*window));
    const auto found = probe();
    EXPECT_EQ(found.has_value(), c.anchors) << c.title;
    if (found) {
      // The fallback takes plain differences, 810 - 10 = 800 and 620 - 20 = 600, without the extra
      // one that the automation path adds.
      EXPECT_EQ(*found, (types::AnchorRect{10, 20, 800, 600})) << c.title;
    }
  }
}

// The watcher on its own thread, probing on the manual clock.
class XploreWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::Builder builder;
    // Registers the very clock the test advances; with another one the watcher would not wake on
    // clock->advance.
    builder.manage<runtime::Clock>(std::shared_ptr<runtime::Clock>(clock));
    app.emplace(shell::test::build_app(std::move(builder)));
    app->start();
    flags = start_xplore_watch(app->handle(), {.automation = clients_of(automation),
                                                .start_thread = [this](std::function<void()> body) -> Result<void> {
                                                  auto thread = core::spawn_thread({}, std::move(body));
                                                  if (!thread) return std::unexpected(thread.error());
                                                  // Keeps the handle so that TearDown can join the
                                                  // thread before the members it uses are destroyed.
                                                  watcher.emplace(std::move(*thread));
                                                  return {};
                                                },
                                                .stop = stop});
    // start_xplore_watch may return before the new thread reaches its wait, and an advance made
    // too early would not count towards its first period.
    ASSERT_TRUE(clock->wait_for_blocked_threads(1));
  }
  void TearDown() override {
    // Cancel comes before the join, because the watcher loops until it is stopped and the join
    // would otherwise not return. The handle is empty if no thread was started.
    stop.cancel();
    if (watcher) (void)watcher->join();
  }

  // Relies on each probe creating one client through the factory, so the client count stands for
  // the number of probes.
  std::size_t probes() { return static_cast<std::size_t>(automation->clients_created()); }
  // One period: the watcher wakes, probes once and waits again.
  void period() {
    const auto before = probes();
    clock->advance(kXploreProbePeriod);
    // Waits for the probe to begin, which the count shows as soon as the client is created; the
    // next line then rejects a double probe.
    eventually([&] { return probes() != before; });
    ASSERT_EQ(probes(), before + 1);
    // The watcher blocks again only after finishing the probe, so its events are complete when
    // this returns and the next advance finds it waiting.
    ASSERT_TRUE(clock->wait_for_blocked_threads(1));
  }
  // The Xplore events sent since the last call, as "name payload".
  std::vector<std::string> events() {
    std::vector<std::string> out;
    const auto all = shell::control::emitted_events(app->handle());
    // Starts at the first event not yet read. The prefix test drops the "stop-recording" and
    // "f2-pressed" events that the tests emit themselves.
    for (std::size_t i = seen; i < all.size(); ++i)
      if (all[i].event.starts_with("xplore-")) out.push_back(all[i].event + " " + all[i].payload.dump());
    seen = all.size();
    return out;
  }
  void emit(const char* event) { app->handle().emit(event, nullptr); }

  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<uia::AutomationModel> automation = std::make_shared<uia::AutomationModel>();
  std::optional<shell::test::TestApp> app;
  runtime::CancelSignal stop;
  std::optional<core::JoinHandle> watcher;
  std::shared_ptr<XploreAnchorFlags> flags;
  std::size_t seen = 0;
  const std::string anchor = "xplore-anchor " + kXploreAnchor.dump();
  const std::string position = "xplore-position " + kXploreAnchor.dump();
};

TEST_F(XploreWatchTest, AFocusedFieldAnchorsOnceThenReportsItsPositionEveryPeriod) {
  describe_field(*automation, edit(false));
  ::testing::internal::CaptureStdout();
  // One millisecond short of the period must not wake the watcher.
  clock->advance(kXploreProbePeriod - 1ms);
  EXPECT_EQ(probes(), 0u);
  period();  // the first millisecond completes the period
  EXPECT_EQ(events(), std::vector<std::string>{anchor});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Xplore] Anchored at (100,50 1001x801)\n");
  period();
  period();
  EXPECT_EQ(events(), (std::vector<std::string>{position, position}));
  // Nothing found: the anchoring stays, silently, until something is found again.
  automation->set_focused(std::nullopt);
  period();
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(flags->anchored);
  describe_field(*automation, edit(false));
  period();
  // A position instead of a second anchor shows that the anchoring outlasted the empty probe.
  EXPECT_EQ(events(), std::vector<std::string>{position});
}

TEST_F(XploreWatchTest, StoppingDictationUnanchorsAndTheStillFocusedFieldAnchorsAgain) {
  describe_field(*automation, edit(false));
  period();
  ::testing::internal::CaptureStdout();
  emit("stop-recording");
  // The second event finds nothing anchored, so it adds neither a console line nor an unanchor
  // event.
  emit("stop-recording");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Xplore] Unanchored (dictation stopped)\n");
  period();
  // Unlike F2, stopping dictation does not suppress the field, so the very next probe anchors it
  // again.
  EXPECT_EQ(events(), (std::vector<std::string>{anchor, "xplore-unanchor null", anchor}));
}

TEST_F(XploreWatchTest, F2SuppressesTheFieldUntilAProbeFindsNothing) {
  emit("f2-pressed");  // not anchored: nothing
  EXPECT_FALSE(flags->suppressed);
  describe_field(*automation, edit(false));
  period();
  ::testing::internal::CaptureStdout();
  emit("f2-pressed");
  emit("f2-pressed");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Xplore] Unanchored (F2 pressed)\n");
  EXPECT_EQ(events(), (std::vector<std::string>{anchor, "xplore-unanchor null"}));
  // The field is still focused during both probes; suppression alone keeps the events empty.
  period();
  period();
  EXPECT_TRUE(events().empty());
  automation->set_focused(std::nullopt);
  // A probe that finds nothing lifts the suppression, and the same field may then anchor anew.
  period();
  EXPECT_FALSE(flags->suppressed);
  describe_field(*automation, edit(false));
  period();
  EXPECT_EQ(events(), std::vector<std::string>{anchor});
}

}  // namespace
}  // namespace tevra::services
