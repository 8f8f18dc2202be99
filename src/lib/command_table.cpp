// The one table of the system's own commands. Each area adds its rows here; the table must stay
// sorted by name (checked by the tests).
#include <array>

#include "autocorrect/command_row.hpp"
#include "directus/commands.hpp"
#include "clinical_trials/command_rows.hpp"
#include "files/command_rows.hpp"
#include "lib/backend_commands.hpp"
#include "lib/core_commands.hpp"
#include "lib/dispatch.hpp"
#include "print_inbox/command_rows.hpp"
#include "summarize/command_rows.hpp"
#include "tevrareco/command_rows.hpp"

namespace tevra::lib {
namespace {

namespace d = directus;

constexpr auto kRows = std::to_array<CommandRow>({
    async_command("check_consultation_limit_reached", &no_argument_command<&d::check_consultation_limit_reached>),
    async_command("convert_document_to_pdf", &files::convert_document_to_pdf_row),
    async_command("create_data_directus", &create_data_directus_command),
    async_command("delete_data_directus", &delete_data_directus_command),
    async_command("documents_async_jobs_poll", &no_argument_command<&d::documents_async_jobs_poll>),
    async_command("download_file_directus", &download_file_directus_command),
    sync_command("erase_tokens", &erase_tokens_command),
    async_command("error_directus", &body_command<&d::error_directus>),
    async_command("extraction_data_consultation", &body_command<&d::extraction_data_consultation>),
    async_command("extraction_data_document", &body_command<&d::extraction_data_document>),
    async_command("extraction_data_document_async", &body_command<&d::extraction_data_document_async>),
    async_command("extraction_data_multimodal", &body_command<&d::extraction_data_multimodal>),
    async_command("get_clinical_trial", &clinical_trials::get_clinical_trial_row),
    async_command("get_data_directus", &get_data_directus_command),
    sync_command("log_frontend_error", &log_frontend_error),
    async_command("print_inbox_ensure_printer", &print_inbox::print_inbox_ensure_printer_row),
    async_command("print_inbox_forget", &print_inbox::print_inbox_forget_row),
    async_command("print_inbox_status", &print_inbox::print_inbox_status_row),
    sync_command("read_local_file_base64", &files::read_local_file_base64_row),
    async_command("reformulate_consultation", &body_command<&d::reformulate_consultation>),
    sync_command("save_tokens", &save_tokens_command),
    async_command("search_clinical_trials", &clinical_trials::search_clinical_trials_row),
    async_command("submit_asr_correct_letter", &summarize::submit_asr_correct_letter_row),
    sync_command("suggest_corrections", &autocorrect::suggest_corrections_row),
    async_command("summarize_consultation", &body_command<&d::summarize_consultation>),
    async_command("summarize_document", &body_command<&d::summarize_document>),
    async_command("summarize_document_async", &body_command<&d::summarize_document_async>),
    async_command("summarize_multimodal", &body_command<&d::summarize_multimodal>),
    async_command("tevrareco_chat", &tevrareco::tevrareco_chat_row),
    async_command("tevrareco_end_session", &tevrareco::tevrareco_end_session_row),
    async_command("update_data_directus", &update_data_directus_command),
    async_command("upload_file_directus", &upload_file_directus_command),
    sync_command("write_diag_log", &write_diag_log),
    sync_command("write_temp_file_base64", &files::write_temp_file_base64_row),
    sync_command("write_text_file", &files::write_text_file_row),
});

static_assert(std::is_sorted(kRows.begin(), kRows.end(),
                             [](const CommandRow& a, const CommandRow& b) { return a.name < b.name; }),
              "command rows must be sorted by name");

}  // namespace

std::span<const CommandRow> command_table() { return kRows; }

}  // namespace tevra::lib
