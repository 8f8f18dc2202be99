/*
 * Runs the blocking file work of the document commands on the runtime's pool while the calling
 * coroutine waits. Two levels of failure come back from run_blocking: the outer one, when the job
 * delivered no result, becomes an ErrorReply here, while the job's own Result is handed on as it
 * stands, error text included.
 */
#include "files/commands.hpp"

#include <fmt/format.h>

#include "app/states.hpp"
#include "files/error_reply.hpp"
#include "files/local_files.hpp"
#include "files/pdf_conversion.hpp"
#include "platform/spooler/spooler.hpp"
#include "runtime/runtime.hpp"

namespace tevra::files {

namespace {
// Whole milliseconds since the system clock's epoch, the remainder cut off: 1.2349 s gives 1234. A
// temporary document carries this number in its name only when the plain name and -1 to -999 are
// all taken.
std::int64_t unix_ms(const AppHandle& app) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(app::clock_of(app).system_now().time_since_epoch())
      .count();
}
}  // namespace

// The coroutine does not copy the spooler, so the caller must keep it alive until the task has
// finished.
runtime::Task<Result<std::string>> convert_document_to_pdf_with(AppHandle app, std::string file_path,
                                                                platform::spooler::Spooler& spooler,
                                                                std::filesystem::path pseudonymisation_folder) {
  const ConversionContext context{app::clock_of(app), spooler, std::move(pseudonymisation_folder), unix_ms(app)};
  // A named job, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto job = [context, file_path = std::move(file_path)] { return convert_to_pdf(file_path, context); };
  auto outcome = co_await app::runtime_of(app).run_blocking(job);
  // file_path was moved into the job, so this text cannot name the document as the other commands
  // do.
  if (!outcome)
    co_return std::unexpected(error_reply_json(
        fmt::format("Conversion du document interrompue : {}", outcome.error().message.value_or("tâche annulée"))));
  co_return std::move(*outcome);
}

// Not a coroutine itself: it hands back the inner task, which owns the moved path.
runtime::Task<Result<std::string>> convert_document_to_pdf(AppHandle app, std::string file_path) {
  return convert_document_to_pdf_with(app, std::move(file_path), app::spooler_of(app),
                                      pseudonymisation_folder());
}

runtime::Task<Result<std::string>> write_text_file_command(AppHandle app, std::string file_path, std::string contents) {
  // Files are the user's: a slow disk or a network share must not hold the main thread.
  auto job = [](const std::string& path, const std::string& text) { return write_text_file(path, text); };
  // contents is moved because only the job needs it; file_path is not, since the failure text
  // below still names it.
  auto outcome = co_await app::runtime_of(app).run_blocking(job, file_path, std::move(contents));
  if (!outcome)
    co_return std::unexpected(error_reply_json(fmt::format("Écriture du fichier impossible ({}): {}", file_path,
                                                           outcome.error().message.value_or("tâche annulée"))));
  co_return std::move(*outcome);
}

runtime::Task<Result<std::string>> read_local_file_base64_command(AppHandle app, std::string file_path) {
  auto job = [](const std::string& path) { return read_local_file_base64(path); };
  auto outcome = co_await app::runtime_of(app).run_blocking(job, file_path);
  if (!outcome)
    co_return std::unexpected(error_reply_json(fmt::format("Lecture du document impossible ({}): {}", file_path,
                                                           outcome.error().message.value_or("tâche annulée"))));
  co_return std::move(*outcome);
}

runtime::Task<Result<std::string>> write_temp_file_base64_command(AppHandle app, std::string file_name,
                                                                  std::string data) {
  auto job = [](const std::string& name, const std::string& base64, std::int64_t at) {
    return write_temp_file_base64(name, base64, at);
  };
  auto outcome = co_await app::runtime_of(app).run_blocking(job, file_name, std::move(data), unix_ms(app));
  if (!outcome)
    co_return std::unexpected(error_reply_json(fmt::format("Écriture du fichier temporaire impossible ({}): {}",
                                                           file_name, outcome.error().message.value_or("tâche annulée"))));
  // The path returned can differ from the name asked for: "a b.pdf" is stored as "a_b.pdf", or as
  // "a_b-1.pdf" when that is taken.
  co_return std::move(*outcome);
}

}  // namespace tevra::files
