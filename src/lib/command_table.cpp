// The one table of the system's own commands. Each area adds its rows here; the table must stay
// sorted by name (checked by the tests).
#include <array>

#include "autocorrect/command_row.hpp"
#include "directus/commands.hpp"
#include "enrollment/command_rows.hpp"
#include "lib/backend_commands.hpp"
#include "lib/core_commands.hpp"
#include "lib/dispatch.hpp"
#include "transcription/command_rows.hpp"
#include "simulation/command_rows.hpp"
#include "transcription/capture_rows.hpp"
#include "transcription/socket_rows.hpp"

namespace tevra::lib {
namespace {

namespace d = directus;
namespace sim = simulation;
namespace tr = transcription;

constexpr auto kRows = std::to_array<CommandRow>({
    async_command("check_consultation_limit_reached", &no_argument_command<&d::check_consultation_limit_reached>),
    async_command("check_voice_enrollment", &enrollment::check_voice_enrollment_row),
    async_command("check_voice_enrolment_directus", &enrollment::check_voice_enrolment_directus_row),
    async_command("clear_press_button_accumulated_text", &tr::clear_press_button_accumulated_text_row),
    async_command("close_websocket", &tr::close_websocket_row),
    sync_command("copy_paste_html", &sim::copy_paste_html_row),
    async_command("copy_paste_text", &sim::copy_paste_text_row),
    sync_command("copy_to_clipboard", &sim::copy_to_clipboard_row),
    async_command("create_data_directus", &create_data_directus_command),
    sync_command("delete_audio_retention_file", &tr::delete_audio_retention_file_row),
    async_command("delete_data_directus", &delete_data_directus_command),
    async_command("delete_voice_enrollment", &enrollment::delete_voice_enrollment_row),
    async_command("documents_async_jobs_poll", &no_argument_command<&d::documents_async_jobs_poll>),
    async_command("download_file_directus", &download_file_directus_command),
    async_command("end_correlation_id", &tr::correlation_row<&tr::end_correlation_id>),
    async_command("enroll_voice", &enrollment::enroll_voice_row),
    async_command("ensure_persistent_websocket", &tr::ensure_persistent_websocket_row),
    async_command("ensure_voice_enrollment", &enrollment::ensure_voice_enrollment_row),
    sync_command("erase_tokens", &erase_tokens_command),
    async_command("error_directus", &body_command<&d::error_directus>),
    async_command("extraction_data_consultation", &body_command<&d::extraction_data_consultation>),
    async_command("extraction_data_document", &body_command<&d::extraction_data_document>),
    async_command("extraction_data_document_async", &body_command<&d::extraction_data_document_async>),
    async_command("extraction_data_multimodal", &body_command<&d::extraction_data_multimodal>),
    async_command("get_data_directus", &get_data_directus_command),
    async_command("get_press_button_accumulated_text", &tr::get_press_button_accumulated_text_row),
    async_command("is_websocket_connected", &tr::is_websocket_connected_row),
    sync_command("log_frontend_error", &log_frontend_error),
    async_command("open_websocket", &tr::open_websocket_row),
    async_command("reformulate_consultation", &body_command<&d::reformulate_consultation>),
    async_command("reset_press_button_state", &tr::reset_press_button_state_row),
    async_command("save_press_button_dictation_now", &tr::save_press_button_dictation_now_row),
    sync_command("save_tokens", &save_tokens_command),
    async_command("save_voice_enrollment_to_directus", &enrollment::save_voice_enrollment_to_directus_row),
    async_command("send_audio_chunk", &tr::send_audio_chunk_row),
    async_command("send_correlation_id", &tr::correlation_row<&tr::send_correlation_id>),
    async_command("send_ending_session", &tr::send_ending_session_row),
    async_command("set_press_button_consultation_metadata", &tr::set_press_button_consultation_metadata_row),
    async_command("set_voice_enrolment_activated", &enrollment::set_voice_enrolment_activated_row),
    async_command("start_audio_buffering", &tr::start_audio_buffering_row),
    async_command("start_audio_retention", &tr::start_audio_retention_row),
    async_command("start_transcription", &transcription::start_transcription_row),
    async_command("stop_audio_capture", &tr::stop_audio_capture_row),
    async_command("stop_audio_retention", &tr::stop_audio_retention_row),
    sync_command("suggest_corrections", &autocorrect::suggest_corrections_row),
    async_command("summarize_consultation", &body_command<&d::summarize_consultation>),
    async_command("summarize_document", &body_command<&d::summarize_document>),
    async_command("summarize_document_async", &body_command<&d::summarize_document_async>),
    async_command("summarize_multimodal", &body_command<&d::summarize_multimodal>),
    sync_command("trigger_paste", &sim::trigger_paste_row),
    async_command("update_data_directus", &update_data_directus_command),
    async_command("update_press_button_dictated_letter_buffer", &tr::update_press_button_dictated_letter_buffer_row),
    async_command("upload_file_directus", &upload_file_directus_command),
    sync_command("write_diag_log", &write_diag_log),
    sync_command("write_input", &sim::write_input_row),
});

static_assert(std::is_sorted(kRows.begin(), kRows.end(),
                             [](const CommandRow& a, const CommandRow& b) { return a.name < b.name; }),
              "command rows must be sorted by name");

}  // namespace

std::span<const CommandRow> command_table() { return kRows; }

}  // namespace tevra::lib
