// Word on Windows: the instance registered as running (the running object table's entry for
// "Word.Application"'s class), driven late-bound through IDispatch, every member looked up by
// name on every call. A call goes to Word's process and waits there: a Word that refuses it
// while busy is asked again within kBusyRetryLimit (by the thread's message filter, and by the
// call itself where the refusal comes back as the call's result); a Word that hangs holds the
// calling thread, which is why the callers make their calls on a thread of their own and wait
// for it with a limit; a Word that is gone answers with an RPC failure at once.
#include <objbase.h>
#include <oleauto.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/windows/win32.hpp"
#include "platform/word/word.hpp"

namespace tevra::platform::word {
namespace {

using system::win32::narrow;
using system::win32::widen;

// The locale of every late-bound call: the user's default.
constexpr LCID kUserDefaultLocale = 1024;

// A VARIANT cleared when it goes.
struct OwnedVariant {
  VARIANT v;
  OwnedVariant() { ::VariantInit(&v); }
  ~OwnedVariant() { ::VariantClear(&v); }
  OwnedVariant(const OwnedVariant&) = delete;
  OwnedVariant& operator=(const OwnedVariant&) = delete;
};

// The system's message for a result code, without its line break; empty when it has none.
std::string system_message(HRESULT code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer != nullptr ? buffer : L"", n);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return narrow(text);
}

std::string describe(std::string description, HRESULT code) {
  if (description.empty()) description = system_message(code);
  if (description.empty()) description = "Erreur COM";
  return error_text(description, static_cast<std::uint32_t>(code));
}

// The failure of a call: Word's own text and code for an exception it raised, else the error
// information the call left, else the system's message of the result.
std::string failure_text(HRESULT result, EXCEPINFO* exception) {
  if (result == DISP_E_EXCEPTION && exception != nullptr) {
    if (exception->pfnDeferredFillIn != nullptr) exception->pfnDeferredFillIn(exception);
    const std::string description = exception->bstrDescription != nullptr ? narrow(exception->bstrDescription) : "";
    HRESULT code = exception->scode;
    if (code == S_OK) code = exception->wCode != 0 ? MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, exception->wCode) : result;
    return describe(description, code);
  }
  if (result == static_cast<HRESULT>(kRetryLater)) result = static_cast<HRESULT>(kCallRejected);
  IErrorInfo* info = nullptr;
  std::string description;
  if (::GetErrorInfo(0, &info) == S_OK && info != nullptr) {
    BSTR text = nullptr;
    if (SUCCEEDED(info->GetDescription(&text)) && text != nullptr) description = narrow(text);
    ::SysFreeString(text);
    info->Release();
  }
  return describe(description, result);
}

bool refused(HRESULT result) {
  return result == static_cast<HRESULT>(kCallRejected) || result == static_cast<HRESULT>(kRetryLater);
}

// Makes `attempt` again while Word refuses it, pausing between tries, until it has been refused
// for kBusyRetryLimit. (Where the thread's message filter already retried, the limit has passed
// when the refusal comes back, and it is not made again.)
template <class Attempt>
HRESULT with_retries(Attempt attempt) {
  const auto deadline = std::chrono::steady_clock::now() + kBusyRetryLimit;
  for (;;) {
    ::SetErrorInfo(0, nullptr);  // what a failure leaves is this call's
    const HRESULT result = attempt();
    if (!refused(result) || std::chrono::steady_clock::now() + kBusyRetryPause >= deadline) return result;
    std::this_thread::sleep_for(kBusyRetryPause);
  }
}

// The thread's answers to COM about calls Word refuses: asked again after a pause while the
// limit is not reached, given up after it (the call then fails with RPC_E_CALL_REJECTED).
class BusyFilter final : public IMessageFilter {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IMessageFilter) {
      *out = static_cast<IMessageFilter*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // One per thread, living as long as the thread: nothing to count.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override { return SERVERCALL_ISHANDLED; }
  DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD elapsed_ms, DWORD) override {
    if (elapsed_ms + static_cast<DWORD>(kBusyRetryPause.count()) >= static_cast<DWORD>(kBusyRetryLimit.count()))
      return static_cast<DWORD>(-1);
    return static_cast<DWORD>(kBusyRetryPause.count());
  }
  DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }
};

// COM on the calling thread, as a single-threaded apartment with the busy filter, undone when the
// thread ends (its Word objects are released by then: they do not leave the thread).
class ThreadApartment {
 public:
  ThreadApartment() {
    initialised_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    if (initialised_) filtered_ = SUCCEEDED(::CoRegisterMessageFilter(&filter_, &previous_));
  }
  ~ThreadApartment() {
    if (filtered_) {
      IMessageFilter* ours = nullptr;
      ::CoRegisterMessageFilter(previous_, &ours);
    }
    if (initialised_) ::CoUninitialize();
  }
  ThreadApartment(const ThreadApartment&) = delete;
  ThreadApartment& operator=(const ThreadApartment&) = delete;

 private:
  BusyFilter filter_;
  IMessageFilter* previous_ = nullptr;
  bool initialised_ = false;
  bool filtered_ = false;
};

class DispatchObject;
Result<Variant> from_variant(VARIANT& value);

class DispatchObject final : public Object {
 public:
  // Takes the reference.
  explicit DispatchObject(IDispatch* dispatch) : dispatch_(dispatch) {}
  ~DispatchObject() override { dispatch_->Release(); }
  DispatchObject(const DispatchObject&) = delete;
  DispatchObject& operator=(const DispatchObject&) = delete;

  IDispatch* dispatch() const { return dispatch_; }

  Result<Variant> get_property(std::string_view member) override {
    OwnedVariant result;
    DISPPARAMS none{};
    if (auto done = invoke(member, DISPATCH_PROPERTYGET, none, &result.v); !done) return std::unexpected(done.error());
    return from_variant(result.v);
  }

  Result<void> put_property(std::string_view member, Variant value) override {
    OwnedVariant argument;
    if (auto made = to_variant(value, argument.v); !made) return made;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS parameters{&argument.v, &named, 1, 1};
    return invoke(member, DISPATCH_PROPERTYPUT, parameters, nullptr);
  }

  Result<Variant> call_method(std::string_view member, std::span<const Variant> arguments) override {
    // IDispatch takes the last argument first.
    std::vector<OwnedVariant> laid(arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      if (auto made = to_variant(arguments[i], laid[arguments.size() - 1 - i].v); !made) return std::unexpected(made.error());
    }
    std::vector<VARIANTARG> values(laid.size());
    for (std::size_t i = 0; i < laid.size(); ++i) values[i] = laid[i].v;  // borrowed: the owners clear them
    DISPPARAMS parameters{values.empty() ? nullptr : values.data(), nullptr, static_cast<UINT>(values.size()), 0};
    OwnedVariant result;
    // As a method or as a property with arguments, as late-bound callers do: Word's type library
    // has members of both kinds (Selection.Information is a property taking its kind).
    if (auto done = invoke(member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, parameters, &result.v); !done)
      return std::unexpected(done.error());
    return from_variant(result.v);
  }

 private:
  Result<void> invoke(std::string_view member, WORD kind, DISPPARAMS& parameters, VARIANT* result) {
    std::wstring name = widen(member);
    LPOLESTR names[] = {name.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT looked =
        with_retries([&] { return dispatch_->GetIDsOfNames(IID_NULL, names, 1, kUserDefaultLocale, &id); });
    if (FAILED(looked)) return std::unexpected(failure_text(looked, nullptr));
    EXCEPINFO exception{};
    const HRESULT done = with_retries([&] {
      ::SysFreeString(exception.bstrSource);
      ::SysFreeString(exception.bstrDescription);
      ::SysFreeString(exception.bstrHelpFile);
      exception = EXCEPINFO{};
      if (result != nullptr) ::VariantClear(result);
      return dispatch_->Invoke(id, IID_NULL, kUserDefaultLocale, kind, &parameters, result, &exception, nullptr);
    });
    std::string failure = FAILED(done) ? failure_text(done, &exception) : std::string();
    ::SysFreeString(exception.bstrSource);
    ::SysFreeString(exception.bstrDescription);
    ::SysFreeString(exception.bstrHelpFile);
    if (FAILED(done)) return std::unexpected(std::move(failure));
    return {};
  }

  static Result<void> to_variant(const Variant& value, VARIANT& out) {
    if (std::holds_alternative<std::monostate>(value.value)) {
      out.vt = VT_EMPTY;
    } else if (const auto* b = std::get_if<bool>(&value.value)) {
      out.vt = VT_BOOL;
      out.boolVal = *b ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (const auto* i = std::get_if<std::int32_t>(&value.value)) {
      out.vt = VT_I4;
      out.lVal = *i;
    } else if (const auto* s = std::get_if<std::string>(&value.value)) {
      const std::wstring wide = widen(*s);
      out.bstrVal = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
      if (out.bstrVal == nullptr) return std::unexpected(describe("", E_OUTOFMEMORY));
      out.vt = VT_BSTR;
    } else {
      const auto* object = std::get_if<ObjectRef>(&value.value);
      const auto* ours = object != nullptr ? dynamic_cast<const DispatchObject*>(object->get()) : nullptr;
      if (ours == nullptr) return std::unexpected(error_text(kTypeMismatchText, kTypeMismatch));
      out.vt = VT_DISPATCH;
      out.pdispVal = ours->dispatch();
      out.pdispVal->AddRef();
    }
    return {};
  }

  IDispatch* dispatch_;
};

// The value of a result: objects as objects of this thread, integers of every width as 32-bit
// integers, anything else as its text when it has one.
Result<Variant> from_variant(VARIANT& value) {
  switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL: return Variant();
    case VT_BOOL: return Variant(value.boolVal != VARIANT_FALSE);
    case VT_BSTR: return Variant(value.bstrVal != nullptr ? narrow(value.bstrVal) : std::string());
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      IDispatch* dispatch = nullptr;
      if (value.punkVal == nullptr || FAILED(value.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) ||
          dispatch == nullptr) {
        return Variant(ObjectRef());
      }
      return Variant(ObjectRef(std::make_shared<DispatchObject>(dispatch)));
    }
    default: break;
  }
  OwnedVariant converted;
  if (SUCCEEDED(::VariantChangeType(&converted.v, &value, 0, VT_I4))) return Variant(static_cast<std::int32_t>(converted.v.lVal));
  if (SUCCEEDED(::VariantChangeType(&converted.v, &value, 0, VT_BSTR)) && converted.v.bstrVal != nullptr)
    return Variant(narrow(converted.v.bstrVal));
  return std::unexpected(error_text(kTypeMismatchText, kTypeMismatch));
}

class ComAutomation final : public Automation {
 public:
  void prepare_thread() override { thread_local ThreadApartment apartment; }

  ObjectRef running_application() override {
    CLSID word{};
    if (FAILED(::CLSIDFromProgID(L"Word.Application", &word))) return nullptr;
    IUnknown* running = nullptr;
    if (FAILED(with_retries([&] { return ::GetActiveObject(word, nullptr, &running); })) || running == nullptr)
      return nullptr;
    IDispatch* dispatch = nullptr;
    const HRESULT asked = with_retries([&] { return running->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)); });
    running->Release();
    if (FAILED(asked) || dispatch == nullptr) return nullptr;
    return std::make_shared<DispatchObject>(dispatch);
  }
};

}  // namespace

Automation& default_automation() {
  static ComAutomation instance;
  return instance;
}

std::string_view automation_implementation() { return "COM (Word.Application en cours, IDispatch)"; }

}  // namespace tevra::platform::word
