// Word's contract, run against the model and, on Windows, the COM back end with the tests' own
// Word in another process: what reaches Word and what comes back, Word's own failures, a Word
// busy, gone or hung.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <functional>
#include <thread>

#include "platform/desktop/control.hpp"
#include "runtime/manual_clock.hpp"
#include "runtime/thread_registry.hpp"
#include "simulation/word_nav.hpp"
#include "tests/platform/word/word_traits.hpp"

namespace tevra::platform::word::testing {
namespace {

using namespace values;

// The result code at the end of a failure text.
std::uint32_t code_of(const std::string& error) {
  const auto at = error.rfind("(0x");
  if (at == std::string::npos) return 0;
  return static_cast<std::uint32_t>(std::stoul(error.substr(at + 3, 8), nullptr, 16));
}

template <class T>
std::string failure_of(const Result<T>& result) {
  return result ? std::string() : result.error();
}

template <class Traits>
class WordContract : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = Traits::cannot_run()) GTEST_SKIP() << *reason;
    word().prepare_thread();
  }

  Automation& word() { return traits_.automation(); }

  ObjectRef running() {
    EXPECT_TRUE(traits_.start());
    ObjectRef application = word().running_application();
    EXPECT_TRUE(application);
    return application;
  }

  static ObjectRef object(Object& owner, std::string_view member) {
    auto value = owner.get_property(member);
    EXPECT_TRUE(value) << member << ": " << value.error();
    if (!value) return nullptr;
    auto object = to_object(*value);
    EXPECT_TRUE(object) << member << ": " << object.error();
    return object ? *object : nullptr;
  }

  Traits traits_;
};

#ifdef _WIN32
using Implementations = ::testing::Types<ModelTraits, Win32Traits>;
#else
using Implementations = ::testing::Types<ModelTraits>;
#endif
TYPED_TEST_SUITE(WordContract, Implementations);

TYPED_TEST(WordContract, NoWordRunningGivesNoApplication) {
  EXPECT_EQ(this->word().running_application(), nullptr);
}

// Each kind of value crosses to Word and back as itself (texts with their accents), a method's
// argument arrives, and the document answers as Word's does.
TYPED_TEST(WordContract, ValuesReachWordAndComeBackAsTheirKind) {
  ObjectRef application = this->running();
  ASSERT_TRUE(application);
  this->traits_.set_document("Chère [nom],\rÀ revoir le [date] — été");
  this->traits_.set_selection(6, 6);
  ObjectRef selection = this->object(*application, "Selection");
  ASSERT_TRUE(selection);

  auto column = selection->call_method("Information", std::vector<Variant>{Variant(kFirstCharacterColumnNumber)});
  ASSERT_TRUE(column) << column.error();
  EXPECT_EQ(to_int32(*column).value_or(-7), 7);

  ASSERT_TRUE(selection->call_method("HomeKey", std::vector<Variant>{Variant(kUnitStory)}));
  ObjectRef find = this->object(*selection, "Find");
  ASSERT_TRUE(find);
  ASSERT_TRUE(find->put_property("Text", "\\[*\\]"));
  ASSERT_TRUE(find->put_property("MatchWildcards", true));
  ASSERT_TRUE(find->put_property("Forward", false));
  ASSERT_TRUE(find->put_property("Wrap", kFindContinue));
  EXPECT_EQ(this->traits_.find_settings(), (FindSettings{"\\[*\\]", true, false, kFindContinue}));
  auto text = find->get_property("Text");
  ASSERT_TRUE(text);
  EXPECT_EQ(std::get<std::string>(text->value), "\\[*\\]");
  auto wildcards = find->get_property("MatchWildcards");
  ASSERT_TRUE(wildcards);
  EXPECT_EQ(to_bool(*wildcards), std::optional<bool>(true));

  auto found = find->call_method("Execute", std::vector<Variant>{Variant("\\[*\\]")});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(to_bool(*found), std::optional<bool>(true));
  EXPECT_EQ(this->traits_.selection(), (Selection{25, 31}));  // backward, wrapped: the last

  ObjectRef font = this->object(*selection, "Font");
  ASSERT_TRUE(font);
  ASSERT_TRUE(font->put_property("Bold", kToggle));
  EXPECT_TRUE(this->traits_.format_at(25).bold);
  auto bold = font->get_property("Bold");
  ASSERT_TRUE(bold);
  EXPECT_EQ(to_int32(*bold).value_or(0), -1);
  ASSERT_TRUE(selection->put_property("Style", "Légende"));
  EXPECT_EQ(this->traits_.format_at(30).style, "Légende");

  ASSERT_TRUE(selection->call_method("Collapse", std::vector<Variant>{Variant(kCollapseEnd)}));
  EXPECT_EQ(this->traits_.selection(), (Selection{31, 31}));

  // A range of the whole document searches within itself and leaves the selection.
  ObjectRef document = this->object(*application, "ActiveDocument");
  ASSERT_TRUE(document);
  ObjectRef range = this->object(*document, "Content");
  ASSERT_TRUE(range);
  ObjectRef range_find = this->object(*range, "Find");
  ASSERT_TRUE(range_find);
  ASSERT_TRUE(range_find->put_property("Forward", true));
  ASSERT_TRUE(range_find->call_method("Execute", std::vector<Variant>{Variant("\\[*\\]")}));
  auto start = range->get_property("Start");
  ASSERT_TRUE(start);
  EXPECT_EQ(to_int32(*start).value_or(-1), 6);
  EXPECT_EQ(this->traits_.selection(), (Selection{31, 31}));
  ASSERT_TRUE(range->call_method("Select"));
  EXPECT_EQ(this->traits_.selection(), (Selection{6, 11}));

  // What Word received, with each value of the kind it was sent as.
  const auto calls = this->traits_.calls();
  for (const std::string expected : {"Selection.Information(9)", "Selection.HomeKey(6)", "Find.MatchWildcards=true",
                                     "Find.Forward=false", "Find.Execute(\\[*\\])", "Font.Bold=9999998",
                                     "Selection.Style=Légende", "Selection.Collapse(0)", "Range.Select()"}) {
    EXPECT_NE(std::find(calls.begin(), calls.end(), expected), calls.end()) << expected;
  }
}

// Word's failures come back as Word's text and code; a member Word does not have, with the
// code of an unknown name.
TYPED_TEST(WordContract, WordsOwnFailuresComeBackWithItsTextAndCode) {
  ObjectRef application = this->running();
  ASSERT_TRUE(application);
  ObjectRef selection = this->object(*application, "Selection");
  ASSERT_TRUE(selection);
  const std::string protected_text = error_text("Ce document est protégé : modification impossible.", 0x800A11FD);
  this->traits_.fail_member("Selection.ClearFormatting", protected_text);

  struct Case {
    const char* what;
    std::function<std::string(Object&)> call;  // the failure's text; empty when it did not fail
    std::uint32_t code;
    std::optional<std::string> text;  // exactly, where Word wrote it
  };
  const Case cases[] = {
      {"a failure Word raises", [](Object& s) { return failure_of(s.call_method("ClearFormatting")); }, 0x800A11FD,
       protected_text},
      {"a value of the wrong kind", [](Object& s) { return failure_of(s.put_property("Style", true)); }, kTypeMismatch,
       error_text(kTypeMismatchText, kTypeMismatch)},
      {"an unknown member", [](Object& s) { return failure_of(s.get_property("NoSuchMember")); }, kUnknownName,
       std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string error = c.call(*selection);
    EXPECT_FALSE(error.empty()) << c.what << " did not fail";
    EXPECT_EQ(code_of(error), c.code) << c.what << ": " << error;
    if (c.text) {
      EXPECT_EQ(error, *c.text) << c.what;
    }
  }
  EXPECT_EQ(this->traits_.format_at(0), CharFormat{});
}

// A Word busy for less than the retry limit answers the call, asked again after pauses (not in
// a loop that floods it); one busy past the limit fails the call with the refusal's code.
TYPED_TEST(WordContract, ABusyWordIsAskedAgainWithinTheLimitThenRefused) {
  ObjectRef application = this->running();
  ASSERT_TRUE(application);
  ObjectRef selection = this->object(*application, "Selection");
  ASSERT_TRUE(selection);
  this->traits_.set_document("ab");

  this->traits_.set_busy(WordControl::Busy::briefly);
  auto answered = selection->call_method("HomeKey", std::vector<Variant>{Variant(kUnitStory)});
  EXPECT_TRUE(answered) << answered.error();
  if (auto refusals = this->traits_.refusals()) {
    EXPECT_GE(*refusals, 1u);
    EXPECT_LE(*refusals, static_cast<std::size_t>(kBusyRetryLimit / kBusyRetryPause) + 1);
  }

  this->traits_.set_busy(WordControl::Busy::past_limit);
  auto refused = selection->call_method("HomeKey", std::vector<Variant>{Variant(kUnitStory)});
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_of(refused.error()), kCallRejected) << refused.error();
}

bool is_gone_code(std::uint32_t code) {
  return code == kDisconnected || code == kServerUnavailable || code == kCallFailed;
}

// A Word that ends inside a call fails that call and every later one with a code of a Word gone,
// and is no longer found running.
TYPED_TEST(WordContract, AWordGoneMidCallFailsThatCallAndTheNext) {
  ObjectRef application = this->running();
  ASSERT_TRUE(application);
  ObjectRef selection = this->object(*application, "Selection");
  ASSERT_TRUE(selection);
  this->traits_.die_on("Selection.HomeKey");

  auto during = selection->call_method("HomeKey", std::vector<Variant>{Variant(kUnitStory)});
  ASSERT_FALSE(during);
  EXPECT_TRUE(is_gone_code(code_of(during.error()))) << during.error();
  auto after = selection->get_property("Font");
  ASSERT_FALSE(after);
  EXPECT_TRUE(is_gone_code(code_of(after.error()))) << after.error();
  EXPECT_TRUE(tevra::testing::eventually([&] { return this->word().running_application() == nullptr; }));
}

// A Word that hangs holds the calling thread (which is why callers call from a thread of their
// own, waited on with a limit) and the call completes once Word answers.
TYPED_TEST(WordContract, AHungWordHoldsTheCallUntilItAnswers) {
  ASSERT_TRUE(this->traits_.start());
  this->traits_.set_document("x");
  this->traits_.hang_on("Selection.HomeKey");
  std::atomic<bool> returned{false};
  Result<Variant> answer = std::unexpected(std::string("not called"));
  std::thread caller([&] {
    // Objects belong to the thread that obtains them.
    this->word().prepare_thread();
    ObjectRef application = this->word().running_application();
    if (!application) return;
    auto selection = application->get_property("Selection");
    if (!selection || !to_object(*selection)) return;
    answer = (*to_object(*selection))->call_method("HomeKey", std::vector<Variant>{Variant(kUnitStory)});
    returned = true;
  });
  EXPECT_TRUE(this->traits_.wait_until_hung());
  EXPECT_FALSE(returned.load());
  this->traits_.release();
  caller.join();
  EXPECT_TRUE(returned.load());
  EXPECT_TRUE(answer) << answer.error();
}

// What the callers build on that: a caller gives up on a hung Word at its limit (on its clock)
// while the call's own thread stays in Word, which finishes it once it answers.
TYPED_TEST(WordContract, ACallerGivesUpOnAHungWordAtItsLimit) {
  ASSERT_TRUE(this->traits_.start());
  this->traits_.set_document("x");
  auto desktop = desktop::make_desktop_model();
  desktop::ForeignWindowSpec word_window;
  word_window.pid = 5100;
  word_window.image_path = "C:\\Program Files\\Microsoft Office\\root\\Office16\\WINWORD.EXE";
  word_window.class_name = "OpusApp";
  word_window.title = "Lettre.docx - Word";
  word_window.rect = {100, 100, 900, 700};
  auto window = desktop->create_foreign_window(word_window);
  ASSERT_TRUE(window);
  ASSERT_TRUE(desktop->activate(*window));
  runtime::ManualClock clock;
  runtime::ThreadRegistry threads;
  const simulation::WordEnv env{desktop->desktop(), this->word(), clock, threads, nullptr, nullptr};

  this->traits_.hang_on("Selection.Information");
  auto call = std::async(std::launch::async, [&] { return simulation::word_caret_column_is_zero(env); });
  ASSERT_TRUE(this->traits_.wait_until_hung());
  ASSERT_TRUE(clock.wait_for_blocked_threads(1));
  clock.advance(simulation::kWordCallLimit);
  EXPECT_FALSE(call.get());
  EXPECT_EQ(threads.running(), 1u) << "the call's thread is still in Word";
  this->traits_.release();
  EXPECT_TRUE(threads.join_all(runtime::real_clock()).empty());
}

}  // namespace
}  // namespace tevra::platform::word::testing
