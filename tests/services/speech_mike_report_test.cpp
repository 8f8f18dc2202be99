// The per-report step, fed report bytes directly on the test's thread with the manual clock.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "services/speech_mike.hpp"
#include "platform/desktop/control.hpp"
#include "simulation/commands.hpp"
#include "tests/services/core_services_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "types/transcription_types.hpp"

namespace tevra::services::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A layout-A report (0x80 first, 9 bytes) carrying `mask`.
Bytes report_a(std::uint16_t mask) {
  // The mask travels low byte first in bytes 7 and 8: 0x0100 becomes 0x00 then 0x01, and 0x2102
  // would become 0x02 then 0x21.
  return {0x80, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(mask & 0xFF), static_cast<std::uint8_t>(mask >> 8)};
}

// Layout B is layout A behind a leading 0x00, so its mask moves to bytes 8 and 9 and it needs ten
// bytes instead of nine. Extra bytes at the end are ignored, while a short or empty report gives
// no mask rather than a read past its end.
TEST(ButtonMaskTest, EachLayoutGivesItsMaskAndAnyOtherReportNone) {
  struct Case {
    Bytes bytes;
    std::optional<std::uint16_t> mask;
  };
  const Case cases[] = {
      {{0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x01}, 0x0100},                      // A, n = 9
      {{0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x21, 0xFF}, 0x2102},                // A, longer
      {{0x00, 0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x01}, 0x0100},                // B, n = 10
      {{0x00, 0x80, 0, 0, 0, 0, 0, 0, 0x00}, std::nullopt},                // B's bytes with n = 9
      {{0x80, 0, 0, 0, 0, 0, 0, 0x00}, std::nullopt},                      // A too short
      {{0x01, 0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x01}, std::nullopt},          // neither
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(button_mask(c.bytes), c.mask) << format_report_hex(c.bytes);
}

// Vendor and product decide whether a device is supported. To be an event collection, a 3101 or
// 4000 must also have page 0xFFA0 and usage 1, whereas the 3100 passes on another page as well. A
// product number under another vendor is refused by both tests.
TEST(DeviceTestsTest, EventCollectionsAndSupportedProducts) {
  struct Case {
    std::uint16_t vendor, product, page, usage;
    bool event, supported;
  };
  const Case cases[] = {
      {0x0911, kSpeechMike3100, 0x000C, 1, true, true},  // every 3100 collection
      {0x0911, kSpeechMike3101, 0xFFA0, 1, true, true},
      {0x0911, kSpeechMike3101, 0xFFA0, 2, false, true},
      {0x0911, kSpeechMike4000, 0xFFA0, 1, true, true},
      {0x0911, kSpeechMike4000, 0x000C, 1, false, true},
      {0x0911, 0x0C1E, 0xFFA0, 1, false, false},
      {0x0912, kSpeechMike3100, 0xFFA0, 1, false, false},
  };
  for (const auto& c : cases) {
    const hid::HidDeviceInfo d{"p", c.vendor, c.product, c.page, c.usage, 0, {}, {}};
    EXPECT_EQ(is_event_collection(d), c.event) << c.product << " " << c.page;
    EXPECT_EQ(is_supported_product(d), c.supported) << c.product << " " << c.page;
  }
}

TEST(ReportHexTest, TwoUpperCaseDigitsSeparatedBySpaces) {
  EXPECT_EQ(format_report_hex(kEventModeReport), "00 0D 00 00 00 00 00 00 00 00");
  EXPECT_EQ(format_report_hex(kLedFlashReport), "00 02 00 00 00 00 00 24 00 00");
  // Empty input gives an empty string, with no stray separator.
  EXPECT_EQ(format_report_hex(Bytes{}), "");
}

// One report of a scenario: the time since the previous one, then its bytes.
struct Step {
  // The clock moves by this much before the bytes are processed. A first step at 0 ms must still
  // act, so the time given to a new button state does not hold back the first press.
  std::chrono::milliseconds after;
  Bytes bytes;
};

// The scenarios fill these by position, so the order of the fields must match both the table and
// the comparison in the test body.
struct Flags {
  bool record_down, pause_down, copy_down, next_down, prev_down;
  bool operator==(const Flags&) const = default;
};

// One row of the table: the reports to play, then everything they must leave behind. The held
// flags and led_on describe the end of the scenario, not each step.
struct ScenarioCase {
  std::string name;
  std::vector<Step> steps;
  std::vector<std::string> events;
  std::vector<OutputReport> led_writes;  // to the event collection, in order
  Flags held;
  bool led_on;
};

// Failures name the case, not its bytes.
void PrintTo(const ScenarioCase& c, std::ostream* os) { *os << c.name; }

class ReportScenarioTest : public CoreServicesFixture, public ::testing::WithParamInterface<ScenarioCase> {};

// Plays the reports on one button state, as a single reader would, and compares the totals at the
// end. The control collection is attached only to show that the record button does not write to
// it.
TEST_P(ReportScenarioTest, GivesItsEventsLedWritesAndHeldFlags) {
  const auto& c = GetParam();
  attach(control_collection());
  attach(event_collection());
  auto context = speech_mike_context(handle());
  ASSERT_NE(context, nullptr);
  SpeechMikeButtonState state(clock_->now());
  for (const auto& step : c.steps) {
    clock_->advance(step.after);
    process_speech_mike_report(handle(), *context, state, 1, step.bytes);
  }
  EXPECT_EQ(events(), c.events);
  std::vector<OutputReport> leds;
  for (const auto& w : hid_->written()) {
    EXPECT_EQ(w.path, "/dev/hidraw1") << "the record button lights the event collections only";
    // Copies exactly one OutputReport's length, so each written report must be at least that long.
    OutputReport r{};
    std::copy_n(w.bytes.begin(), r.size(), r.begin());
    leds.push_back(r);
  }
  EXPECT_EQ(leds, c.led_writes);
  EXPECT_EQ((Flags{state.record_down.value, state.pause_down.value, state.copy_down.value, state.next_down.value,
                   state.prev_down.value}),
            c.held);
  EXPECT_EQ(mike().led_on.load(), c.led_on);
  // The shared flag has to agree with the reader's own state, because code outside the reader,
  // such as is_speech_mike_record_down, has no access to the button state.
  EXPECT_EQ(mike().record_down.load(), state.record_down.value);
}

const Flags kNoneHeld{false, false, false, false, false};
// The record press in layout B. Cut to nine bytes it fits neither layout: too short for B, and its
// first byte is not 0x80 as A requires.
const Bytes kLayoutB{0x00, 0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x01};

// Actions share one gap: 30 ms after the last action is too soon, 60 ms is enough. A press inside
// the gap is still remembered as held, so it is lost, not delayed. Record acts at 0 ms, pause
// (0x0400) arrives at 20 ms and is only noted, and at 120 ms the same mask is no new edge, so
// pause never fires. Releasing record inside the gap likewise omits the stop event but still
// switches the LED off. Function keys neither wait for the gap nor start one, and they repeat with
// each report.
INSTANTIATE_TEST_SUITE_P(
    Reports, ReportScenarioTest,
    ::testing::Values(
        ScenarioCase{"RecordPressLayoutA", {{0ms, report_a(0x0100)}}, {"start-recording"}, {kLedOnReport},
                     {true, false, false, false, false}, true},
        ScenarioCase{"RecordPressLayoutB", {{0ms, kLayoutB}}, {"start-recording"}, {kLedOnReport},
                     {true, false, false, false, false}, true},
        ScenarioCase{"LayoutBBytesCutToNineGiveNoMask", {{0ms, Bytes(kLayoutB.begin(), kLayoutB.end() - 1)}}, {}, {},
                     kNoneHeld, false},
        ScenarioCase{"HeldRecordActsOnce", {{0ms, report_a(0x0100)}, {100ms, report_a(0x0100)}}, {"start-recording"},
                     {kLedOnReport}, {true, false, false, false, false}, true},
        ScenarioCase{"QuickReleaseSwitchesTheLedOffWithoutStop",
                     {{0ms, report_a(0x0100)}, {30ms, report_a(0)}}, {"start-recording"}, {kLedOnReport, kLedOffReport},
                     kNoneHeld, false},
        ScenarioCase{"ReleaseAfterTheGapStops", {{0ms, report_a(0x0100)}, {60ms, report_a(0)}},
                     {"start-recording", "stop-recording"}, {kLedOnReport, kLedOffReport}, kNoneHeld, false},
        ScenarioCase{"CopyWithRecordSetIsNoCopy", {{0ms, report_a(0)}, {100ms, report_a(0x2100)}}, {"start-recording"},
                     {kLedOnReport}, {true, false, false, false, false}, true},
        ScenarioCase{"CopyIsAnEdge", {{0ms, report_a(0x2000)}, {100ms, report_a(0x2000)}, {100ms, report_a(0)},
                                      {100ms, report_a(0x2000)}},
                     {"copy-text", "copy-text"}, {}, {false, false, true, false, false}, false},
        ScenarioCase{"OneGapBoundActionPerReport", {{0ms, report_a(0)}, {100ms, report_a(0x0500)}}, {"start-recording"},
                     {kLedOnReport}, {true, true, false, false, false}, true},
        ScenarioCase{"APressTooSoonIsDroppedNotDeferred",
                     {{0ms, report_a(0x0100)}, {20ms, report_a(0x0500)}, {100ms, report_a(0x0500)}},
                     {"start-recording"}, {kLedOnReport}, {true, true, false, false, false}, true},
        ScenarioCase{"PauseEdges", {{0ms, report_a(0x0400)}, {100ms, report_a(0)}, {100ms, report_a(0x0400)}},
                     {"pause-recording", "pause-recording"}, {}, {false, true, false, false, false}, false},
        ScenarioCase{"ToggleThirtyMillisecondsApartOnce", {{0ms, report_a(0x4000)}, {30ms, report_a(0x4000)}},
                     {"toggle-size"}, {}, kNoneHeld, false},
        ScenarioCase{"ToggleSixtyMillisecondsApartTwice", {{0ms, report_a(0x4000)}, {60ms, report_a(0x4000)}},
                     {"toggle-size", "toggle-size"}, {}, kNoneHeld, false},
        ScenarioCase{"FunctionKeysAreLevels",
                     {{0ms, report_a(0x0002)}, {1ms, report_a(0x0002)}, {1ms, report_a(0x0002)}, {1ms, report_a(0x000C)}},
                     {"f1-pressed", "f1-pressed", "f1-pressed", "f2-pressed", "f3-pressed"}, {}, kNoneHeld, false},
        ScenarioCase{"FunctionKeysDoNotHoldTheOthersBack", {{0ms, report_a(0x0002)}, {1ms, report_a(0x0402)}},
                     {"f1-pressed", "pause-recording", "f1-pressed"}, {}, {false, true, false, false, false}, false},
        ScenarioCase{"NavigationTakesTheGapToo", {{0ms, report_a(0x0400)}, {10ms, report_a(0x0C00)}},
                     {"pause-recording"}, {}, {false, true, false, true, false}, false}),
    [](const ::testing::TestParamInfo<ScenarioCase>& info) { return info.param.name; });

TEST_F(CoreServicesFixture, TheRecordPressEmptiesTheAccumulatedTextOfTheNewTake) {
  attach(event_collection());
  auto context = speech_mike_context(handle());
  auto state = handle().try_state<types::AppState>();
  {
    // The block ends the lock before the report is processed, since emptying the text needs the
    // same lock.
    auto text = state->accumulated_text->try_lock();
    ASSERT_TRUE(text);
    **text = "texte de la prise précédente";
  }
  SpeechMikeButtonState buttons(clock_->now());
  process_speech_mike_report(handle(), *context, buttons, 1, report_a(0x0100));
  // The text is emptied apart from the report step, so the step's return does not mean it is done.
  // The log line is what tells.
  EXPECT_TRUE(hid_->wait_until([&] {
    const auto lines = log();
    return std::find(lines.begin(), lines.end(), "[PRESS_BTN] Buffer texte accumulé vidé au début d'une nouvelle prise.") !=
           lines.end();
  }));
  auto text = state->accumulated_text->try_lock();
  ASSERT_TRUE(text);
  EXPECT_EQ(**text, "");
  const auto lines = log();
  ASSERT_GE(lines.size(), 2u);
  // The raw bytes are logged before the decoded mask: 00 and 01 in the last two places read as
  // 0x0100.
  EXPECT_EQ(lines[0], "[HID] report iface=1 size=9 80 00 00 00 00 00 00 00 01");
  EXPECT_EQ(lines[1], "[HID] report iface=1 button_mask=0x0100");
}

// The accumulated text's lock is held elsewhere (a save under way): the record press still
// announces the recording at once, and the text is emptied once the lock is let go.
TEST_F(CoreServicesFixture, TheRecordPressDoesNotWaitForTheTextReset) {
  attach(event_collection());
  auto context = speech_mike_context(handle());
  auto state = handle().try_state<types::AppState>();
  // Held from here until held.reset(), across the whole report step.
  auto held = state->accumulated_text->try_lock();
  ASSERT_TRUE(held);
  **held = "texte de la prise précédente";
  SpeechMikeButtonState buttons(clock_->now());
  std::atomic<bool> done{false};
  // The step runs on its own thread so that waiting for the lock shows up as a failed expectation
  // instead of hanging the test.
  std::thread reader([&] {
    process_speech_mike_report(handle(), *context, buttons, 1, report_a(0x0100));
    done = true;
  });
  const bool returned = tevra::testing::eventually([&] { return done.load(); });
  EXPECT_TRUE(returned) << "the report step waits for the text's lock";
  // Checked while the lock is still held: the front end has its event although the old text is
  // still there.
  EXPECT_EQ(events(), std::vector<std::string>{"start-recording"});
  // Must come before the join. A step that did wait for the lock could otherwise never finish, and
  // neither would the test.
  held.reset();
  reader.join();
  EXPECT_TRUE(tevra::testing::eventually([&] {
    auto text = state->accumulated_text->try_lock();
    // The lock may still be taken by the reset itself. The attempt then counts as not yet, and the
    // text is looked at only with the lock in hand.
    return text && (*text)->empty();
  }));
}

// Next (0x0800) is one Tab press and release, while previous (0x1000) wraps the same pair in Shift
// down and Shift up. The 100 ms between reports keep the gap out of play, so the second report is
// ignored for being held and not for coming too early.
TEST_F(CoreServicesFixture, NavigationButtonsSendTabAndShiftTabToTheForegroundApplication) {
  attach(event_collection());
  auto context = speech_mike_context(handle());
  SpeechMikeButtonState buttons(clock_->now());
  process_speech_mike_report(handle(), *context, buttons, 1, report_a(0x0800));
  clock_->advance(100ms);
  process_speech_mike_report(handle(), *context, buttons, 1, report_a(0x0800));  // held: nothing
  clock_->advance(100ms);
  process_speech_mike_report(handle(), *context, buttons, 1, report_a(0x1000));
  // The jumps run on the application's lane as their own tasks: a job queued behind them ends after them.
  ASSERT_TRUE(simulation::run_on_target_lane(handle(), "après les sauts", [](const simulation::InsertionContext&) {}));
  namespace vk = platform::desktop::vk;
  std::vector<std::pair<std::uint16_t, bool>> keys;
  // Keeps the key and its direction only, in the order of injection, which is what makes Shift
  // enclose Tab.
  for (const auto& k : app().desktop().injected_keys()) keys.emplace_back(static_cast<std::uint16_t>(k.key), k.up);
  const auto tab = static_cast<std::uint16_t>(vk::kTab), shift = static_cast<std::uint16_t>(vk::kShift);
  EXPECT_EQ(keys, (std::vector<std::pair<std::uint16_t, bool>>{
                      {tab, false}, {tab, true}, {shift, false}, {tab, false}, {tab, true}, {shift, true}}));
  // Navigation types into the foreground application and does not go through the front end's
  // events.
  EXPECT_TRUE(events().empty());
}

// The lane is held up (a paste into a slow application): a field jump is queued, not waited for,
// so the record press read right after it announces the recording at once.
TEST_F(CoreServicesFixture, ARecordPressAfterAFieldJumpDoesNotWaitBehindTheLane) {
  attach(event_collection());
  auto context = speech_mike_context(handle());
  std::mutex mutex;
  std::condition_variable changed;
  // The two flags form a handshake under the mutex: held tells the test that the job occupies the
  // lane, and released tells the job that it may end.
  bool held = false;
  bool released = false;
  auto lane = simulation::target_lane_of(handle());
  ASSERT_TRUE(lane);
  // The job uses this test's locals by reference, so it must have ended before they go out of
  // scope. The wait on holding at the end sees to that.
  auto holding = lane->post("collage retenu", [&](const simulation::InsertionContext&) {
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  const auto release = [&] {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  };
  {
    std::unique_lock lock(mutex);
    // Without this wait the jump could reach the lane before the blocking job runs, and nothing
    // would be held up.
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return held; }));
  }
  SpeechMikeButtonState buttons(clock_->now());
  // Three reports as one reader would process them: next pressed, everything released, record
  // pressed. The clock moves 100 ms between them, so the record press lies outside the gap opened
  // by the jump.
  auto reader = std::async(std::launch::async, [&] {
    process_speech_mike_report(handle(), *context, buttons, 1, report_a(0x0800));
    clock_->advance(100ms);
    process_speech_mike_report(handle(), *context, buttons, 1, report_a(0x0000));
    clock_->advance(100ms);
    process_speech_mike_report(handle(), *context, buttons, 1, report_a(0x0100));
  });
  // The limit is real time, since the manual clock does not move on its own.
  const bool read = reader.wait_for(30s) == std::future_status::ready;
  EXPECT_TRUE(read) << "the reader waits for the lane";
  EXPECT_EQ(events(), std::vector<std::string>{"start-recording"});
  EXPECT_TRUE(app().desktop().injected_keys().empty()) << "the jump waits for its turn";
  // Released before the reader is waited for, so that even a reader stuck behind the lane gets out
  // and the test ends with a failure, not a hang.
  release();
  reader.wait();
  // Queued behind the jump, so its completion means the jump's keys have been injected.
  ASSERT_TRUE(simulation::run_on_target_lane(handle(), "après le saut", [](const simulation::InsertionContext&) {}));
  EXPECT_FALSE(app().desktop().injected_keys().empty()) << "the jump ran once the lane was free";
  EXPECT_TRUE(holding.wait());
}

// The navigation runs while the reader holds the first two locks: another reader's report waits
// for it (the step of one reader never overlaps another's), and so sees the action the navigation
// recorded.
TEST_F(CoreServicesFixture, AnotherReadersReportWaitsForTheNavigation) {
  attach(event_collection());
  auto context = speech_mike_context(handle());
  SpeechMikeButtonState buttons(clock_->now());
  // A report step takes the lock of record_down first and that of last_action later. Holding the
  // second one here stops the other reader in the middle of its step.
  std::unique_lock hold(buttons.last_action.mutex);  // as a navigating reader holds it
  std::atomic<bool> done{false};
  std::thread other([&] {
    // Interface 2 works on the same button state, so the locks and the gap apply across readers.
    process_speech_mike_report(handle(), *context, buttons, 2, report_a(0x0400));
    done = true;
  });
  // The other reader has begun its step: it holds the first lock and now needs the one held here.
  const auto first_lock_taken = [&] {
    // A failed attempt means the other thread has the lock. Trying instead of locking matters,
    // because this thread already holds the later lock and blocking on the earlier one would
    // deadlock. A successful attempt is undone at once so that the reader can proceed.
    if (!buttons.record_down.mutex.try_lock()) return true;
    buttons.record_down.mutex.unlock();
    return false;
  };
  EXPECT_TRUE(tevra::testing::eventually(first_lock_taken));
  EXPECT_FALSE(done.load());
  // Written under the lock and before it is let go, so the waiting step must read the new time.
  // The clock stands still, so its pause press comes 0 ms after this action.
  buttons.last_action.value = clock_->now();  // the navigation acted just now
  hold.unlock();
  // The join comes first because the button state is then read without its locks.
  other.join();
  // The pause press came within the gap after the navigation: remembered, not acted on.
  EXPECT_TRUE(buttons.pause_down.value);
  EXPECT_TRUE(events().empty());
}

TEST_F(CoreServicesFixture, RecordingLedWritesEverySupportedCollectionAndAlwaysKeepsTheFlag) {
  // The flag is set even with nothing to write to, so it records the wanted state and not the
  // success of a write.
  set_speech_mike_recording_led(handle(), true);  // no microphone yet
  EXPECT_TRUE(mike().led_on.load());
  EXPECT_TRUE(hid_->written().empty());
  attach(control_collection());
  attach(event_collection());
  attach({"/dev/hidraw9", 0x046D, 0xC52B, 1, 6, 0, {}, {}});  // someone else's keyboard
  // One collection that cannot be opened must not keep the report from the next: /dev/hidraw1
  // still gets it. The keyboard of another vendor gets nothing.
  hid_->fail_opens("/dev/hidraw0", "Permission denied");
  set_speech_mike_recording_led(handle(), false);
  EXPECT_FALSE(mike().led_on.load());
  EXPECT_EQ(hid_->written(), (std::vector<hid::control::WrittenReport>{
                                 {"/dev/hidraw1", Bytes(kLedOffReport.begin(), kLedOffReport.end())}}));
}

}  // namespace
}  // namespace tevra::services::test
