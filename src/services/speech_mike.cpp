// The SpeechMike's reports, LED and button rules.
#include "services/speech_mike.hpp"

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vocabulary/hex.hpp"
#include "core/logs.hpp"
#include "services/speech_mike_log.hpp"
#include "core/thread.hpp"
#include "runtime/runtime.hpp"
#include "simulation/commands.hpp"
#include "simulation/voice_actions.hpp"
#include "transcription/press_button.hpp"
#include "types/transcription_types.hpp"

namespace tevra::services {

namespace shell = platform::shell;

bool is_event_collection(const HidDeviceInfo& device) {
  if (device.vendor_id != kSpeechMikeVendor) return false;
  if (device.product_id == kSpeechMike3100) return true;
  return (device.product_id == kSpeechMike3101 || device.product_id == kSpeechMike4000) &&
         device.usage_page == kEventUsagePage && device.usage == kEventUsage;
}

bool is_supported_product(const HidDeviceInfo& device) {
  return device.vendor_id == kSpeechMikeVendor &&
         (device.product_id == kSpeechMike3100 || device.product_id == kSpeechMike3101 ||
          device.product_id == kSpeechMike4000);
}

std::string format_report_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.push_back(hex::kUpperDigits[bytes[i] >> 4]);
    out.push_back(hex::kUpperDigits[bytes[i] & 0x0F]);
  }
  return out;
}

std::optional<std::uint16_t> button_mask(std::span<const std::uint8_t> r) {
  const auto mask = [&](std::size_t low) { return static_cast<std::uint16_t>(r[low] | (r[low + 1] << 8)); };
  if (r.size() >= 9 && r[0] == 0x80) return mask(7);
  if (r.size() >= 10 && r[0] == 0x00 && r[1] == 0x80) return mask(8);
  return std::nullopt;
}

runtime::Clock::duration absent_retry_delay(int attempt) {
  return attempt <= kAbsentFastTries ? runtime::Clock::duration(kAbsentRetryDelay)
                                     : runtime::Clock::duration(kAbsentSlowRetryDelay);
}

SpeechMike::SpeechMike(std::shared_ptr<HidApi> hid, std::shared_ptr<runtime::Clock> clock)
    : context_(std::make_shared<SpeechMikeContext>(std::move(hid), std::move(clock))) {}

SpeechMike::~SpeechMike() { context_->stop.cancel(); }

std::shared_ptr<SpeechMikeContext> speech_mike_context(const shell::AppHandle& app) {
  const auto service = app.try_state<SpeechMike>();
  return service ? service->context() : nullptr;
}

// ---- LED

namespace {

// Opens each collection that `target` selects, writes `report` and closes it; every failure is
// ignored. Nothing when the library fails.
void write_to_each(HidApi& hid, bool (*target)(const HidDeviceInfo&), const OutputReport& report) {
  auto devices = hid.enumerate();
  if (!devices) return;
  for (const auto& device : *devices) {
    if (!target(device)) continue;
    if (auto handle = hid.open_path(device.path)) (void)(*handle)->write(report);
  }
}

}  // namespace

void set_speech_mike_recording_led(SpeechMikeContext& context, bool on) {
  context.led_on.store(on);
  if (context.hid) write_to_each(*context.hid, &is_supported_product, on ? kLedOnReport : kLedOffReport);
}

void set_speech_mike_recording_led(const shell::AppHandle& app, bool on) {
  if (const auto context = speech_mike_context(app)) set_speech_mike_recording_led(*context, on);
}

void flash_speech_mike_led(SpeechMikeContext& context) {
  if (!context.hid) return;
  write_to_each(*context.hid, &is_supported_product, kLedFlashReport);
  context.clock->block_for(kFlashLength);
  write_to_each(*context.hid, &is_supported_product, context.led_on.load() ? kLedOnReport : kLedOffReport);
}

void flash_speech_mike_led(const shell::AppHandle& app) {
  if (const auto context = speech_mike_context(app)) flash_speech_mike_led(*context);
}

bool is_speech_mike_record_down(const shell::AppHandle& app) {
  const auto context = speech_mike_context(app);
  return context && context->record_down.load();
}

void led_off_panic_hook(const core::PanicInfo& info, HidApi* hid, const core::PanicHook& previous) {
  const std::string message = info.message.value_or("unknown");
  const std::string thread = core::current_thread_name().value_or("<sans nom>");
  std::fprintf(stderr, "[CRASH] Panic: %s. Éteint la LED du Speech Mike.\n", message.c_str());
  core::append_debug_log(fmt::format("[CRASH] Panic sur le thread « {} » : {} — extinction LED puis arrêt.", thread, message));
  // The flag keeps what the LED should show: only the device is switched off.
  if (hid != nullptr) write_to_each(*hid, &is_supported_product, kLedOffReport);
  if (previous) previous(info);
}

// ---- The per-report step

namespace {

void emit_null(const shell::AppHandle& app, std::string event) { app.emit(std::move(event), Json(nullptr)); }

// The record button's LED write: the event collections only.
void record_led_write(HidApi& hid, bool on) { write_to_each(hid, &is_event_collection, on ? kLedOnReport : kLedOffReport); }

// A take begins with an empty accumulated text. The reset is started, not awaited: the reader
// holds the locks every reader shares, and the text's lock may be held for long (a save under way).
void start_text_reset(const shell::AppHandle& app) {
  auto state = app.try_state<types::AppState>();
  const auto runtime = app.try_state<runtime::Runtime>();
  if (!state || !runtime) return;
  runtime->spawn([state = std::move(state)]() -> runtime::Task<void> {
    co_await transcription::clear_accumulated_text_on_new_take(*state);
  });
}

// A field jump of the microphone: queued on the application's lane (behind what was handed to the
// application in front before it) and left to run as its own job. The reader never waits for the
// lane: a record press read after the jump starts the capture at once.
void start_field_jump(const shell::AppHandle& app, std::string_view what, void (*jump)(const simulation::InsertionContext&)) {
  (void)simulation::post_to_target_lane(app, what, jump);
}

// An edge-triggered navigation button: the held flag follows the bit; an accepted press moves the
// action instant and starts the jump once the flag's lock is let go.
void navigation_button(SpeechMikeButtonState::Guarded<bool>& held, bool set, bool gap_met,
                       runtime::Clock::steady_time now, runtime::Clock::steady_time& last_action,
                       const std::function<void()>& navigate) {
  std::unique_lock lock(held.mutex);
  if (!set) {
    held.value = false;
    return;
  }
  if (held.value) return;
  held.value = true;
  if (!gap_met) return;
  last_action = now;
  lock.unlock();
  navigate();
}

}  // namespace

void process_speech_mike_report(const shell::AppHandle& app, SpeechMikeContext& context, SpeechMikeButtonState& state,
                                std::int32_t iface, std::span<const std::uint8_t> report) {
  hid_log(fmt::format("report iface={} size={} {}", iface, report.size(), format_report_hex(report)));
  const auto found = button_mask(report);
  if (!found) return;
  const std::uint16_t mask = *found;
  hid_log(fmt::format("report iface={} button_mask=0x{:04X}", iface, mask));
  const auto has = [mask](std::uint16_t bit) { return (mask & bit) != 0; };
  const bool record = has(button::kRecord);
  context.record_down.store(record);

  std::lock_guard record_lock(state.record_down.mutex);
  const auto now = context.clock->now();
  std::lock_guard action_lock(state.last_action.mutex);
  auto& last_action = state.last_action.value;
  // A clock that went back counts as no time at all.
  const auto gap_met = [&] { return now - last_action >= kButtonGap; };

  bool& record_down = state.record_down.value;
  if (record && !record_down) {
    record_down = true;
    context.led_on.store(true);
    record_led_write(*context.hid, true);
    if (gap_met()) {
      start_text_reset(app);
      emit_null(app, "start-recording");
      last_action = now;
    }
  } else if (!record && record_down) {
    record_down = false;
    context.led_on.store(false);
    record_led_write(*context.hid, false);
    if (gap_met()) {
      emit_null(app, "stop-recording");
      last_action = now;
    }
  }

  {
    std::lock_guard lock(state.pause_down.mutex);
    if (!has(button::kPause)) {
      state.pause_down.value = false;
    } else if (!state.pause_down.value) {
      state.pause_down.value = true;
      if (gap_met()) {
        emit_null(app, "pause-recording");
        last_action = now;
      }
    }
  }

  {
    std::lock_guard lock(state.copy_down.mutex);
    // Copying belongs to the idle microphone: with the record button held the bit means nothing.
    if (!record && has(button::kCopy)) {
      if (!state.copy_down.value) {
        state.copy_down.value = true;
        if (gap_met()) {
          app.emit("copy-text", Json(""));
          last_action = now;
        }
      }
    } else {
      state.copy_down.value = false;
    }
  }

  if (has(button::kToggleSize)) {
    std::lock_guard lock(state.last_toggle.mutex);
    if (now - state.last_toggle.value >= kButtonGap) {
      app.emit("toggle-size", Json(""));
      state.last_toggle.value = now;
    }
  }

  navigation_button(state.next_down, has(button::kNext), gap_met(), now, last_action,
                    [&] { start_field_jump(app, "champ suivant (micro)", &simulation::navigate_bookmark_next); });
  navigation_button(state.prev_down, has(button::kPrev), gap_met(), now, last_action,
                    [&] { start_field_jump(app, "champ précédent (micro)", &simulation::navigate_bookmark_prev); });

  if (has(button::kF1)) emit_null(app, "f1-pressed");
  if (has(button::kF2)) emit_null(app, "f2-pressed");
  if (has(button::kF3)) emit_null(app, "f3-pressed");
}

}  // namespace tevra::services
