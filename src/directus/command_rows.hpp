#pragma once
// Table adapters of the content back-end item commands: read the arguments, run the body.
#include "commands/backend_rows.hpp"
#include "runtime/task_fwd.hpp"

namespace tevra::directus {

runtime::Task<commands::CommandResult> get_data_directus_command(commands::CommandCall call);
runtime::Task<commands::CommandResult> create_data_directus_command(commands::CommandCall call);
runtime::Task<commands::CommandResult> update_data_directus_command(commands::CommandCall call);
runtime::Task<commands::CommandResult> delete_data_directus_command(commands::CommandCall call);
runtime::Task<commands::CommandResult> upload_file_directus_command(commands::CommandCall call);
runtime::Task<commands::CommandResult> download_file_directus_command(commands::CommandCall call);

}  // namespace tevra::directus
