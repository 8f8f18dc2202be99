// What only the Windows back end has: its use of COM (references, apartments), the limits it puts
// on a provider that does not answer, the places of the slots it calls, and the system's client.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/uia/windows/call_threads.hpp"
#include "platform/uia/windows/client_interfaces.hpp"
#include "platform/uia/windows/win32_automation.hpp"
#include "tests/platform/uia/automation_traits.hpp"

namespace tevra::platform::uia::testing {
namespace {

namespace c = client;

// Wine's ntdll exports this function and Windows' own does not, so finding it tells the two apart.
bool under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Polls `ready` until it holds or a generous bound passed.
bool eventually(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The condition is tested before the clock, so it is evaluated at least once, and a state that
  // never comes makes the calling test fail after 20 seconds where it would otherwise hang.
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The clients, elements, condition, pattern and ranges all live in the inner scope, so what the
// fake still counts after it is held by the source alone. The calls in between take many kinds of
// object through the back end, since a reference leaked by any of them would keep the later counts
// too high.
TEST(Win32Automation, EveryObjectHandedOutIsReleasedAndEveryCallRunsInTheMultithreadedApartment) {
  Win32Traits traits;
  auto& world = traits.world();
  {
    ElementDescription edit{.name = "Nom", .has_value_pattern = true, .value = "Durand", .control_type = control_type::kEdit,
                     .on_set_value = [](const std::string&) -> std::expected<void, std::string> { return {}; }};
    ElementDescription root{.name = "Formulaire", .children = std::vector{edit}};
    traits.set_window_tree(1, root);
    // The selected text "a" differs from its word "abc", so reading "abc" after expand_to_word()
    // shows that the range itself was changed.
    traits.set_focused(ElementDescription{.selection = std::vector<ElementDescription::Range>{{.text = "a", .word = "abc", .rects = std::vector<double>{1, 2, 3, 4}}},
                                   .document_text = "abc"});
    auto client = traits.source().create();
    ASSERT_TRUE(client);
    auto window = (*client)->element_from_window(1);
    ASSERT_TRUE(window);
    // The root sets no control type, so the edit is the single match below the window.
    auto condition = (*client)->create_property_condition(property::kControlType, control_type::kEdit);
    ASSERT_TRUE(condition);
    auto found = (*window)->find_all(**condition, TreeScope::Descendants);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    auto pattern = (*found)[0]->get_pattern(kValuePatternId);
    ASSERT_TRUE(pattern && *pattern);
    EXPECT_EQ((*pattern)->current_value(), "Durand");
    EXPECT_TRUE((*pattern)->set_value("Dupont"));
    // The edit has no descendants, so there is nothing to match: finding nothing has to count as a
    // successful call, not as a failure.
    EXPECT_TRUE((*found)[0]->find_first(**condition, TreeScope::Descendants));
    EXPECT_TRUE((*window)->children());
    EXPECT_TRUE((*client)->control_view_parent(*(*found)[0]));
    EXPECT_TRUE((*found)[0]->current_property_value(property::kName));
    auto focused = (*client)->focused_element();
    ASSERT_TRUE(focused);
    auto ranges = (*focused)->text_selection();
    ASSERT_TRUE(ranges);
    EXPECT_TRUE(ranges->front()->expand_to_word());
    EXPECT_EQ(ranges->front()->text(), "abc");
    EXPECT_TRUE(ranges->front()->bounding_rectangles());
    EXPECT_TRUE((*focused)->text_document_range());
    // Shows that the counter does move while objects are in use; without this, the 1 expected
    // after the scope could come from a counter that never rose.
    EXPECT_GT(world.alive.load(), 1);
  }
  EXPECT_EQ(world.alive.load(), 1) << "only the client object stays, for the next clients";
  // The remaining object belongs to the source and not to any client, so the count goes from 1 to
  // 0 only when the source is dropped.
  traits.drop_source();
  EXPECT_EQ(world.alive.load(), 0) << "every reference taken was given back";
  EXPECT_EQ(world.outside_apartment.load(), 0);
}

TEST(Win32Automation, AnElementThatWentAwaySaysSoAndAProvidersOwnFailureGivesItsSystemText) {
  Win32Traits traits;
  // The test and the described element share this object, so a flag set here later changes how an
  // element already handed out behaves.
  auto fate = std::make_shared<ElementFate>();
  traits.set_focused(ElementDescription{.name = "Nom", .fate = fate});
  auto client = traits.source().create();
  ASSERT_TRUE(client);
  auto element = (*client)->focused_element();
  ASSERT_TRUE(element);
  // Set after the element was obtained, so the error comes from reading a reference that was good
  // a moment ago, not from looking it up.
  fate->gone = true;
  auto name = (*element)->current_name();
  ASSERT_FALSE(name);
  EXPECT_NE(name.error().find("UIA_E_ELEMENTNOTAVAILABLE"), std::string::npos) << name.error();
  // Nothing focused: the provider's E_FAIL, in the system's words.
  traits.set_focused(std::nullopt);
  auto none = (*client)->focused_element();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), system::win32::hresult_text(E_FAIL));
}

TEST(Win32Automation, TheWindows8ClientIsGivenProviderLimitsInsideTheCallersAndAnOlderOneIsUsedAsItIs) {
  for (const bool eight : {true, false}) {
    // A new world each round: the limits start at 0 there, so the round without IUIAutomation2
    // can't pass or fail on values left by the first one.
    Win32Traits traits;
    traits.world().offers_automation2 = eight;
    traits.set_focused(ElementDescription{.name = "x"});
    auto client = traits.source().create();
    ASSERT_TRUE(client);
    EXPECT_TRUE((*client)->focused_element());
    EXPECT_EQ(traits.world().connection_limit.load(), eight ? win32::kProviderConnectionLimitMs : 0u);
    EXPECT_EQ(traits.world().transaction_limit.load(), eight ? win32::kProviderTransactionLimitMs : 0u);
    // The provider's limit has to be the shorter one: a stuck transaction then ends with an error
    // of its own before the caller stops waiting and leaves a thread behind.
    EXPECT_LT(std::chrono::milliseconds(win32::kProviderTransactionLimitMs), win32::kCallLimit);
    EXPECT_EQ(traits.source().implementation(), "FakeAutomation");
  }
}

// Fills every thread the back end may leave in a hung provider, checks that one more use is
// refused, then lets the provider answer and checks that threads and objects all come back. The
// order matters throughout, because each step counts on the number of threads held by the one
// before.
TEST(Win32Automation, CallsLeftInAHungProviderAreBoundedInNumberAndEndOnceItAnswers) {
  Win32Traits traits;
  auto& world = traits.world();
  auto fate = std::make_shared<ElementFate>();
  traits.set_focused(ElementDescription{.name = "figé", .fate = fate});
  // Each use keeps its client beside its element, so that every element belongs to a client of its
  // own and one use giving up does not affect the next.
  std::vector<std::pair<std::unique_ptr<Automation>, ElementRef>> uses;
  for (std::size_t i = 0; i < win32::kMaxHeldThreads; ++i) {
    auto client = traits.source().create();
    ASSERT_TRUE(client);
    auto element = (*client)->focused_element();
    ASSERT_TRUE(element);
    uses.emplace_back(std::move(*client), std::move(*element));
  }
  // The provider may hang only once all the elements are in hand, since focused_element() has to
  // reach it too.
  fate->hung = true;
  EXPECT_FALSE(uses[0].second->current_name());
  // The read above returned when its wait ran out, yet its call is still inside the provider: one
  // call hanging, one thread held.
  ASSERT_TRUE(eventually([&] { return world.hanging.load() == 1; }));
  // A use whose application left a call unanswered gets no more waits: its next read fails at
  // once, without reaching the provider or holding another thread.
  EXPECT_FALSE(uses[0].second->current_automation_id());
  // Still 1 after two failed reads, which shows that the second one took no thread.
  EXPECT_EQ(traits.win32().held_threads(), 1u);
  // Starts at 1 because the first use already holds a thread. Each further use adds one: after i =
  // 1 two are held, and after the last i, kMaxHeldThreads - 1, the limit is reached.
  for (std::size_t i = 1; i < uses.size(); ++i) {
    EXPECT_FALSE(uses[i].second->current_name());
    EXPECT_EQ(traits.win32().held_threads(), i + 1);
  }
  // Here the fake's own count of calls inside the provider is compared with the limit, while
  // held_threads() above is the back end's count; the two have to agree.
  ASSERT_TRUE(eventually([&] { return world.hanging.load() == static_cast<int>(win32::kMaxHeldThreads); }));
  EXPECT_EQ(world.hanging.load(), static_cast<int>(win32::kMaxHeldThreads));
  // A use dropped while its call hangs: the call's thread releases what it used once it ends.
  uses.pop_back();
  // Every thread is held: a new use fails without reaching any provider.
  traits.set_focused(ElementDescription{.name = "autre"});
  auto blocked = traits.source().create();
  // Creating a client still succeeds with no thread left; the refusal shows at its first call.
  ASSERT_TRUE(blocked);
  EXPECT_FALSE((*blocked)->focused_element());

  fate->hung = false;
  // Waits for every held thread to be given back, the one of the dropped use included, because the
  // client created next needs a free thread for its lookup.
  ASSERT_TRUE(eventually([&] { return traits.win32().held_threads() == 0; }));
  auto client = traits.source().create();
  ASSERT_TRUE(client);
  auto other = (*client)->focused_element();
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ((*other)->current_name(), "autre");
  // These locals would otherwise live to the end of the test and keep objects of the fake alive
  // past the count below. Elements are let go before their clients, and the source comes last
  // because it keeps the client object.
  other->reset();
  client->reset();
  blocked->reset();
  uses.clear();
  traits.drop_source();
  // Polled, not read once, because the threads of the calls that hung may release their references
  // a little after the test has dropped its own.
  EXPECT_TRUE(eventually([&] { return world.alive.load() == 0; })) << "what the held calls used is released too";
  EXPECT_EQ(world.outside_apartment.load(), 0);
}

// Uses CallThreads directly, without a fake provider: a plain function that loops until told to
// stop plays the hung call.
TEST(Win32Automation, ACallLeftToAHungProviderMovesTheCallsQueuedBehindItToAFreshThread) {
  win32::CallThreads threads;
  std::atomic<bool> release{false};
  std::atomic<bool> entered{false};
  // run() blocks its caller until the limit, so it needs a thread of its own here. After 300 ms it
  // reports failure, while the function it was given goes on looping.
  std::thread hung([&] {
    EXPECT_FALSE(threads.run([&] {
      entered = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }, std::chrono::milliseconds(300)));
  });
  // Without this wait the second call could be taken first, and nothing would be queued behind a
  // hung one.
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
  // Queued behind the hung call, with a longer limit: it runs once that call was left.
  auto behind = threads.call<int>([]() -> std::expected<int, std::string> { return 7; }, std::chrono::seconds(10));
  // At this point release is still false, so the first thread is still looping: the 7 can only
  // have been computed on another thread.
  EXPECT_EQ(behind, 7);
  // Once joined, run() has returned and the hung call has been given up, so the count of held
  // threads is settled.
  hung.join();
  EXPECT_EQ(threads.held_threads(), 1u);
  // The looping function refers to the flags on this stack, so it has to be let go, and seen to
  // end, before the test returns and they are destroyed.
  release = true;
  EXPECT_TRUE(eventually([&] { return threads.held_threads() == 0; }));
}

// A stand-in whose every virtual slot records its own number, to check where each declared
// member's call lands.
struct SlotRecorder {
  // Has to stay the first member: a call through a COM interface pointer reads the object's first
  // pointer as the address of its table of functions.
  const void* const* table;
  std::size_t hit;
};

// One function is made for each N, and that is how a slot knows its number. It declares the object
// pointer alone and ignores whatever else the member is passed, which works where the caller
// clears the arguments, as in the 64-bit Windows convention.
template <std::size_t N>
HRESULT STDMETHODCALLTYPE record_slot(SlotRecorder* self) {
  self->hit = N;
  return S_OK;
}

// Expands the sequence into one entry per number: for 0, 1, 2 the table is record_slot<0>,
// record_slot<1>, record_slot<2>, so index and recorded number agree.
template <std::size_t... N>
constexpr std::array<const void*, sizeof...(N)> slot_table(std::index_sequence<N...>) {
  return {reinterpret_cast<const void*>(&record_slot<N>)...};
}

// Has to be longer than the highest slot called, which is 63 below; a call past entry 71 would
// read beyond the table.
const auto kSlots = slot_table(std::make_index_sequence<72>());

template <class I>
std::size_t slot_of(const std::function<void(I*)>& call) {
  auto recorder = std::make_unique<SlotRecorder>(SlotRecorder{kSlots.data(), SIZE_MAX});
  // Being volatile, the pointer has to be read back before the call, so the compiler can't reason
  // from the recorder's real type and the call goes through the table.
  I* volatile as_interface = reinterpret_cast<I*>(recorder.get());
  call(as_interface);
  return recorder->hit;
}

TEST(Win32Automation, EachMemberCalledSitsAtItsPlaceInMicrosoftsOrderOfTheInterface) {
  // Positions in the documented member order, the three IUnknown members first.
  struct Slot {
    const char* member;
    std::size_t expected;
    std::size_t got;
  };
  // An empty VARIANT, needed because CreatePropertyCondition takes one by value; the other
  // arguments can be null or zero as no slot looks at them.
  VARIANT v{};
  // The numbers count from 0 over inherited members too. IUnknown fills 0 to 2, so
  // ElementFromHandle at 6 is the fourth member IUIAutomation adds. The members of IUIAutomation2
  // come after all of IUIAutomation's, hence 61 and 63. A member left out or swapped in a
  // declaration shifts the slots after it, and the calls would then reach the wrong function of
  // the real client.
  const Slot slots[] = {
      {"IUIAutomation::ElementFromHandle", 6, slot_of<c::IUIAutomation>([](auto* a) { a->ElementFromHandle(nullptr, nullptr); })},
      {"IUIAutomation::GetFocusedElement", 8, slot_of<c::IUIAutomation>([](auto* a) { a->GetFocusedElement(nullptr); })},
      {"IUIAutomation::get_ControlViewWalker", 14, slot_of<c::IUIAutomation>([](auto* a) { a->get_ControlViewWalker(nullptr); })},
      {"IUIAutomation::get_RawViewWalker", 16, slot_of<c::IUIAutomation>([](auto* a) { a->get_RawViewWalker(nullptr); })},
      {"IUIAutomation::CreatePropertyCondition", 23,
       slot_of<c::IUIAutomation>([&](auto* a) { a->CreatePropertyCondition(0, v, nullptr); })},
      {"IUIAutomation2::put_ConnectionTimeout", 61, slot_of<c::IUIAutomation2>([](auto* a) { a->put_ConnectionTimeout(0); })},
      {"IUIAutomation2::put_TransactionTimeout", 63, slot_of<c::IUIAutomation2>([](auto* a) { a->put_TransactionTimeout(0); })},
      {"IUIAutomationElement::FindFirst", 5, slot_of<c::IUIAutomationElement>([](auto* e) { e->FindFirst(0, nullptr, nullptr); })},
      {"IUIAutomationElement::FindAll", 6, slot_of<c::IUIAutomationElement>([](auto* e) { e->FindAll(0, nullptr, nullptr); })},
      {"IUIAutomationElement::GetCurrentPropertyValue", 10,
       slot_of<c::IUIAutomationElement>([](auto* e) { e->GetCurrentPropertyValue(0, nullptr); })},
      {"IUIAutomationElement::GetCurrentPatternAs", 14,
       slot_of<c::IUIAutomationElement>([](auto* e) { e->GetCurrentPatternAs(0, IID_IUnknown, nullptr); })},
      {"IUIAutomationElement::get_CurrentProcessId", 20, slot_of<c::IUIAutomationElement>([](auto* e) { e->get_CurrentProcessId(nullptr); })},
      {"IUIAutomationElement::get_CurrentControlType", 21, slot_of<c::IUIAutomationElement>([](auto* e) { e->get_CurrentControlType(nullptr); })},
      {"IUIAutomationElement::get_CurrentName", 23, slot_of<c::IUIAutomationElement>([](auto* e) { e->get_CurrentName(nullptr); })},
      {"IUIAutomationElement::get_CurrentIsKeyboardFocusable", 27,
       slot_of<c::IUIAutomationElement>([](auto* e) { e->get_CurrentIsKeyboardFocusable(nullptr); })},
      {"IUIAutomationElement::get_CurrentIsEnabled", 28, slot_of<c::IUIAutomationElement>([](auto* e) { e->get_CurrentIsEnabled(nullptr); })},
      {"IUIAutomationElement::get_CurrentAutomationId", 29,
       slot_of<c::IUIAutomationElement>([](auto* e) { e->get_CurrentAutomationId(nullptr); })},
      {"IUIAutomationElement::get_CurrentClassName", 30, slot_of<c::IUIAutomationElement>([](auto* e) { e->get_CurrentClassName(nullptr); })},
      {"IUIAutomationElement::get_CurrentBoundingRectangle", 43,
       slot_of<c::IUIAutomationElement>([](auto* e) { e->get_CurrentBoundingRectangle(nullptr); })},
      {"IUIAutomationElementArray::get_Length", 3, slot_of<c::IUIAutomationElementArray>([](auto* a) { a->get_Length(nullptr); })},
      {"IUIAutomationElementArray::GetElement", 4, slot_of<c::IUIAutomationElementArray>([](auto* a) { a->GetElement(0, nullptr); })},
      {"IUIAutomationTreeWalker::GetParentElement", 3,
       slot_of<c::IUIAutomationTreeWalker>([](auto* w) { w->GetParentElement(nullptr, nullptr); })},
      {"IUIAutomationTreeWalker::GetFirstChildElement", 4,
       slot_of<c::IUIAutomationTreeWalker>([](auto* w) { w->GetFirstChildElement(nullptr, nullptr); })},
      {"IUIAutomationTreeWalker::GetNextSiblingElement", 6,
       slot_of<c::IUIAutomationTreeWalker>([](auto* w) { w->GetNextSiblingElement(nullptr, nullptr); })},
      {"IUIAutomationValuePattern::SetValue", 3, slot_of<c::IUIAutomationValuePattern>([](auto* p) { p->SetValue(nullptr); })},
      {"IUIAutomationValuePattern::get_CurrentValue", 4,
       slot_of<c::IUIAutomationValuePattern>([](auto* p) { p->get_CurrentValue(nullptr); })},
      {"IUIAutomationTextPattern::GetSelection", 5, slot_of<c::IUIAutomationTextPattern>([](auto* p) { p->GetSelection(nullptr); })},
      {"IUIAutomationTextPattern::get_DocumentRange", 7,
       slot_of<c::IUIAutomationTextPattern>([](auto* p) { p->get_DocumentRange(nullptr); })},
      {"IUIAutomationTextRangeArray::get_Length", 3, slot_of<c::IUIAutomationTextRangeArray>([](auto* a) { a->get_Length(nullptr); })},
      {"IUIAutomationTextRangeArray::GetElement", 4,
       slot_of<c::IUIAutomationTextRangeArray>([](auto* a) { a->GetElement(0, nullptr); })},
      {"IUIAutomationTextRange::ExpandToEnclosingUnit", 6,
       slot_of<c::IUIAutomationTextRange>([](auto* r) { r->ExpandToEnclosingUnit(0); })},
      {"IUIAutomationTextRange::GetBoundingRectangles", 10,
       slot_of<c::IUIAutomationTextRange>([](auto* r) { r->GetBoundingRectangles(nullptr); })},
      {"IUIAutomationTextRange::GetText", 12, slot_of<c::IUIAutomationTextRange>([](auto* r) { r->GetText(0, nullptr); })},
  };
  for (const auto& slot : slots) EXPECT_EQ(slot.got, slot.expected) << slot.member;
}

TEST(Win32Automation, TheSystemsClientServesTheProgramWhereItIsRegisteredAndItsAbsenceIsSaid) {
  win32::Win32Automation system;
  // Both answers are taken before the branch, since a system without a client has to fail in both,
  // and one with a client has to succeed in both.
  auto implementation = system.implementation();
  auto client = system.create();
  if (under_wine()) {
    // Wine 8 registers no UI Automation client: the program runs without one and says why.
    ASSERT_FALSE(implementation);
    EXPECT_FALSE(implementation.error().empty());
    EXPECT_FALSE(client);
    return;
  }
  ASSERT_TRUE(implementation) << implementation.error();
  // Either class will do: which of them a machine offers depends on its version of Windows,
  // CUIAutomation8 being the newer.
  EXPECT_TRUE(*implementation == "CUIAutomation8" || *implementation == "CUIAutomation") << *implementation;
  EXPECT_TRUE(client);
}

}  // namespace
}  // namespace tevra::platform::uia::testing
#endif
