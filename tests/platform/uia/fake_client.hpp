#pragma once
// The tests' own UI Automation client object, for the Windows back end: it implements the client
// interfaces the back end calls over described element trees (control.hpp's ElementDescription, as the
// model reads them), in this process, and counts what a real client would have to account for:
// the objects alive, the calls made outside the multithreaded apartment, the calls under way.
#ifdef _WIN32
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/uia/control.hpp"
#include "platform/uia/windows/win32_automation.hpp"

namespace tevra::platform::uia::testing {

struct FakeWorld {
  std::mutex mutex;
  std::optional<ElementDescription> focused;
  std::map<std::uint64_t, ElementDescription> windows;
  bool creation_fails = false;
  bool condition_fails = false;
  // Answers for IUIAutomation2 (the Windows 8 client) and the limits it was given.
  bool offers_automation2 = true;
  std::atomic<DWORD> connection_limit{0};
  std::atomic<DWORD> transaction_limit{0};

  // Objects of the fake alive (the client object included), calls made on a thread outside the
  // multithreaded apartment, and calls inside a provider that hangs.
  std::atomic<int> alive{0};
  std::atomic<int> outside_apartment{0};
  std::atomic<int> hanging{0};
};

// The factory the back end takes: the fake client object over `world`.
win32::ClientFactory fake_client_factory(std::shared_ptr<FakeWorld> world);

}  // namespace tevra::platform::uia::testing
#endif
