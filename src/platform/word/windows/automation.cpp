// Word on Windows: the instance registered as running (the running object table's entry for
// "Word.Application"'s class), driven late-bound through IDispatch, every member looked up by
// name on every call. A call goes to Word's process and waits there: a Word that refuses it
// while busy is asked again within kBusyRetryLimit (by the thread's message filter, and by the
// call itself where the refusal comes back as the call's result); a Word that hangs holds the
// calling thread, which is why the callers make their calls on a thread of their own and wait
// for it with a limit; a Word that is gone answers with an RPC failure at once.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/windows/com.hpp"
#include "platform/word/word.hpp"

namespace tevra::platform::word {
namespace {

using system::win32::Bstr;
using system::win32::ComApartment;
using system::win32::ComPtr;
using system::win32::ComVariant;
using system::win32::narrow;
using system::win32::widen;

// The locale of every late-bound call: the user's default.
constexpr LCID kUserDefaultLocale = 1024;

std::string describe(std::string description, HRESULT code) {
  if (description.empty()) description = system::win32::hresult_text(code);
  return error_text(description, static_cast<std::uint32_t>(code));
}

// The failure of a call: Word's own text and code for an exception it raised, else the error
// information the call left, else the system's message of the result.
std::string failure_text(HRESULT result, EXCEPINFO* exception) {
  if (result == DISP_E_EXCEPTION && exception != nullptr) {
    if (exception->pfnDeferredFillIn != nullptr) exception->pfnDeferredFillIn(exception);
    const std::string description =
        exception->bstrDescription != nullptr
            ? narrow(std::wstring_view(exception->bstrDescription, ::SysStringLen(exception->bstrDescription)))
            : "";
    HRESULT code = exception->scode;
    if (code == S_OK) code = exception->wCode != 0 ? MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, exception->wCode) : result;
    return describe(description, code);
  }
  if (result == static_cast<HRESULT>(kRetryLater)) result = static_cast<HRESULT>(kCallRejected);
  ComPtr<IErrorInfo> info;
  std::string description;
  if (::GetErrorInfo(0, info.put()) == S_OK && info) {
    Bstr text;
    if (SUCCEEDED(info->GetDescription(text.put()))) description = text.utf8();
  }
  return describe(description, result);
}

bool refused(HRESULT result) {
  return result == static_cast<HRESULT>(kCallRejected) || result == static_cast<HRESULT>(kRetryLater);
}

using Deadline = std::chrono::steady_clock::time_point;
Deadline retry_deadline() { return std::chrono::steady_clock::now() + kBusyRetryLimit; }

// Makes `attempt` again while Word refuses it, pausing between tries, until `deadline` (one per
// member call: its lookup and its invocation share it). Where the thread's message filter already
// retried, the limit has passed when the refusal comes back, and it is not made again.
template <class Attempt>
HRESULT with_retries(Deadline deadline, Attempt attempt) {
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
    if (apartment_.entered()) filtered_ = SUCCEEDED(::CoRegisterMessageFilter(&filter_, &previous_));
  }
  ~ThreadApartment() {
    if (filtered_) {
      IMessageFilter* ours = nullptr;
      ::CoRegisterMessageFilter(previous_, &ours);
    }
  }
  ThreadApartment(const ThreadApartment&) = delete;
  ThreadApartment& operator=(const ThreadApartment&) = delete;

 private:
  ComApartment apartment_{ComApartment::Kind::SingleThreaded};  // first in, last out
  BusyFilter filter_;
  IMessageFilter* previous_ = nullptr;
  bool filtered_ = false;
};

class DispatchObject;
Result<Variant> from_variant(VARIANT& value);

class DispatchObject final : public Object {
 public:
  explicit DispatchObject(ComPtr<IDispatch> dispatch) : dispatch_(std::move(dispatch)) {}

  IDispatch* dispatch() const { return dispatch_.get(); }

  Result<Variant> get_property(std::string_view member) override {
    ComVariant result;
    DISPPARAMS none{};
    if (auto done = invoke(member, DISPATCH_PROPERTYGET, none, &result.get()); !done) return std::unexpected(done.error());
    return from_variant(result.get());
  }

  Result<void> put_property(std::string_view member, Variant value) override {
    ComVariant argument;
    if (auto made = to_variant(value, argument.get()); !made) return made;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS parameters{&argument.get(), &named, 1, 1};
    return invoke(member, DISPATCH_PROPERTYPUT, parameters, nullptr);
  }

  Result<Variant> call_method(std::string_view member, std::span<const Variant> arguments) override {
    // IDispatch takes the last argument first.
    std::vector<ComVariant> laid(arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      if (auto made = to_variant(arguments[i], laid[arguments.size() - 1 - i].get()); !made)
        return std::unexpected(made.error());
    }
    std::vector<VARIANTARG> values(laid.size());
    for (std::size_t i = 0; i < laid.size(); ++i) values[i] = laid[i].get();  // borrowed: the owners clear them
    DISPPARAMS parameters{values.empty() ? nullptr : values.data(), nullptr, static_cast<UINT>(values.size()), 0};
    ComVariant result;
    // As a method or as a property with arguments, as late-bound callers do: Word's type library
    // has members of both kinds (Selection.Information is a property taking its kind).
    if (auto done = invoke(member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, parameters, &result.get()); !done)
      return std::unexpected(done.error());
    return from_variant(result.get());
  }

 private:
  Result<void> invoke(std::string_view member, WORD kind, DISPPARAMS& parameters, VARIANT* result) {
    std::wstring name = widen(member);
    LPOLESTR names[] = {name.data()};
    DISPID id = DISPID_UNKNOWN;
    const Deadline deadline = retry_deadline();
    HRESULT looked =
        with_retries(deadline, [&] { return dispatch_->GetIDsOfNames(IID_NULL, names, 1, kUserDefaultLocale, &id); });
    if (FAILED(looked)) return std::unexpected(failure_text(looked, nullptr));
    EXCEPINFO exception{};
    const HRESULT done = with_retries(deadline, [&] {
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
      out.bstrVal = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));  // the VARIANT's owner frees it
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

  ComPtr<IDispatch> dispatch_;
};

// The value of a result: objects as objects of this thread, integers of every width as 32-bit
// integers, anything else as its text when it has one.
Result<Variant> from_variant(VARIANT& value) {
  switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL: return Variant();
    case VT_BOOL: return Variant(value.boolVal != VARIANT_FALSE);
    case VT_BSTR:
      return Variant(value.bstrVal != nullptr ? narrow(std::wstring_view(value.bstrVal, ::SysStringLen(value.bstrVal)))
                                              : std::string());
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      ComPtr<IDispatch> dispatch;
      if (value.punkVal == nullptr || FAILED(value.punkVal->QueryInterface(IID_IDispatch, dispatch.put_void())) || !dispatch)
        return Variant(ObjectRef());
      return Variant(ObjectRef(std::make_shared<DispatchObject>(std::move(dispatch))));
    }
    default: break;
  }
  ComVariant converted;
  if (SUCCEEDED(::VariantChangeType(converted.put(), &value, 0, VT_I4)))
    return Variant(static_cast<std::int32_t>(converted.get().lVal));
  if (SUCCEEDED(::VariantChangeType(converted.put(), &value, 0, VT_BSTR)) && converted.get().bstrVal != nullptr) {
    const BSTR text = converted.get().bstrVal;
    return Variant(narrow(std::wstring_view(text, ::SysStringLen(text))));
  }
  return std::unexpected(error_text(kTypeMismatchText, kTypeMismatch));
}

class ComAutomation final : public Automation {
 public:
  void prepare_thread() override { thread_local ThreadApartment apartment; }

  ObjectRef running_application() override {
    CLSID word{};
    if (FAILED(::CLSIDFromProgID(L"Word.Application", &word))) return nullptr;
    const Deadline deadline = retry_deadline();
    ComPtr<IUnknown> running;
    if (FAILED(with_retries(deadline, [&] { return ::GetActiveObject(word, nullptr, running.put()); })) || !running)
      return nullptr;
    ComPtr<IDispatch> dispatch;
    if (FAILED(with_retries(deadline, [&] { return running->QueryInterface(IID_IDispatch, dispatch.put_void()); })) || !dispatch)
      return nullptr;
    return std::make_shared<DispatchObject>(std::move(dispatch));
  }
};

}  // namespace

Automation& default_automation() {
  static ComAutomation instance;
  return instance;
}

std::string_view automation_implementation() { return "COM (Word.Application en cours, IDispatch)"; }

}  // namespace tevra::platform::word
