// The one table of the system's own commands. Each area adds its rows here; the table must stay
// sorted by name (checked by the tests).
#include <array>

#include "autocorrect/command_row.hpp"
#include "directus/commands.hpp"
#include "lib/backend_commands.hpp"
#include "lib/core_commands.hpp"
#include "lib/dispatch.hpp"
#include "transfer/command_rows.hpp"

namespace tevra::lib {
namespace {

namespace d = directus;

constexpr auto kRows = std::to_array<CommandRow>({
    async_command("check_consultation_limit_reached", &no_argument_command<&d::check_consultation_limit_reached>),
    async_command("create_data_directus", &create_data_directus_command),
    async_command("delete_data_directus", &delete_data_directus_command),
    async_command("documents_async_jobs_poll", &no_argument_command<&d::documents_async_jobs_poll>),
    async_command("download_file_directus", &download_file_directus_command),
    async_command("ehr_extension_status", &transfer::ehr_extension_status_row),
    async_command("ehr_fill_fields", &transfer::ehr_fill_fields_row),
    async_command("ehr_highlight_field", &transfer::ehr_highlight_field_row),
    async_command("ehr_scan_and_match", &transfer::ehr_scan_and_match_row),
    sync_command("erase_tokens", &erase_tokens_command),
    async_command("error_directus", &body_command<&d::error_directus>),
    async_command("extraction_data_consultation", &body_command<&d::extraction_data_consultation>),
    async_command("extraction_data_document", &body_command<&d::extraction_data_document>),
    async_command("extraction_data_document_async", &body_command<&d::extraction_data_document_async>),
    async_command("extraction_data_multimodal", &body_command<&d::extraction_data_multimodal>),
    async_command("get_data_directus", &get_data_directus_command),
    sync_command("log_frontend_error", &log_frontend_error),
    async_command("reformulate_consultation", &body_command<&d::reformulate_consultation>),
    sync_command("save_tokens", &save_tokens_command),
    sync_command("suggest_corrections", &autocorrect::suggest_corrections_row),
    async_command("summarize_consultation", &body_command<&d::summarize_consultation>),
    async_command("summarize_document", &body_command<&d::summarize_document>),
    async_command("summarize_document_async", &body_command<&d::summarize_document_async>),
    async_command("summarize_multimodal", &body_command<&d::summarize_multimodal>),
    async_command("update_data_directus", &update_data_directus_command),
    async_command("upload_file_directus", &upload_file_directus_command),
    sync_command("write_diag_log", &write_diag_log),
});

static_assert(std::is_sorted(kRows.begin(), kRows.end(),
                             [](const CommandRow& a, const CommandRow& b) { return a.name < b.name; }),
              "command rows must be sorted by name");

}  // namespace

std::span<const CommandRow> command_table() { return kRows; }

}  // namespace tevra::lib
