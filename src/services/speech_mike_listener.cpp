// Finding the SpeechMike, its listener thread and one reader thread per event collection.
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "services/speech_mike.hpp"

#include "app/states.hpp"
#include "services/speech_mike_log.hpp"
#include "core/thread.hpp"
#include "types/collectors.hpp"

namespace tevra::services {

namespace shell = platform::shell;

namespace {

// Pads to four upper-case digits, so the 3100's product id 0x0C1C is logged as "0C1C".
std::string hex4(std::uint16_t value) { return fmt::format("{:04X}", value); }

void log_enumeration(std::span<const HidDeviceInfo> devices) {
  const auto ours = types::filter_speech_mike_devices(devices);
  hid_log(fmt::format("enum: {} device(s) with VID={}", ours.size(), hex4(kSpeechMikeVendor)));
  for (const HidDeviceInfo* d : ours) {
    hid_log(fmt::format("enum: VID={} PID={} up={} u={} iface={} path={} manufacturer={} product={}", hex4(d->vendor_id),
                        hex4(d->product_id), hex4(d->usage_page), hex4(d->usage), d->interface_number,
                        debug_text(d->path), debug_optional(d->manufacturer), debug_optional(d->product)));
  }
}

// Opens `device`, logs the open with `purpose`, writes `report` and logs the write, then closes.
void write_logged(HidApi& hid, const HidDeviceInfo& device, std::string_view purpose, std::string_view report_name,
                  const OutputReport& report) {
  auto opened = hid.open_path(device.path);
  hid_log(fmt::format("open_path {} ({}) -> {}", debug_text(device.path), purpose, debug_open_status(opened)));
  // A failed open ends here with only its log line, and the caller goes on to the next device.
  // After a successful one the handle is local, so returning closes it.
  if (!opened) return;
  const auto written = (*opened)->write(report);
  hid_log(fmt::format("{} report {} -> {}", report_name, format_report_hex(report), debug_write_result(written)));
}

}  // namespace

// An empty result stands both for a failed enumeration and for a microphone that is absent or
// cannot be opened, and the listener retries in either case.
std::vector<EventCollection> open_speech_mike_collections(HidApi& hid, bool verbose) {
  auto devices = hid.enumerate();
  if (!devices) {
    hid_log(fmt::format("HidApi init failed: {}", devices.error()));
    std::fprintf(stderr, "[INPUT] HidApi init failed: %s\n", devices.error().c_str());
    return {};
  }
  if (verbose) {
    log_enumeration(*devices);
    // The LED may still be lit from an earlier run that ended without switching it off.
    for (const auto& device : *devices) {
      if (is_event_collection(device)) write_logged(hid, device, "LED off", "LED off", kLedOffReport);
    }
  }
  std::vector<EventCollection> out;
  for (const auto& device : *devices) {
    if (!is_event_collection(device)) continue;
    // The mode goes out through a handle of its own, closed before the reading one is opened. Its
    // outcome is only logged: a collection whose write failed is still opened and returned.
    write_logged(hid, device, "event mode", "event mode", kEventModeReport);
    auto reader = hid.open_path(device.path);
    hid_log(fmt::format("open_path {} (reader iface={}) -> {}", debug_text(device.path), device.interface_number,
                        debug_open_status(reader)));
    if (reader) out.push_back({std::move(*reader), device.interface_number});
  }
  return out;
}

std::unique_ptr<HidHandle> reopen_speech_mike_reader(HidApi& hid, std::int32_t iface, std::string_view label) {
  auto devices = hid.enumerate();
  if (!devices) return nullptr;
  for (const auto& device : *devices) {
    // The first match decides: if it cannot be opened the result is null, and no later collection
    // with the same number is tried.
    if (!is_event_collection(device) || device.interface_number != iface) continue;
    auto opened = hid.open_path(device.path);
    hid_log(fmt::format("open_path {} (reader {} iface={}) -> {}", debug_text(device.path), label, iface,
                        debug_open_status(opened)));
    return opened ? std::move(*opened) : nullptr;
  }
  return nullptr;
}

// Loops over short reads so that a stop is noticed between them. A failed read leads to a wait and
// an attempt to reopen; what else happens depends on `has_worked`, since a reader that once worked
// retries until the stop, while one that never did gives up.
void speech_mike_reader(const shell::AppHandle& app, std::shared_ptr<SpeechMikeContext> context,
                        std::unique_ptr<HidHandle> handle, std::shared_ptr<SpeechMikeButtonState> state,
                        std::int32_t iface) {
  int failures = 0;
  bool has_worked = false;
  bool loss_reported = false;
  std::array<std::uint8_t, kInputReportSize> buffer{};
  while (!context->stop.is_cancelled()) {
    const auto got = handle->read(buffer, kReadTimeout);
    if (got) {
      if (*got > 0) process_speech_mike_report(app, *context, *state, iface, std::span(buffer.data(), *got));
      // A read that returns zero bytes also counts as working: an idle microphone sends nothing,
      // yet its handle is good.
      has_worked = true;
      loss_reported = false;
      continue;
    }
    hid_log(fmt::format("read_timeout iface={} -> {}", iface, got.error()));
    ++failures;
    if (has_worked) {
      // No release report will come from a lost device. Both flags are cleared, the application's
      // and the readers' shared edge flag; were the latter left set, the next record press would
      // not count as a new one.
      context->record_down.store(false);
      {
        std::lock_guard lock(state->record_down.mutex);
        state->record_down.value = false;
      }
      // Also clears `led_on`, so a flash that ends later does not light the LED again.
      set_speech_mike_recording_led(*context, false);
      // One loss gives one pair of events, however many reads fail before the device is back. A
      // successful read or a reopen re-arms this.
      if (!loss_reported) {
        app.emit("stop-recording", Json(nullptr));
        app.emit("speech-mike-reader-lost", Json{{"interface", iface}, {"error", got.error()}});
        hid_log(fmt::format("reader iface={} perdu → réouverture automatique toutes les 2 s", iface));
      }
      loss_reported = true;
    } else if (failures >= kNeverWorkedFailureLimit) {
      hid_log(fmt::format("reader iface={} jamais fonctionnel → abandon", iface));
      return;
    }
    if (context->clock->block_for(kReopenDelay, context->stop)) return;
    // When this yields nothing the old handle stays in place, so the next pass reads it again and
    // counts another failure.
    if (auto fresh = reopen_speech_mike_reader(*context->hid, iface, "recover")) {
      handle = std::move(fresh);
      // A microphone plugged back starts in its default mode.
      (void)handle->write(kEventModeReport);
      // A reader that has never worked keeps its count even after a successful reopen; otherwise a
      // device that opens but cannot be read would never reach the limit.
      if (has_worked) {
        hid_log(fmt::format("reader iface={} rétabli (mode événements renvoyé)", iface));
        app.emit("speech-mike-reader-restored", Json{{"interface", iface}});
        loss_reported = false;
        failures = 0;
      }
    } else if (failures % kUnavailableLogEvery == 0) {
      hid_log(fmt::format("reader iface={} toujours indisponible → nouvelle tentative", iface));
    }
  }
}

void speech_mike_listener(const shell::AppHandle& app, std::shared_ptr<SpeechMikeContext> context) {
  auto collections = open_speech_mike_collections(*context->hid, true);
  if (collections.empty()) {
    hid_log("no event collection opened; SpeechMike listener not started → réessai périodique");
    std::fprintf(stderr, "SpeechMike non trouvé\n");
    int attempt = 1;
    for (;; ++attempt) {
      // Tries 1 to 40 wait 3 s each and later ones 30 s, so the "toujours absent" line comes after
      // roughly 60 s (try 20), 120 s (try 40) and 720 s (try 60) of waiting.
      if (context->clock->block_for(absent_retry_delay(attempt), context->stop)) return;
      collections = open_speech_mike_collections(*context->hid, false);
      if (!collections.empty()) break;
      if (attempt % kAbsentLogEvery == 0) hid_log(fmt::format("SpeechMike toujours absent ({} réessais)", attempt));
    }
    hid_log(fmt::format("SpeechMike trouvé après {} réessai(s) → écouteurs démarrés", attempt));
  }
  hid_log(fmt::format("listener started for {} event collection(s)", collections.size()));
  // Created once and handed to every reader, so that button edges and the gap between actions are
  // judged across all collections.
  auto state = std::make_shared<SpeechMikeButtonState>(context->clock->now());
  for (auto& collection : collections) {
    const auto iface = collection.interface_number;
    // The discovery's handles are never read from: each reader reads a handle of its own.
    if (auto handle = reopen_speech_mike_reader(*context->hid, iface, "retry")) {
      // The thread's body must be copyable: the handle travels in a shared box.
      auto owned = std::make_shared<std::unique_ptr<HidHandle>>(std::move(handle));
      auto reader = app::threads_of(app).start("SpeechMike reader", [app, context, state, iface, owned] {
        // Moving the handle out empties the box, so this body can run only once.
        speech_mike_reader(app, context, std::move(*owned), state, iface);
      });
      if (!reader) hid_log(fmt::format("reader unavailable for iface={} ({})", iface, reader.error()));
    } else {
      hid_log(fmt::format("reader unavailable for iface={}", iface));
    }
    collection.handle.reset();
  }
}

void spawn_speech_mike_listener(const shell::AppHandle& app) {
  auto context = speech_mike_context(app);
  if (!context || !context->hid) return;
  auto& threads = app::threads_of(app);
  // Registered before the thread starts, so a teardown that begins right after the start already
  // reaches `stop`. The callback captures the signal and not the context: the context owns the
  // callback, and a shared pointer back to it would keep both alive for good.
  context->stop_at_teardown =
      std::make_unique<runtime::CancelSignal::Callback>(threads.stopping(), [stop = context->stop] { stop.cancel(); });
  (void)threads.start("SpeechMike listener", [app, context] { speech_mike_listener(app, context); });
}

void start_speech_mike_launcher(const shell::AppHandle& app) { spawn_speech_mike_listener(app); }

}  // namespace tevra::services
