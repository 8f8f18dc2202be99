/*
 * Installs a virtual printer whose port is a file, and turns each finished job found there into
 * one or more PDFs in a queue folder. print_inbox_setup creates the folder, purges old captures,
 * registers the PrintInbox state, then spawns the installation and an endless watcher. The watcher
 * calls capture_print_job once per period and emits an event for each document it returns. The
 * commands look up the same registered state and answer with an error when there is none.
 * PowerShell runs block their thread, so the tasks and commands hand them to run_blocking.
 */
#include "print_inbox/print_inbox.hpp"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "core/logs.hpp"
#include "vocabulary/utf8.hpp"
#include "platform/env.hpp"
#include "platform/spooler/spooler.hpp"
#include "platform/system/documents.hpp"
#include "platform/system/system.hpp"
#include "print_inbox/captured_print.hpp"
#include "runtime/child_deadline.hpp"
#include "runtime/runtime.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::print_inbox {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMinimumJobSize = 16;
// Only this many final bytes are searched for the end marker. As the marker takes 5 of them, at
// most 2043 blanks may follow it in a job that counts as complete.
constexpr std::size_t kTailLength = 2048;

std::string trim_ascii(std::string_view text) {
  const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t b = 0, e = text.size();
  while (b < e && blank(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && blank(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

// The printer name between single quotes of a script: its quotes doubled, as PowerShell reads them.
std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    // A name such as l'atelier becomes 'l''atelier', which PowerShell reads back as the
    // single-quoted original.
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, or the loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The fields are zero-padded and run from the year down to the milliseconds, so comparing two
// stamps as text follows the local clock. list_captured_prints sorts by file name and relies on
// this.
std::string stamp_of(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(now);
  const auto ms = duration_cast<milliseconds>(now - secs).count();
  const auto tm = platform::system::local_time_of(system_clock::to_time_t(secs));
  // Without a local time the stamp falls back to seconds since the epoch, with the same
  // milliseconds suffix.
  if (!tm) return fmt::format("{}-{:03}", secs.time_since_epoch().count(), ms);
  return fmt::format("{:04}-{:02}-{:02}-{:02}h{:02}-{:02}-{:03}", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                     tm->tm_hour, tm->tm_min, tm->tm_sec, ms);
}

// What may follow a document's "%%EOF": blanks, tabs, line feeds and carriage returns (no other
// control character).
bool is_pdf_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

using platform::system::ExistingFile;

// Checks the two ends of the job only: the header in the first 5 bytes, and the end marker
// followed by nothing but blanks. The middle is not parsed.
bool is_complete_pdf(ExistingFile& job) {
  const auto stated = job.size();
  if (!stated || *stated < kMinimumJobSize) return false;
  const auto size = *stated;
  const auto head = job.read_at(0, 5);
  if (!head || *head != "%PDF-") return false;
  // The minimum keeps the read position from going below zero: a job of 100 bytes is read from 0,
  // one of 10,000 bytes from 7952.
  const std::size_t tail_length = static_cast<std::size_t>(std::min<std::uint64_t>(size, kTailLength));
  const auto tail = job.read_at(size - tail_length, tail_length);
  // A tail shorter than asked may lack the real end of the file, so the job counts as incomplete.
  if (!tail || tail->size() != tail_length) return false;
  std::string_view rest = *tail;
  while (!rest.empty() && is_pdf_blank(rest.back())) rest.remove_suffix(1);
  return rest.size() >= 5 && rest.ends_with("%%EOF");
}

std::string missing_state_text(std::string_view command) {
  return fmt::format("état non géré pour `inbox` de la commande `{}` : la file d'impression n'est pas active", command);
}

runtime::Task<void> print_printer_install_task(platform::shell::AppHandle app) {
  auto inbox = app.try_state<PrintInbox>();
  if (!inbox) co_return;
  // The spooler the inbox names is the application's: the job keeps it while it runs.
  auto job = [inbox, spooler = app.try_state<platform::spooler::Spooler>()] { return install_virtual_printer(*inbox); };
  auto outcome = co_await app::runtime_of(app).run_blocking(job);
  // Failure has two levels: the outer one means the blocking run itself did not finish, the inner
  // one carries the error of install_virtual_printer.
  if (!outcome) {
    core::append_debug_log(fmt::format("[PRINT] file « {} » : installation interrompue ({})", kPrinterName,
                                       outcome.error().message.value_or("tâche annulée")));
  } else if (*outcome) {
    core::append_debug_log(fmt::format("[PRINT] file « {} » {}", kPrinterName, **outcome));
  } else {
    core::append_debug_log(fmt::format("[PRINT] file « {} » non installée : {}", kPrinterName, outcome->error()));
  }
}

// The inbox is taken by value, so the coroutine owns its copy for as long as the loop runs.
runtime::Task<void> print_inbox_watcher(platform::shell::AppHandle app, PrintInbox inbox) {
  const auto spooler = app.try_state<platform::spooler::Spooler>();  // kept while the watch lasts
  auto& clock = app::clock_of(app);
  for (;;) {
    for (const auto& print : capture_print_job(inbox, clock.system_now())) {
      core::append_debug_log(fmt::format("[PRINT] document capturé : {} ({} octets)", print.file_name, print.size));
      // The event goes out once the capture has been moved and split, so the path and size it
      // carries are those of the final file in the queue.
      app.emit(std::string(kReadyEvent), captured_print_to_value(print));
    }
    co_await clock.sleep_for(kWatchPeriod);
  }
}

// A queue name of `stamp` that no file has yet.
fs::path free_capture_name(const fs::path& queue_dir, const std::string& stamp) {
  // The plain name is tried first, then "-1", "-2" and so on. A job of three documents gets all
  // three forms, because each file exists before the next name is sought. The status is taken
  // without following links, so even a dangling link counts as a taken name.
  fs::path target = queue_dir / fmt::format("impression-{}.pdf", stamp);
  std::error_code ec;
  for (int n = 1; fs::exists(fs::symlink_status(target, ec)); ++n)
    target = queue_dir / fmt::format("impression-{}-{}.pdf", stamp, n);
  return target;
}

// Copies the bytes [begin, end) of `from` into the new file `to`.
bool copy_range(ExistingFile& from, std::uint64_t begin, std::uint64_t end, const fs::path& to) {
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  for (std::uint64_t at = begin; at < end;) {
    const auto chunk = from.read_at(at, static_cast<std::size_t>(std::min<std::uint64_t>(end - at, kJobReadChunk)));
    // A read may return less than was asked, so the position advances by what came. An empty read
    // before the end must fail here, otherwise the loop would never finish.
    if (!chunk || chunk->empty() || !out.write(chunk->data(), static_cast<std::streamsize>(chunk->size()))) return false;
    at += chunk->size();
  }
  // Buffered bytes may still fail to reach the file, on a full disk for example; flushing makes
  // that failure part of the result.
  return static_cast<bool>(out.flush());
}

// The time is the moment of capture, shared by all documents of one job. A later listing gives the
// file's last-write time instead, so the two can differ.
types::CapturedPrint captured_at(const fs::path& target, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(target, ec);
  if (ec) size = 0;
  return types::CapturedPrint{path_to_text(target), path_to_text(target.filename()), size,
                              format_rfc3339_local(std::chrono::time_point_cast<std::chrono::nanoseconds>(now))};
}

void purge_old_captures(const fs::path& queue_dir, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(queue_dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    // Each entry has its own error code: a file whose time cannot be read is skipped, while an
    // error of the walk itself ends the purge.
    std::error_code entry_ec;
    const auto written = it->last_write_time(entry_ec);
    // Age counts from the last write, and a file exactly at the limit is kept. The extension is
    // not looked at, so files other than PDFs expire too.
    if (entry_ec || now - written <= kAgeLimit) continue;
    // Folders are left alone. A link to a folder is not a folder here, and removing it removes the
    // link, not what it points at.
    if (it->symlink_status(entry_ec).type() == fs::file_type::directory) continue;
    if (fs::remove(it->path(), entry_ec) && !entry_ec)
      core::append_debug_log(fmt::format("[PRINT] document expiré supprimé : {}", path_to_text(it->path())));
  }
}

}  // namespace

fs::path inbox_folder(std::string_view identifier) {
  if (auto local = platform::local_app_data_dir()) return *local / std::string(identifier) / "print-inbox";
  return path_from_utf8(platform::env_os("LOCALAPPDATA").value_or("")) / std::string(core::kLogFolderName) / "print-inbox";
}

// Runs a script to its end and returns its trimmed standard output, or an error text when
// PowerShell cannot be started or waited for, runs past the limit, or exits with a code other than
// 0. It blocks the calling thread throughout.
Result<std::string> run_powershell(platform::spooler::Spooler& spooler, runtime::Clock& clock, std::string_view script,
                                   const std::vector<std::pair<std::string, std::string>>& environment) {
  auto run = spooler.start_powershell_run(
      {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", std::string(script)}, environment);
  if (!run) return std::unexpected(fmt::format("PowerShell injoignable : {}", run.error()));
  const auto ended = runtime::wait_child(**run, clock.now() + kPowerShellTimeLimit, clock);
  if (!ended) return std::unexpected(fmt::format("PowerShell injoignable : {}", ended.error()));
  // An empty result from the wait means the time limit passed with no exit code, which is distinct
  // from a failed wait.
  if (!*ended) return std::unexpected(std::string(kPowerShellTimeoutMessage));
  const auto ran = (*run)->output();
  std::string out = trim_ascii(replace_invalid_utf8(ran.out));
  if (**ended == 0) return out;
  // Both outputs go into the message, standard output first. The outer trim removes the joining
  // space when one of them is empty.
  std::string message = trim_ascii(out + " " + trim_ascii(replace_invalid_utf8(ran.err)));
  if (message.empty()) message = "PowerShell a échoué.";
  return std::unexpected(std::move(message));
}

std::string install_script() {
  // The port path arrives through an environment variable, so it needs no quoting in the script.
  // With the Stop preference a failing cmdlet ends the script with an error, except where
  // SilentlyContinue allows an absent printer or port. A printer of this name on another port is
  // removed and created again; one already on the right port leaves early with 'already', the word
  // install_virtual_printer looks for.
  const std::string script = R"(
    $ErrorActionPreference = 'Stop'
    $name = '__NAME__'
    $port = $env:__PORT_VARIABLE__
    $printer = Get-Printer -Name $name -ErrorAction SilentlyContinue
    if ($printer) {
      if ($printer.PortName -eq $port) { Write-Output 'already'; exit 0 }
      Remove-Printer -Name $name
      Remove-PrinterPort -Name $printer.PortName -ErrorAction SilentlyContinue
    }
    if (-not (Get-PrinterPort -Name $port -ErrorAction SilentlyContinue)) { Add-PrinterPort -Name $port }
    Add-Printer -Name $name -DriverName '__DRIVER__' -PortName $port
    Write-Output 'installed'
)";
  // The placeholder is replaced together with its quotes, because quoted() supplies its own.
  std::string out = replace_all(script, "'__NAME__'", quoted(kPrinterName));
  out = replace_all(out, "__PORT_VARIABLE__", kPortVariable);
  return replace_all(out, "'__DRIVER__'", quoted(kDriverName));
}

Result<std::string> install_virtual_printer(const PrintInbox& inbox) {
  auto installed = run_powershell(*inbox.spooler, *inbox.clock, install_script(),
                                  {{std::string(kPortVariable), path_to_text(inbox.port_path)}});
  if (!installed) return std::unexpected(std::move(installed.error()));
  const std::string name = quoted(kPrinterName);
  auto purged = run_powershell(
      *inbox.spooler, *inbox.clock,
      fmt::format("Get-PrintJob -PrinterName {} -ErrorAction SilentlyContinue | Where-Object {{ $_.JobStatus -match "
                  "'Error' }} | ForEach-Object {{ Remove-PrintJob -PrinterName {} -ID $_.Id -ErrorAction "
                  "SilentlyContinue }}",
                  name, name));
  // A failed purge is only logged: the printer is in place by now, and the installation still
  // counts as done.
  if (!purged) core::append_debug_log("[PRINT] purge des travaux en erreur : " + purged.error());
  return std::string(installed->find("already") != std::string::npos ? "déjà présente" : "créée");
}

bool virtual_printer_installed(const PrintInbox& inbox) {
  auto answer = run_powershell(
      *inbox.spooler, *inbox.clock,
      fmt::format("if (Get-Printer -Name {} -ErrorAction SilentlyContinue) {{ 'yes' }} else {{ 'no' }}", quoted(kPrinterName)));
  // A failed or timed-out run reads as "not installed".
  return answer && answer->find("yes") != std::string::npos;
}

namespace {

// Scans the job once, byte by byte. The match counters live outside the chunk loop, so a marker
// split between two reads is still found. A start is recorded where "%PDF-" follows "%%EOF" with
// only blanks between; an incremental update goes on with other bytes and makes no cut. The result
// begins with 0, ascends and is never empty.
std::vector<std::uint64_t> starts_in(ExistingFile& job) {
  constexpr std::string_view kEnd = "%%EOF";
  constexpr std::string_view kHead = "%PDF-";
  std::vector<std::uint64_t> starts{0};
  std::size_t end_matched = 0;   // bytes of kEnd matched so far
  bool after_end = false;        // a kEnd and blanks only since
  std::size_t head_matched = 0;  // after an end: bytes of kHead matched so far
  std::uint64_t offset = 0;
  for (;;) {
    const auto read = job.read_at(offset, kJobReadChunk);
    // A failed read ends the scan like the end of the file, keeping the starts found so far.
    if (!read || read->empty()) break;
    const std::string& chunk = *read;
    const std::size_t got = chunk.size();
    for (std::size_t i = 0; i < got; ++i, ++offset) {
      const char c = chunk[i];
      if (after_end) {
        // Blanks are skipped only before the header begins; one inside it, as in "%PD F-", breaks
        // the match.
        if (head_matched == 0 && is_pdf_blank(c)) continue;
        if (c == kHead[head_matched]) {
          if (++head_matched == kHead.size()) {
            // The offset stands on the last header byte here. With "%%EOF" at 100 to 104, a line
            // feed at 105 and "%PDF-" at 106 to 110, this gives 110 + 1 - 5 = 106.
            starts.push_back(offset + 1 - kHead.size());
            after_end = false;
            head_matched = 0;
          }
          continue;
        }
        // Not a further document: of what was matched, only a lone "%" can begin an end.
        after_end = false;
        // The current byte is then tested below as part of an end marker. In "%%EOF%%EOF" the
        // sixth byte was taken for the start of a header; the seventh refutes that, the count goes
        // back to 1, and the second marker is still recognised.
        end_matched = head_matched == 1 ? 1 : 0;
        head_matched = 0;
      }
      if (c == kEnd[end_matched]) {
        if (++end_matched == kEnd.size()) {
          after_end = true;
          end_matched = 0;
        }
      } else {
        // "%%%" still holds "%%"; any other "%" begins anew.
        end_matched = c == '%' ? (end_matched == 2 ? 2 : 1) : 0;
      }
    }
  }
  return starts;
}

}  // namespace

std::vector<std::uint64_t> document_starts(const fs::path& job) {
  auto opened = ExistingFile::open(job, ExistingFile::Access::read);
  // A file that cannot be opened counts as a single document.
  if (!opened) return {0};
  return starts_in(*opened);
}

// Returns one record per document of a finished job, or nothing when there is no job to take.
// Until the rename succeeds the port file is left as it is, so the watcher's next round can try
// again. The claim is held until the function returns.
std::vector<types::CapturedPrint> capture_print_job(const PrintInbox& inbox, std::chrono::system_clock::time_point now) {
  // A job still being written is left to its writer: an incremental PDF already ends in "%%EOF"
  // before its last update is appended.
  const auto claim = inbox.spooler->claim_port_file(inbox.port_path);
  if (!claim) return {};
  // The job is read through one handle, opened as the port file itself: never a FIFO or a device
  // that would hold the watcher, nor what a link put there points at. It stays open across the
  // move below.
  auto job = ExistingFile::open(inbox.port_path, ExistingFile::Access::read);
  if (!job || !is_complete_pdf(*job)) return {};
  const auto starts = starts_in(*job);
  const auto stated = job->size();
  // The full size is taken before the first file is cut, since it marks the end of the last
  // document.
  if (!stated) return {};
  const std::uint64_t size = *stated;
  std::error_code ec;
  const std::string stamp = stamp_of(now);
  const fs::path first = free_capture_name(inbox.queue_dir, stamp);
  // The rename moves the whole job out of the port path in one step, so the next round does not
  // capture it a second time.
  fs::rename(inbox.port_path, first, ec);
  if (ec) return {};
  // Each further document goes to a file of its own; should one copy fail, the capture stays one
  // file with every document, as the spooler wrote it.
  std::vector<fs::path> targets{first};
  for (std::size_t i = 1; i < starts.size(); ++i) {
    const fs::path target = free_capture_name(inbox.queue_dir, stamp);
    // With starts 0, 106 and 400 in a job of 900 bytes, the copies take 106 to 400 and 400 to 900,
    // and the first file is later cut to 106.
    const std::uint64_t end = i + 1 < starts.size() ? starts[i + 1] : size;
    if (!copy_range(*job, starts[i], end, target)) {
      fs::remove(target, ec);
      // Removal starts at 1 because index 0 is the moved job, which still holds every document.
      for (std::size_t j = 1; j < targets.size(); ++j) fs::remove(targets[j], ec);
      targets.resize(1);
      break;
    }
    targets.push_back(target);
  }
  (void)job->close();
  if (targets.size() > 1) {
    // The cut comes after all the copies: until then the first file is complete, and a failed copy
    // loses nothing.
    fs::resize_file(first, starts[1], ec);
    if (ec) {
      // If the first file cannot be shortened it still holds every document, so the copies go, or
      // each would appear twice.
      for (std::size_t j = 1; j < targets.size(); ++j) fs::remove(targets[j], ec);
      targets.resize(1);
    }
  }
  std::vector<types::CapturedPrint> out;
  for (const auto& target : targets) out.push_back(captured_at(target, now));
  return out;
}

std::vector<types::CapturedPrint> list_captured_prints(const PrintInbox& inbox) {
  std::error_code ec;
  fs::directory_iterator listing(inbox.queue_dir, ec);
  // A queue folder that cannot be listed gives an empty list, not an error.
  if (ec) return {};
  auto prints = collect_queue_entries(std::move(listing));
  std::stable_sort(prints.begin(), prints.end(),
                   [](const types::CapturedPrint& a, const types::CapturedPrint& b) { return a.file_name < b.file_name; });
  return prints;
}

void print_inbox_setup(const platform::shell::AppHandle& app) {
  print_inbox_setup(app, app::spooler_of(app));
}

void print_inbox_setup(const platform::shell::AppHandle& app, platform::spooler::Spooler& spooler) {
  const fs::path folder = inbox_folder(app.info().identifier);
  // The inbox holds plain pointers to the spooler and the clock, so both must outlive whatever
  // uses it.
  PrintInbox inbox{folder / "job.pdf", folder / "queue", &spooler, &app::clock_of(app)};
  std::error_code ec;
  fs::create_directories(inbox.queue_dir, ec);
  if (ec) {
    std::fprintf(stderr, "[PRINT] dossier de capture indisponible : %s\n", ec.message().c_str());
    // Leaving here registers no state and starts no task, so the commands answer with
    // missing_state_text.
    return;
  }
  purge_old_captures(inbox.queue_dir, fs::file_time_type::clock::now());
  // The state must be registered before the tasks start, because the installation task looks it up
  // and ends at once without it. If registration is refused, neither task is started.
  if (!app.manage(std::make_shared<PrintInbox>(inbox))) return;
  auto& runtime = app::runtime_of(app);
  runtime.spawn(print_printer_install_task(app));
  runtime.spawn(print_inbox_watcher(app, inbox));
}

// Compares whole path components after resolving "." and ".." in the text, without touching the
// disk. For a folder "queue", "queue/a.pdf" passes, while "queue2/a.pdf" and "queue/../a.pdf" do
// not. The queue folder itself passes too, so print_inbox_forget handles that case separately.
std::optional<fs::path> check_inside_inbox(const PrintInbox& inbox, std::string_view path) {
  const fs::path normal = path_from_utf8(path).lexically_normal();
  const fs::path queue = inbox.queue_dir.lexically_normal();
  auto n = normal.begin();
  for (auto q = queue.begin(); q != queue.end(); ++q, ++n) {
    if (q->empty() && std::next(q) == queue.end()) break;  // a trailing separator of the folder
    if (n == normal.end() || *n != *q) return std::nullopt;
  }
  return normal;
}

runtime::Task<Result<Json>> print_inbox_status(platform::shell::AppHandle app) {
  auto inbox = app.try_state<PrintInbox>();
  if (!inbox) co_return std::unexpected(missing_state_text("print_inbox_status"));
  // PowerShell blocks until it ends: it runs on the blocking pool, not on a task's worker.
  auto job = [inbox] { return virtual_printer_installed(*inbox); };
  auto installed = co_await app::runtime_of(app).run_blocking(job);
  Json status = Json::object();
  // A blocking run that did not finish is reported as false, so the rest of the status is still
  // returned.
  status["installed"] = installed && *installed;
  status["printerName"] = kPrinterName;
  status["portPath"] = path_to_text(inbox->port_path);
  status["queueDir"] = path_to_text(inbox->queue_dir);
  // The folder is listed after the PowerShell wait, so documents captured in the meantime are
  // included.
  status["pending"] = captured_prints_to_json(list_captured_prints(*inbox));
  co_return status;
}

runtime::Task<Result<Json>> print_inbox_forget(platform::shell::AppHandle app, std::string path) {
  auto inbox = app.try_state<PrintInbox>();
  if (!inbox) co_return std::unexpected(missing_state_text("print_inbox_forget"));
  const auto outside = [&] { return std::unexpected(fmt::format("Chemin hors de la file d'impression : {}", path)); };
  const auto normal = check_inside_inbox(*inbox, path);
  if (!normal) co_return outside();
  std::error_code ec;
  // A path that names the queue folder itself is "." relative to it, and is refused as a
  // directory.
  if (normal->lexically_relative(inbox->queue_dir.lexically_normal()) == ".")
    co_return std::unexpected(
        fmt::format("Suppression impossible : {}", std::make_error_code(std::errc::is_a_directory).message()));
  // The lexical check cannot see links: what is deleted must lie directly in the real queue
  // folder, so a link planted in the queue cannot lead the deletion elsewhere.
  const fs::path parent = fs::weakly_canonical(normal->parent_path(), ec);
  const fs::path queue = fs::weakly_canonical(inbox->queue_dir, ec);
  if (ec || parent != queue) co_return outside();
  // The status is that of the entry itself: a link in the queue is not followed, and the removal
  // below deletes the link.
  const auto status = fs::symlink_status(*normal, ec);
  if (!ec && status.type() == fs::file_type::directory)
    co_return std::unexpected(
        fmt::format("Suppression impossible : {}", std::make_error_code(std::errc::is_a_directory).message()));
  // Removing a missing file returns false without an error; it is turned into one so that the
  // caller learns nothing was deleted.
  if (!fs::remove(*normal, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) co_return std::unexpected(fmt::format("Suppression impossible : {}", ec.message()));
  core::append_debug_log(fmt::format("[PRINT] document effacé : {}", path));
  co_return Json(nullptr);
}

runtime::Task<Result<Json>> print_inbox_ensure_printer(platform::shell::AppHandle app) {
  auto inbox = app.try_state<PrintInbox>();
  if (!inbox) co_return std::unexpected(missing_state_text("print_inbox_ensure_printer"));
  // The same installation as at start-up. It can be repeated, since the script leaves a printer
  // already on the right port as it is; only the purge of failed jobs runs again.
  auto job = [inbox] { return install_virtual_printer(*inbox); };
  auto outcome = co_await app::runtime_of(app).run_blocking(job);
  if (!outcome) co_return std::unexpected(outcome.error().message.value_or("installation interrompue"));
  if (!*outcome) co_return std::unexpected(std::move(outcome->error()));
  co_return Json(std::move(**outcome));
}

}  // namespace tevra::print_inbox
