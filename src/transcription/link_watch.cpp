// The keep-alive and the stall watchdog of one connection. Both wait on the application's
// clock, so their schedules run on the manual clock in tests.
#include "transcription/connection_tasks.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "vocabulary/console.hpp"
#include "core/logs.hpp"
#include "net/ws_client.hpp"
#include "platform/shell/shell.hpp"
#include "transcription/audio_sender.hpp"
#include "transcription/cells.hpp"

namespace tevra::transcription {
namespace {

std::int64_t whole_seconds(runtime::Clock::duration d) {
  if (d < runtime::Clock::duration::zero()) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

Json death_payload(std::string_view reason) {
  Json payload = Json::object();
  payload["code"] = 1006;
  payload["reason"] = reason;
  return payload;
}

struct Death {
  std::string_view reason;
  std::string_view out_line;
  std::string_view log_line;
};
constexpr Death kTimeout{"keepalive timeout", "[WS-KEEPALIVE] No frame received for >45s, treating connection as dead",
                         "[WS-KEEPALIVE] aucun frame reçu depuis 45 s → connexion considérée morte (1006)"};
constexpr Death kWriterGone{"writer gone", "[WS-KEEPALIVE] Writer gone, treating connection as dead",
                            "[WS-KEEPALIVE] writer WS disparu → connexion considérée morte (1006)"};
constexpr Death kPingFailed{"ping failed", "[WS-KEEPALIVE] Ping send failed, treating connection as dead",
                            "[WS-KEEPALIVE] échec d'envoi du ping → connexion considérée morte (1006)"};

runtime::Task<void> report_death(const AppHandle& app, AppState& state, const Death& death, std::uint64_t generation) {
  vocabulary::print_stdout_line(death.out_line);
  core::append_debug_log(death.log_line);
  {
    auto connected = co_await state.ws_connected->lock();
    *connected = false;
  }
  if (claim_link_end(state, generation)) app.emit("ws-closed", death_payload(death.reason));
}

}  // namespace

bool claim_link_end(AppState& state, std::uint64_t generation) {
  auto reported = state.ws_end_reported->load();
  while (reported < generation) {
    if (state.ws_end_reported->compare_exchange_weak(reported, generation)) return true;
  }
  return false;
}

runtime::Task<void> ws_keepalive_task(AppHandle app, std::shared_ptr<AppState> state, LastFrameAt last_frame_at,
                                      std::uint64_t generation) {
  auto& clock = app::clock_of(app);
  for (;;) {
    co_await clock.sleep_for(kKeepalivePeriod);
    if (co_await read_cell(state->ws_closing)) co_return;
    if (!co_await read_cell(state->ws_connected)) co_return;
    if (state->ws_generation->load() != generation) co_return;
    Instant last{};
    {
      auto frame_at = co_await last_frame_at->lock();
      last = *frame_at;
    }
    if (clock.now() - last > kSilenceLimit) co_return co_await report_death(app, *state, kTimeout, generation);
    std::optional<runtime::Locked<std::optional<std::shared_ptr<net::WsWriter>>>::Access> writer(
        co_await state->ws_writer->lock());
    if (!**writer || !***writer) {
      // A sender whose write failed took the link down while this waited for the writer: the
      // reader reports that end, with the write's cause.
      if (!co_await read_cell(state->ws_connected) || state->ws_generation->load() != generation) co_return;
      // The writer's lock stays held through the report, so no sender slips in between.
      co_return co_await report_death(app, *state, kWriterGone, generation);
    }
    auto pinged = co_await (****writer).ping(kPingLimit);
    writer.reset();
    if (!pinged) co_return co_await report_death(app, *state, kPingFailed, generation);
  }
}

runtime::Task<void> ws_stall_watchdog_task(AppHandle app, std::shared_ptr<AppState> state, std::uint64_t generation) {
  auto& clock = app::clock_of(app);
  for (;;) {
    co_await clock.sleep_for(kWatchdogPeriod);
    if (!co_await read_cell(state->ws_connected)) co_return;
    if (state->ws_generation->load() != generation) co_return;
    // Counted from the oldest frame this connection has not acknowledged, or from the service's
    // last significant message when that came later: a dictation that pauses does not put
    // the count back, and audio is never held back longer than the stall limit and one turn.
    const auto oldest = co_await oldest_unacknowledged_write(*state, generation);
    if (!oldest) continue;
    const auto significant_at = co_await read_cell(state->last_significant_message_at);
    const auto silent = whole_seconds(clock.now() - std::max(*oldest, significant_at));
    if (silent < kStallLimit.count()) continue;

    auto message = fmt::format(
        "[WS-STALL] aucun message serveur significatif depuis {} s alors que l'audio est en cours d'envoi → session "
        "considérée morte, reconnexion demandée (les pings ne comptent pas)",
        silent);
    core::print_and_debug_log(message);
    {
      auto connected = co_await state->ws_connected->lock();
      *connected = false;
    }
    {
      // Only this connection's writer: a newer one installed meanwhile is left alone.
      auto writer = co_await state->ws_writer->lock();
      if (writer_of(*writer, generation)) writer->reset();
    }
    if (claim_link_end(*state, generation)) app.emit("ws-closed", death_payload("transcription stall"));
    co_return;
  }
}

}  // namespace tevra::transcription
