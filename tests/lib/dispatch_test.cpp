/*
 * Checks the path of a command from a page's call to its reply. A request is looked up by name in
 * a table of rows; a synchronous body runs on the main thread, one at a time, and an asynchronous
 * one runs as a task on the runtime. The first tests use a small table whose bodies record where
 * and when they ran. Later ones use the real table to check its order, the permission check in
 * front of it, and file commands that must not need the main thread. Work queued for the main
 * thread moves only while a test calls run() or pump().
 */
#include "lib/dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "app/main_thread.hpp"
#include "app_config/context.hpp"
#include "core/logs.hpp"
#include "runtime/manual_clock.hpp"
#include "runtime/time_limit.hpp"
#include "tests/lib/lib_fixture.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::lib::test {
namespace {

// The origin given to requests built by hand, so that they look like calls from the embedded front
// end.
const std::string kAppOriginText(platform::shell::kAppOrigin);

// Commands of a test table that exercise the dispatcher's mechanics.
commands::CommandResult echo_text(const commands::CommandCall& call) {
  auto text = call.arg<std::string>("text");
  if (!text) return std::unexpected(text.error());
  return commands::reply_value(Json(*text));
}
commands::CommandResult no_arguments(const commands::CommandCall&) { return commands::reply_value(Json("ran")); }
// The byte 0xff never occurs in UTF-8. The body itself succeeds, and the failure appears only when
// the reply is written as JSON.
commands::CommandResult bad_utf8(const commands::CommandCall&) { return commands::reply_value(Json(std::string("\xff"))); }
// The call is taken by value because the coroutine can outlive its caller; a reference could
// dangle after a suspension.
runtime::Task<commands::CommandResult> async_echo(commands::CommandCall call) {
  auto text = call.arg<std::string>("text");
  if (!text) co_return std::unexpected(text.error());
  co_return commands::reply_value(Json(*text));
}
runtime::Task<commands::CommandResult> async_bytes(commands::CommandCall) { co_return commands::CommandOutput{platform::shell::Bytes{0, 1, 255}}; }
runtime::Task<commands::CommandResult> async_failure(commands::CommandCall) { co_return std::unexpected(std::string("échec")); }

// A synchronous body that notes where it ran and whether another body was running meanwhile (it
// lingers a little so that an overlap would show).
struct SyncBodies {
  std::atomic<int> inside{0};
  // The highest value that inside has reached; it stays at 1 as long as no two bodies overlap.
  std::atomic<int> most_inside{0};
  std::atomic<int> off_main{0};
  std::atomic<int> ran{0};
  std::mutex mutex;
  // Names of the commands in the order their bodies began, guarded by mutex.
  std::vector<std::string> order;
};
// Global because the table holds plain function pointers, which can capture nothing. SetUp resets
// it for each test.
SyncBodies bodies;

void enter_body(const commands::CommandCall& call) {
  const int now = ++bodies.inside;
  // Raises the maximum without a lock. A failed exchange loads the current value into seen, so the
  // loop ends once now is stored or another thread has recorded at least as much: with seen 1 and
  // now 2 it stores 2, with seen 3 it stops.
  for (int seen = bodies.most_inside; now > seen && !bodies.most_inside.compare_exchange_weak(seen, now);) {
  }
  if (!call.app.is_main_thread()) ++bodies.off_main;
  std::lock_guard lock(bodies.mutex);
  bodies.order.push_back(call.command);
}
void leave_body() {
  // Staying inside for 200 yields gives another thread time to enter, if anything let it.
  for (int i = 0; i < 200; ++i) std::this_thread::yield();
  --bodies.inside;
  ++bodies.ran;
}
commands::CommandResult where_am_i(const commands::CommandCall& call) {
  enter_body(call);
  leave_body();
  return commands::reply_value(Json(call.app.is_main_thread()));
}
// Calls "where_am_i" as the page does, from inside its own body, on the main thread.
commands::CommandResult calls_another(const commands::CommandCall& call) {
  enter_body(call);
  // The call is made while the outer body still occupies the main thread, so it has to be queued
  // rather than run nested.
  auto inner = platform::shell::control::page(*call.window()).invoke("where_am_i");
  // Read before leaving the body: a reply that is ready here would mean that the inner command ran
  // inside the outer one.
  const bool inner_waited = !inner.ready();
  leave_body();
  return commands::reply_value(Json(inner_waited));
}

// Rows stand in ascending order of name, the order that CommandTableTest demands of the real
// table. A new row belongs in its sorted place.
constexpr commands::CommandRow kTestRows[] = {
    commands::async_command("async_bytes", &async_bytes),     commands::async_command("async_echo", &async_echo),
    commands::async_command("async_failure", &async_failure), commands::sync_command("bad_utf8", &bad_utf8),
    commands::sync_command("calls_another", &calls_another),  commands::sync_command("echo_text", &echo_text),
    commands::sync_command("no_arguments", &no_arguments),    commands::sync_command("where_am_i", &where_am_i),
};

class DispatchTest : public AppFixture {
 protected:
  void SetUp() override {
    bodies.inside = bodies.most_inside = bodies.off_main = bodies.ran = 0;
    bodies.order.clear();
  }
  TestApp app = build([](platform::shell::Builder& b) {
    // Puts the test's rows in place of the real table; everything in front of the dispatcher stays
    // as the fixture builds it.
    b.invoke_handler([](platform::shell::InvokeRequest& r) { return dispatch_command(kTestRows, r); });
  });
  platform::shell::Window main = *app.handle().get_window("main");
};

TEST_F(DispatchTest, SynchronousCommandsFromWorkerThreadsRunOnTheMainThreadOneAtATime) {
  constexpr int kWorkers = 4;
  constexpr int kCalls = 10;
  auto handle = app.handle();
  std::atomic<int> answered_true{0};
  // The bodies yield the processor on purpose: on a busy machine forty of them take seconds.
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    // w is captured by value because the loop goes on changing it while the threads run. What is
    // captured by reference outlives them, since they are joined before the test ends.
    workers.emplace_back([&, w] {
      for (int i = 0; i < kCalls; ++i) {
        std::optional<platform::shell::InvokeReply> reply;
        if (w % 2 == 0) {
          // As a page's call that the web view delivers on this thread.
          reply = page(main).invoke("where_am_i").wait_for(60s);
        } else {
          // Straight into the dispatcher, as a caller on a worker thread would.
          auto [responder, reply_handle] = platform::shell::make_reply_channel("where_am_i");
          // The responder moves into the request, and this thread keeps the other end of the
          // channel to wait on.
          platform::shell::InvokeRequest request{"where_am_i", Json::object(), "main", kAppOriginText, handle, std::move(responder)};
          EXPECT_TRUE(dispatch_command(kTestRows, request));
          reply = reply_handle.wait_for(60s);
        }
        // A wait that ran out leaves reply empty and is not counted, so the total below would fall
        // short of 40.
        if (reply && std::get<Json>(*reply) == true) ++answered_true;
      }
    });
  }
  // The joining needs a thread of its own. The workers wait for bodies that only the main thread
  // runs, so joining them there before run() would block for good, and exiting before they are
  // done would leave calls unanswered.
  std::thread last([&] {
    for (auto& worker : workers) worker.join();
    handle.exit(0);
  });
  EXPECT_EQ(app.run(), 0);  // this thread is the main thread
  last.join();
  // 4 workers with 10 calls each make 40 bodies, half of them called through the page and half
  // straight through the dispatcher.
  EXPECT_EQ(bodies.ran, kWorkers * kCalls);
  EXPECT_EQ(answered_true, kWorkers * kCalls);
  EXPECT_EQ(bodies.off_main, 0);
  EXPECT_EQ(bodies.most_inside, 1);
}

TEST_F(DispatchTest, ASynchronousCommandCalledFromInsideAnotherWaitsForItsTurn) {
  EXPECT_EQ(json_of(page(main).invoke("calls_another")), true);  // the inner call had not run yet
  // One turn runs exactly one job, the inner call left in the queue.
  EXPECT_EQ(app.pump(), 1u);
  EXPECT_EQ(bodies.order, (std::vector<std::string>{"calls_another", "where_am_i"}));
  EXPECT_EQ(bodies.most_inside, 1);
}

// Turns the main thread until `done` (a real-time guard only: each test answers at once).
void pump_until(TestApp& app, const std::atomic<bool>& done) {
  for (auto end = std::chrono::steady_clock::now() + 5s; !done && std::chrono::steady_clock::now() < end;) {
    app.pump();
    std::this_thread::yield();
  }
}

TEST_F(DispatchTest, ATaskAwaitsWorkOnTheMainThreadWithoutHoldingAWorker) {
  auto handle = app.handle();
  std::atomic<bool> ran_on_main{false}, resumed{false};
  // A plain variable written by a worker thread. It may be read here only after resumed is seen as
  // true, because that atomic store comes after the write.
  std::optional<Result<void>> outcome;
  runtime_->spawn([&]() -> runtime::Task<void> {
    outcome = co_await app::on_main_thread(handle, [&] { ran_on_main = handle.is_main_thread(); });
    resumed = true;
  });
  // The main thread has to keep turning here, as the awaited work can run nowhere else.
  pump_until(app, resumed);
  ASSERT_TRUE(resumed);
  EXPECT_TRUE(ran_on_main);
  EXPECT_TRUE(outcome && *outcome);
}

TEST_F(DispatchTest, WorkTheMainThreadDoesNotReachWithinTheTimeLimitNeverRuns) {
  auto handle = app.handle();
  // Time stands still until advance() is called, so the limit of one second costs no real second.
  runtime::ManualClock clock;
  std::atomic<bool> ran{false}, resumed{false};
  bool elapsed = false;
  runtime_->spawn([&]() -> runtime::Task<void> {
    auto timed = co_await runtime::with_time_limit(clock, 1s, app::on_main_thread(handle, [&] { ran = true; }));
    elapsed = !timed.has_value();
    resumed = true;
  });
  // The limit must be asleep on the clock before the clock moves. If it began to sleep after the
  // advance, it would count from the later time and never elapse.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(1s);
  // Waits without pumping, unlike pump_until: a turn of the main thread here would run the work
  // before the limit could cancel it.
  for (auto end = std::chrono::steady_clock::now() + 5s; !resumed && std::chrono::steady_clock::now() < end;) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(resumed);
  EXPECT_TRUE(elapsed);
  app.pump();  // the work comes up now and is skipped
  EXPECT_FALSE(ran);

  // Once the loop has ended, the wait ends at once.
  handle.exit(0);
  // Lets the loop take in the exit, so that the next wait meets a loop that has ended.
  app.pump();
  auto late = runtime_->block_on([&]() -> runtime::Task<Result<void>> { co_return co_await app::on_main_thread(handle, [] {}); });
  // Two results lie inside each other: the outer one says that the coroutine finished, the inner
  // one carries the error of the wait.
  ASSERT_TRUE(late);
  EXPECT_EQ(late->error(), "the event loop has ended");
}

TEST_F(DispatchTest, ASynchronousCommandQueuedAfterTheLoopEndedIsAnsweredWithAnError) {
  auto handle = app.handle();
  handle.exit(0);
  app.pump();
  std::optional<platform::shell::InvokeReply> reply;
  // Sent from another thread so that the command has to be queued for the main thread. The join
  // right after it makes reply readable here.
  std::thread([&] {
    auto [responder, reply_handle] = platform::shell::make_reply_channel("where_am_i");
    platform::shell::InvokeRequest request{"where_am_i", Json::object(), "main", kAppOriginText, handle, std::move(responder)};
    EXPECT_TRUE(dispatch_command(kTestRows, request));
    // No waiting time at all: the error must already be there when the dispatcher returns.
    reply = reply_handle.wait_for(0ms);
  }).join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::get<platform::shell::InvokeError>(*reply).message, "the event loop has ended");
  EXPECT_EQ(bodies.ran, 0);
}

TEST_F(DispatchTest, NamesMustMatchExactly) {
  // Wrong case, a trailing space, a prefix of a name, a longer name and an empty one. A lookup
  // that compared only the beginning would let some of these through.
  for (const std::string name : {"Echo_text", "echo_text ", "echo", "echo_textx", ""}) {
    EXPECT_EQ(error_of(page(main).invoke(name, Json{{"text", "a"}})), "Command " + name + " not found") << name;
  }
  EXPECT_EQ(json_of(page(main).invoke("echo_text", Json{{"text", "a"}})), "a");
}

TEST_F(DispatchTest, PluginNamesNeverReachTheDispatcher) {
  // "plugin:" names go to the plugins alone, even when a row with that name would exist.
  EXPECT_EQ(error_of(page(main).invoke("plugin:echo_text|x")), "Command plugin:echo_text|x not found");
}

TEST_F(DispatchTest, ACommandWithoutArgumentsIgnoresWhatIsSent) {
  // An array, a null and raw bytes hold no named arguments, yet a command that reads none must not
  // fail on them.
  for (const platform::shell::InvokeBody& body : {platform::shell::InvokeBody{Json::array({1, 2})}, platform::shell::InvokeBody{Json(nullptr)},
                                        platform::shell::InvokeBody{platform::shell::Bytes{1, 2}}}) {
    EXPECT_EQ(json_of(page(main).invoke("no_arguments", body)), "ran");
  }
}

TEST_F(DispatchTest, AnAsynchronousArgumentErrorArrivesFromTheTaskAfterTheCallReturned) {
  // The argument is read inside the coroutine, so its error comes through the reply handle like
  // any other result of the task.
  auto handle = page(main).invoke("async_echo", Json::object());
  EXPECT_EQ(error_of(handle),
            "invalid args `text` for command `async_echo`: command async_echo missing required key text");
  EXPECT_EQ(json_of(page(main).invoke("async_echo", Json{{"text", "ok"}})), "ok");
  EXPECT_EQ(error_of(page(main).invoke("async_failure")), "échec");
}

TEST_F(DispatchTest, RawBytesAreRepliedAsBytes) {
  auto reply = reply_of(page(main).invoke("async_bytes"));
  ASSERT_TRUE(std::holds_alternative<platform::shell::Bytes>(reply));
  EXPECT_EQ(std::get<platform::shell::Bytes>(reply), (platform::shell::Bytes{0, 1, 255}));
}

TEST_F(DispatchTest, AResultThatCannotBeWrittenAsJsonIsAnError) {
  // Only "UTF-8" is looked for, as the rest of the wording belongs to the JSON library.
  EXPECT_NE(error_of(page(main).invoke("bad_utf8")).find("UTF-8"), std::string::npos);
}

// The 87 commands the front end calls. The table grows to all of them as each area lands.
const std::set<std::string_view> kOwnCommands = {
    "get_window_mode", "is_speech_mike_record_down", "log_frontend_error", "set_narrow_ratio",
    "set_speech_mike_recording_led", "set_tray_icon", "set_window_mode", "write_diag_log", "check_auth_windows",
    "erase_tokens", "logout_window", "open_auth_window", "open_portal_window", "refresh_tokens_silently",
    "save_tokens", "check_consultation_limit_reached", "create_data_directus", "delete_data_directus",
    "documents_async_jobs_poll", "download_file_directus", "error_directus", "extraction_data_consultation",
    "extraction_data_document", "extraction_data_document_async", "extraction_data_multimodal",
    "get_data_directus", "reformulate_consultation", "summarize_consultation", "summarize_document",
    "summarize_document_async", "summarize_multimodal", "update_data_directus", "upload_file_directus",
    "close_websocket", "end_correlation_id", "ensure_persistent_websocket", "is_websocket_connected",
    "open_websocket", "send_audio_chunk", "send_correlation_id", "send_ending_session", "start_audio_buffering",
    "start_transcription", "stop_audio_capture", "copy_paste_html", "copy_paste_text", "copy_to_clipboard",
    "fill_form_fields", "list_form_fields", "trigger_paste", "write_input", "clear_press_button_accumulated_text",
    "delete_audio_retention_file", "get_press_button_accumulated_text", "reset_press_button_state",
    "save_press_button_dictation_now", "set_press_button_consultation_metadata", "start_audio_retention",
    "stop_audio_retention", "update_press_button_dictated_letter_buffer", "correct_selection", "dismiss_popup",
    "pick_suggestion", "suggest_corrections", "ehr_extension_status", "ehr_fill_fields", "ehr_highlight_field",
    "ehr_scan_and_match", "check_voice_enrollment", "check_voice_enrolment_directus", "delete_voice_enrollment",
    "enroll_voice", "ensure_voice_enrollment", "save_voice_enrollment_to_directus", "set_voice_enrolment_activated",
    "convert_document_to_pdf", "get_clinical_trial", "print_inbox_ensure_printer", "print_inbox_forget",
    "print_inbox_status", "read_local_file_base64", "search_clinical_trials", "submit_asr_correct_letter",
    "tevrareco_chat", "tevrareco_end_session", "write_temp_file_base64", "write_text_file",
};

TEST(CommandTableTest, HoldsOnlyOwnCommandsSortedAndSaysWhichAreBuilt) {
  // A set drops duplicates, so a name listed twice would bring the size below 87.
  ASSERT_EQ(kOwnCommands.size(), 87u);
  std::vector<std::string_view> present;
  // Starts empty, which sorts before every other name, so the first row passes the comparison too.
  std::string_view previous;
  for (const auto& row : command_table()) {
    EXPECT_TRUE(kOwnCommands.contains(row.name)) << row.name;
    // Strictly less: a name that appears twice fails here as well as one out of order.
    EXPECT_LT(previous, row.name);
    // A synchronous row must have its function and an asynchronous one must leave that pointer
    // null.
    EXPECT_EQ(row.kind == commands::CommandKind::sync, row.sync != nullptr) << row.name;
    previous = row.name;
    present.push_back(row.name);
  }
  std::string missing;
  for (auto name : kOwnCommands) {
    // Names not yet in the table are only collected and printed; they do not fail the test.
    if (std::find(present.begin(), present.end(), name) == present.end()) missing += std::string(name) + " ";
  }
  RecordProperty("own_commands_built", static_cast<int>(present.size()));
  std::cout << present.size() << " of 87 own commands are in the table; not yet: " << missing << "\n";
}

// The real application, with the built-in permission authority in front of the dispatcher.
class OwnCommandAccessTest : public AppFixture {
 protected:
  void SetUp() override {
    auto context = app_config::generate_context(app_config::embedded_asset_store());
    // Kept in the fixture because the context it came from ends with this function.
    authority = std::move(context.authority);
  }
  std::shared_ptr<platform::shell::PermissionAuthority> authority;
};

TEST_F(OwnCommandAccessTest, OwnCommandsAreRefusedToPagesOutsideTheEmbeddedFrontEnd) {
  // The check below holds its own shared pointer, so the authority lives as long as the
  // application that asks it.
  auto a = authority;
  auto app = build([a](platform::shell::Builder& b) {
    b.permission_check(
        [a](std::string_view c, std::string_view w, std::string_view o) { return a->check_command(c, w, o); });
  });
  auto handle = app.handle();
  auto main = *handle.get_window("main");
  // Shows first that the embedded page in "main" is let through, so the refusals below come from
  // what changes afterwards.
  EXPECT_EQ(json_of(page(main).invoke("write_diag_log", Json{{"message", "depuis main"}})), nullptr);

  platform::shell::WindowConfig remote;
  remote.label = "auth";
  remote.url = "https://login.example.org/";
  auto auth = handle.create_window(remote);
  ASSERT_TRUE(auth.has_value());
  EXPECT_EQ(error_of(page(*auth).invoke("write_diag_log", Json{{"message", "x"}})),
            "Command write_diag_log not allowed by ACL");
  // A remote page shown in "main" is refused too.
  ASSERT_TRUE(page(main).set_url("https://evil.example.org/").has_value());
  // The same window label was accepted above with the embedded page, so the label alone does not
  // grant access.
  EXPECT_EQ(error_of(page(main).invoke("write_diag_log", Json{{"message", "x"}})),
            "Command write_diag_log not allowed by ACL");
}

// The real table: the local file commands do their file work away from the main thread, so a
// main thread that is busy (here: until both replies are in) does not hold them.
class LocalFileCommandTest : public AppFixture {
 protected:
  TestApp app = build();
};

TEST_F(LocalFileCommandTest, TheLocalFileCommandsAnswerWhileTheMainThreadIsBusy) {
  auto handle = app.handle();
  const std::string file = path_to_utf8(dir.path() / "lettre.txt");
  std::optional<platform::shell::InvokeReply> written, read, temp;
  ASSERT_TRUE(handle.run_on_main_thread([&] {
    // Straight into the dispatcher from a worker thread: a command that ran its body on the main
    // thread would wait here for the job that holds it.
    const auto call = [&](const char* command, Json args) {
      auto [responder, reply_handle] = platform::shell::make_reply_channel(command);
      // The arguments move into the request, and the reply is awaited on the calling thread, not
      // on the main one.
      platform::shell::InvokeRequest request{command, std::move(args), "main", kAppOriginText, handle, std::move(responder)};
      EXPECT_TRUE(dispatch_command(command_table(), request));
      return reply_handle.wait_for(30s);
    };
    std::thread caller([&] {
      // The file is written first because the next call reads it back.
      written = call("write_text_file", Json{{"filePath", file}, {"contents", "abc"}});
      read = call("read_local_file_base64", Json{{"filePath", file}});
      temp = call("write_temp_file_base64", Json{{"fileName", "compte-rendu.pdf"}, {"data", "YWJj"}});
    });
    // This join keeps the main thread busy until all three calls are over. A command that needed
    // that thread would run into the 30 seconds and leave its reply empty.
    caller.join();
    handle.exit(0);
  }));
  EXPECT_EQ(app.run(), 0);
  ASSERT_TRUE(written && read && temp) << "a reply waited for the main thread";
  EXPECT_EQ(std::get<Json>(*written), file);
  // Base64 of "abc": the bytes 0x61 0x62 0x63 split into the six-bit groups 24, 22, 9 and 35,
  // written Y, W, J and j.
  EXPECT_EQ(std::get<Json>(*read), "YWJj");
  const auto temp_path = path_from_utf8(std::get<Json>(*temp).get<std::string>());
  {
    // Closed before the removal: Windows refuses to remove an open file.
    std::ifstream decoded(temp_path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(decoded), {}), "abc") << path_to_utf8(temp_path);
  }
  // The command chose where this file lies and told it in its reply, so the test removes it
  // itself.
  std::filesystem::remove(temp_path);
}

}  // namespace
}  // namespace tevra::lib::test
