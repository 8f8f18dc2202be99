/*
 * Turns COM's results, apartments and strings into values with an owner: an HRESULT becomes UTF-8
 * text, an apartment entry is undone by the destructor, and text passes to and from a BSTR through
 * widen and narrow.
 */
#include "platform/system/windows/com.hpp"

#include <fmt/format.h>

namespace tevra::platform::system::win32 {

std::string hresult_text(HRESULT result) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view text(buffer ? buffer : L"", buffer ? length : 0);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.remove_suffix(1);
  // Copied out before LocalFree, since the view points into the buffer the system allocated.
  std::string out = text.empty() ? fmt::format("HRESULT 0x{:08X}", static_cast<std::uint32_t>(result)) : narrow(text);
  if (buffer) ::LocalFree(buffer);
  return out;
}

ComApartment::ComApartment(Kind kind)
    : result_(::CoInitializeEx(nullptr, kind == Kind::MultiThreaded ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED)) {}

ComApartment::~ComApartment() {
  // S_FALSE (already initialised) counts too: each success takes one uninitialisation.
  if (SUCCEEDED(result_)) ::CoUninitialize();
}

Bstr Bstr::from_utf8(std::string_view text) {
  const std::wstring wide = widen(text);
  Bstr out;
  // The explicit length keeps a NUL inside the text, which SysAllocString would take as its end.
  out.value_ = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return out;
}

std::string Bstr::utf8() const {
  if (!value_) return {};
  return narrow(std::wstring_view(value_, ::SysStringLen(value_)));
}

}  // namespace tevra::platform::system::win32
