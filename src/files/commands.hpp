#pragma once
// The document commands as the application runs them: the conversion on the runtime's blocking
// pool with the application's clock, the pseudonymised documents named by the application's time.
#include <string>

#include "vocabulary/result.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/task_fwd.hpp"

namespace tevra::platform::spooler {
class Spooler;
}

namespace tevra::files {

using AppHandle = platform::shell::AppHandle;

// The PDF path, or an ErrorReply text.
runtime::Task<Result<std::string>> convert_document_to_pdf(AppHandle app, std::string file_path);
// The same with a chosen spooler and pseudonymisation folder (tests).
runtime::Task<Result<std::string>> convert_document_to_pdf_with(AppHandle app, std::string file_path,
                                                                platform::spooler::Spooler& spooler,
                                                                std::filesystem::path pseudonymisation_folder);

// The local file commands on the runtime's blocking pool: the path written, the document in
// Base64, or an ErrorReply text.
runtime::Task<Result<std::string>> write_text_file_command(AppHandle app, std::string file_path, std::string contents);
runtime::Task<Result<std::string>> read_local_file_base64_command(AppHandle app, std::string file_path);

// Decoding and writing a large document takes a while: the blocking pool does it.
runtime::Task<Result<std::string>> write_temp_file_base64_command(AppHandle app, std::string file_name,
                                                                  std::string data);

}  // namespace tevra::files
