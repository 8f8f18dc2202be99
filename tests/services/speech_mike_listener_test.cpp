// Discovery, the listener's schedule and the readers' recovery, on scripted devices and the
// manual clock: the threads really run, their waits are the clock's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "services/speech_mike.hpp"

#include "app/states.hpp"
#include "core/thread.hpp"
#include "runtime/clock.hpp"
#include "tests/services/core_services_fixture.hpp"

namespace tevra::services::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns the fixed-size report into the vector type that WrittenReport holds, so that the two
// compare directly.
Bytes bytes_of(const OutputReport& r) { return {r.begin(), r.end()}; }

// The fortieth try still belongs to the short delay: 40 × 3 s makes two minutes of close watching
// before the 30 s pace begins at try 41.
TEST(AbsentRetryDelayTest, ThreeSecondsForFortyTriesThenThirty) {
  EXPECT_EQ(absent_retry_delay(1), 3s);
  EXPECT_EQ(absent_retry_delay(40), 3s);
  EXPECT_EQ(absent_retry_delay(41), 30s);
  EXPECT_EQ(absent_retry_delay(1000), 30s);
}

// Adds lockstep control over a background thread: each helper waits for a state the thread has
// reached, so no test depends on real sleeping times.
class ListenerTest : public CoreServicesFixture {
 protected:
  // Moves the clock by `length` and waits until the thread blocked on it woke, looked at the
  // devices and blocked again (or ended).
  void advance_past_one_wait(runtime::Clock::duration length, bool blocks_again = true) {
    // The count is read before the clock moves. Read afterwards, it could already include the look
    // being waited for, and the wait would then never see it grow.
    const auto before = hid_->enumerations();
    clock_->advance(length);
    ASSERT_TRUE(hid_->wait_until([&] { return hid_->enumerations() > before; }));
    // Pass false when the thread is expected to end or to go on reading a device, because neither
    // leaves anything blocked on the clock.
    if (blocks_again) {
      ASSERT_TRUE(clock_->wait_for_blocked_threads(1));
    }
  }
  // Compares whole lines without their time stamps and reads the log again on every call, so it
  // can serve as the condition of a wait.
  bool logged(const std::string& line) const {
    const auto lines = log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Goes to app_ directly and does not build the application, so handle(), mike() or app() must
  // have run first.
  std::vector<shell::EmittedEvent> emitted() const { return shell::control::emitted_events(app_->handle()); }
};

// Four devices are attached and three carry the vendor id, which gives the count of 3. The log
// fixes the order: list every match, switch the LEDs off, then for each event collection send the
// event mode and open the reader. The 3101's control collection is listed but not opened.
TEST_F(ListenerTest, DiscoveryLogsTheMicrophoneSwitchesItsLedOffAndOpensEachEventCollection) {
  attach(control_collection());
  attach(event_collection());
  attach({"/dev/hidraw\\2\n", kSpeechMikeVendor, kSpeechMike3100, 0x000C, 1, 2, std::nullopt, "SpeechMike"});
  attach({"/dev/hidraw9", 0x046D, 0xC52B, 1, 6, 0, {}, {}});
  // A refused write is logged and must not cost the collection its reader: /dev/hidraw1 still
  // comes back as the first of the two found.
  hid_->fail_writes("/dev/hidraw1", "write refused");

  const auto found = open_speech_mike_collections(*hid_, true);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].interface_number, 1);
  EXPECT_EQ(found[1].interface_number, 2);
  // The path holds a backslash and a newline. Both are logged escaped, which keeps the entry on
  // one line of the log.
  const std::string third = R"("/dev/hidraw\\2\n")";
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "[HID] enum: 3 device(s) with VID=0911",
                       R"([HID] enum: VID=0911 PID=0C1D up=000C u=0001 iface=0 path="/dev/hidraw0" manufacturer=Some("Philips") product=Some("SpeechMike"))",
                       R"([HID] enum: VID=0911 PID=0C1D up=FFA0 u=0001 iface=1 path="/dev/hidraw1" manufacturer=Some("Philips") product=Some("SpeechMike"))",
                       "[HID] enum: VID=0911 PID=0C1C up=000C u=0001 iface=2 path=" + third +
                           R"( manufacturer=None product=Some("SpeechMike"))",
                       R"([HID] open_path "/dev/hidraw1" (LED off) -> Ok("Ok"))",
                       R"([HID] LED off report 00 02 00 00 00 00 00 00 00 00 -> Err("write refused"))",
                       "[HID] open_path " + third + R"( (LED off) -> Ok("Ok"))",
                       "[HID] LED off report 00 02 00 00 00 00 00 00 00 00 -> Ok(10)",
                       R"([HID] open_path "/dev/hidraw1" (event mode) -> Ok("Ok"))",
                       R"([HID] event mode report 00 0D 00 00 00 00 00 00 00 00 -> Err("write refused"))",
                       R"([HID] open_path "/dev/hidraw1" (reader iface=1) -> Ok("Ok"))",
                       "[HID] open_path " + third + R"( (event mode) -> Ok("Ok"))",
                       "[HID] event mode report 00 0D 00 00 00 00 00 00 00 00 -> Ok(10)",
                       "[HID] open_path " + third + R"( (reader iface=2) -> Ok("Ok"))",
                   }));
  EXPECT_EQ(hid_->open_handles("/dev/hidraw1"), 1u);  // the reader's; the writes' handles are closed
}

TEST_F(ListenerTest, AFailingLibraryIsLoggedAndFindsNothing) {
  hid_->fail_library("no HID service");
  ::testing::internal::CaptureStderr();
  // The failure goes to stderr and to the log under different prefixes, and the caller gets an
  // empty list rather than an error.
  EXPECT_TRUE(open_speech_mike_collections(*hid_, true).empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[INPUT] HidApi init failed: no HID service\n");
  EXPECT_EQ(log(), std::vector<std::string>{"[HID] HidApi init failed: no HID service"});
}

// The sixty tries cover 40 × 3 s and 20 × 30 s, so 720 s pass on the manual clock. Only every
// twentieth try leaves a line, which keeps the log short while the microphone stays away.
TEST_F(ListenerTest, AnAbsentMicrophoneIsLookedForOnItsScheduleAndFoundWhenPluggedIn) {
  ::testing::internal::CaptureStderr();
  spawn_speech_mike_listener(handle());
  // Once the listener sleeps on the clock its first look is over, so the captured stderr is
  // complete.
  ASSERT_TRUE(clock_->wait_for_blocked_threads(1));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "SpeechMike non trouvé\n");
  for (int attempt = 1; attempt <= 60; ++attempt) advance_past_one_wait(absent_retry_delay(attempt));
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "[HID] enum: 0 device(s) with VID=0911",
                       "[HID] no event collection opened; SpeechMike listener not started → réessai périodique",
                       "[HID] SpeechMike toujours absent (20 réessais)",
                       "[HID] SpeechMike toujours absent (40 réessais)",
                       "[HID] SpeechMike toujours absent (60 réessais)",
                   }));

  attach(event_collection());
  // This look finds the device, so the listener does not go back to sleep on the clock.
  advance_past_one_wait(absent_retry_delay(61), false);
  // The look is counted before the reader has started, so the test waits for the reader's own
  // open, which is the last line expected below.
  ASSERT_TRUE(hid_->wait_until([&] { return logged(R"([HID] open_path "/dev/hidraw1" (reader retry iface=1) -> Ok("Ok"))"); }));
  const auto lines = log();
  // Skips the five lines already checked above.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()),
            (std::vector<std::string>{
                R"([HID] open_path "/dev/hidraw1" (event mode) -> Ok("Ok"))",
                "[HID] event mode report 00 0D 00 00 00 00 00 00 00 00 -> Ok(10)",
                R"([HID] open_path "/dev/hidraw1" (reader iface=1) -> Ok("Ok"))",
                "[HID] SpeechMike trouvé après 61 réessai(s) → écouteurs démarrés",
                "[HID] listener started for 1 event collection(s)",
                R"([HID] open_path "/dev/hidraw1" (reader retry iface=1) -> Ok("Ok"))",
            }));
  // No LED-off pass after the first look: the event mode is the only report.
  EXPECT_EQ(hid_->written(), (std::vector<hid::control::WrittenReport>{{"/dev/hidraw1", bytes_of(kEventModeReport)}}));
  // The reader reads: a button report reaches the front end.
  hid_->queue_report("/dev/hidraw1", {0x80, 0, 0, 0, 0, 0, 0, 0x04, 0x00});
  // Byte 7 is the low half of the button mask, so 0x04 there gives mask 0x0004, the F2 button.
  ASSERT_TRUE(hid_->wait_until([&] { return events() == std::vector<std::string>{"f2-pressed"}; }));
}

// The application's teardown ends the microphone's threads rather than waiting out its limit for
// them: the listener still looking for an absent microphone, and the reader of a present one.
TEST_F(ListenerTest, TheTeardownEndsTheListenerLookingForAnAbsentMicrophone) {
  ::testing::internal::CaptureStderr();
  spawn_speech_mike_listener(handle());
  ASSERT_TRUE(clock_->wait_for_blocked_threads(1));
  (void)::testing::internal::GetCapturedStderr();
  // Nobody advances the manual clock, so the listener's sleep can only be cut short by the
  // teardown itself. The join is given the real clock for its own limit.
  EXPECT_EQ(app::join_app_threads(handle(), &runtime::real_clock()), std::vector<std::string>{});
}

TEST_F(ListenerTest, TheTeardownEndsTheReaderOfAPresentMicrophone) {
  attach(event_collection());
  spawn_speech_mike_listener(handle());
  // Waits until the reader's device is open, so that the teardown really meets a started reader.
  ASSERT_TRUE(hid_->wait_until([&] { return logged(R"([HID] open_path "/dev/hidraw1" (reader iface=1) -> Ok("Ok"))"); }));
  EXPECT_EQ(app::join_app_threads(handle(), &runtime::real_clock()), std::vector<std::string>{});
}

TEST_F(ListenerTest, AnUnpluggedReaderReportsItsLossOnceAndItsRestorationWhenPluggedBack) {
  attach(event_collection());
  // The LED flag is up and the record press below raises the held flag, so the loss has both of
  // them to bring down.
  mike().led_on = true;
  spawn_speech_mike_listener(handle());
  hid_->queue_report("/dev/hidraw1", {0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x01});
  ASSERT_TRUE(hid_->wait_until([&] { return events() == std::vector<std::string>{"start-recording"}; }));
  ASSERT_TRUE(is_speech_mike_record_down(handle()));

  hid_->unplug("/dev/hidraw1");
  // The reader sleeps on the clock only after it has dealt with the loss, so the events, flags and
  // log lines can be read from here on without a race.
  ASSERT_TRUE(clock_->wait_for_blocked_threads(1));
  const auto lost = emitted();
  ASSERT_EQ(lost.size(), 3u);
  // The recording is stopped before the loss is announced, and the order of these two events is
  // part of what is checked.
  EXPECT_EQ(lost[1].event, "stop-recording");
  EXPECT_EQ(lost[1].payload, nullptr);
  EXPECT_EQ(lost[2].event, "speech-mike-reader-lost");
  EXPECT_EQ(lost[2].payload.dump(), R"({"interface":1,"error":"device disconnected"})");
  EXPECT_FALSE(is_speech_mike_record_down(handle()));
  EXPECT_FALSE(mike().led_on.load());
  EXPECT_TRUE(logged("[HID] read_timeout iface=1 -> device disconnected"));
  EXPECT_TRUE(logged("[HID] reader iface=1 perdu → réouverture automatique toutes les 2 s"));

  // Still unplugged: a reopen every 2 s, and no second loss report.
  advance_past_one_wait(kReopenDelay);
  advance_past_one_wait(kReopenDelay);
  EXPECT_EQ(emitted().size(), 3u);

  // Leaves only the reports sent from the reopening on, so that the check below shows the event
  // mode being sent again.
  hid_->clear_written();
  hid_->replug("/dev/hidraw1");
  // A restored reader goes back to waiting on the device, not on the clock.
  advance_past_one_wait(kReopenDelay, false);
  ASSERT_TRUE(hid_->wait_until([&] { return events().size() == 4; }));
  const auto restored = emitted().back();
  EXPECT_EQ(restored.event, "speech-mike-reader-restored");
  EXPECT_EQ(restored.payload.dump(), R"({"interface":1})");
  EXPECT_TRUE(logged("[HID] reader iface=1 rétabli (mode événements renvoyé)"));
  EXPECT_EQ(hid_->written(), (std::vector<hid::control::WrittenReport>{{"/dev/hidraw1", bytes_of(kEventModeReport)}}));

  // The next loss is reported again.
  hid_->unplug("/dev/hidraw1");
  // The second loss emits stop-recording again, although no record press came after the
  // restoration: the event does not depend on the button being held.
  ASSERT_TRUE(hid_->wait_until([&] { return events().size() == 6; }));
  EXPECT_EQ(events(), (std::vector<std::string>{"start-recording", "stop-recording", "speech-mike-reader-lost",
                                                "speech-mike-reader-restored", "stop-recording",
                                                "speech-mike-reader-lost"}));
}

// The device opens but each read fails. Five failures need the first open and four reopens, hence
// four waits of kReopenDelay. A reader that never worked ends without telling the front end of a
// loss.
TEST_F(ListenerTest, AReaderThatNeverReadGivesUpAtItsFifthFailure) {
  attach(event_collection());
  hid_->fail_reads("/dev/hidraw1", "I/O error");
  spawn_speech_mike_listener(handle());
  for (int wait = 1; wait <= 4; ++wait) {
    // The clock may only move once the reader sleeps on it. Moved earlier, the time would pass
    // before the wait began and the reader would sleep on.
    ASSERT_TRUE(clock_->wait_for_blocked_threads(1));
    advance_past_one_wait(kReopenDelay, false);
  }
  ASSERT_TRUE(hid_->wait_until([&] { return logged("[HID] reader iface=1 jamais fonctionnel → abandon"); }));
  ASSERT_TRUE(hid_->wait_until([&] { return hid_->open_handles("/dev/hidraw1") == 0; }));
  const auto lines = log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[HID] read_timeout iface=1 -> I/O error"), 5);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), R"([HID] open_path "/dev/hidraw1" (reader recover iface=1) -> Ok("Ok"))"), 4);
  EXPECT_TRUE(events().empty());
  // After the fifth failure the reader ends instead of starting another wait.
  EXPECT_EQ(clock_->blocked_threads(), 0u);
}

TEST_F(ListenerTest, AFlashShowsItsPatternThenRestoresTheLedAsTheFlagSays) {
  attach(control_collection());
  for (const bool on : {true, false}) {
    hid_->clear_written();
    mike().led_on = on;
    // The flash blocks on the clock for its whole length, so it needs a thread of its own while
    // this one moves the time. The handle is captured here, on the test's thread, where the
    // application is built.
    std::thread flash([app = handle()] { flash_speech_mike_led(app); });
    ASSERT_TRUE(clock_->wait_for_blocked_threads(1));
    EXPECT_EQ(hid_->written(), (std::vector<hid::control::WrittenReport>{{"/dev/hidraw0", bytes_of(kLedFlashReport)}}));
    clock_->advance(kFlashLength);
    flash.join();
    // The last report follows the flag, not what the LED showed before: on for true, off for
    // false. The flash leaves the flag itself alone.
    EXPECT_EQ(hid_->written().back().bytes, bytes_of(on ? kLedOnReport : kLedOffReport));
    EXPECT_EQ(mike().led_on.load(), on);
  }
}

TEST_F(ListenerTest, ThePanicHookLogsSwitchesTheLedOffThenHandsThePanicOn) {
  attach(control_collection());
  attach(event_collection());
  mike().led_on = true;
  std::vector<std::string> seen_by_previous;
  // Both records are taken inside the previous hook, so they show what had already been logged and
  // written when the panic was handed on.
  std::size_t writes_before_previous = 0;
  const core::PanicHook previous = [&](const core::PanicInfo& info) {
    seen_by_previous = log();
    writes_before_previous = hid_->written().size();
    EXPECT_EQ(info.line, 7u);
  };
  ::testing::internal::CaptureStderr();
  // The hook is called directly, without a real panic. The empty thread name and the missing
  // message lead to « <sans nom> » and "unknown" in the texts below.
  auto unnamed = core::spawn_thread({}, [&] { led_off_panic_hook({std::nullopt, "f.cpp", 7}, hid_.get(), previous); });
  ASSERT_TRUE(unnamed.has_value());
  (void)unnamed->join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[CRASH] Panic: unknown. Éteint la LED du Speech Mike.\n");
  EXPECT_EQ(seen_by_previous,
            std::vector<std::string>{"[CRASH] Panic sur le thread « <sans nom> » : unknown — extinction LED puis arrêt."});
  // Both LED reports are out before the previous hook runs. Were it called first and ended the
  // process, the LED would stay lit.
  EXPECT_EQ(writes_before_previous, 2u);
  EXPECT_EQ(hid_->written(), (std::vector<hid::control::WrittenReport>{{"/dev/hidraw0", bytes_of(kLedOffReport)},
                                                                       {"/dev/hidraw1", bytes_of(kLedOffReport)}}));
  EXPECT_TRUE(mike().led_on.load()) << "the hook switches the device, not the flag";

  // Without HID service the hook still hands the panic on.
  hid_->fail_library("no HID service");
  seen_by_previous.clear();
  ::testing::internal::CaptureStderr();
  led_off_panic_hook({"boom", "f.cpp", 7}, hid_.get(), previous);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[CRASH] Panic: boom. Éteint la LED du Speech Mike.\n");
  // One line is left from the first call and one comes from this one: the failed library adds none
  // of its own to the log.
  EXPECT_EQ(seen_by_previous.size(), 2u);
}

}  // namespace
}  // namespace tevra::services::test
