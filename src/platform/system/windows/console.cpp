/*
 * Points stdout and stderr at the parent process's console when they lead nowhere, leaving a
 * stream already sent to a file or a pipe as it is.
 */
#include "platform/system/console.hpp"

#include <cstdio>

#include <windows.h>

namespace tevra::platform::system {

namespace {
bool leads_somewhere(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}
}  // namespace

void connect_standard_streams() {
  const bool out = leads_somewhere(STD_OUTPUT_HANDLE);
  const bool err = leads_somewhere(STD_ERROR_HANDLE);
  if (out && err) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started by Explorer: the log files alone
  // Unbuffered, so that each write shows at once, even if the process ends abruptly.
  if (!out && std::freopen("CONOUT$", "w", stdout) != nullptr) std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (!err && std::freopen("CONOUT$", "w", stderr) != nullptr) std::setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace tevra::platform::system
