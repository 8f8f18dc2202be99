#pragma once
// The SpeechMike dictation microphone over HID: finding its event collections and switching them
// to event mode, one reader thread per collection that turns button reports into events, LED
// changes, a reset of the press-button text and field navigation, and the record LED.
//
// The listener and the readers are threads of their own; every wait of their schedules is a wait
// on the application's clock, and each ends when the `SpeechMike` state is dropped.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/panic.hpp"
#include "platform/hid/hid.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/cancel.hpp"
#include "runtime/clock.hpp"

namespace tevra::services {

using namespace std::chrono_literals;
using platform::hid::HidApi;
using platform::hid::HidDeviceInfo;
using platform::hid::HidHandle;

// ---- Devices

inline constexpr std::uint16_t kSpeechMikeVendor = platform::hid::kSpeechMikeVendorId;
inline constexpr std::uint16_t kSpeechMike3100 = 0x0C1C;
inline constexpr std::uint16_t kSpeechMike3101 = 0x0C1D;
inline constexpr std::uint16_t kSpeechMike4000 = 0x0FA0;
// The vendor-defined collection of the 3101 and 4000 that carries the button events.
inline constexpr std::uint16_t kEventUsagePage = 0xFFA0;
inline constexpr std::uint16_t kEventUsage = 1;

// A collection that is read for button events: every collection of the 3100, the event collection
// of the 3101 and 4000. Also the targets of the record button's LED writes.
bool is_event_collection(const HidDeviceInfo& device);
// Any collection of the three supported products: the targets of the LED writers.
bool is_supported_product(const HidDeviceInfo& device);

// ---- Reports

using OutputReport = std::array<std::uint8_t, 10>;
inline constexpr OutputReport kLedOnReport{0x00, 0x02, 0, 0, 0, 0, 0, 0x0C, 0, 0};
inline constexpr OutputReport kLedOffReport{0x00, 0x02, 0, 0, 0, 0, 0, 0x00, 0, 0};
inline constexpr OutputReport kLedFlashReport{0x00, 0x02, 0, 0, 0, 0, 0, 0x24, 0, 0};
inline constexpr OutputReport kEventModeReport{0x00, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0};

// Input reports are read into a buffer of this size.
inline constexpr std::size_t kInputReportSize = 64;

// The bytes as two-digit upper-case hexadecimal values separated by single spaces.
std::string format_report_hex(std::span<const std::uint8_t> bytes);

// The 16-bit button mask of an input report (layout A: 0x80 first, at least 9 bytes, mask in
// bytes 7-8; layout B: 0x00 0x80 first, at least 10 bytes, mask in bytes 8-9; low byte first), or
// nothing for any other report.
std::optional<std::uint16_t> button_mask(std::span<const std::uint8_t> report);

namespace button {
inline constexpr std::uint16_t kF1 = 0x0002;
inline constexpr std::uint16_t kF2 = 0x0004;
inline constexpr std::uint16_t kF3 = 0x0008;
inline constexpr std::uint16_t kRecord = 0x0100;
inline constexpr std::uint16_t kPause = 0x0400;
inline constexpr std::uint16_t kNext = 0x0800;
inline constexpr std::uint16_t kPrev = 0x1000;
inline constexpr std::uint16_t kCopy = 0x2000;
inline constexpr std::uint16_t kToggleSize = 0x4000;
}  // namespace button

// ---- Schedules

// Shortest time between two accepted actions of the record, pause, copy and navigation buttons,
// and between two "toggle-size".
inline constexpr auto kButtonGap = 50ms;
// The instants of the last actions start this far in the past, so the first press is never held
// back by the gap.
inline constexpr auto kInitialActionAge = 10s;
inline constexpr auto kReadTimeout = 100ms;
inline constexpr auto kFlashLength = 1500ms;
// Microphone absent at start: a new look every 3 s for the first 40 tries, then every 30 s; a
// line every 20 tries.
inline constexpr auto kAbsentRetryDelay = 3s;
inline constexpr auto kAbsentSlowRetryDelay = 30s;
inline constexpr int kAbsentFastTries = 40;
inline constexpr int kAbsentLogEvery = 20;
// A reader whose read fails reopens its collection after this delay.
inline constexpr auto kReopenDelay = 2s;
// A reader that never read anything gives up at this failure.
inline constexpr int kNeverWorkedFailureLimit = 5;
// A reader that keeps failing to reopen says so every this many failures.
inline constexpr int kUnavailableLogEvery = 15;

// The wait before the listener's look number `attempt` (1, 2, ...) for an absent microphone.
runtime::Clock::duration absent_retry_delay(int attempt);

// ---- Shared state

// The held flags and action instants, shared by every reader of every microphone, so that a press
// on one collection and a release on another pair up. Each field has its own lock; the per-report
// step takes `record_down`, then `last_action`, then at most one other at a time.
struct SpeechMikeButtonState {
  template <class T>
  struct Guarded {
    std::mutex mutex;
    T value{};
  };
  explicit SpeechMikeButtonState(runtime::Clock::steady_time created_at) {
    last_action.value = created_at - kInitialActionAge;
    last_toggle.value = created_at - kInitialActionAge;
  }

  Guarded<bool> record_down;
  Guarded<bool> pause_down;
  Guarded<bool> copy_down;
  Guarded<bool> next_down;
  Guarded<bool> prev_down;
  Guarded<runtime::Clock::steady_time> last_action;
  Guarded<runtime::Clock::steady_time> last_toggle;
};

// What the microphone's threads share: the HID devices (null: the application has no
// microphone), the clock of their schedules, the signal that ends them and the application's two
// flags.
struct SpeechMikeContext {
  SpeechMikeContext(std::shared_ptr<HidApi> hid, std::shared_ptr<runtime::Clock> clock)
      : hid(std::move(hid)), clock(std::move(clock)) {}

  std::shared_ptr<HidApi> hid;
  std::shared_ptr<runtime::Clock> clock;
  runtime::CancelSignal stop;
  // Forwards the application's teardown to `stop`, so the teardown's wait for its threads ends
  // the microphone's instead of waiting out its limit for them.
  std::unique_ptr<runtime::CancelSignal::Callback> stop_at_teardown;
  // The record bit of the last decoded button mask, from any reader; cleared when a working reader
  // loses its device.
  std::atomic<bool> record_down{false};
  // Whether the record LED should be lit; a flash restores this state.
  std::atomic<bool> led_on{false};
};

// The managed state of the microphone service, one per application, with or without HID devices.
// Dropping it (the application ends) stops the listener and the readers at their next wait.
class SpeechMike {
 public:
  SpeechMike(std::shared_ptr<HidApi> hid, std::shared_ptr<runtime::Clock> clock);
  ~SpeechMike();
  SpeechMike(const SpeechMike&) = delete;
  SpeechMike& operator=(const SpeechMike&) = delete;
  const std::shared_ptr<SpeechMikeContext>& context() const { return context_; }

 private:
  std::shared_ptr<SpeechMikeContext> context_;
};

// The application's microphone service, or null when it was wired without the state.
std::shared_ptr<SpeechMikeContext> speech_mike_context(const platform::shell::AppHandle& app);

// ---- LED

// Stores `on` into the `led_on` flag (always), then writes the LED on or off report to every
// collection of the supported products (with HID devices). Failures are ignored and not logged.
void set_speech_mike_recording_led(SpeechMikeContext& context, bool on);
// The same on the application's microphone service (nothing without the state).
void set_speech_mike_recording_led(const platform::shell::AppHandle& app, bool on);
// The flash pattern for 1.5 s (on the calling thread, on the context's clock), then the LED as
// the `led_on` flag says; nothing without HID devices. Used once a spoken command has been
// executed.
void flash_speech_mike_led(SpeechMikeContext& context);
void flash_speech_mike_led(const platform::shell::AppHandle& app);
// The body of the command of the same name (false without the state).
bool is_speech_mike_record_down(const platform::shell::AppHandle& app);

// The panic hook: the stderr line, the "debug.log" line, the LED off on every supported
// collection of `hid` (when given; failures ignored), then `previous` with the same panic.
void led_off_panic_hook(const core::PanicInfo& info, HidApi* hid, const core::PanicHook& previous);

// ---- Discovery, listener and readers

struct EventCollection {
  std::unique_ptr<HidHandle> handle;
  std::int32_t interface_number = -1;
};

// Enumerates; with `verbose`, logs the microphone's collections and switches the LED off; then
// switches every event collection to event mode and opens it once more for reading. In
// enumeration order; empty when the library fails (logged) or nothing is found.
std::vector<EventCollection> open_speech_mike_collections(HidApi& hid, bool verbose);
// Opens the first event collection with this interface number, or nothing.
std::unique_ptr<HidHandle> reopen_speech_mike_reader(HidApi& hid, std::int32_t interface_number,
                                                     std::string_view label);

// The per-report step of a reader: logs the report, decodes the mask and acts on the buttons.
void process_speech_mike_report(const platform::shell::AppHandle& app, SpeechMikeContext& context,
                                SpeechMikeButtonState& state, std::int32_t interface_number,
                                std::span<const std::uint8_t> report);

// The body of one reader thread; returns when the reader gives up or the service stops.
void speech_mike_reader(const platform::shell::AppHandle& app, std::shared_ptr<SpeechMikeContext> context,
                        std::unique_ptr<HidHandle> handle, std::shared_ptr<SpeechMikeButtonState> state,
                        std::int32_t interface_number);
// The body of the listener thread: finds the microphone (waiting for it when absent), starts the
// readers and returns.
void speech_mike_listener(const platform::shell::AppHandle& app, std::shared_ptr<SpeechMikeContext> context);
// Starts the listener thread (through the application's thread registry) and returns at once.
// Nothing without HID devices.
void spawn_speech_mike_listener(const platform::shell::AppHandle& app);
// The body of the launcher thread of the set-up step.
void start_speech_mike_launcher(const platform::shell::AppHandle& app);

}  // namespace tevra::services
