/*
 * Gives C++ code a binary view of the system's UI Automation COM objects, so that an ordinary
 * virtual call lands in the right slot of their tables. A class id creates the root IUIAutomation,
 * which hands out elements (from a window or the focus), tree walkers and property conditions.
 * Elements lead to further elements by search and to patterns by id; the text pattern leads to
 * ranges, and ranges to text and rectangles. Interface pointers received through out parameters
 * carry a reference that the receiver must release, as COM requires. There is no shared state
 * here, only constants and tables.
 */
#pragma once
// The UI Automation client interfaces this program calls, declared here because the MinGW-w64
// headers of the build machine declare none of them. Each interface lists its members in the
// order of its virtual table, as Microsoft documents the interface, up to the last member the
// program calls; the members before it that the program does not call keep their place as
// placeholders named after them (never called; they answer E_NOTIMPL in an object of our own).
// A member added or dropped out of place would move every later slot: calls would land on
// another member of the real client.
#include <objbase.h>
#include <oleauto.h>

namespace tevra::platform::uia::client {

// GUIDs of the client's classes and interfaces.
inline constexpr CLSID kClsidCUIAutomation = {0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
// The class to try first: its object also offers IUIAutomation2, while the older class serves
// systems before Windows 8.
inline constexpr CLSID kClsidCUIAutomation8 = {0xe22ad333, 0xb25f, 0x460c, {0x83, 0xd0, 0x05, 0x81, 0x10, 0x73, 0x95, 0xc9}};
// The interface ids are spelled out as constants because the structs below carry no uuid of their
// own; each id must be paired by hand with a pointer of the matching struct, and the compiler
// cannot catch a mismatch.
inline constexpr IID kIidIUIAutomation = {0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
inline constexpr IID kIidIUIAutomation2 = {0x34723aff, 0x0c9d, 0x49d0, {0x98, 0x96, 0x7a, 0xb5, 0x2d, 0xf8, 0xcd, 0x8a}};
inline constexpr IID kIidIUIAutomationElement = {0xd22108aa, 0x8ac5, 0x49a5, {0x83, 0x7b, 0x37, 0xbb, 0xb3, 0xd7, 0x59, 0x1e}};
inline constexpr IID kIidIUIAutomationValuePattern = {0xa94cd8b1, 0x0844, 0x4cd6, {0x9d, 0x2d, 0x64, 0x05, 0x37, 0xab, 0x39, 0xe9}};
// Goes with kTextPatternId in GetCurrentPatternAs: the id picks the pattern, this IID picks the
// table the returned pointer has. An element without the pattern can give a success code and a
// null pointer, so both need checking.
inline constexpr IID kIidIUIAutomationTextPattern = {0x32eba289, 0x3583, 0x42c9, {0x9c, 0x59, 0x3b, 0x6d, 0x9a, 0x1e, 0x9b, 0x6a}};

// Identifiers the calls take (system values).
inline constexpr int kTextPatternId = 10014;
// A TextUnit value for ExpandToEnclosingUnit; character is 0 and format is 1.
inline constexpr int kTextUnitWord = 2;
// Read as a property, the rectangle comes as an array of four doubles (left, top, width, height),
// unlike get_CurrentBoundingRectangle, whose RECT holds right and bottom edges.
inline constexpr int kBoundingRectanglePropertyId = 30001;

// HRESULTs of the client: the element no longer exists; a provider did not answer within the
// client's own time limit.
inline constexpr HRESULT kElementNotAvailable = static_cast<HRESULT>(0x80040201L);
// The literal is above the largest signed 32-bit value, so the cast turns it negative, which is
// what makes FAILED() true for it and lets it compare equal to a returned HRESULT.
inline constexpr HRESULT kTimeout = static_cast<HRESULT>(0x80131505L);

// The body is there so that an object of our own overrides only the pure members. The placeholder
// drops the real parameters, so it must not be called on the system's object, which would read
// arguments nobody passed. To start using a member, replace its placeholder in the same place with
// the full signature.
#define TEVRA_UIA_UNUSED(member) \
  virtual HRESULT STDMETHODCALLTYPE unused_##member() { return E_NOTIMPL; }

// Needed ahead of its definition because the element array and the element refer to each other.
struct IUIAutomationElement;
struct IUIAutomationTextRange;

// Opaque here: it is obtained from CreatePropertyCondition, passed to a search and released, so
// the IUnknown slots are enough.
struct IUIAutomationCondition : IUnknown {};

// Indexes run from 0 to length - 1, and each element fetched has its own reference, apart from the
// array's.
struct IUIAutomationElementArray : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Length(int* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetElement(int index, IUIAutomationElement** element) = 0;
};

// IUnknown fills slots 0 to 2, so SetFocus is slot 3, FindFirst slot 5 and
// get_CurrentBoundingRectangle slot 43. The "Current" members ask the provider at the time of the
// call and can therefore wait on the other application.
struct IUIAutomationElement : IUnknown {
  TEVRA_UIA_UNUSED(SetFocus)
  TEVRA_UIA_UNUSED(GetRuntimeId)
  virtual HRESULT STDMETHODCALLTYPE FindFirst(int scope, IUIAutomationCondition* condition,
                                              IUIAutomationElement** found) = 0;
  // The scope is a set of TreeScope bits: 2 for children, 4 for all descendants.
  virtual HRESULT STDMETHODCALLTYPE FindAll(int scope, IUIAutomationCondition* condition,
                                            IUIAutomationElementArray** found) = 0;
  TEVRA_UIA_UNUSED(FindFirstBuildCache)
  TEVRA_UIA_UNUSED(FindAllBuildCache)
  TEVRA_UIA_UNUSED(BuildUpdatedCache)
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int property_id, VARIANT* value) = 0;
  TEVRA_UIA_UNUSED(GetCurrentPropertyValueEx)
  TEVRA_UIA_UNUSED(GetCachedPropertyValue)
  TEVRA_UIA_UNUSED(GetCachedPropertyValueEx)
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int pattern_id, REFIID riid, void** pattern) = 0;
  TEVRA_UIA_UNUSED(GetCachedPatternAs)
  TEVRA_UIA_UNUSED(GetCurrentPattern)
  TEVRA_UIA_UNUSED(GetCachedPattern)
  TEVRA_UIA_UNUSED(GetCachedParent)
  TEVRA_UIA_UNUSED(GetCachedChildren)
  virtual HRESULT STDMETHODCALLTYPE get_CurrentProcessId(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentControlType(int* value) = 0;
  TEVRA_UIA_UNUSED(get_CurrentLocalizedControlType)
  virtual HRESULT STDMETHODCALLTYPE get_CurrentName(BSTR* value) = 0;
  TEVRA_UIA_UNUSED(get_CurrentAcceleratorKey)
  TEVRA_UIA_UNUSED(get_CurrentAccessKey)
  TEVRA_UIA_UNUSED(get_CurrentHasKeyboardFocus)
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsKeyboardFocusable(BOOL* value) = 0;
  // BOOL is a 32-bit integer where any nonzero value means true; it is not the 16-bit VARIANT_BOOL
  // found inside a VARIANT.
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsEnabled(BOOL* value) = 0;
  // A BSTR received here, as from the name and class name, belongs to the caller, who frees it
  // with SysFreeString.
  virtual HRESULT STDMETHODCALLTYPE get_CurrentAutomationId(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentClassName(BSTR* value) = 0;
  TEVRA_UIA_UNUSED(get_CurrentHelpText)
  TEVRA_UIA_UNUSED(get_CurrentCulture)
  TEVRA_UIA_UNUSED(get_CurrentIsControlElement)
  TEVRA_UIA_UNUSED(get_CurrentIsContentElement)
  TEVRA_UIA_UNUSED(get_CurrentIsPassword)
  TEVRA_UIA_UNUSED(get_CurrentNativeWindowHandle)
  TEVRA_UIA_UNUSED(get_CurrentItemType)
  TEVRA_UIA_UNUSED(get_CurrentIsOffscreen)
  TEVRA_UIA_UNUSED(get_CurrentOrientation)
  TEVRA_UIA_UNUSED(get_CurrentFrameworkId)
  TEVRA_UIA_UNUSED(get_CurrentIsRequiredForForm)
  TEVRA_UIA_UNUSED(get_CurrentItemStatus)
  virtual HRESULT STDMETHODCALLTYPE get_CurrentBoundingRectangle(RECT* value) = 0;
};

struct IUIAutomationTreeWalker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetParentElement(IUIAutomationElement* element, IUIAutomationElement** parent) = 0;
  // Children are walked by starting here and following GetNextSiblingElement until the element
  // comes back null.
  virtual HRESULT STDMETHODCALLTYPE GetFirstChildElement(IUIAutomationElement* element, IUIAutomationElement** first) = 0;
  TEVRA_UIA_UNUSED(GetLastChildElement)
  virtual HRESULT STDMETHODCALLTYPE GetNextSiblingElement(IUIAutomationElement* element, IUIAutomationElement** next) = 0;
};

struct IUIAutomationValuePattern : IUnknown {
  // Takes a real BSTR, with its length prefix, not a plain wide string; the caller still owns and
  // frees it.
  virtual HRESULT STDMETHODCALLTYPE SetValue(BSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentValue(BSTR* value) = 0;
};

// ExpandToEnclosingUnit changes the range itself rather than returning a new one.
// GetBoundingRectangles gives a SAFEARRAY of doubles, four for each visible line, so 8 values mean
// two rectangles; the caller destroys it. GetText takes -1 for no length limit.
struct IUIAutomationTextRange : IUnknown {
  TEVRA_UIA_UNUSED(Clone)
  TEVRA_UIA_UNUSED(Compare)
  TEVRA_UIA_UNUSED(CompareEndpoints)
  virtual HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(int unit) = 0;
  TEVRA_UIA_UNUSED(FindAttribute)
  TEVRA_UIA_UNUSED(FindText)
  TEVRA_UIA_UNUSED(GetAttributeValue)
  virtual HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY** rectangles) = 0;
  TEVRA_UIA_UNUSED(GetEnclosingElement)
  virtual HRESULT STDMETHODCALLTYPE GetText(int max_length, BSTR* text) = 0;
};

struct IUIAutomationTextRangeArray : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Length(int* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetElement(int index, IUIAutomationTextRange** range) = 0;
};

struct IUIAutomationTextPattern : IUnknown {
  TEVRA_UIA_UNUSED(RangeFromPoint)
  TEVRA_UIA_UNUSED(RangeFromChild)
  virtual HRESULT STDMETHODCALLTYPE GetSelection(IUIAutomationTextRangeArray** ranges) = 0;
  TEVRA_UIA_UNUSED(GetVisibleRanges)
  virtual HRESULT STDMETHODCALLTYPE get_DocumentRange(IUIAutomationTextRange** range) = 0;
};

// Unlike the interfaces that stop at their last called member, this one is a base and must be
// complete: it ends at slot 57.
struct IUIAutomation : IUnknown {
  TEVRA_UIA_UNUSED(CompareElements)
  TEVRA_UIA_UNUSED(CompareRuntimeIds)
  TEVRA_UIA_UNUSED(GetRootElement)
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND window, IUIAutomationElement** element) = 0;
  TEVRA_UIA_UNUSED(ElementFromPoint)
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElement(IUIAutomationElement** element) = 0;
  TEVRA_UIA_UNUSED(GetRootElementBuildCache)
  TEVRA_UIA_UNUSED(ElementFromHandleBuildCache)
  TEVRA_UIA_UNUSED(ElementFromPointBuildCache)
  TEVRA_UIA_UNUSED(GetFocusedElementBuildCache)
  TEVRA_UIA_UNUSED(CreateTreeWalker)
  virtual HRESULT STDMETHODCALLTYPE get_ControlViewWalker(IUIAutomationTreeWalker** walker) = 0;
  TEVRA_UIA_UNUSED(get_ContentViewWalker)
  virtual HRESULT STDMETHODCALLTYPE get_RawViewWalker(IUIAutomationTreeWalker** walker) = 0;
  TEVRA_UIA_UNUSED(get_RawViewCondition)
  TEVRA_UIA_UNUSED(get_ControlViewCondition)
  TEVRA_UIA_UNUSED(get_ContentViewCondition)
  TEVRA_UIA_UNUSED(CreateCacheRequest)
  TEVRA_UIA_UNUSED(CreateTrueCondition)
  TEVRA_UIA_UNUSED(CreateFalseCondition)
  virtual HRESULT STDMETHODCALLTYPE CreatePropertyCondition(int property_id, VARIANT value,
                                                            IUIAutomationCondition** condition) = 0;
  // The rest of the interface, in its order: IUIAutomation2 adds its members after them.
  TEVRA_UIA_UNUSED(CreatePropertyConditionEx)
  TEVRA_UIA_UNUSED(CreateAndCondition)
  TEVRA_UIA_UNUSED(CreateAndConditionFromArray)
  TEVRA_UIA_UNUSED(CreateAndConditionFromNativeArray)
  TEVRA_UIA_UNUSED(CreateOrCondition)
  TEVRA_UIA_UNUSED(CreateOrConditionFromArray)
  TEVRA_UIA_UNUSED(CreateOrConditionFromNativeArray)
  TEVRA_UIA_UNUSED(CreateNotCondition)
  TEVRA_UIA_UNUSED(AddAutomationEventHandler)
  TEVRA_UIA_UNUSED(RemoveAutomationEventHandler)
  TEVRA_UIA_UNUSED(AddPropertyChangedEventHandlerNativeArray)
  TEVRA_UIA_UNUSED(AddPropertyChangedEventHandler)
  TEVRA_UIA_UNUSED(RemovePropertyChangedEventHandler)
  TEVRA_UIA_UNUSED(AddStructureChangedEventHandler)
  TEVRA_UIA_UNUSED(RemoveStructureChangedEventHandler)
  TEVRA_UIA_UNUSED(AddFocusChangedEventHandler)
  TEVRA_UIA_UNUSED(RemoveFocusChangedEventHandler)
  TEVRA_UIA_UNUSED(RemoveAllEventHandlers)
  TEVRA_UIA_UNUSED(IntNativeArrayToSafeArray)
  TEVRA_UIA_UNUSED(IntSafeArrayToNativeArray)
  TEVRA_UIA_UNUSED(RectToVariant)
  TEVRA_UIA_UNUSED(VariantToRect)
  TEVRA_UIA_UNUSED(SafeArrayToRectNativeArray)
  TEVRA_UIA_UNUSED(CreateProxyFactoryEntry)
  TEVRA_UIA_UNUSED(get_ProxyFactoryMapping)
  TEVRA_UIA_UNUSED(GetPropertyProgrammaticName)
  TEVRA_UIA_UNUSED(GetPatternProgrammaticName)
  TEVRA_UIA_UNUSED(PollForPotentialSupportedPatterns)
  TEVRA_UIA_UNUSED(PollForPotentialSupportedProperties)
  TEVRA_UIA_UNUSED(CheckNotSupported)
  TEVRA_UIA_UNUSED(get_ReservedNotSupportedValue)
  TEVRA_UIA_UNUSED(get_ReservedMixedAttributeValue)
  TEVRA_UIA_UNUSED(ElementFromIAccessible)
  TEVRA_UIA_UNUSED(ElementFromIAccessibleBuildCache)
};

// The Windows 8 client (CUIAutomation8): the time limits UI Automation itself puts on a provider.
struct IUIAutomation2 : IUIAutomation {
  // Slot 58, right after the base's last member, which puts put_ConnectionTimeout at 61 and
  // put_TransactionTimeout at 63. Obtain this interface through QueryInterface, not a cast: an
  // object without it has no such slots.
  TEVRA_UIA_UNUSED(get_AutoSetFocus)
  TEVRA_UIA_UNUSED(put_AutoSetFocus)
  TEVRA_UIA_UNUSED(get_ConnectionTimeout)
  virtual HRESULT STDMETHODCALLTYPE put_ConnectionTimeout(DWORD milliseconds) = 0;
  TEVRA_UIA_UNUSED(get_TransactionTimeout)
  virtual HRESULT STDMETHODCALLTYPE put_TransactionTimeout(DWORD milliseconds) = 0;
};

#undef TEVRA_UIA_UNUSED

}  // namespace tevra::platform::uia::client
