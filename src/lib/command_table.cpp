// The one table of the system's own commands. Each area adds its rows here; the table must stay
// sorted by name (checked by the tests).
#include <array>

#include "auth/command_rows.hpp"
#include "autocorrect/command_row.hpp"
#include "directus/commands.hpp"
#include "enrollment/command_rows.hpp"
#include "clinical_trials/command_rows.hpp"
#include "files/command_rows.hpp"
#include "auth/token_rows.hpp"
#include "commands/backend_rows.hpp"
#include "directus/command_rows.hpp"
#include "services/command_rows.hpp"
#include "dock/command_rows.hpp"
#include "lib/dispatch.hpp"
#include "simulation/command_rows.hpp"
#include "transcription/command_rows.hpp"
#include "transcription/capture_rows.hpp"
#include "simulation/form_field_rows.hpp"
#include "word_suggest/command_rows.hpp"
#include "transcription/socket_rows.hpp"
#include "print_inbox/command_rows.hpp"
#include "summarize/command_rows.hpp"
#include "tevrareco/command_rows.hpp"
#include "transfer/command_rows.hpp"

namespace tevra::lib {
namespace {

namespace d = directus;
namespace sim = simulation;
namespace tr = transcription;

// The name is the key that dispatch_command looks up by binary search, so a new row goes in at its
// sorted place, not at the end. Order is character by character: "check_voice_enrollment" precedes
// "check_voice_enrolment_directus" because they first differ at 'l' against 'm', and
// "summarize_document" precedes "summarize_document_async" because a prefix sorts first. The maker
// chosen decides where the work runs: a sync_command body runs on the main thread, one at a time,
// and holds it until it returns, while an async_command handler returns a task that the runtime
// spawns. Work that waits, such as a PDF conversion, belongs in an async row.
constexpr auto kRows = std::to_array<commands::CommandRow>({
    commands::sync_command("check_auth_windows", &auth::check_auth_windows_row),
    commands::async_command("check_consultation_limit_reached", &commands::no_argument_command<&d::check_consultation_limit_reached>),
    commands::async_command("check_voice_enrollment", &enrollment::check_voice_enrollment_row),
    commands::async_command("check_voice_enrolment_directus", &enrollment::check_voice_enrolment_directus_row),
    commands::async_command("clear_press_button_accumulated_text", &tr::clear_press_button_accumulated_text_row),
    commands::async_command("close_websocket", &tr::close_websocket_row),
    commands::async_command("convert_document_to_pdf", &files::convert_document_to_pdf_row),
    commands::async_command("copy_paste_html", &sim::copy_paste_html_row),
    commands::async_command("copy_paste_text", &sim::copy_paste_text_row),
    commands::async_command("copy_to_clipboard", &sim::copy_to_clipboard_row),
    commands::sync_command("correct_selection", &word_suggest::correct_selection_row),
    commands::async_command("create_data_directus", &d::create_data_directus_command),
    commands::sync_command("delete_audio_retention_file", &tr::delete_audio_retention_file_row),
    commands::async_command("delete_data_directus", &d::delete_data_directus_command),
    commands::async_command("delete_voice_enrollment", &enrollment::delete_voice_enrollment_row),
    commands::sync_command("dismiss_popup", &word_suggest::dismiss_popup_row),
    commands::async_command("documents_async_jobs_poll", &commands::no_argument_command<&d::documents_async_jobs_poll>),
    commands::async_command("download_file_directus", &d::download_file_directus_command),
    commands::async_command("ehr_extension_status", &transfer::ehr_extension_status_row),
    commands::async_command("ehr_fill_fields", &transfer::ehr_fill_fields_row),
    commands::async_command("ehr_highlight_field", &transfer::ehr_highlight_field_row),
    commands::async_command("ehr_scan_and_match", &transfer::ehr_scan_and_match_row),
    commands::async_command("end_correlation_id", &tr::correlation_row<&tr::end_correlation_id>),
    commands::async_command("enroll_voice", &enrollment::enroll_voice_row),
    commands::async_command("ensure_persistent_websocket", &tr::ensure_persistent_websocket_row),
    commands::async_command("ensure_voice_enrollment", &enrollment::ensure_voice_enrollment_row),
    commands::sync_command("erase_tokens", &auth::erase_tokens_command),
    commands::async_command("error_directus", &commands::body_command<&d::error_directus>),
    commands::async_command("extraction_data_consultation", &commands::body_command<&d::extraction_data_consultation>),
    commands::async_command("extraction_data_document", &commands::body_command<&d::extraction_data_document>),
    commands::async_command("extraction_data_document_async", &commands::body_command<&d::extraction_data_document_async>),
    commands::async_command("extraction_data_multimodal", &commands::body_command<&d::extraction_data_multimodal>),
    commands::async_command("fill_form_fields", &sim::fill_form_fields_command),
    commands::async_command("get_clinical_trial", &clinical_trials::get_clinical_trial_row),
    commands::async_command("get_data_directus", &d::get_data_directus_command),
    commands::async_command("get_press_button_accumulated_text", &tr::get_press_button_accumulated_text_row),
    commands::sync_command("get_window_mode", &dock::get_window_mode_command),
    commands::sync_command("is_speech_mike_record_down", &services::is_speech_mike_record_down_command),
    commands::async_command("is_websocket_connected", &tr::is_websocket_connected_row),
    commands::async_command("list_form_fields", &sim::list_form_fields_command),
    commands::sync_command("log_frontend_error", &services::log_frontend_error),
    commands::async_command("logout_window", &auth::logout_window_row),
    commands::sync_command("open_auth_window", &auth::open_auth_window_row),
    commands::sync_command("open_portal_window", &auth::open_portal_window_row),
    commands::async_command("open_websocket", &tr::open_websocket_row),
    commands::async_command("pick_suggestion", &word_suggest::pick_suggestion_row),
    commands::async_command("print_inbox_ensure_printer", &print_inbox::print_inbox_ensure_printer_row),
    commands::async_command("print_inbox_forget", &print_inbox::print_inbox_forget_row),
    commands::async_command("print_inbox_status", &print_inbox::print_inbox_status_row),
    commands::async_command("read_local_file_base64", &files::read_local_file_base64_row),
    commands::async_command("reformulate_consultation", &commands::body_command<&d::reformulate_consultation>),
    commands::async_command("refresh_tokens_silently", &auth::refresh_tokens_silently_row),
    commands::async_command("reset_press_button_state", &tr::reset_press_button_state_row),
    commands::async_command("save_press_button_dictation_now", &tr::save_press_button_dictation_now_row),
    commands::sync_command("save_tokens", &auth::save_tokens_command),
    commands::async_command("save_voice_enrollment_to_directus", &enrollment::save_voice_enrollment_to_directus_row),
    commands::async_command("search_clinical_trials", &clinical_trials::search_clinical_trials_row),
    commands::async_command("send_audio_chunk", &tr::send_audio_chunk_row),
    commands::async_command("send_correlation_id", &tr::correlation_row<&tr::send_correlation_id>),
    commands::async_command("send_ending_session", &tr::send_ending_session_row),
    commands::sync_command("set_narrow_ratio", &dock::set_narrow_ratio_command),
    commands::async_command("set_press_button_consultation_metadata", &tr::set_press_button_consultation_metadata_row),
    commands::sync_command("set_speech_mike_recording_led", &services::set_speech_mike_recording_led_command),
    commands::sync_command("set_tray_icon", &services::set_tray_icon_command),
    commands::async_command("set_voice_enrolment_activated", &enrollment::set_voice_enrolment_activated_row),
    commands::sync_command("set_window_mode", &dock::set_window_mode_command),
    commands::async_command("start_audio_buffering", &tr::start_audio_buffering_row),
    commands::async_command("start_audio_retention", &tr::start_audio_retention_row),
    commands::async_command("start_transcription", &transcription::start_transcription_row),
    commands::async_command("stop_audio_capture", &tr::stop_audio_capture_row),
    commands::async_command("stop_audio_retention", &tr::stop_audio_retention_row),
    commands::async_command("submit_asr_correct_letter", &summarize::submit_asr_correct_letter_row),
    commands::sync_command("suggest_corrections", &autocorrect::suggest_corrections_row),
    commands::async_command("summarize_consultation", &commands::body_command<&d::summarize_consultation>),
    commands::async_command("summarize_document", &commands::body_command<&d::summarize_document>),
    commands::async_command("summarize_document_async", &commands::body_command<&d::summarize_document_async>),
    commands::async_command("summarize_multimodal", &commands::body_command<&d::summarize_multimodal>),
    commands::async_command("tevrareco_chat", &tevrareco::tevrareco_chat_row),
    commands::async_command("tevrareco_end_session", &tevrareco::tevrareco_end_session_row),
    commands::async_command("trigger_paste", &sim::trigger_paste_row),
    commands::async_command("update_data_directus", &d::update_data_directus_command),
    commands::async_command("update_press_button_dictated_letter_buffer", &tr::update_press_button_dictated_letter_buffer_row),
    commands::async_command("upload_file_directus", &d::upload_file_directus_command),
    commands::sync_command("write_diag_log", &services::write_diag_log),
    commands::async_command("write_input", &sim::write_input_row),
    commands::async_command("write_temp_file_base64", &files::write_temp_file_base64_row),
    commands::async_command("write_text_file", &files::write_text_file_row),
});

// The comparison is the same less-than on the name that find_row gives to std::lower_bound, and
// that search is only valid on a table in this order. With a row out of place the search could
// step past it, and dispatch_command would return false as if the command did not exist. Putting
// "write_input" before "write_diag_log", for example, stops the build here, since 'i' comes after
// 'd'. Equal neighbours do not count as out of order: two rows of one name would compile, and the
// search would settle on the first, so names have to be kept distinct by hand.
static_assert(std::is_sorted(kRows.begin(), kRows.end(),
                             [](const commands::CommandRow& a, const commands::CommandRow& b) { return a.name < b.name; }),
              "command rows must be sorted by name");

}  // namespace

// Hands out a view of the array, not a copy. The rows have static storage and are constant, so the
// span, and the row pointers find_row takes from it, stay valid for the whole run and can be read
// from several threads without a lock. dispatch_ipc_command passes this table to dispatch_command,
// which takes its table as a parameter and relies on the sorted order checked above. The array
// itself is local to this source file, so other code reaches the rows through this function.
std::span<const commands::CommandRow> command_table() { return kRows; }

}  // namespace tevra::lib
