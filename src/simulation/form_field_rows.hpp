#pragma once
// The form-field commands of the front end: list the edit fields of the form behind the
// program's window, and fill them by index.
#include "commands/command_call.hpp"
#include "runtime/task_fwd.hpp"

namespace tevra::simulation {

// No argument -> array of FormField.
runtime::Task<commands::CommandResult> list_form_fields_command(commands::CommandCall call);
// "values": array of FormFieldValue -> number of values written.
runtime::Task<commands::CommandResult> fill_form_fields_command(commands::CommandCall call);

}  // namespace tevra::simulation
