#pragma once
// What the Windows implementations of the platform layer share: UTF-8 and UTF-16 text, the
// system's errors as texts and as error codes, handles closed by their owner, and the security
// descriptor of everything that must be the current user's alone. Only src/platform includes it
// (and the tests that check the descriptor, which Wine does not keep on the file).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "vocabulary/result.hpp"

namespace tevra::platform::system::win32 {

// UTF-8 to UTF-16 and back, for the text that is not a path (paths go through
// vocabulary/utf8_path.hpp); an ill-formed sequence becomes U+FFFD either way.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The system's text for a GetLastError() code, in UTF-8, without the line break that ends it.
std::string error_text(DWORD error);
// The code as an error code: the errors a caller tells apart (missing, taken, refused, …) compare
// equal to their std::errc; the message is the system's text.
std::error_code error_code(DWORD error);
const std::error_category& category();

// A kernel handle closed when its owner goes. Both null and INVALID_HANDLE_VALUE mean none.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) {
    if (*this) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// The current user's SID, in the token's own storage (a copy that lives as long as the program).
PSID current_user_sid();
// The SID of the user who runs `process` (a handle with query access) equals the current user's.
bool process_is_current_user(HANDLE process);

// The owner of what exists at `path` is the current user (or the owner the user's token gives
// what it creates: the Administrators group for an elevated run).
bool is_owned_by_current_user(const std::filesystem::path& path);

// What a folder's entry passes on to what is created inside it.
enum class Inheritance {
  None,        // files, pipes, mutexes
  ToContents,  // folders: what is made inside without a descriptor of its own is the user's alone
               // too (Windows lets anyone reach a file by its path through a folder they may not
               // list, so the folder alone does not keep its contents private)
};

// A security descriptor whose DACL grants the current user all access and nobody else any,
// protected from the inheritable entries of the folder it is created in. Every owner-only file,
// folder and pipe is created with it.
class OwnerOnlySecurity {
 public:
  // Fails with the system's text when the user's SID cannot be had.
  static Result<OwnerOnlySecurity> build(Inheritance inheritance = Inheritance::None);

  PSECURITY_DESCRIPTOR descriptor() const { return const_cast<SECURITY_DESCRIPTOR*>(&descriptor_); }
  PACL dacl() const { return reinterpret_cast<PACL>(acl_.get()); }
  // For CreateFileW, CreateDirectoryW and CreateNamedPipeW; the handle is not inherited.
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

  OwnerOnlySecurity(OwnerOnlySecurity&& other) noexcept;
  OwnerOnlySecurity& operator=(OwnerOnlySecurity&&) = delete;
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
  ~OwnerOnlySecurity() = default;

 private:
  OwnerOnlySecurity() = default;
  void link();
  std::unique_ptr<std::uint64_t[]> acl_;  // 8-byte aligned storage of the ACL
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// Narrows the folder at `path` to the owner-only DACL (protected, so the folder above adds
// nothing; passed on to its contents). Fails with the system's text.
Result<void> make_folder_owner_only(const std::filesystem::path& path);

}  // namespace tevra::platform::system::win32
