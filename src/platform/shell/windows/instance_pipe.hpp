#pragma once
// The names the guard against a second instance uses on Windows for a place: a named mutex in
// the session's namespace, which the running instance holds, and the message-mode pipe it
// serves. Only the guard's channel and its tests include
// this header.
#include <filesystem>
#include <string>

namespace tevra::platform::shell::detail {

// Both come from the place's absolute path (case folded, as Windows compares paths): the same
// place, the same names; the pipe's name also carries the session, since pipes are seen from
// every session of the machine.
std::wstring instance_mutex_name(const std::filesystem::path& place);
std::wstring instance_pipe_name(const std::filesystem::path& place);

}  // namespace tevra::platform::shell::detail
