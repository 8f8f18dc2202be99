// The print inbox on a real temporary queue folder, with the spooler model standing in for
// PowerShell and the Windows spooler, the watcher driven on the application's manual clock.
#include "platform/shell/messages.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/shell/control.hpp"
#include "platform/spooler/control.hpp"
#include "platform/system/system.hpp"
#include "print_inbox/print_inbox.hpp"
#include "tests/auth/app_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::print_inbox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::spooler::PowerShellOutput;
using platform::spooler::PrinterRecord;
using platform::spooler::SpoolerModel;

// A document that counts as complete: it has the header, and nothing but blanks follows the final
// end marker. The blanks are there on purpose, so tests using it also cover trailing bytes after
// "%%EOF".
constexpr std::string_view kComplete = "%PDF-1.7\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n  ";

// Binary mode keeps "\n" as one byte on Windows, which the size and offset checks rely on.
// Truncation lets a test reuse the same path for the next case, and the stream closes on return,
// so a capture made afterwards reads the whole content.
void write(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

using tevra::testing::eventually;

// Tests drive the inbox in two ways. With start() and pass() the application's own watcher takes
// the jobs; with capture_print_job(inbox(), ...) the test takes them itself on the same folder,
// and creates the queue folder first if start() was not called.
class Inbox : public ::testing::Test {
 protected:
  testing::TestApp app;
  SpoolerModel spooler;
  // Members are initialised in the order declared, so app must come before the paths derived from
  // its data directory, and folder before port and queue.
  fs::path folder = app.data_dir() / "com.example.directus-test" / "print-inbox";
  fs::path port = folder / "job.pdf";
  fs::path queue = folder / "queue";

  // PowerShell answers by default; the failure tests switch it off or make its runs fail
  // themselves.
  void SetUp() override { spooler.set_powershell_available(true); }

  void start() {
    print_inbox_setup(app.handle(), spooler);
    // The log line is the sign that the installation has been answered. The text searched for
    // stops before the outcome, so it matches a new printer as well as one already present. A
    // failed ASSERT leaves only this helper, not the calling test.
    ASSERT_TRUE(eventually([&] { return debug_log().find("[PRINT] file « Tevra IA »") != std::string::npos; }));
  }
  // One pass of the watcher: it is asleep, the period passes, it has looked and sleeps again.
  void pass() {
    // Without this wait the clock could advance before the watcher has gone to sleep; its sleep
    // would then count from the later time and this pass would wake nothing.
    ASSERT_TRUE(app.clock().wait_for_sleepers(1));
    app.clock().advance(kWatchPeriod);
    // The watcher sleeps again only after its look, so files and events can be checked as soon as
    // this returns.
    ASSERT_TRUE(app.clock().wait_for_sleepers(1));
  }
  std::vector<platform::shell::EmittedEvent> ready_events() {
    std::vector<platform::shell::EmittedEvent> out;
    for (auto& e : platform::shell::control::emitted_events(app.handle()))
      if (e.event == "print-inbox-ready") out.push_back(e);
    return out;
  }
  std::string debug_log() { return tevra::testing::read_debug_log(); }
  // Builds the description the application would use for this folder, so a test can call the inbox
  // functions directly while sharing the spooler and the clock with the application.
  PrintInbox inbox() { return {port, queue, &spooler, &app.clock()}; }
  // The documents captured so far, from the events, in order.
  std::vector<std::string> captured_documents() {
    // Reads the files the events name, so it works only while the captures are still in the queue,
    // and fails to match if an event was sent for a file with other content.
    std::vector<std::string> out;
    for (const auto& e : ready_events()) out.push_back(testing::read_file(e.payload["path"].get<std::string>()));
    return out;
  }
  template <class T>
  T run(runtime::Task<T> task) {
    return app.run(std::move(task));
  }
};

TEST_F(Inbox, StartUpInstallsThePrinterOnTheJobFileAndTellsTheLog) {
  start();
  // Compares the whole record: the name, the driver and a port that is the job file itself, which
  // is how a print ends up as a file the watcher can see.
  EXPECT_EQ(spooler.printer("Tevra IA"), (PrinterRecord{"Tevra IA", "Microsoft Print To PDF", path_to_utf8(port)}));
  EXPECT_TRUE(fs::is_directory(queue));
  EXPECT_NE(debug_log().find("[PRINT] file « Tevra IA » créée"), std::string::npos) << debug_log();
}

TEST_F(Inbox, ThePortReachesPowerShellAsDataWhateverItsQuotes) {
  // The path mixes both kinds of quotes, a command substitution, a backtick and a semicolon, each
  // of which would change the meaning of a script it was pasted into.
  PrintInbox odd{"/home/O'Neil \"$(rm -rf x)\" `n;'/job.pdf", queue, &spooler, &app.clock()};
  auto installed = install_virtual_printer(odd);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, "créée");
  const auto calls = spooler.calls();
  ASSERT_EQ(calls.size(), 2u);  // the installation, then the purge of jobs in error
  // The script is the last argument and is identical whatever the port; the path travels in an
  // environment variable instead, so it needs no quoting.
  EXPECT_EQ(calls[0].args.back(), install_script());
  EXPECT_EQ(calls[0].args.back().find("O'Neil"), std::string::npos);
  EXPECT_EQ(calls[0].environment,
            (platform::spooler::Environment{{std::string(kPortVariable), path_to_utf8(odd.port_path)}}));
  EXPECT_EQ(spooler.printer("Tevra IA")->port, path_to_utf8(odd.port_path));
  const std::vector<std::string> head{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"};
  // Everything before the script is a fixed list of options, compared in order.
  EXPECT_EQ(std::vector<std::string>(calls[0].args.begin(), calls[0].args.end() - 1), head);
}

TEST_F(Inbox, AnInstalledPrinterIsLeftAndOneOnAnotherPortIsReplaced) {
  // The printer already points at the expected port, so the installation has nothing to do except
  // purge the job in error added next.
  spooler.add_printer({"Tevra IA", "Microsoft Print To PDF", path_to_utf8(port)});
  spooler.add_error_job("Tevra IA");
  EXPECT_EQ(install_virtual_printer(inbox()), Result<std::string>("déjà présente"));
  EXPECT_EQ(spooler.error_jobs("Tevra IA"), 0u) << "the purge runs also when nothing was installed";
  // Same name and driver, another port: the name alone does not make the printer count as
  // installed.
  spooler.add_printer({"Tevra IA", "Microsoft Print To PDF", "C:\\ancien\\job.pdf"});
  EXPECT_EQ(install_virtual_printer(inbox()), Result<std::string>("créée"));
  EXPECT_EQ(spooler.printer("Tevra IA")->port, path_to_utf8(port));
  // The list holds one entry, so the old port went away together with the printer that used it.
  EXPECT_EQ(spooler.ports(), std::vector<std::string>{path_to_utf8(port)});
}

TEST_F(Inbox, PowerShellFailuresKeepTheirTexts) {
  // The first text is only blanks and the second is wrapped in line breaks; the error is the
  // second one, trimmed.
  spooler.fail_runs(PowerShellOutput{1, "  ", "\r\nAccès refusé\r\n"});
  EXPECT_EQ(install_virtual_printer(inbox()).error(), "Accès refusé");
  // With a failing exit code and no text at all, a fixed sentence stands in, so the error is never
  // empty.
  spooler.fail_runs(PowerShellOutput{2, "", ""});
  EXPECT_EQ(install_virtual_printer(inbox()).error(), "PowerShell a échoué.");
  spooler.set_powershell_available(false);
  // A PowerShell that cannot be started gives the system's text for ENOENT after a prefix, unlike
  // a run that started and failed.
  EXPECT_EQ(install_virtual_printer(inbox()).error(), "PowerShell injoignable : " + platform::system::error_text(ENOENT));
  // This query has no error to return: when PowerShell cannot be reached, the printer counts as
  // not installed.
  EXPECT_FALSE(virtual_printer_installed(inbox()));
}

// An incremental PDF already ends in "%%EOF" before its update is appended, and the spooler
// may pause longer than a period in between: the job is taken only once the spooler has ended it.
TEST_F(Inbox, AJobIsTakenOnlyOnceItsWriterHasEndedItAndOnlyOnce) {
  start();
  // Already a complete PDF by its bytes, so its content alone cannot tell the watcher to wait.
  const std::string original = "%PDF-1.7\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
  const std::string update = "1 0 obj << /Annots [] >> endobj\ntrailer << /Prev 9 >>\n%%EOF\n";
  auto job = spooler.begin_job("Tevra IA");
  ASSERT_TRUE(job);
  ASSERT_TRUE(job->write(original));
  // Several passes with an unchanged file: a rule such as "the size has stopped growing" would
  // take the job here, too early.
  pass();
  pass();
  pass();
  EXPECT_TRUE(fs::exists(port)) << "a job still written stays where the spooler writes it";
  EXPECT_TRUE(ready_events().empty());
  ASSERT_TRUE(job->write(update));
  job->end();
  pass();
  EXPECT_FALSE(fs::exists(port));
  // A further pass after the capture, to show that the same job does not give a second event.
  pass();
  const auto events = ready_events();
  ASSERT_EQ(events.size(), 1u);
  const auto& payload = events[0].payload;
  const fs::path captured = payload["path"].get<std::string>();
  EXPECT_EQ(captured.parent_path(), queue);
  // The date in the name comes from the manual clock, which is why it can be written out here.
  EXPECT_TRUE(payload["fileName"].get<std::string>().starts_with("impression-2026-01-01-"));
  EXPECT_EQ(payload["size"], fs::file_size(captured));
  // The two parts stay one document: after the first "%%EOF" comes "1 0 obj", not a header, so no
  // new document starts there.
  EXPECT_EQ(testing::read_file(captured), original + update);
  EXPECT_NE(debug_log().find("[PRINT] document capturé : " + payload["fileName"].get<std::string>()), std::string::npos);
}

// Two prints a period apart, and two within one period (both written before the watcher looks
// again): each is a capture of its own, whole, in the order printed.
TEST_F(Inbox, EveryPrintIsACaptureOfItsOwnHoweverCloseTheyCome) {
  start();
  // The three documents end differently, with "\n", with "\r\n" and with nothing after the marker,
  // so the cut between joined prints is tried after more than one kind of ending.
  const std::string first = "%PDF-1.7\n% premier\ntrailer << >>\n%%EOF\n";
  const std::string second = "%PDF-1.4\n% second\ntrailer << >>\n%%EOF\r\n";
  const std::string third = "%PDF-1.5\n% troisième\n%%EOF";
  ASSERT_TRUE(spooler.spool("Tevra IA", first));
  ASSERT_TRUE(app.clock().wait_for_sleepers(1));
  // One millisecond short of the period, so the sleeping watcher is not woken before the second
  // print arrives.
  app.clock().advance(kWatchPeriod - 1ms);
  ASSERT_TRUE(spooler.spool("Tevra IA", second));  // 300 ms after the first
  pass();
  pass();
  // No pass between these three: they wait together in the job file, and a single look must split
  // them into three captures.
  ASSERT_TRUE(spooler.spool("Tevra IA", first));
  ASSERT_TRUE(spooler.spool("Tevra IA", second));
  ASSERT_TRUE(spooler.spool("Tevra IA", third));
  pass();
  EXPECT_FALSE(fs::exists(port));
  // Five prints give five entries. Repeating first and second shows that equal content is not
  // merged.
  EXPECT_EQ(captured_documents(), (std::vector<std::string>{first, second, first, second, third}));
}

// The spooler writes job after job, each in pieces, while the inbox takes them as fast as it
// can: every job is captured once, whole, in the order printed.
TEST_F(Inbox, JobsTakenWhileTheSpoolerWritesAreEachCapturedWhole) {
  constexpr int kJobs = 300;
  // start() is not called, so no watcher competes for the jobs; the printer and the queue it would
  // have set up are made by hand.
  spooler.add_printer({"Tevra IA", "Microsoft Print To PDF", path_to_utf8(port)});
  fs::create_directories(queue);
  const auto document = [](int i) { return fmt::format("%PDF-1.7\n% travail {}\ntrailer << >>\n%%EOF\n", i); };
  // The writer starts once the inbox is about to take (a promise: GCC 12's std::barrier on
  // MinGW has been seen leaving a thread asleep under Wine).
  std::promise<void> go;
  std::thread writer([&, started = go.get_future()] {
    started.wait();
    for (int i = 0; i < kJobs; ++i) {
      // The job is local to the loop body and end() is not called, so it is leaving the scope that
      // ends it before the next one begins.
      auto job = spooler.begin_job("Tevra IA");
      const std::string bytes = document(i);
      // Two writes per job give the reader a chance to look while only half a document is there.
      const auto half = bytes.size() / 2;
      job->write(bytes.substr(0, half));
      job->write(bytes.substr(half));
    }
  });
  go.set_value();
  std::vector<std::string> got;
  // Real time, because nothing advances the manual clock here. A lost job then ends the loop at
  // the limit and fails the count below instead of looping for ever.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (got.size() < kJobs && std::chrono::steady_clock::now() < until) {
    // The clock stands still, so every capture gets the same timestamp and only the number added
    // to the name keeps the files apart.
    for (const auto& print : capture_print_job(inbox(), app.clock().system_now())) got.push_back(testing::read_file(print.path));
  }
  // Joined before the first ASSERT: returning early with a joinable std::thread would end the
  // process.
  writer.join();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kJobs));
  // Comparing by index checks the order as well as the content.
  for (int i = 0; i < kJobs; ++i) ASSERT_EQ(got[i], document(i)) << "job " << i;
}

TEST(DocumentStarts, AreWhereAHeaderFollowsAnEndWithOnlyBlanksBetween) {
  testing::TempDir dir;
  const fs::path job = dir.path() / "job.pdf";
  // Sized so that the end marker straddles a read. The header takes 5 bytes and the filler
  // kJobReadChunk - 7, so "%%EOF" starts at kJobReadChunk - 2: two bytes in the first read, three
  // in the second. With the newline, the next header is at kJobReadChunk + 4.
  const std::string big(kJobReadChunk - 7, 'x');
  // Each case pairs the bytes with the expected offsets. In the second, the marker occupies bytes
  // 7 to 11 and four blanks follow, so the next header is at 16. The negative cases are text
  // between marker and header, a cut "%%EO", and a form feed, which does not count as a blank.
  // "%PDF" without its dash is no header, but a later marker still allows one at 23.
  const std::pair<std::string, std::vector<std::uint64_t>> cases[] = {
      {"%PDF-a\n%%EOF\n", {0}},
      {"%PDF-a\n%%EOF\r\n \t%PDF-b\n%%EOF", {0, 16}},
      {"%PDF-a%%EOF%PDF-b%%EOF", {0, 11}},
      {"%PDF-a%%%EOF\n%%EOF\n%PDF-b", {0, 19}},  // an update ends twice; a header after the second
      {"%PDF-a\n%%EOF\n1 0 obj %PDF- endobj\n%%EOF", {0}},
      {"%PDF-a\n%%EOF\n%PDF\n%%EOF%PDF-", {0, 23}},
      {"%PDF-a\n%%EO%PDF-", {0}},
      {"%PDF-a\n%%EOF\f%PDF-", {0}},
      {"%PDF-" + big + "%%EOF\n%PDF-b", {0, kJobReadChunk + 4}},  // across two reads
  };
  for (const auto& [bytes, starts] : cases) {
    write(job, bytes);
    EXPECT_EQ(document_starts(job), starts) << bytes.substr(0, 40);
  }
}

// PowerShell that never ends (a hung spooler) is killed at its time limit: the commands answer
// and the blocking pool's thread is let go.
TEST_F(Inbox, AHungPowerShellIsKilledAtItsTimeLimit) {
  // Started before runs are made to hang, so the installation at start-up is answered normally and
  // only the two commands below meet the hang.
  start();
  spooler.hang_runs(true);
  // run() returns only once the command has answered, so it goes on another thread while this one
  // moves the clock.
  auto installed = std::async(std::launch::async, [&] { return run(print_inbox_ensure_printer(app.handle())); });
  // The time limit must already be counting when the clock advances, otherwise the advance would
  // not reach it.
  ASSERT_TRUE(app.clock().wait_for_blocked_threads(1));
  EXPECT_EQ(spooler.killed_runs(), 0u);
  app.clock().advance(kPowerShellTimeLimit);
  EXPECT_EQ(installed.get().error(), kPowerShellTimeoutMessage);
  EXPECT_EQ(spooler.killed_runs(), 1u);

  auto status = std::async(std::launch::async, [&] { return run(print_inbox_status(app.handle())); });
  ASSERT_TRUE(app.clock().wait_for_blocked_threads(1));
  app.clock().advance(kPowerShellTimeLimit);
  const auto answered = status.get();
  // The status treats the timeout as "not installed" and still succeeds, whereas ensuring the
  // printer above returned the timeout as its error.
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ((*answered)["installed"], false);
  EXPECT_EQ(spooler.killed_runs(), 2u);
}

TEST_F(Inbox, OnlyACompletePdfIsCaptured) {
  fs::create_directories(queue);
  // The first two cases fix the minimum size: 9 bytes of header line and 5 of marker plus one
  // space make 15, refused; a second space makes 16, accepted. A NUL after the marker is not a
  // blank, so it spoils the ending, while "\r\n\t  " does not.
  const std::pair<std::string, bool> cases[] = {
      {"%PDF-1.4\n %%EOF", false},   // 15 bytes
      {"%PDF-1.4\n  %%EOF", true},   // 16 bytes
      {"%PDX-1.4\nxxxxxxxxxx\n%%EOF\n", false},
      {"%PDF-1.4\nxxxxxxxxxx\n%%EO", false},
      {std::string("%PDF-1.4\nxxxxxxxxxx\n%%EOF") + '\0', false},
      {"%PDF-1.4\nxxxxxxxxxx\n%%EOF\r\n\t  ", true},
      {"%PDF-1.4\n" + std::string(5000, 'x') + "%%EOF\n", true},
  };
  for (const auto& [bytes, complete] : cases) {
    write(port, bytes);
    const auto captured = capture_print_job(inbox(), app.clock().system_now());
    EXPECT_EQ(captured.size(), complete ? 1u : 0u) << bytes.substr(0, 30);
    // A captured job leaves the port, a refused one stays there until the next case overwrites it.
    EXPECT_EQ(fs::exists(port), !complete);
  }
  fs::remove(port);
  // No job file at all is an ordinary situation and gives an empty result.
  EXPECT_TRUE(capture_print_job(inbox(), app.clock().system_now()).empty());
}

#ifndef _WIN32
// A FIFO is a POSIX file: the Windows reader's refusal of what is not a disk file is the system's
// own test.
TEST_F(Inbox, AJobFileThatIsAFifoIsLeftAtOnce) {
  fs::create_directories(queue);
  ASSERT_EQ(::mkfifo(port.c_str(), 0600), 0);  // nobody writes to it: the watcher must not wait
  // Opening a FIFO for reading can block until a writer comes, so the attempt runs on its own
  // thread and the test can give up on it.
  auto pass = std::async(std::launch::async, [&] { return capture_print_job(inbox(), app.clock().system_now()); });
  const bool left = pass.wait_for(20s) == std::future_status::ready;
  // Without this the test could not finish either: the destructor of a future from std::async
  // waits for its task.
  if (!left) std::ofstream(port) << "";  // a writer lets the stuck reader go
  ASSERT_TRUE(left) << "the watcher waits on the FIFO";
  EXPECT_TRUE(pass.get().empty());
  EXPECT_TRUE(fs::is_empty(queue));
}
#endif

TEST_F(Inbox, AJobFileThatIsALinkIsNeverCapturedNorWhatItPointsAt) {
  fs::create_directories(queue);
  const fs::path elsewhere = app.data_dir() / "autre.pdf";
  // The target is a complete PDF, so a refusal can only come from the link.
  write(elsewhere, kComplete);
  std::error_code linked;
  fs::create_symlink(elsewhere, port, linked);
  // Some systems or accounts may not create symbolic links, in which case there is nothing to
  // test.
  if (linked || !fs::is_symlink(port)) GTEST_SKIP() << "no symbolic link can be made here";
  EXPECT_TRUE(capture_print_job(inbox(), app.clock().system_now()).empty());
  EXPECT_TRUE(fs::is_empty(queue));
  EXPECT_EQ(testing::read_file(elsewhere), kComplete);
}

TEST_F(Inbox, CapturesOfOneMillisecondAreNumberedAndListedByName) {
  fs::create_directories(queue);
  // One fixed time for all three captures forces the name collision; its 123 ms are the last part
  // of the name.
  const auto now = app.clock().system_now() + 123ms;
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    write(port, kComplete);
    auto captured = capture_print_job(inbox(), now);
    ASSERT_EQ(captured.size(), 1u);
    names.push_back(captured[0].file_name);
  }
  EXPECT_TRUE(names[0].ends_with("-123.pdf")) << names[0];
  // Cutting four characters removes ".pdf", so the number goes between the milliseconds and the
  // extension: "-123.pdf", then "-123-1.pdf".
  EXPECT_EQ(names[1], names[0].substr(0, names[0].size() - 4) + "-1.pdf");
  EXPECT_EQ(names[2], names[0].substr(0, names[0].size() - 4) + "-2.pdf");
  // Neither file is listed below: the listing wants the extension in lower case.
  write(queue / "notes.PDF", "x");
  write(queue / "notes.txt", "x");
  std::vector<std::string> listed;
  for (const auto& p : list_captured_prints(inbox())) listed.push_back(p.file_name);
  // The unnumbered name comes last because the names first differ at "-" against ".", and "-"
  // sorts lower.
  EXPECT_EQ(listed, (std::vector<std::string>{names[1], names[2], names[0]}));
}

TEST_F(Inbox, TheStatusListsThePendingDocumentsWithOrWithoutPowerShell) {
  start();
  auto status = run(print_inbox_status(app.handle()));
  ASSERT_TRUE(status) << status.error();
  // Comparing the dumped text of an ordered object fixes the order of the keys too, which
  // comparing unordered values would not.
  EXPECT_EQ(status->dump(), nlohmann::ordered_json({{"installed", true},
                                                     {"printerName", "Tevra IA"},
                                                     {"portPath", path_to_utf8(port)},
                                                     {"queueDir", path_to_utf8(queue)},
                                                     {"pending", nlohmann::ordered_json::array()}})
                                .dump());
  write(port, kComplete);
  ASSERT_EQ(capture_print_job(inbox(), app.clock().system_now()).size(), 1u);
  spooler.set_powershell_available(false);
  status = run(print_inbox_status(app.handle()));
  ASSERT_TRUE(status);
  // Losing PowerShell changes only this answer; the pending documents come from the queue folder
  // and are still listed.
  EXPECT_EQ((*status)["installed"], false);
  ASSERT_EQ((*status)["pending"].size(), 1u);
  const auto& row = (*status)["pending"][0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : row.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "fileName", "size", "capturedAt"}));
  EXPECT_EQ(row["size"], kComplete.size());
}

TEST_F(Inbox, EnsuringThePrinterRepairsItOnDemand) {
  start();
  // start() has already installed the printer, so the first call finds it in place.
  EXPECT_EQ(run(print_inbox_ensure_printer(app.handle())), Result<Json>(Json("déjà présente")));
  spooler.remove_printer("Tevra IA");
  EXPECT_EQ(run(print_inbox_ensure_printer(app.handle())), Result<Json>(Json("créée")));
  spooler.set_powershell_available(false);
  EXPECT_EQ(run(print_inbox_ensure_printer(app.handle())).error(), "PowerShell injoignable : " + platform::system::error_text(ENOENT));
}

TEST_F(Inbox, ForgetDeletesACaptureOnceAndNothingOutsideTheQueue) {
  start();
  write(port, kComplete);
  const auto captures = capture_print_job(inbox(), app.clock().system_now());
  ASSERT_EQ(captures.size(), 1u);
  const auto* captured = &captures[0];
  auto forgotten = run(print_inbox_forget(app.handle(), captured->path));
  ASSERT_TRUE(forgotten) << forgotten.error();
  EXPECT_EQ(*forgotten, Json(nullptr));
  EXPECT_FALSE(fs::exists(captured->path));
  EXPECT_NE(debug_log().find("[PRINT] document effacé : " + captured->path), std::string::npos);
  // The second attempt reports the system's error rather than success, so a caller can tell that
  // the file was already gone.
  EXPECT_EQ(run(print_inbox_forget(app.handle(), captured->path)).error(),
            "Suppression impossible : No such file or directory");

  const fs::path outside = app.data_dir() / "precieux.pdf";
  write(outside, "x");
  // A link inside the queue that leads out of it: by its text a path through it looks inside, so
  // refusing it takes resolving the link.
  const fs::path linked = queue / "lien";
  fs::create_directory_symlink(app.data_dir(), linked);
  // The refused forms are an absolute path elsewhere, a relative path, two that climb out with
  // "..", one of them through a folder that does not exist, one through the link, and the queue's
  // parent. The error repeats the path exactly as it was given.
  for (const std::string& path : {path_to_utf8(outside), std::string("queue/x.pdf"), path_to_utf8(queue / ".." / "job.pdf"),
                                  path_to_utf8(queue / "a" / ".." / ".." / ".." / "precieux.pdf"),
                                  path_to_utf8(linked / "precieux.pdf"), path_to_utf8(queue.parent_path())}) {
    EXPECT_EQ(run(print_inbox_forget(app.handle(), path)).error(), "Chemin hors de la file d'impression : " + path);
  }
  EXPECT_TRUE(fs::exists(outside));
  // The queue itself is not outside the queue, so it gets past that check and is stopped by the
  // deletion, which refuses a directory; a trailing slash makes no difference.
  EXPECT_EQ(run(print_inbox_forget(app.handle(), path_to_utf8(queue))).error(), "Suppression impossible : Is a directory");
  EXPECT_EQ(run(print_inbox_forget(app.handle(), path_to_utf8(queue) + "/")).error(), "Suppression impossible : Is a directory");
  EXPECT_TRUE(fs::is_directory(queue));
}

TEST_F(Inbox, StartUpDeletesCapturesOlderThanADay) {
  fs::create_directories(queue);
  write(queue / "vieux.pdf", "x");
  write(queue / "notes.PDF", "x");
  write(queue / "recent.pdf", "x");
  // Taken from the file clock, since the age is compared with real modification times and not the
  // manual clock; one second past the limit is enough to expire.
  const auto old = fs::file_time_type::clock::now() - kAgeLimit - 1s;
  fs::last_write_time(queue / "vieux.pdf", old);
  fs::last_write_time(queue / "notes.PDF", old);
  start();
  EXPECT_FALSE(fs::exists(queue / "vieux.pdf"));
  // The clean-up ignores the case of the extension, although the listing does not.
  EXPECT_FALSE(fs::exists(queue / "notes.PDF"));
  EXPECT_TRUE(fs::exists(queue / "recent.pdf"));
  // Checked without waiting, so the clean-up has to be logged before the printer line that start()
  // waits for.
  EXPECT_NE(debug_log().find("[PRINT] document expiré supprimé : " + path_to_utf8(queue / "vieux.pdf")), std::string::npos);
}

TEST_F(Inbox, WithoutItsStateTheCommandsFail) {
  // start() was not called, so the application holds no inbox state; the commands must answer with
  // an error.
  EXPECT_FALSE(run(print_inbox_status(app.handle())));
  EXPECT_FALSE(run(print_inbox_forget(app.handle(), "x")));
}

}  // namespace
}  // namespace tevra::print_inbox
