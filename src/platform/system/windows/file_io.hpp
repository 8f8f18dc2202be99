#pragma once
// Reads and writes on Windows file handles, shared by the files and the document commands.
#include "platform/system/windows/win32.hpp"

namespace tevra::platform::system::win32io {

// Others may read, write, rename and delete a file we hold open, as on POSIX systems.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Writes all of `bytes` at the handle's position; a write that takes no byte is a failure.
// False with the system's error as the last error.
bool write_all(HANDLE handle, std::string_view bytes);
// Appends what `handle` holds to `out` until its end or until `out` holds `most` bytes (what lies
// past is dropped). False with the system's error as the last error.
bool read_up_to(HANDLE handle, std::uint64_t most, std::string& out);
// The handle is a file on a disk, not a folder, a pipe, a console or another device: reading it
// cannot wait for another party.
bool is_regular_file(HANDLE handle);

}  // namespace tevra::platform::system::win32io
