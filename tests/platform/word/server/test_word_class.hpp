#pragma once
// The class the tests' Word registers as "Word.Application" (in the user's classes, and in the
// machine's for Wine, which reads those alone).
namespace tevra::platform::word::testing {
inline constexpr wchar_t kTestWordClass[] = L"{7D1B0A11-5C3E-4B7A-9E21-3A4410775201}";
inline constexpr wchar_t kWordProgIdKey[] = L"Software\\Classes\\Word.Application\\CLSID";
}  // namespace tevra::platform::word::testing
