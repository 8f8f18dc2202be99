/*
 * Hands each voice command and final text to the routing together with the session of its
 * connection. One current session is kept with the generation of its connection, so state carries
 * over from one frame to the next, and a higher generation replaces it. The end of a connection or
 * of a recording releases what that session still holds. A mutex guards the session and its
 * generation; the routing itself runs outside it, on a shared pointer copied out.
 */
#include "transcription/dictation_routes.hpp"

#include <mutex>
#include <utility>

#include "app/states.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/task.hpp"
#include "simulation/text_insertion.hpp"
#include "transcription/chunk_recording.hpp"
#include "transcription/final_text_routing.hpp"

namespace tevra::transcription {
namespace {

class DictationRoutes final : public ReaderRoutes {
 public:
  runtime::Task<void> command(AppHandle app, std::string command_id, std::string frame,
                              const ReaderSetup& setup) override {
    // The setup is a reference, read here before the co_await and not after it.
    auto session = session_for(app, setup);
    co_await route_server_command(std::move(session), std::move(command_id), std::move(frame));
  }

  runtime::Task<void> final_text(AppHandle app, std::string frame, const ReaderSetup& setup) override {
    std::string chunk = simulation::collect_transcript_text(frame);
    // A frame without text leaves before any session is looked up or created.
    if (chunk.empty()) co_return;
    auto session = session_for(app, setup);
    co_await route_final_text(std::move(session), std::move(chunk), std::move(frame));
  }

  runtime::Task<void> connection_ended(AppHandle, const ReaderSetup& setup) override {
    std::shared_ptr<DictationSession> session;
    {
      std::lock_guard lock(mutex_);
      // The generation must match: when connection 4 ends after 5 has become current, the session
      // of 5 is left alone.
      if (current_ && generation_ == setup.generation) session = current_;
    }
    if (session) co_await release_held_fragment(std::move(session));
  }

  // Not a coroutine, so it requests the release instead of awaiting it, and it applies to
  // whichever session is current.
  void recording_stopped() override {
    std::shared_ptr<DictationSession> session;
    {
      std::lock_guard lock(mutex_);
      session = current_;
    }
    if (session) request_release(std::move(session));
  }

 private:
  // The session of the setup's connection: the current one is kept from frame to frame; a frame
  // of an older connection (its reader is about to end) gets a state of its own.
  std::shared_ptr<DictationSession> session_for(const AppHandle& app, const ReaderSetup& setup) {
    std::lock_guard lock(mutex_);
    if (current_ && generation_ == setup.generation) return current_;
    auto fresh = make_session(app, setup);
    // With 5 current, a frame of 6 installs its session, while one of 4 gets a session that is not
    // stored. The null test lets the first connection in whatever its generation.
    if (!current_ || setup.generation > generation_) {
      current_ = fresh;
      generation_ = setup.generation;
    }
    return fresh;
  }

  std::shared_ptr<DictationSession> make_session(const AppHandle& app, const ReaderSetup& setup) {
    auto state = app.try_state<types::AppState>();
    // The services keep a reference to this object's pending choice, so the routes must outlive
    // the sessions they make.
    RouteServices services{app_dictation_effects(app), app::runtime_of(app), app::clock_of(app), pending_};
    auto record = [app, state](std::string text) { return record_press_button_chunk(app, state, std::move(text)); };
    return std::make_shared<DictationSession>(std::move(services), state, setup.language, setup.vocal_commands,
                                              std::move(record));
  }

  // The choice of this application, shared by all its connections (a managed state's member).
  PendingChoose pending_;
  std::mutex mutex_;
  // Meaningful only while current_ is set; both change together under the mutex.
  std::uint64_t generation_ = 0;
  std::shared_ptr<DictationSession> current_;
};

}  // namespace

std::shared_ptr<ReaderRoutes> make_dictation_routes() { return std::make_shared<DictationRoutes>(); }

}  // namespace tevra::transcription
