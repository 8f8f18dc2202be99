// Secrets on Windows, sealed with DPAPI to the current user: the sealed bytes are kept as Base64
// behind a marker, so a store can tell them from a text written before sealing.
#include "platform/system/windows/win32.hpp"

#include <dpapi.h>
#include <wincrypt.h>

#include "platform/system/system.hpp"

namespace tevra::platform::system {
namespace {

// seal_secret writes this prefix and open_secret looks for it. If it changed, secrets already
// stored would come back still sealed, as if they were plain text.
constexpr std::string_view kSealedMarker = "dpapi:";

// The first call only measures, counting the terminating null; the second writes and sets `length`
// without it. Three bytes give 5, then 4, and the resize drops the null.
Result<std::string> base64(const BYTE* bytes, DWORD size) {
  DWORD length = 0;
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!::CryptBinaryToStringA(bytes, size, kFlags, nullptr, &length)) return std::unexpected(win32::error_text(::GetLastError()));
  std::string out(length, '\0');
  if (!::CryptBinaryToStringA(bytes, size, kFlags, out.data(), &length)) return std::unexpected(win32::error_text(::GetLastError()));
  out.resize(length);
  return out;
}

// Works in two calls like base64: one to measure, one to decode. Text that is not valid Base64
// fails at the first.
Result<std::string> unbase64(std::string_view text) {
  DWORD size = 0;
  const DWORD length = static_cast<DWORD>(text.size());
  if (!::CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr))
    return std::unexpected(win32::error_text(::GetLastError()));
  std::string out(size, '\0');
  if (!::CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64, reinterpret_cast<BYTE*>(out.data()), &size,
                              nullptr, nullptr))
    return std::unexpected(win32::error_text(::GetLastError()));
  out.resize(size);
  return out;
}

}  // namespace

Result<std::string> seal_secret(std::string_view secret) {
  // The const_cast is needed because DATA_BLOB has no const form; the call only reads its input.
  DATA_BLOB in{static_cast<DWORD>(secret.size()), reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
  DATA_BLOB out{};
  // No prompt: the program seals and opens its secrets unattended.
  if (!::CryptProtectData(&in, L"tevra", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return std::unexpected(win32::error_text(::GetLastError()));
  // The system's buffer is freed before this result is checked, so a failed encoding does not leak
  // it.
  auto text = base64(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  if (!text) return text;
  return std::string(kSealedMarker) + *text;
}

Result<std::string> open_secret(std::string_view sealed) {
  // Text without the marker is returned unchanged and without an error: "abc" opens as "abc".
  if (!sealed.starts_with(kSealedMarker)) return std::string(sealed);
  auto bytes = unbase64(sealed.substr(kSealedMarker.size()));
  if (!bytes) return bytes;
  DATA_BLOB in{static_cast<DWORD>(bytes->size()), reinterpret_cast<BYTE*>(bytes->data())};
  DATA_BLOB out{};
  // DPAPI ties the data to the user who sealed it, so another account, or altered bytes, ends in
  // an error here.
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return std::unexpected(win32::error_text(::GetLastError()));
  // The secret is copied out first, because the system's buffer is wiped and freed next.
  std::string secret(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  return secret;
}

}  // namespace tevra::platform::system
