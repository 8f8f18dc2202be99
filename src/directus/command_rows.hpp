#pragma once
// Table adapters of the content back-end item commands: read the arguments, run the body.
#include "commands/backend_rows.hpp"
#include "runtime/task_fwd.hpp"

namespace tevra::directus {

runtime::Task<lib::CommandResult> get_data_directus_command(lib::CommandCall call);
runtime::Task<lib::CommandResult> create_data_directus_command(lib::CommandCall call);
runtime::Task<lib::CommandResult> update_data_directus_command(lib::CommandCall call);
runtime::Task<lib::CommandResult> delete_data_directus_command(lib::CommandCall call);
runtime::Task<lib::CommandResult> upload_file_directus_command(lib::CommandCall call);
runtime::Task<lib::CommandResult> download_file_directus_command(lib::CommandCall call);

}  // namespace tevra::directus
