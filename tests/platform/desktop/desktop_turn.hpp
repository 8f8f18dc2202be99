#pragma once
// The one desktop's keyboard, mouse and foreground are shared by every program on it: the test
// cases that use them on the system's desktop take turns, across the test programs CTest runs at
// once (a named mutex of the session), each waiting a bounded time for its turn.
#ifdef _WIN32
#include <windows.h>

#include <chrono>

#include <gtest/gtest.h>

namespace tevra::platform::desktop::testing {

// Longer than the longest case that holds the turn, times the cases that may wait before one.
inline constexpr std::chrono::seconds kDesktopTurnLimit{240};

class DesktopTurn {
 public:
  DesktopTurn() : mutex_(::CreateMutexW(nullptr, FALSE, L"Local\\tevra-tests-desktop-input")) {
    if (!mutex_) {
      ADD_FAILURE() << "the desktop's turn cannot be made: error " << ::GetLastError();
      return;
    }
    const DWORD waited = ::WaitForSingleObject(mutex_, static_cast<DWORD>(kDesktopTurnLimit.count() * 1000));
    // A holder that ended without letting go (WAIT_ABANDONED) gave the turn up all the same.
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    if (!held_) ADD_FAILURE() << "another test kept the desktop's keyboard and foreground beyond the limit";
  }
  ~DesktopTurn() {
    if (held_) ::ReleaseMutex(mutex_);
    if (mutex_) ::CloseHandle(mutex_);
  }
  DesktopTurn(const DesktopTurn&) = delete;
  DesktopTurn& operator=(const DesktopTurn&) = delete;

 private:
  HANDLE mutex_;
  bool held_ = false;
};

}  // namespace tevra::platform::desktop::testing
#endif
