/*
 * Reaches the system's UI Automation client through COM, running the calls as jobs on CallThreads
 * with a time limit. Win32Automation makes one client object at first need and keeps it; each
 * create() puts it in a new Session, shared by that client and the elements, patterns and ranges
 * it hands out. Jobs capture copies of the references and values they use, so they don't depend on
 * the caller's objects staying alive. Failed HRESULTs come back as text, and a Session whose call
 * went unanswered refuses its later calls.
 */
#include "platform/uia/windows/win32_automation.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/uia/windows/call_threads.hpp"

namespace tevra::platform::uia::win32 {

namespace c = client;
using system::win32::Bstr;
using system::win32::ComPtr;
using system::win32::ComVariant;

namespace {

using Failure = std::unexpected<std::string>;

// The failure of a call: the system's text of its HRESULT, with the two the client itself gives
// and the missing client (which the system may have no text for) said plainly.
Failure failure(HRESULT result) {
  if (result == c::kElementNotAvailable) return Failure("l'élément UI Automation n'existe plus (UIA_E_ELEMENTNOTAVAILABLE)");
  if (result == c::kTimeout) return Failure("l'application ne répond pas à UI Automation (UIA_E_TIMEOUT)");
  if (result == REGDB_E_CLASSNOTREG) return Failure("aucun client UI Automation n'est enregistré (REGDB_E_CLASSNOTREG)");
  return Failure(system::win32::hresult_text(result));
}

Failure missing(const char* what) { return Failure(std::string("UI Automation : ") + what); }

}  // namespace

// What a client and everything it hands out share: the threads, the client object, and whether
// one of its calls overran. A client serves one use (a probe, a paste's test, a scan): once an
// application left one of its calls unanswered, the rest of that use fails at once instead of
// waiting the limit again for each read.
struct Session {
  std::shared_ptr<CallThreads> threads;
  // The same client object serves every Session made by one Win32Automation; only the unanswered
  // flag is separate for each.
  HeldRef<c::IUIAutomation> automation;
  std::chrono::milliseconds call_limit;
  // Used by find_first and find_all; the other calls run under call_limit.
  std::chrono::milliseconds search_limit;
  // Held by pointer because an atomic can't be moved while a Session is moved into place on
  // creation. It also lets the const methods raise the flag, and copies of a Session would share
  // it.
  std::shared_ptr<std::atomic<bool>> unanswered = std::make_shared<std::atomic<bool>>(false);

  template <class T>
  std::expected<T, std::string> call(std::function<std::expected<T, std::string>()> job) const {
    return bounded<T>(std::move(job), call_limit);
  }
  template <class T>
  std::expected<T, std::string> search(std::function<std::expected<T, std::string>()> job) const {
    return bounded<T>(std::move(job), search_limit);
  }

 private:
  template <class T>
  std::expected<T, std::string> bounded(std::function<std::expected<T, std::string>()> job,
                                        std::chrono::milliseconds limit) const {
    // Tested before the job is queued. Calls already past this point when the flag goes up still
    // run to their own limit.
    if (*unanswered) return std::unexpected<std::string>(kUnansweredText);
    std::optional<CallThreads::Failure::Kind> why;
    auto answer = threads->call<T>(std::move(job), limit, &why);
    // NotRun doesn't count against the application, so it leaves the session usable; the other
    // kinds raise the flag. Nothing lowers it again: a new client from create() starts with a
    // fresh one.
    if (why && *why != CallThreads::Failure::Kind::NotRun) *unanswered = true;
    return answer;
  }

  static constexpr const char* kUnansweredText = "UI Automation : l'application n'a pas répondu à un appel précédent";
};

namespace {

using SessionRef = std::shared_ptr<const Session>;
using HeldElement = HeldRef<c::IUIAutomationElement>;

// Declared early because the element's own methods wrap the elements they find, while the body
// needs the complete Win32Element.
ElementRef wrap(const SessionRef& session, HeldElement element);

// A text read from the provider as a BSTR, freed here whatever the answer.
template <class I>
std::expected<std::string, std::string> read_text(I* object, HRESULT (STDMETHODCALLTYPE I::*getter)(BSTR*)) {
  Bstr text;
  // The getter is a pointer to a COM method, which lets one function serve all the string
  // properties and any interface. It must run inside a job, as it calls the provider directly.
  const HRESULT result = (object->*getter)(text.put());
  if (FAILED(result)) return failure(result);
  return text.utf8();
}

template <class I>
std::expected<bool, std::string> read_flag(I* object, HRESULT (STDMETHODCALLTYPE I::*getter)(BOOL*)) {
  BOOL value = FALSE;
  const HRESULT result = (object->*getter)(&value);
  if (FAILED(result)) return failure(result);
  // BOOL is an integer in which any nonzero value is true, so 2 or -1 must read as true as well.
  return value != FALSE;
}

template <class I>
std::expected<int, std::string> read_int(I* object, HRESULT (STDMETHODCALLTYPE I::*getter)(int*)) {
  int value = 0;
  const HRESULT result = (object->*getter)(&value);
  if (FAILED(result)) return failure(result);
  return value;
}

// A VARIANT as the interface carries it; the types no property the program reads has are
// values the program does not use.
Variant from_variant(const VARIANT& value) {
  switch (value.vt) {
    case VT_EMPTY: return Variant{};
    // VARIANT_TRUE is -1, not 1, hence the comparison with VARIANT_FALSE.
    case VT_BOOL: return Variant{value.boolVal != VARIANT_FALSE};
    case VT_I4: return Variant{static_cast<std::int32_t>(value.lVal)};
    case VT_INT: return Variant{static_cast<std::int32_t>(value.intVal)};
    case VT_R8: return Variant{value.dblVal};
    case VT_BSTR:
      // The length comes from the BSTR itself, so text with embedded zero characters isn't cut
      // short. A null BSTR is a valid empty string. The result is a string of its own, which lets
      // the caller clear the VARIANT afterwards.
      return Variant{value.bstrVal ? system::win32::narrow(std::wstring_view(value.bstrVal, ::SysStringLen(value.bstrVal)))
                                   : std::string()};
    // Kept as a marked value and not an error: the read succeeds, and variant_copy is what refuses
    // it later.
    default: return Variant{UnsupportedValue{}};
  }
}

// The items of an array the client hands out (elements, text ranges), each held; at most
// kMaxElementsRead of them.
template <class Item, class Array>
std::expected<std::vector<HeldRef<Item>>, std::string> read_items(const std::shared_ptr<CallThreads>& threads,
                                                                  Array* array) {
  std::vector<HeldRef<Item>> out;
  // No array at all is taken as no items, not as a failure.
  if (!array) return out;
  int length = 0;
  if (const HRESULT result = array->get_Length(&length); FAILED(result)) return failure(result);
  // Items past the bound are dropped without an error, so a list of exactly kMaxElementsRead may
  // be incomplete.
  for (int i = 0; i < length && i < kMaxElementsRead; ++i) {
    Item* item = nullptr;
    // One failed item fails the whole read; the items held so far are let go with the vector.
    if (const HRESULT result = array->GetElement(i, &item); FAILED(result)) return failure(result);
    // A null item is skipped, so the result can be shorter than the array, and callers can use
    // each entry without a test.
    if (auto held = hold(threads, item)) out.push_back(std::move(held));
  }
  return out;
}

// Carries the COM condition through the platform-neutral interface; the find methods get it back
// by casting to this type.
class Win32Condition final : public Condition {
 public:
  explicit Win32Condition(HeldRef<c::IUIAutomationCondition> condition) : condition_(std::move(condition)) {}
  const HeldRef<c::IUIAutomationCondition>& held() const { return condition_; }

 private:
  HeldRef<c::IUIAutomationCondition> condition_;
};

class Win32ValuePattern final : public ValuePattern {
 public:
  Win32ValuePattern(SessionRef session, HeldRef<c::IUIAutomationValuePattern> pattern)
      : session_(std::move(session)), pattern_(std::move(pattern)) {}

  std::expected<std::string, std::string> current_value() const override {
    return session_->call<std::string>(
        [pattern = pattern_] { return read_text(pattern->get(), &c::IUIAutomationValuePattern::get_CurrentValue); });
  }
  std::expected<void, std::string> set_value(std::string_view value) override {
    // The text is copied into the job because a string_view only borrows the caller's characters,
    // which may be gone before the job has finished.
    return session_->call<void>([pattern = pattern_, text = std::string(value)]() -> std::expected<void, std::string> {
      const Bstr wide = Bstr::from_utf8(text);
      // SetValue must not be given the null string that a failed allocation leaves, so this is
      // reported as out of memory.
      if (!wide.get()) return Failure(system::win32::hresult_text(E_OUTOFMEMORY));
      if (const HRESULT result = pattern->get()->SetValue(wide.get()); FAILED(result)) return failure(result);
      return {};
    });
  }

 private:
  SessionRef session_;
  HeldRef<c::IUIAutomationValuePattern> pattern_;
};

// Keeps one live COM range rather than a copy of its text: each read asks the provider again.
class Win32TextRange final : public TextRange {
 public:
  Win32TextRange(SessionRef session, HeldRef<c::IUIAutomationTextRange> range)
      : session_(std::move(session)), range_(std::move(range)) {}

  std::expected<std::string, std::string> text() const override {
    return session_->call<std::string>([range = range_]() -> std::expected<std::string, std::string> {
      Bstr text;
      // -1: the whole text of the range.
      if (const HRESULT result = range->get()->GetText(-1, text.put()); FAILED(result)) return failure(result);
      return text.utf8();
    });
  }
  std::expected<void, std::string> expand_to_word() override {
    // Moves the ends of the held range itself, so later text and rectangle reads on this object
    // cover the word.
    return session_->call<void>([range = range_]() -> std::expected<void, std::string> {
      if (const HRESULT result = range->get()->ExpandToEnclosingUnit(c::kTextUnitWord); FAILED(result)) return failure(result);
      return {};
    });
  }
  std::expected<std::vector<double>, std::string> bounding_rectangles() const override {
    return session_->call<std::vector<double>>([range = range_]() -> std::expected<std::vector<double>, std::string> {
      // The caller owns the array returned here. Once it is non-null, each later step records its
      // failure in `result` instead of returning, so that the array is destroyed on every path.
      SAFEARRAY* array = nullptr;
      if (const HRESULT result = range->get()->GetBoundingRectangles(&array); FAILED(result)) return failure(result);
      std::vector<double> out;
      if (!array) return out;
      VARTYPE type = VT_EMPTY;
      LONG lower = 0;
      // With lower at 0, this start value describes an empty array until the real bounds are read.
      LONG upper = -1;
      double* data = nullptr;
      HRESULT result = ::SafeArrayGetVartype(array, &type);
      // The data is read below as a flat run of doubles, so any other element type or number of
      // dimensions has to be refused first.
      if (SUCCEEDED(result) && (type != VT_R8 || ::SafeArrayGetDim(array) != 1)) result = DISP_E_BADVARTYPE;
      if (SUCCEEDED(result)) result = ::SafeArrayGetLBound(array, 1, &lower);
      if (SUCCEEDED(result)) result = ::SafeArrayGetUBound(array, 1, &upper);
      if (SUCCEEDED(result)) result = ::SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
      // Access locks the array. It must be undone before SafeArrayDestroy, which refuses an array
      // that is still locked.
      if (SUCCEEDED(result)) {
        // Four numbers a line, for as many lines as elements are read at most.
        const LONG count = std::min<LONG>(upper - lower + 1, 4 * kMaxElementsRead);
        // Both bounds are inclusive: 0 and 7 give 8 numbers, the rectangles of two lines, while 0
        // and -1 give 0 and leave the vector empty.
        if (count > 0) out.assign(data, data + count);
        ::SafeArrayUnaccessData(array);
      }
      ::SafeArrayDestroy(array);
      // Looked at only now, after the array is freed.
      if (FAILED(result)) return failure(result);
      return out;
    });
  }

 private:
  SessionRef session_;
  HeldRef<c::IUIAutomationTextRange> range_;
};

// The Text pattern of an element, held; fails when the element has none.
std::expected<ComPtr<c::IUIAutomationTextPattern>, std::string> text_pattern(c::IUIAutomationElement* element) {
  // A plain ComPtr is enough because the callers use and drop the pattern inside the same job;
  // what leaves a job goes into a HeldRef instead.
  ComPtr<c::IUIAutomationTextPattern> pattern;
  if (const HRESULT result = element->GetCurrentPatternAs(c::kTextPatternId, c::kIidIUIAutomationTextPattern,
                                                          pattern.put_void());
      FAILED(result)) {
    return failure(result);
  }
  // A lookup can succeed and still give no pattern. Turning that into an error lets callers
  // dereference the result.
  if (!pattern) return missing("pas de motif Texte");
  return pattern;
}

// Each read is a separate bounded call to the provider, with nothing cached, so two reads in a row
// may describe different states of the element.
class Win32Element final : public Element {
 public:
  Win32Element(SessionRef session, HeldElement element) : session_(std::move(session)), element_(std::move(element)) {}
  const HeldElement& held() const { return element_; }

  std::expected<std::string, std::string> current_name() const override {
    return text_of(&c::IUIAutomationElement::get_CurrentName);
  }
  std::expected<std::string, std::string> current_automation_id() const override {
    return text_of(&c::IUIAutomationElement::get_CurrentAutomationId);
  }
  std::expected<std::string, std::string> current_class_name() const override {
    return text_of(&c::IUIAutomationElement::get_CurrentClassName);
  }
  std::expected<std::uint32_t, std::string> current_process_id() const override {
    auto pid = session_->call<int>(
        [e = element_] { return read_int(e->get(), &c::IUIAutomationElement::get_CurrentProcessId); });
    if (!pid) return std::unexpected(std::move(pid.error()));
    // The interface gives the id as a signed int; the cast restores the unsigned value, so -1
    // becomes 4294967295.
    return static_cast<std::uint32_t>(*pid);
  }
  std::expected<std::int32_t, std::string> current_control_type() const override {
    return session_->call<int>(
        [e = element_] { return read_int(e->get(), &c::IUIAutomationElement::get_CurrentControlType); });
  }
  std::expected<bool, std::string> current_is_enabled() const override {
    return flag_of(&c::IUIAutomationElement::get_CurrentIsEnabled);
  }
  std::expected<bool, std::string> current_is_keyboard_focusable() const override {
    return flag_of(&c::IUIAutomationElement::get_CurrentIsKeyboardFocusable);
  }
  std::expected<bool, std::string> current_value_is_read_only() const override {
    auto value = current_property_value(property::kValueIsReadOnly);
    if (!value) return std::unexpected(std::move(value.error()));
    // An empty or differently typed answer is an error, not false: false would tell the caller
    // that the element can be written to.
    if (const auto* flag = std::get_if<bool>(&value->value)) return *flag;
    return missing("la propriété ValueIsReadOnly n'est pas un booléen");
  }
  std::expected<Variant, std::string> current_property_value(int property_id) const override {
    return session_->call<Variant>([e = element_, property_id]() -> std::expected<Variant, std::string> {
      // Frees what the provider put in it when the job ends; from_variant has taken its own copy
      // by then.
      ComVariant value;
      if (const HRESULT result = e->get()->GetCurrentPropertyValue(property_id, value.put()); FAILED(result)) {
        return failure(result);
      }
      return from_variant(value.get());
    });
  }
  std::expected<Rect, std::string> current_bounding_rectangle() const override {
    return session_->call<Rect>([e = element_]() -> std::expected<Rect, std::string> {
      RECT rect{};
      if (const HRESULT result = e->get()->get_CurrentBoundingRectangle(&rect); FAILED(result)) return failure(result);
      // The four numbers are the edges as given, so a width is right minus left.
      return Rect{rect.left, rect.top, rect.right, rect.bottom};
    });
  }
  std::expected<std::unique_ptr<ValuePattern>, std::string> get_pattern(int pattern_id) const override {
    // Only the Value pattern is wrapped. Another id gets the null answer that means no such
    // pattern, without a call to the provider.
    if (pattern_id != kValuePatternId) return std::unique_ptr<ValuePattern>();
    const auto& session = session_;
    auto pattern = session->call<HeldRef<c::IUIAutomationValuePattern>>(
        [e = element_, threads = session->threads]() -> std::expected<HeldRef<c::IUIAutomationValuePattern>, std::string> {
          // Receives a reference that this code owns; hold takes it over, so there is no Release
          // here.
          c::IUIAutomationValuePattern* pattern = nullptr;
          if (const HRESULT result = e->get()->GetCurrentPatternAs(kValuePatternId, c::kIidIUIAutomationValuePattern,
                                                                   reinterpret_cast<void**>(&pattern));
              FAILED(result)) {
            return failure(result);
          }
          return hold(threads, pattern);
        });
    if (!pattern) return std::unexpected(std::move(pattern.error()));
    // The element answered but has no Value pattern, which isn't an error.
    if (!*pattern) return std::unique_ptr<ValuePattern>();
    return std::make_unique<Win32ValuePattern>(session_, std::move(*pattern));
  }
  std::expected<std::vector<ElementRef>, std::string> children() const override {
    auto found = session_->call<std::vector<HeldElement>>(
        [e = element_, session = session_]() -> std::expected<std::vector<HeldElement>, std::string> {
          ComPtr<c::IUIAutomationTreeWalker> walker;
          // Children come from the raw view, while control_view_parent climbs the control view.
          // Going down and then up may therefore not return to the same element.
          if (const HRESULT result = session->automation->get()->get_RawViewWalker(walker.put()); FAILED(result)) {
            return failure(result);
          }
          if (!walker) return missing("pas d'arbre brut");
          std::vector<HeldElement> out;
          c::IUIAutomationElement* next = nullptr;
          HRESULT result = walker->GetFirstChildElement(e->get(), &next);
          // Ends at the last sibling, at a failed step or at the bound. As in read_items, reaching
          // the bound isn't reported.
          while (SUCCEEDED(result) && next && out.size() < static_cast<std::size_t>(kMaxElementsRead)) {
            // Held before the next step, since the sibling is asked for from the element just
            // stored.
            out.push_back(hold(session->threads, next));
            // The vector now owns that element. Without this reset, a failed step could leave the
            // old pointer in place, and the Release after the loop would free it a second time.
            next = nullptr;
            result = walker->GetNextSiblingElement(out.back()->get(), &next);
          }
          // When the bound stops the loop, the following sibling has already been fetched and
          // nobody holds it.
          if (next) next->Release();  // past the bound
          // A failed step discards the children gathered so far, so a partial list is never
          // returned as complete.
          if (FAILED(result)) return failure(result);
          return out;
        });
    if (!found) return std::unexpected(std::move(found.error()));
    return wrap_all(std::move(*found));
  }
  std::expected<ElementRef, std::string> find_first(const Condition& condition, TreeScope scope) const override {
    // A condition made by another implementation has no COM object behind it to pass on.
    const auto* own = dynamic_cast<const Win32Condition*>(&condition);
    if (!own) return missing("condition d'un autre client");
    auto found = session_->search<HeldElement>(
        [e = element_, wanted = own->held(), scope, threads = session_->threads]() -> std::expected<HeldElement, std::string> {
          c::IUIAutomationElement* first = nullptr;
          // The scope goes through as a number, so the values of TreeScope must stay those of the
          // system's own enumeration.
          if (const HRESULT result = e->get()->FindFirst(static_cast<int>(scope), wanted->get(), &first); FAILED(result)) {
            return failure(result);
          }
          return hold(threads, first);
        });
    if (!found) return std::unexpected(std::move(found.error()));
    // No match is a success with a null reference, kept apart from a failed search.
    if (!*found) return ElementRef();
    return wrap(session_, std::move(*found));
  }
  std::expected<std::vector<ElementRef>, std::string> find_all(const Condition& condition, TreeScope scope) const override {
    const auto* own = dynamic_cast<const Win32Condition*>(&condition);
    if (!own) return missing("condition d'un autre client");
    auto found = session_->search<std::vector<HeldElement>>(
        [e = element_, wanted = own->held(), scope,
         threads = session_->threads]() -> std::expected<std::vector<HeldElement>, std::string> {
          // The array stays inside the job; only its items leave, each in its own reference.
          ComPtr<c::IUIAutomationElementArray> array;
          if (const HRESULT result = e->get()->FindAll(static_cast<int>(scope), wanted->get(), array.put());
              FAILED(result)) {
            return failure(result);
          }
          return read_items<c::IUIAutomationElement>(threads, array.get());
        });
    if (!found) return std::unexpected(std::move(found.error()));
    return wrap_all(std::move(*found));
  }
  std::expected<std::vector<TextRangeRef>, std::string> text_selection() const override {
    using Ranges = std::vector<HeldRef<c::IUIAutomationTextRange>>;
    auto found = session_->call<Ranges>([e = element_, threads = session_->threads]() -> std::expected<Ranges, std::string> {
      // Finding the pattern and reading the selection share one job, and so one time limit.
      auto pattern = text_pattern(e->get());
      if (!pattern) return std::unexpected(std::move(pattern.error()));
      ComPtr<c::IUIAutomationTextRangeArray> array;
      if (const HRESULT result = (*pattern)->GetSelection(array.put()); FAILED(result)) return failure(result);
      // An element with the Text pattern but nothing selected can give an empty list, which is a
      // success.
      return read_items<c::IUIAutomationTextRange>(threads, array.get());
    });
    if (!found) return std::unexpected(std::move(found.error()));
    std::vector<TextRangeRef> out;
    for (auto& range : *found) out.push_back(std::make_unique<Win32TextRange>(session_, std::move(range)));
    return out;
  }
  std::expected<TextRangeRef, std::string> text_document_range() const override {
    using Range = HeldRef<c::IUIAutomationTextRange>;
    auto found = session_->call<Range>([e = element_, threads = session_->threads]() -> std::expected<Range, std::string> {
      auto pattern = text_pattern(e->get());
      if (!pattern) return std::unexpected(std::move(pattern.error()));
      c::IUIAutomationTextRange* range = nullptr;
      if (const HRESULT result = (*pattern)->get_DocumentRange(&range); FAILED(result)) return failure(result);
      // A document range is expected from any Text pattern, so a null one is an error here, unlike
      // a missing selection.
      if (!range) return missing("pas de texte");
      return hold(threads, range);
    });
    if (!found) return std::unexpected(std::move(found.error()));
    return std::make_unique<Win32TextRange>(session_, std::move(*found));
  }

 private:
  std::expected<std::string, std::string> text_of(HRESULT (STDMETHODCALLTYPE c::IUIAutomationElement::*getter)(BSTR*)) const {
    // The getter is captured by value along with the element's reference, so the job needs nothing
    // from this object.
    return session_->call<std::string>([e = element_, getter] { return read_text(e->get(), getter); });
  }
  std::expected<bool, std::string> flag_of(HRESULT (STDMETHODCALLTYPE c::IUIAutomationElement::*getter)(BOOL*)) const {
    return session_->call<bool>([e = element_, getter] { return read_flag(e->get(), getter); });
  }
  std::vector<ElementRef> wrap_all(std::vector<HeldElement> elements) const {
    std::vector<ElementRef> out;
    out.reserve(elements.size());
    // Each wrapper shares this element's Session, so an unanswered call on one child also stops
    // calls on its siblings and parent.
    for (auto& element : elements) out.push_back(wrap(session_, std::move(element)));
    return out;
  }

  SessionRef session_;
  HeldElement element_;
};

ElementRef wrap(const SessionRef& session, HeldElement element) {
  return std::make_unique<Win32Element>(session, std::move(element));
}

// An element handed out by the client object: none (null) fails with `none`.
std::expected<ElementRef, std::string> element_of(const SessionRef& session,
                                                  std::expected<HeldElement, std::string> found, const char* none) {
  // An error from the call is passed on unchanged; `none` is only for a call that succeeded with a
  // null element.
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return missing(none);
  return wrap(session, std::move(*found));
}

// The entry points to the tree. Every element reached from here carries this client's Session,
// which keeps the threads and the client object alive even once the client is gone.
class Win32Client final : public Automation {
 public:
  explicit Win32Client(SessionRef session) : session_(std::move(session)) {}

  std::expected<ElementRef, std::string> focused_element() override {
    return element_of(session_, session_->call<HeldElement>([session = session_]() -> std::expected<HeldElement, std::string> {
      c::IUIAutomationElement* element = nullptr;
      if (const HRESULT result = session->automation->get()->GetFocusedElement(&element); FAILED(result)) {
        return failure(result);
      }
      return hold(session->threads, element);
    }), "aucun élément n'a le focus");
  }
  std::expected<ElementRef, std::string> element_from_window(std::uint64_t window) override {
    return element_of(session_, session_->call<HeldElement>([session = session_, window]() -> std::expected<HeldElement, std::string> {
      c::IUIAutomationElement* element = nullptr;
      // The handle travels as a 64-bit number; going through uintptr_t gives it the width of a
      // pointer on this build.
      const HWND handle = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
      if (const HRESULT result = session->automation->get()->ElementFromHandle(handle, &element); FAILED(result)) {
        return failure(result);
      }
      return hold(session->threads, element);
    }), "aucun élément pour cette fenêtre");
  }
  std::expected<ElementRef, std::string> control_view_parent(const Element& element) override {
    // Only elements of this implementation hold a COM element for the walker. The cast accepts
    // those of another Win32Client too, but the call runs under this client's Session.
    const auto* own = dynamic_cast<const Win32Element*>(&element);
    if (!own) return missing("élément d'un autre client");
    auto parent = session_->call<HeldElement>([session = session_, child = own->held()]() -> std::expected<HeldElement, std::string> {
      ComPtr<c::IUIAutomationTreeWalker> walker;
      if (const HRESULT result = session->automation->get()->get_ControlViewWalker(walker.put()); FAILED(result)) {
        return failure(result);
      }
      if (!walker) return missing("pas d'arbre de contrôle");
      c::IUIAutomationElement* parent = nullptr;
      if (const HRESULT result = walker->GetParentElement(child->get(), &parent); FAILED(result)) return failure(result);
      // A null parent is held as an empty reference, which the caller below turns into the null
      // answer for the root.
      return hold(session->threads, parent);
    });
    if (!parent) return std::unexpected(std::move(parent.error()));
    if (!*parent) return ElementRef();  // the root
    return wrap(session_, std::move(*parent));
  }
  std::expected<ConditionRef, std::string> create_property_condition(int property_id, std::int32_t value) override {
    auto condition = session_->call<HeldRef<c::IUIAutomationCondition>>(
        [session = session_, property_id, value]() -> std::expected<HeldRef<c::IUIAutomationCondition>, std::string> {
          VARIANT wanted;
          ::VariantInit(&wanted);
          // Conditions compare 32-bit integers only. A VT_I4 owns no memory, so this VARIANT needs
          // no clearing afterwards.
          wanted.vt = VT_I4;
          wanted.lVal = value;
          c::IUIAutomationCondition* condition = nullptr;
          if (const HRESULT result = session->automation->get()->CreatePropertyCondition(property_id, wanted, &condition);
              FAILED(result)) {
            return failure(result);
          }
          // Checked here so that a Win32Condition never holds an empty reference, which the find
          // methods would pass on without a test.
          if (!condition) return missing("pas de condition");
          return hold(session->threads, condition);
        });
    if (!condition) return std::unexpected(std::move(condition.error()));
    return std::make_unique<Win32Condition>(std::move(*condition));
  }

 private:
  SessionRef session_;
};

}  // namespace

// Makes the COM object directly on the thread that calls it, so COM must already be initialised
// there.
std::expected<ClientObject, std::string> create_system_client() {
  ComPtr<c::IUIAutomation2> eight;
  // Any failure here, not just a missing class, leads to the older class below, and only that
  // second failure is reported.
  if (SUCCEEDED(::CoCreateInstance(c::kClsidCUIAutomation8, nullptr, CLSCTX_INPROC_SERVER, c::kIidIUIAutomation2,
                                   eight.put_void())) &&
      eight) {
    // Moves the single reference from one smart pointer to the other without counting it again.
    // IUIAutomation2 extends IUIAutomation, so the same pointer serves as both.
    return ClientObject{ComPtr<c::IUIAutomation>::adopt(eight.release()), "CUIAutomation8"};
  }
  ComPtr<c::IUIAutomation> automation;
  const HRESULT result = ::CoCreateInstance(c::kClsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER,
                                            c::kIidIUIAutomation, automation.put_void());
  if (FAILED(result)) return failure(result);
  if (!automation) return missing("pas d'objet client");
  return ClientObject{std::move(automation), "CUIAutomation"};
}

// The options are set in the constructor and only read after that; the mutex guards the client
// object and its name, which are filled in together.
struct Win32Automation::State {
  Win32AutomationOptions options;
  std::shared_ptr<CallThreads> threads = std::make_shared<CallThreads>();
  std::mutex mutex;
  HeldRef<c::IUIAutomation> automation;  // once made
  std::string implementation;
};

Win32Automation::Win32Automation(Win32AutomationOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

// Clients made earlier aren't cut off: their Session shares the threads and the client object,
// which stay alive until the last user lets go.
Win32Automation::~Win32Automation() = default;

namespace {

// The client object, made at the first use.
std::expected<HeldRef<c::IUIAutomation>, std::string> client_object(Win32Automation::State& state) {
  // Held while the object is being made, so callers arriving together wait for that one attempt
  // instead of each making a client.
  std::lock_guard lock(state.mutex);
  // Returns a copy of the reference, taken under the lock.
  if (state.automation) return state.automation;
  struct Made {
    HeldRef<c::IUIAutomation> automation;
    std::string implementation;
  };
  // Made in a job under call_limit, so a factory that hangs can't block the caller for good. A
  // failure isn't remembered: the state stays empty and the next use tries again.
  auto made = state.threads->call<Made>(
      [factory = state.options.factory, threads = state.threads]() -> std::expected<Made, std::string> {
        auto object = factory();
        if (!object) return std::unexpected(std::move(object.error()));
        if (!object->automation) return missing("pas d'objet client");
        // The Windows 8 client bounds each provider's answer itself.
        ComPtr<c::IUIAutomation2> eight;
        // An older client doesn't offer this interface and goes on without provider limits of its
        // own; the limit on each call still applies. The results of setting them are ignored for
        // the same reason.
        if (SUCCEEDED(object->automation->QueryInterface(c::kIidIUIAutomation2, eight.put_void())) && eight) {
          (void)eight->put_ConnectionTimeout(kProviderConnectionLimitMs);
          (void)eight->put_TransactionTimeout(kProviderTransactionLimitMs);
        }
        // release() gives up the pointer without dropping its reference, which hold then takes
        // over.
        return Made{hold(threads, object->automation.release()), std::move(object->implementation)};
      },
      state.options.call_limit);
  if (!made) return std::unexpected(std::move(made.error()));
  state.implementation = std::move(made->implementation);
  // Stored only after the job succeeded, so a non-empty reference here means that the name is set
  // too.
  state.automation = std::move(made->automation);
  return state.automation;
}

}  // namespace

std::expected<std::unique_ptr<Automation>, std::string> Win32Automation::create() {
  auto automation = client_object(*state_);
  if (!automation) return std::unexpected(std::move(automation.error()));
  // The Session copies the limits and starts with its unanswered flag down, so trouble in an
  // earlier client doesn't carry over.
  auto session = std::make_shared<const Session>(
      Session{state_->threads, std::move(*automation), state_->options.call_limit, state_->options.search_limit});
  return std::make_unique<Win32Client>(std::move(session));
}

std::expected<std::string, std::string> Win32Automation::implementation() {
  auto automation = client_object(*state_);
  if (!automation) return std::unexpected(std::move(automation.error()));
  // client_object has released the lock by now. Taking it before that call would deadlock, as
  // std::mutex can't be locked twice by one thread.
  std::lock_guard lock(state_->mutex);
  return state_->implementation;
}

std::size_t Win32Automation::held_threads() const { return state_->threads->held_threads(); }

}  // namespace tevra::platform::uia::win32
