// The Word of the Win32 back end's contract tests: a program of its own that registers itself as
// "Word.Application" and puts its application object in the running object table, so that the
// back end reaches it as it reaches Word, across processes, through COM's marshalling of
// IDispatch. Behind its IDispatch objects is the in-process Word model: the document, the
// selection, Find and the fonts behave as the model's do, and each member call reaches the model
// and is recorded there.
//   tevra_word_server STATUS-FILE
// It writes its process id to STATUS-FILE once it is in the table, and ends by itself after a few
// minutes. The tests steer it through Application.TestControl (never recorded):
//   SetDocument(text) SetSelection(start, end) Selection -> "start end" FormatAt(position) ->
//   "bold italic underline style" FindSettings -> "text|wildcards|forward|wrap"
//   FailMember(member, error) ("" works again) Busy(ms): every call refused for that long
//   Refusals -> count  Calls -> the recorded calls, one a line  ClearCalls
//   HangOn(member): that member's next call waits for the tests' release event
//   DieOn(member): the process ends inside that member's next call
// It refuses to register over another program's "Word.Application" (a real Word).
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/windows/win32.hpp"
#include "platform/word/control.hpp"
#include "tests/platform/word/server/test_word_class.hpp"

namespace {

using namespace tevra::platform::word;
using tevra::platform::system::win32::narrow;
using tevra::platform::system::win32::widen;

constexpr const wchar_t* kClassId = tevra::platform::word::testing::kTestWordClass;
constexpr const wchar_t* kProgIdKey = tevra::platform::word::testing::kWordProgIdKey;
constexpr UINT kLongestLifeMs = 5 * 60 * 1000;
constexpr DWORD kLongestHangMs = 60 * 1000;

std::unique_ptr<WordControl> g_word;
std::atomic<ULONGLONG> g_busy_until{0};
std::atomic<std::size_t> g_refusals{0};

// The members the model answers, on whichever object: GetIDsOfNames knows them, as Word's type
// library knows its own; any other name is unknown there already.
const std::vector<std::wstring>& known_names() {
  static const std::vector<std::wstring> names{
      L"Selection", L"ActiveDocument", L"Content", L"Start",      L"End",   L"Find",    L"Select",
      L"Information", L"Font",       L"ClearFormatting", L"Style", L"HomeKey", L"Collapse", L"Bold",
      L"Italic",    L"Underline",    L"Text",    L"MatchWildcards", L"Forward", L"Wrap", L"Execute",
      L"TestControl", L"SetDocument", L"SetSelection", L"FormatAt", L"FindSettings", L"FailMember",
      L"Busy",      L"Refusals",     L"Calls",   L"ClearCalls",  L"HangOn", L"DieOn"};
  return names;
}

bool busy() { return ::GetTickCount64() < g_busy_until.load(); }

// "description (0xCODE)" as the model writes a failure, back into its parts.
void split_failure(const std::string& text, std::wstring& description, HRESULT& code) {
  const auto at = text.rfind(" (0x");
  code = E_FAIL;
  description = widen(text);
  if (at == std::string::npos) return;
  description = widen(text.substr(0, at));
  code = static_cast<HRESULT>(std::stoul(text.substr(at + 4, 8), nullptr, 16));
}

HRESULT raise(const std::string& failure, EXCEPINFO* exception) {
  std::wstring description;
  HRESULT code = E_FAIL;
  split_failure(failure, description, code);
  if (exception != nullptr) {
    *exception = EXCEPINFO{};
    exception->bstrSource = ::SysAllocString(L"Word");
    exception->bstrDescription = ::SysAllocString(description.c_str());
    exception->scode = code;
  }
  return DISP_E_EXCEPTION;
}

Variant from_variant(const VARIANT& value) {
  switch (value.vt) {
    case VT_BOOL: return Variant(value.boolVal != VARIANT_FALSE);
    case VT_I4: return Variant(static_cast<std::int32_t>(value.lVal));
    case VT_BSTR: return Variant(value.bstrVal != nullptr ? narrow(value.bstrVal) : std::string());
    case VT_EMPTY:
    case VT_ERROR: return Variant();
    default: break;
  }
  VARIANT converted;
  ::VariantInit(&converted);
  Variant out;
  if (SUCCEEDED(::VariantChangeType(&converted, const_cast<VARIANT*>(&value), 0, VT_I4))) out = Variant(static_cast<std::int32_t>(converted.lVal));
  ::VariantClear(&converted);
  return out;
}

void put_text(VARIANT* result, const std::string& text) {
  if (result == nullptr) return;
  result->vt = VT_BSTR;
  result->bstrVal = ::SysAllocString(widen(text).c_str());
}

class Dispatch final : public IDispatch {
 public:
  // A model object, or (none) the tests' control.
  explicit Dispatch(ObjectRef object) : object_(std::move(object)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (object_ && busy()) return refuse();
    HRESULT result = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      const auto& known = known_names();
      for (std::size_t k = 0; k < known.size(); ++k) {
        if (known[k] == names[i]) ids[i] = static_cast<DISPID>(k + 1);
      }
      if (ids[i] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
    }
    return result;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD kind, DISPPARAMS* parameters, VARIANT* result,
                                   EXCEPINFO* exception, UINT*) override {
    const auto& known = known_names();
    if (id < 1 || static_cast<std::size_t>(id) > known.size()) return DISP_E_MEMBERNOTFOUND;
    const std::string member = narrow(known[static_cast<std::size_t>(id - 1)]);
    std::vector<Variant> arguments;
    for (UINT i = parameters != nullptr ? parameters->cArgs : 0; i > 0; --i) arguments.push_back(from_variant(parameters->rgvarg[i - 1]));
    if (result != nullptr) ::VariantInit(result);
    if (!object_) return control(member, arguments, result);
    if (busy()) return refuse();
    if (member == "TestControl") {
      result->vt = VT_DISPATCH;
      result->pdispVal = new Dispatch(nullptr);
      return S_OK;
    }
    if (kind & DISPATCH_PROPERTYPUT) {
      if (arguments.empty()) return DISP_E_BADPARAMCOUNT;
      auto done = object_->put_property(member, arguments.back());
      return done ? S_OK : raise(done.error(), exception);
    }
    auto answer = (kind & DISPATCH_METHOD) ? object_->call_method(member, arguments) : object_->get_property(member);
    if (!answer) return raise(answer.error(), exception);
    if (result == nullptr) return S_OK;
    const Variant& v = *answer;
    if (const auto* b = std::get_if<bool>(&v.value)) {
      result->vt = VT_BOOL;
      result->boolVal = *b ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (const auto* i = std::get_if<std::int32_t>(&v.value)) {
      result->vt = VT_I4;
      result->lVal = *i;
    } else if (const auto* s = std::get_if<std::string>(&v.value)) {
      put_text(result, *s);
    } else if (const auto* o = std::get_if<ObjectRef>(&v.value); o && *o) {
      result->vt = VT_DISPATCH;
      result->pdispVal = new Dispatch(*o);
    }
    return S_OK;
  }

 private:
  static HRESULT refuse() {
    ++g_refusals;
    return RPC_E_SERVERCALL_RETRYLATER;
  }

  static std::string text_at(const std::vector<Variant>& arguments, std::size_t i) {
    if (i >= arguments.size()) return {};
    const auto* s = std::get_if<std::string>(&arguments[i].value);
    return s ? *s : std::string();
  }
  static std::int32_t int_at(const std::vector<Variant>& arguments, std::size_t i) {
    if (i >= arguments.size()) return 0;
    return to_int32(arguments[i]).value_or(0);
  }

  static HRESULT control(const std::string& member, const std::vector<Variant>& arguments, VARIANT* result) {
    WordControl& word = *g_word;
    if (member == "SetDocument") {
      word.set_document(text_at(arguments, 0));
    } else if (member == "SetSelection") {
      word.set_selection({static_cast<std::size_t>(int_at(arguments, 0)), static_cast<std::size_t>(int_at(arguments, 1))});
    } else if (member == "Selection") {
      const auto s = word.selection();
      put_text(result, std::to_string(s.start) + " " + std::to_string(s.end));
    } else if (member == "FormatAt") {
      const auto f = word.format_at(static_cast<std::size_t>(int_at(arguments, 0)));
      put_text(result, std::to_string(f.bold) + " " + std::to_string(f.italic) + " " + std::to_string(f.underline) + " " + f.style);
    } else if (member == "FindSettings") {
      const auto f = word.find_settings();
      put_text(result, f.text + "|" + std::to_string(f.match_wildcards) + "|" + std::to_string(f.forward) + "|" +
                           std::to_string(f.wrap));
    } else if (member == "FailMember") {
      const std::string error = text_at(arguments, 1);
      word.fail_member(text_at(arguments, 0), error.empty() ? std::nullopt : std::optional<std::string>(error));
    } else if (member == "Busy") {
      g_busy_until = ::GetTickCount64() + static_cast<ULONGLONG>(int_at(arguments, 0));
    } else if (member == "Refusals") {
      if (result != nullptr) {
        result->vt = VT_I4;
        result->lVal = static_cast<LONG>(g_refusals.load());
      }
    } else if (member == "Calls") {
      std::string lines;
      for (const auto& call : word.calls()) lines += call + "\n";
      put_text(result, lines);
    } else if (member == "ClearCalls") {
      word.clear_calls();
    } else if (member == "HangOn") {
      const std::string hung = text_at(arguments, 0);
      word.set_member_hook(hung, [hung] {
        g_word->set_member_hook(hung, nullptr);
        const std::wstring pid = std::to_wstring(::GetCurrentProcessId());
        HANDLE entered = ::CreateEventW(nullptr, TRUE, FALSE, (L"Local\\tevra-word-hung-" + pid).c_str());
        HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, (L"Local\\tevra-word-release-" + pid).c_str());
        ::SetEvent(entered);
        ::WaitForSingleObject(release, kLongestHangMs);
        ::CloseHandle(release);
        ::CloseHandle(entered);
      });
    } else if (member == "DieOn") {
      word.set_member_hook(text_at(arguments, 0), [] { ::ExitProcess(3); });
    } else {
      return DISP_E_MEMBERNOTFOUND;
    }
    return S_OK;
  }

  ObjectRef object_;
  std::atomic<long> refs_{1};
};

std::wstring registered_class(HKEY root) {
  wchar_t value[64] = {};
  DWORD size = sizeof value;
  if (::RegGetValueW(root, kProgIdKey, nullptr, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) return {};
  return value;
}

// Registers the program identifier for this server, in the user's classes (which Windows merges
// into the classes root) and in the machine's (which Wine reads alone); never over another class.
bool register_prog_id() {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    const std::wstring existing = registered_class(root);
    if (!existing.empty() && _wcsicmp(existing.c_str(), kClassId) != 0) return false;
  }
  const auto bytes = static_cast<DWORD>((wcslen(kClassId) + 1) * sizeof(wchar_t));
  const bool user = ::RegSetKeyValueW(HKEY_CURRENT_USER, kProgIdKey, nullptr, REG_SZ, kClassId, bytes) == ERROR_SUCCESS;
  ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kProgIdKey, nullptr, REG_SZ, kClassId, bytes);  // refused without the right: fine
  return user;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  if (!register_prog_id()) return 4;
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 5;
  g_word = make_word_model();
  CLSID id{};
  if (FAILED(::CLSIDFromString(kClassId, &id))) return 6;
  auto* application = new Dispatch(g_word->automation().running_application());
  DWORD cookie = 0;
  if (FAILED(::RegisterActiveObject(application, id, ACTIVEOBJECT_STRONG, &cookie))) return 7;
  {
    std::ofstream status{std::filesystem::path(argv[1])};
    status << ::GetCurrentProcessId() << "\n";
  }
  ::SetTimer(nullptr, 0, kLongestLifeMs, nullptr);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER) break;
    ::DispatchMessageW(&message);
  }
  ::RevokeActiveObject(cookie, nullptr);
  application->Release();
  ::CoUninitialize();
  return 0;
}
