/*
 * Turns Windows text, error codes and security identifiers into the forms the platform layer works
 * with. System messages become UTF-8 and serve both as plain texts and as the messages of an error
 * category that maps common codes to std::errc. The current user's SID is read once from the
 * process token and kept; the ownership checks and the owner-only descriptors start from it. A
 * descriptor holds pointers into its own parts, so building and moving it both end by linking them
 * again. Narrowing a folder puts the same kind of access list on something that already exists.
 */
#include "platform/system/windows/win32.hpp"

#include <aclapi.h>

#include <fmt/format.h>

namespace tevra::platform::system::win32 {

std::wstring widen(std::string_view text) {
  // The conversion call treats a length of zero as an error, so empty text is answered here.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // This call only counts UTF-16 units, and the next one fills them in. With an explicit size the
  // view needs no terminating null and none is counted: "é" is 2 bytes in and 1 unit out.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // Counts bytes first, as widen counts units: "é" is 1 unit in and 2 bytes out.
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

std::string error_text(DWORD error) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through this
  // argument, hence the cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as
  // %1 alone, since no arguments are supplied for them.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // A code the system has no text for still gives a message with its number.
  if (length == 0 || buffer == nullptr) return fmt::format("error {}", error);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.remove_suffix(1);
  std::string out = narrow(text);
  ::LocalFree(buffer);
  return out;
}

namespace {

class Win32Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }
  std::string message(int code) const override { return error_text(static_cast<DWORD>(code)); }
  // Comparing an error code with a std::errc comes through here. A create_new on a taken name
  // yields ERROR_FILE_EXISTS, so its error equals errc::file_exists, while the message stays the
  // system's own.
  std::error_condition default_error_condition(int code) const noexcept override {
    using std::errc;
    switch (static_cast<DWORD>(code)) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_DRIVE:
      case ERROR_BAD_NETPATH:
      case ERROR_BAD_PATHNAME: return errc::no_such_file_or_directory;
      case ERROR_ACCESS_DENIED: return errc::permission_denied;
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
      case ERROR_PIPE_BUSY: return errc::device_or_resource_busy;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS: return errc::file_exists;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL: return errc::no_space_on_device;
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_OUTOFMEMORY: return errc::not_enough_memory;
      case ERROR_INVALID_PARAMETER:
      case ERROR_INVALID_NAME: return errc::invalid_argument;
      case ERROR_INVALID_HANDLE: return errc::bad_file_descriptor;
      case ERROR_DIRECTORY: return errc::not_a_directory;
      case ERROR_DIR_NOT_EMPTY: return errc::directory_not_empty;
      case ERROR_BROKEN_PIPE:
      case ERROR_NO_DATA: return errc::broken_pipe;
      case ERROR_FILENAME_EXCED_RANGE: return errc::filename_too_long;
      case ERROR_NOT_SUPPORTED: return errc::not_supported;
      case ERROR_WRITE_PROTECT: return errc::read_only_file_system;
      case ERROR_NOT_SAME_DEVICE: return errc::cross_device_link;
      case WAIT_TIMEOUT:
      case ERROR_TIMEOUT: return errc::timed_out;
      // An unlisted code keeps its value in this category and so equals no std::errc.
      default: return {code, *this};
    }
  }
};

}  // namespace

const std::error_category& category() {
  // Error categories are compared by address, so there must be exactly one instance.
  static const Win32Category instance;
  return instance;
}

std::error_code error_code(DWORD error) { return {static_cast<int>(error), category()}; }

namespace {

// The TOKEN_USER of `token`, in storage aligned for it.
std::unique_ptr<std::uint64_t[]> token_user(HANDLE token) {
  // This first call is expected to fail; it is made for the size it reports.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return nullptr;
  // Rounds up to whole 8-byte words: 44 bytes need (44 + 7) / 8 = 6 words, or 48 bytes.
  auto storage = std::make_unique<std::uint64_t[]>((size + 7) / 8);
  if (!::GetTokenInformation(token, TokenUser, storage.get(), size, &size)) return nullptr;
  return storage;
}

}  // namespace

PSID current_user_sid() {
  // Runs once, on the first call, and a failure is kept too: later calls then return null without
  // trying again. The returned SID points into this storage, so callers must not free it.
  static const std::unique_ptr<std::uint64_t[]> user = [] {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::unique_ptr<std::uint64_t[]>();
    Handle owned(token);
    return token_user(token);
  }();
  if (!user) return nullptr;
  return reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid;
}

// False also covers a SID or token that could not be read, so only true is a definite answer.
bool process_is_current_user(HANDLE process) {
  const PSID mine = current_user_sid();
  HANDLE token = nullptr;
  if (mine == nullptr || !::OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
  Handle owned(token);
  // The SID compared below points into this storage, which must outlive the comparison.
  const auto user = token_user(token);
  return user && ::EqualSid(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, mine);
}

bool is_owned_by_current_user(const std::filesystem::path& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The system call takes a non-const name, so it gets a copy.
  std::wstring name = path.native();
  if (::GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  // `owner` points into `descriptor`, which is therefore freed only after the last comparison.
  bool ours = owner != nullptr && current_user_sid() != nullptr && ::EqualSid(owner, current_user_sid());
  // The token also names a default owner for new objects, which can differ from the user. What
  // this process created may carry that owner, so it counts as ours.
  if (!ours && owner != nullptr) {
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
      Handle owned(token);
      DWORD size = 0;
      ::GetTokenInformation(token, TokenOwner, nullptr, 0, &size);
      auto storage = std::make_unique<std::uint64_t[]>((size + 7) / 8);
      if (size != 0 && ::GetTokenInformation(token, TokenOwner, storage.get(), size, &size))
        ours = ::EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(storage.get())->Owner);
    }
  }
  ::LocalFree(descriptor);
  return ours;
}

Result<OwnerOnlySecurity> OwnerOnlySecurity::build(Inheritance inheritance) {
  const PSID user = current_user_sid();
  if (user == nullptr) return std::unexpected(error_text(::GetLastError()));
  OwnerOnlySecurity security;
  // ACCESS_ALLOWED_ACE already includes the first DWORD of the SID, so one is subtracted. With a
  // 28-byte SID this is 8 + 12 - 4 + 28 = 44 bytes.
  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(user);
  security.acl_ = std::make_unique<std::uint64_t[]>((acl_size + 7) / 8);
  const PACL acl = security.dacl();
  const DWORD flags = inheritance == Inheritance::ToContents ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
  // The order matters: the list is initialized before its entry is added, and the descriptor
  // before it receives the list. The chain stops at the first failure, so the last error belongs
  // to that step.
  if (!::InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !::AddAccessAllowedAceEx(acl, ACL_REVISION, flags, GENERIC_ALL, user) ||
      !::InitializeSecurityDescriptor(&security.descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&security.descriptor_, TRUE, acl, FALSE) ||
      !::SetSecurityDescriptorControl(&security.descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return std::unexpected(error_text(::GetLastError()));
  }
  security.link();
  // Returning moves the object into the Result, where the move constructor links it again at its
  // new address.
  return security;
}

OwnerOnlySecurity::OwnerOnlySecurity(OwnerOnlySecurity&& other) noexcept
    : acl_(std::move(other.acl_)), descriptor_(other.descriptor_) {
  // The descriptor points at the ACL, which moved with its storage; the attributes point at the
  // descriptor, which did not.
  link();
}

// Must run after acl_ is set and whenever the object changes address; otherwise the attributes
// would lead to a descriptor or list that is no longer there.
void OwnerOnlySecurity::link() {
  descriptor_.Dacl = dacl();
  attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
}

Result<void> make_folder_owner_only(const std::filesystem::path& path) {
  auto security = OwnerOnlySecurity::build(Inheritance::ToContents);
  if (!security) return std::unexpected(security.error());
  std::wstring name = path.native();
  // The system carries the new list down to what the folder holds, walking it as it stands: a
  // file another writer makes or renames there meanwhile fails the walk (seen as
  // ERROR_INSUFFICIENT_BUFFER with four writers at once), and a new walk sees the folder as it
  // is then.
  constexpr int kWalks = 5;
  DWORD error = ERROR_SUCCESS;
  // Only ERROR_INSUFFICIENT_BUFFER earns another walk, up to five in all; success or another error
  // ends the loop at once.
  for (int walk = 0; walk < kWalks; ++walk) {
    // The null owner and group stay as they are, and the PROTECTED flag cuts off entries inherited
    // from the folder above.
    error = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, security->dacl(), nullptr);
    if (error != ERROR_INSUFFICIENT_BUFFER) break;
  }
  // This call returns its error directly, so GetLastError is not consulted.
  if (error != ERROR_SUCCESS) return std::unexpected(error_text(error));
  return {};
}

}  // namespace tevra::platform::system::win32
