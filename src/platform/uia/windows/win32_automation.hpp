#pragma once
// The Windows UI Automation client behind automation.hpp: the system's client object
// (CUIAutomation8, or CUIAutomation before Windows 8) called on the automation threads
// (call_threads.hpp). Tests hand it an object of their own in place of the system's.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/system/windows/com.hpp"
#include "platform/uia/automation.hpp"
#include "platform/uia/windows/client_interfaces.hpp"

namespace tevra::platform::uia::win32 {

// How long a caller waits for one call into an application's provider, and for a search of its
// tree (FindFirst, FindAll over a whole web page take longer).
inline constexpr std::chrono::milliseconds kCallLimit{2000};
inline constexpr std::chrono::milliseconds kSearchLimit{10000};
// UI Automation's own limits on a provider (IUIAutomation2), below ours so that its timeout
// answers first where it can.
inline constexpr DWORD kProviderConnectionLimitMs = 1500;
inline constexpr DWORD kProviderTransactionLimitMs = 1500;
// Children of one element and elements of one search that are read, at most.
inline constexpr int kMaxElementsRead = 4096;

// The client object and the name of its class.
struct ClientObject {
  system::win32::ComPtr<client::IUIAutomation> automation;
  std::string implementation;
};

// Makes the client object; runs on an automation thread (in the multithreaded apartment). Fails
// with the reason's text.
using ClientFactory = std::function<std::expected<ClientObject, std::string>()>;

// CoCreateInstance of CUIAutomation8, then of CUIAutomation.
std::expected<ClientObject, std::string> create_system_client();

struct Win32AutomationOptions {
  ClientFactory factory = &create_system_client;
  std::chrono::milliseconds call_limit = kCallLimit;
  std::chrono::milliseconds search_limit = kSearchLimit;
};

class Win32Automation final : public AutomationSource {
 public:
  explicit Win32Automation(Win32AutomationOptions options = {});
  ~Win32Automation() override;

  // A client over the one client object, made at the first use and kept (the object is
  // free-threaded); a creation that fails is tried again at the next use.
  std::expected<std::unique_ptr<Automation>, std::string> create() override;
  std::expected<std::string, std::string> implementation() override;

  // Threads still held by calls past their limit.
  std::size_t held_threads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tevra::platform::uia::win32
