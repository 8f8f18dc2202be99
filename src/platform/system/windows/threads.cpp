#include <process.h>

#include "platform/system/system.hpp"
#include "platform/system/windows/win32.hpp"

namespace tevra::platform::system {

struct NativeThread::State {
  win32::Handle thread;
};

namespace {

// Smaller stacks are refused, as pthreads refuses one below its minimum: Windows would round a
// request of a few bytes up to its own minimum and run a thread that was never meant to fit.
constexpr std::size_t kSmallestStack = 64 * 1024;

unsigned __stdcall thread_entry(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return 0;
}

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Windows 10 1607 and later name threads; the call is looked up so that an older system just
// keeps its threads unnamed.
SetThreadDescriptionFn set_thread_description() {
  static const auto fn = [] {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return SetThreadDescriptionFn{};
    return reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
  }();
  return fn;
}

}  // namespace

void set_current_thread_name(const std::string& name) {
  if (const auto fn = set_thread_description()) fn(::GetCurrentThread(), win32::widen(name).c_str());
}

NativeThread::NativeThread() = default;
NativeThread::NativeThread(NativeThread&&) noexcept = default;
NativeThread& NativeThread::operator=(NativeThread&& other) noexcept {
  if (this != &other) {
    detach();
    state_ = std::move(other.state_);
  }
  return *this;
}
NativeThread::~NativeThread() { detach(); }

void NativeThread::join() {
  if (!state_) return;
  ::WaitForSingleObject(state_->thread.get(), INFINITE);
  state_.reset();
}

void NativeThread::detach() { state_.reset(); }

std::expected<NativeThread, std::error_code> start_thread(std::size_t stack_size, std::function<void()> body) {
  if (stack_size != 0 && stack_size < kSmallestStack)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (stack_size > UINT_MAX) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto state = std::make_unique<NativeThread::State>();
  auto* arg = new std::function<void()>(std::move(body));
  // The C runtime's own start sets up its per-thread data; the size is the stack's reservation,
  // as a pthread's stack size is.
  const auto handle = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_size), &thread_entry, arg,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) {
    const int error = errno;
    delete arg;
    return std::unexpected(std::error_code(error, std::generic_category()));
  }
  state->thread.reset(reinterpret_cast<HANDLE>(handle));
  NativeThread thread;
  thread.state_ = std::move(state);
  return thread;
}

}  // namespace tevra::platform::system
