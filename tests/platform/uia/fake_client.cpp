/*
 * Plays UI Automation's client on Windows with COM objects that answer from element descriptions
 * kept in a shared world. The factory makes the automation object, which looks up a window or the
 * focus under the world's mutex, copies the description and hands out an element; searches,
 * patterns and text ranges come from elements, and walkers step between them. Reads and writes on
 * an element, its patterns and its ranges check the thread's apartment, then the element's fate,
 * before answering. Each object holds the world and counts itself there while it lives. An object
 * handed out carries one reference for the caller to release.
 */
#ifdef _WIN32
#include "tests/platform/uia/fake_client.hpp"

#include <chrono>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/system/windows/com.hpp"

namespace tevra::platform::uia::testing {
namespace {

namespace c = client;
using system::win32::widen;

// Every call checks the apartment of its thread: UI Automation's objects belong to the
// multithreaded one, which a thread must have entered itself (the implicit one does not count).
void check_apartment(FakeWorld& world) {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  const HRESULT result = ::CoGetApartmentType(&type, &qualifier);
  // A system without this query cannot tell, so the call is not counted. A thread that entered no
  // apartment either makes the query fail or shows the implicit one, and both are counted.
  if (result == E_NOTIMPL) return;
  if (FAILED(result) || type != APTTYPE_MTA || qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA) ++world.outside_apartment;
}

// A provider's answer for the element's fate: gone, or hanging until the test lets it go.
HRESULT provider_state(FakeWorld& world, const std::shared_ptr<ElementFate>& fate) {
  // An element without a fate is there and answering. The world's mutex is not taken here, so a
  // hung element blocks the calling thread alone and other elements can still be made.
  if (!fate) return S_OK;
  if (fate->hung) {
    // Counted for the length of the wait, so a test can see that a call is stuck inside. Once let
    // go, the call goes on to the gone check and answers as usual if the element is still there.
    ++world.hanging;
    while (fate->hung) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --world.hanging;
  }
  return fate->gone ? c::kElementNotAvailable : S_OK;
}

// The explicit length keeps embedded null characters and turns an empty text into an empty,
// non-null BSTR. Whoever receives the string has to free it.
BSTR bstr(const std::string& text) {
  const std::wstring wide = widen(text);
  return ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// Reference counting and interface lookup for the fakes. A new object starts at one reference,
// which belongs to whoever called new, and it deletes itself when the count reaches zero. The iids
// are the interfaces that QueryInterface grants besides IUnknown; an empty list leaves just that
// one.
template <class... I>
class Object : public I... {
 public:
  Object(std::shared_ptr<FakeWorld> world, std::initializer_list<const IID*> iids)
      : world_(std::move(world)), iids_(iids) {
    ++world_->alive;
  }
  virtual ~Object() { --world_->alive; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    check_apartment(*world_);
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown) {
      *out = self();
    } else {
      for (const IID* own : iids_)
        if (iid == *own) *out = self();
    }
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    check_apartment(*world_);
    return static_cast<ULONG>(++references_);
  }
  ULONG STDMETHODCALLTYPE Release() override {
    check_apartment(*world_);
    // The result of the atomic decrement is kept in a local: one thread alone sees zero, and no
    // member may be read once the object is deleted.
    const long left = --references_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  // Goes through the first interface, since a direct cast to IUnknown would be ambiguous with
  // several bases. COM also requires that a query for IUnknown give the same address each time.
  void* self() { return static_cast<IUnknown*>(static_cast<std::tuple_element_t<0, std::tuple<I...>>*>(this)); }
  FakeWorld& world() const { return *world_; }
  const std::shared_ptr<FakeWorld>& world_ref() const { return world_; }

 private:
  std::shared_ptr<FakeWorld> world_;
  std::vector<const IID*> iids_;
  std::atomic<long> references_{1};
};

using Described = std::shared_ptr<const ElementDescription>;

// A child of `parent` as the model places it: its control-view parent is `parent` unless it
// names another.
Described placed(const ElementDescription& child, const Described& parent) {
  // Copied, because a description is shared as const once an element uses it. The child points up
  // to its parent while the parent holds its children by value, so no ownership cycle arises. In
  // the form, the copy of "Prénom" gets "Nom" as its parent, itself a copy that points to
  // "Dossier".
  auto described = std::make_shared<ElementDescription>(child);
  if (!described->parent) described->parent = parent;
  return described;
}

// Where an element sits in the raw view: its parent's description and its index there.
struct Place {
  // Empty for an element that comes from a window, from the focus or from a walk up to a parent;
  // such an element reports no next sibling.
  Described raw_parent;
  std::size_t index = 0;
};

class FakeElement;
c::IUIAutomationElement* make_element(const std::shared_ptr<FakeWorld>& world, Described described, Place place);

class FakeCondition final : public Object<c::IUIAutomationCondition> {
 public:
  FakeCondition(std::shared_ptr<FakeWorld> world, int property, std::int32_t value)
      : Object(std::move(world), {}), property_id(property), wanted(value) {}
  // Public so that FakeElement can read both fields after casting the interface back to this
  // class.
  int property_id;
  std::int32_t wanted;
};

class FakeValuePattern final : public Object<c::IUIAutomationValuePattern> {
 public:
  FakeValuePattern(std::shared_ptr<FakeWorld> world, Described described)
      : Object(std::move(world), {&c::kIidIUIAutomationValuePattern}), described_(std::move(described)) {}
  HRESULT STDMETHODCALLTYPE SetValue(BSTR value) override {
    check_apartment(world());
    if (HRESULT state = provider_state(world(), described_->fate); FAILED(state)) return state;
    if (!described_->on_set_value) return UIA_E_READONLY_STANDIN;
    // The length comes from the BSTR and not from a terminator, so embedded nulls survive. A null
    // BSTR counts as an empty text, as is usual in COM.
    const std::string text = system::win32::narrow(std::wstring_view(value ? value : L"", value ? ::SysStringLen(value) : 0));
    return described_->on_set_value(text) ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE get_CurrentValue(BSTR* value) override {
    check_apartment(world());
    if (HRESULT state = provider_state(world(), described_->fate); FAILED(state)) return state;
    if (!described_->value) return E_FAIL;
    *value = bstr(*described_->value);
    return S_OK;
  }
  // A read-only field refuses the write (the system's UIA_E_NOTSUPPORTED).
  static constexpr HRESULT UIA_E_READONLY_STANDIN = static_cast<HRESULT>(0x80040204L);

 private:
  Described described_;
};

// Works on its own copy of the described range, so expanding it changes neither the description
// nor another range made from it. The fate is shared with the element, so a range already held
// fails when the element does.
class FakeTextRange final : public Object<c::IUIAutomationTextRange> {
 public:
  FakeTextRange(std::shared_ptr<FakeWorld> world, ElementDescription::Range range, std::shared_ptr<ElementFate> fate)
      : Object(std::move(world), {}), range_(std::move(range)), fate_(std::move(fate)) {}
  HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(int unit) override {
    check_apartment(world());
    if (HRESULT state = provider_state(world(), fate_); FAILED(state)) return state;
    if (unit != c::kTextUnitWord) return E_INVALIDARG;
    range_.text = range_.word;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY** out) override {
    check_apartment(world());
    if (HRESULT state = provider_state(world(), fate_); FAILED(state)) return state;
    if (!range_.rects) return E_FAIL;
    // A zero-based vector of doubles, four for each rectangle: one at 120, 340 that is 96 wide and
    // 18 high gives four entries. The array passes to the caller, who has to destroy it.
    SAFEARRAY* array = ::SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(range_.rects->size()));
    double* data = nullptr;
    ::SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
    for (std::size_t i = 0; i < range_.rects->size(); ++i) data[i] = (*range_.rects)[i];
    ::SafeArrayUnaccessData(array);
    *out = array;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetText(int max_length, BSTR* text) override {
    check_apartment(world());
    if (HRESULT state = provider_state(world(), fate_); FAILED(state)) return state;
    if (max_length != -1) return E_INVALIDARG;  // the back end reads whole texts
    if (!range_.text) return E_FAIL;
    *text = bstr(*range_.text);
    return S_OK;
  }

 private:
  ElementDescription::Range range_;
  std::shared_ptr<ElementFate> fate_;
};

// An array the client hands out, holding one reference to each of its items.
template <class Array, class Item>
class FakeArray final : public Object<Array> {
 public:
  // Takes over the reference each item already has and adds none, so the code that fills the
  // vector must not release the items afterwards.
  FakeArray(std::shared_ptr<FakeWorld> world, std::vector<Item*> items)
      : Object<Array>(std::move(world), {}), items_(std::move(items)) {}
  ~FakeArray() override {
    for (auto* item : items_) item->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Length(int* length) override {
    check_apartment(this->world());
    *length = static_cast<int>(items_.size());
    return S_OK;
  }
  // The item gets a reference of its own for the caller, so it can outlive the array.
  HRESULT STDMETHODCALLTYPE GetElement(int index, Item** item) override {
    check_apartment(this->world());
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return E_INVALIDARG;
    *item = items_[static_cast<std::size_t>(index)];
    (*item)->AddRef();
    return S_OK;
  }

 private:
  std::vector<Item*> items_;
};

class FakeTextPattern final : public Object<c::IUIAutomationTextPattern> {
 public:
  FakeTextPattern(std::shared_ptr<FakeWorld> world, Described described)
      : Object(std::move(world), {&c::kIidIUIAutomationTextPattern}), described_(std::move(described)) {}
  HRESULT STDMETHODCALLTYPE GetSelection(c::IUIAutomationTextRangeArray** ranges) override {
    check_apartment(world());
    if (HRESULT state = provider_state(world(), described_->fate); FAILED(state)) return state;
    std::vector<c::IUIAutomationTextRange*> made;
    // The selection can be dereferenced unchecked because GetCurrentPatternAs makes this pattern
    // only when one is described. Each range gets the element's fate and fails along with it.
    for (const auto& range : *described_->selection) made.push_back(new FakeTextRange(world_ref(), range, described_->fate));
    *ranges = new FakeArray<c::IUIAutomationTextRangeArray, c::IUIAutomationTextRange>(world_ref(), std::move(made));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DocumentRange(c::IUIAutomationTextRange** range) override {
    check_apartment(world());
    if (HRESULT state = provider_state(world(), described_->fate); FAILED(state)) return state;
    *range = new FakeTextRange(world_ref(), ElementDescription::Range{described_->document_text, {}, std::nullopt}, described_->fate);
    return S_OK;
  }

 private:
  Described described_;
};

// A property as the system hands it over, VT_EMPTY when the description leaves it unset.
template <class T>
HRESULT put_variant(const std::optional<T>& value, VARIANT* out) {
  if (!value) return E_FAIL;
  if constexpr (std::is_same_v<T, bool>) {
    out->vt = VT_BOOL;
    out->boolVal = *value ? VARIANT_TRUE : VARIANT_FALSE;
  } else if constexpr (std::is_same_v<T, std::string>) {
    out->vt = VT_BSTR;
    out->bstrVal = bstr(*value);
  } else {
    out->vt = VT_I4;
    out->lVal = static_cast<LONG>(*value);
  }
  return S_OK;
}

// Initialises the variant before anything can fail, so a caller may clear it whatever the result.
// An id not listed gives E_INVALIDARG, apart from the E_FAIL of a listed property that is left
// unset.
HRESULT property_of(const ElementDescription& described, int property_id, VARIANT* out) {
  ::VariantInit(out);
  switch (property_id) {
    case property::kProcessId: return put_variant(described.process_id, out);
    case property::kControlType: return put_variant(described.control_type, out);
    case property::kName: return put_variant(described.name, out);
    case property::kIsKeyboardFocusable: return put_variant(described.keyboard_focusable, out);
    case property::kValueIsReadOnly: return put_variant(described.value_read_only, out);
    default: return E_INVALIDARG;
  }
}

class FakeElement final : public Object<c::IUIAutomationElement> {
 public:
  FakeElement(std::shared_ptr<FakeWorld> world, Described described, Place place)
      : Object(std::move(world), {&c::kIidIUIAutomationElement}), described_(std::move(described)), place_(std::move(place)) {}
  // Runs once for each element object, not once for each description: two objects made for the
  // same document call it twice, which is what the release counts in the tree test build on.
  ~FakeElement() override {
    if (described_->on_release) described_->on_release();
  }
  const Described& described() const { return described_; }
  const Place& place() const { return place_; }

  HRESULT STDMETHODCALLTYPE FindFirst(int scope, c::IUIAutomationCondition* condition, c::IUIAutomationElement** found) override {
    std::vector<c::IUIAutomationElement*> matches;
    // The search stops at the first match, so the vector holds at most one element, whose
    // reference passes straight to the caller. No match is S_OK with null.
    if (HRESULT result = search(scope, condition, described_->find_first_error.has_value(), true, matches); FAILED(result))
      return result;
    *found = matches.empty() ? nullptr : matches.front();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindAll(int scope, c::IUIAutomationCondition* condition,
                                    c::IUIAutomationElementArray** found) override {
    std::vector<c::IUIAutomationElement*> matches;
    // The references of the matches move into the array. Without a match the array is empty, not
    // null.
    if (HRESULT result = search(scope, condition, described_->find_all_error.has_value(), false, matches); FAILED(result))
      return result;
    *found = new FakeArray<c::IUIAutomationElementArray, c::IUIAutomationElement>(world_ref(), std::move(matches));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int property_id, VARIANT* value) override {
    if (HRESULT state = enter(); FAILED(state)) return state;
    return property_of(*described_, property_id, value);
  }
  HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int pattern_id, REFIID iid, void** pattern) override {
    if (HRESULT state = enter(); FAILED(state)) return state;
    *pattern = nullptr;
    if (pattern_id == kValuePatternId) {
      if (described_->value_pattern_fails) return E_FAIL;
      if (iid != c::kIidIUIAutomationValuePattern) return E_NOINTERFACE;
      if (described_->has_value_pattern)
        *pattern = static_cast<c::IUIAutomationValuePattern*>(new FakeValuePattern(world_ref(), described_));
      return S_OK;
    }
    if (pattern_id == c::kTextPatternId) {
      if (iid != c::kIidIUIAutomationTextPattern) return E_NOINTERFACE;
      // Described document text alone is not enough: without a selection the answer is S_OK with
      // null, meaning no Text pattern.
      if (described_->selection) *pattern = static_cast<c::IUIAutomationTextPattern*>(new FakeTextPattern(world_ref(), described_));
      return S_OK;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CurrentProcessId(int* value) override { return get(described_->process_id, value); }
  HRESULT STDMETHODCALLTYPE get_CurrentControlType(int* value) override { return get(described_->control_type, value); }
  HRESULT STDMETHODCALLTYPE get_CurrentName(BSTR* value) override { return get(described_->name, value); }
  HRESULT STDMETHODCALLTYPE get_CurrentIsKeyboardFocusable(BOOL* value) override {
    return get(described_->keyboard_focusable, value);
  }
  HRESULT STDMETHODCALLTYPE get_CurrentIsEnabled(BOOL* value) override { return get(described_->enabled, value); }
  HRESULT STDMETHODCALLTYPE get_CurrentAutomationId(BSTR* value) override { return get(described_->automation_id, value); }
  HRESULT STDMETHODCALLTYPE get_CurrentClassName(BSTR* value) override { return get(described_->class_name, value); }
  HRESULT STDMETHODCALLTYPE get_CurrentBoundingRectangle(RECT* value) override {
    if (HRESULT state = enter(); FAILED(state)) return state;
    if (!described_->rect) return E_FAIL;
    *value = RECT{described_->rect->left, described_->rect->top, described_->rect->right, described_->rect->bottom};
    return S_OK;
  }

  HRESULT enter() const {
    check_apartment(world());
    return provider_state(world(), described_->fate);
  }

 private:
  // Common path of the get_Current methods: the fate first, then E_FAIL for an unset value, then
  // the conversion. A text becomes a new BSTR that the caller frees; a bool becomes a BOOL of 1 or
  // 0, not the VARIANT_TRUE that put_variant writes.
  template <class T, class Out>
  HRESULT get(const std::optional<T>& value, Out* out) {
    if (HRESULT state = enter(); FAILED(state)) return state;
    if (!value) return E_FAIL;
    if constexpr (std::is_same_v<T, std::string>) {
      *out = bstr(*value);
    } else {
      *out = static_cast<Out>(*value);
    }
    return S_OK;
  }

  HRESULT search(int scope, c::IUIAutomationCondition* condition, bool fails, bool first_only,
                 std::vector<c::IUIAutomationElement*>& out) {
    if (HRESULT state = enter(); FAILED(state)) return state;
    if (fails) return E_FAIL;
    if (scope != static_cast<int>(TreeScope::Descendants)) return E_INVALIDARG;
    // The cast relies on the condition having been made by FakeAutomation; an object of another
    // class behind the same interface would break it.
    const auto* wanted = static_cast<FakeCondition*>(condition);
    collect(described_, *wanted, first_only, out);
    return S_OK;
  }
  // Goes depth first, an element before its children, and does not test the starting element. In
  // the form, a search for edits visits OK, Nom, Aide and Prénom and collects Nom and Prénom.
  void collect(const Described& described, const FakeCondition& wanted, bool first_only,
               std::vector<c::IUIAutomationElement*>& out) {
    if (!described->children) return;
    for (std::size_t i = 0; i < described->children->size(); ++i) {
      // Also ends the outer levels after a match deeper down. When "Nom" matches, the recursion
      // into its children returns at once and the loop around it stops on its next turn.
      if (first_only && !out.empty()) return;
      auto node = placed((*described->children)[i], described);
      VARIANT value;
      // An unset property matches nothing, and neither does a text, since a condition holds just
      // an integer. A true boolean matches a wanted value other than zero, a false one matches
      // zero.
      if (SUCCEEDED(property_of(*node, wanted.property_id, &value)) &&
          ((value.vt == VT_I4 && value.lVal == wanted.wanted) ||
           (value.vt == VT_BOOL && (value.boolVal != VARIANT_FALSE) == (wanted.wanted != 0)))) {
        out.push_back(make_element(world_ref(), node, Place{described, i}));
      }
      ::VariantClear(&value);
      collect(node, wanted, first_only, out);
    }
  }

  Described described_;
  Place place_;
};

c::IUIAutomationElement* make_element(const std::shared_ptr<FakeWorld>& world, Described described, Place place) {
  return new FakeElement(world, std::move(described), std::move(place));
}

// The raw view walks the described children; the control view walks up the control-view parents.
class FakeWalker final : public Object<c::IUIAutomationTreeWalker> {
 public:
  explicit FakeWalker(std::shared_ptr<FakeWorld> world) : Object(std::move(world), {}) {}
  HRESULT STDMETHODCALLTYPE GetParentElement(c::IUIAutomationElement* element, c::IUIAutomationElement** parent) override {
    auto* own = static_cast<FakeElement*>(element);
    if (HRESULT state = own->enter(); FAILED(state)) return state;
    const auto& up = own->described()->parent;
    *parent = up ? make_element(world_ref(), up, {}) : nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFirstChildElement(c::IUIAutomationElement* element, c::IUIAutomationElement** first) override {
    auto* own = static_cast<FakeElement*>(element);
    if (HRESULT state = own->enter(); FAILED(state)) return state;
    return child_at(own->described(), 0, first);
  }
  HRESULT STDMETHODCALLTYPE GetNextSiblingElement(c::IUIAutomationElement* element, c::IUIAutomationElement** next) override {
    auto* own = static_cast<FakeElement*>(element);
    if (HRESULT state = own->enter(); FAILED(state)) return state;
    if (!own->place().raw_parent) {
      *next = nullptr;
      return S_OK;
    }
    return child_at(own->place().raw_parent, own->place().index + 1, next);
  }

 private:
  HRESULT child_at(const Described& parent, std::size_t index, c::IUIAutomationElement** out) {
    // Unset children are a failure, while an index past the end is S_OK with null. In the form,
    // the sibling after "OK" is index 1, "Nom"; the one after that would be index 2 of 2 and ends
    // the walk.
    if (!parent->children) return E_FAIL;
    *out = index < parent->children->size()
               ? make_element(world_ref(), placed((*parent->children)[index], parent), Place{parent, index})
               : nullptr;
    return S_OK;
  }
};

class FakeAutomation final : public Object<c::IUIAutomation2> {
 public:
  // Copies the world instead of moving it, because the second argument reads it too and the
  // arguments are evaluated in no fixed order. With the second interface left out of the list, a
  // query for it is refused.
  explicit FakeAutomation(std::shared_ptr<FakeWorld> world)
      : Object(world, world->offers_automation2 ? std::initializer_list<const IID*>{&c::kIidIUIAutomation, &c::kIidIUIAutomation2}
                                                : std::initializer_list<const IID*>{&c::kIidIUIAutomation}) {}

  HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND window, c::IUIAutomationElement** element) override {
    check_apartment(world());
    // Held while the description is copied, so a test may replace the window's tree meanwhile and
    // elements already handed out keep the old one. The fate is not asked here, so a hung element
    // can still be obtained.
    std::lock_guard lock(world().mutex);
    auto it = world().windows.find(reinterpret_cast<std::uintptr_t>(window));
    if (it == world().windows.end()) return E_INVALIDARG;
    *element = make_element(world_ref(), std::make_shared<const ElementDescription>(it->second), {});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFocusedElement(c::IUIAutomationElement** element) override {
    check_apartment(world());
    std::lock_guard lock(world().mutex);
    if (!world().focused) return E_FAIL;
    *element = make_element(world_ref(), std::make_shared<const ElementDescription>(*world().focused), {});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ControlViewWalker(c::IUIAutomationTreeWalker** walker) override {
    check_apartment(world());
    *walker = new FakeWalker(world_ref());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RawViewWalker(c::IUIAutomationTreeWalker** walker) override {
    check_apartment(world());
    *walker = new FakeWalker(world_ref());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreatePropertyCondition(int property_id, VARIANT value,
                                                    c::IUIAutomationCondition** condition) override {
    check_apartment(world());
    std::lock_guard lock(world().mutex);
    if (world().condition_fails) return E_FAIL;
    if (value.vt != VT_I4) return E_INVALIDARG;
    *condition = new FakeCondition(world_ref(), property_id, value.lVal);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ConnectionTimeout(DWORD milliseconds) override {
    // Recorded for a test to look at, not enforced: a hung element waits in provider_state
    // whatever the limit, so giving up in time is left to the caller.
    world().connection_limit = milliseconds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TransactionTimeout(DWORD milliseconds) override {
    world().transaction_limit = milliseconds;
    return S_OK;
  }
};

}  // namespace

// The factory shares the world with the objects it makes, so the world lives until the last of
// them is gone. It has to be called on a thread that entered the multithreaded apartment, or the
// call is counted against it.
win32::ClientFactory fake_client_factory(std::shared_ptr<FakeWorld> world) {
  return [world]() -> std::expected<win32::ClientObject, std::string> {
    check_apartment(*world);
    {
      std::lock_guard lock(world->mutex);
      if (world->creation_fails) return std::unexpected<std::string>("Classe non enregistrée");
    }
    auto* automation = new FakeAutomation(world);
    // Hands over the reference the object was born with; one more would keep it from reaching
    // zero.
    return win32::ClientObject{system::win32::ComPtr<client::IUIAutomation>::adopt(automation), "FakeAutomation"};
  };
}

}  // namespace tevra::platform::uia::testing
#endif
