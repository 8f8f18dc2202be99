#pragma once
// The form-field commands of the front end: list the edit fields of the form behind the
// program's window, and fill them by index.
#include "lib/command_call.hpp"
#include "runtime/task.hpp"

namespace tevra::lib {

// No argument -> array of FormField.
runtime::Task<CommandResult> list_form_fields_command(CommandCall call);
// "values": array of FormFieldValue -> number of values written.
runtime::Task<CommandResult> fill_form_fields_command(CommandCall call);

}  // namespace tevra::lib
