#pragma once
// The Words the contract tests run against: the model, on every system; on Windows also the COM
// back end with the tests' own Word (tests/platform/word/server), a separate program reached
// through the running object table, started in a job that dies with the test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/word/control.hpp"
#include "platform/word/word.hpp"
#include "tests/support/eventually.hpp"

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/system/child_process.hpp"
#include "tests/platform/word/server/test_word_class.hpp"
#endif

namespace tevra::platform::word::testing {

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

// The model, on every system.
class ModelTraits {
 public:
  static std::optional<std::string> cannot_run() { return std::nullopt; }
  ModelTraits() { word_->set_running(false); }
  Automation& automation() { return word_->automation(); }
  bool start() {
    word_->set_running(true);
    return true;
  }
  void set_document(const std::string& text) { word_->set_document(text); }
  void set_selection(std::size_t start, std::size_t end) { word_->set_selection({start, end}); }
  Selection selection() { return word_->selection(); }
  CharFormat format_at(std::size_t position) { return word_->format_at(position); }
  FindSettings find_settings() { return word_->find_settings(); }
  void fail_member(const std::string& member, const std::string& error) {
    word_->fail_member(member, error.empty() ? std::nullopt : std::optional<std::string>(error));
  }
  void set_busy(WordControl::Busy busy) { word_->set_busy(busy); }
  // The model refuses no call it then answers: nothing to count.
  std::optional<std::size_t> refusals() { return std::nullopt; }
  std::vector<std::string> calls() { return word_->calls(); }
  void clear_calls() { word_->clear_calls(); }
  void hang_on(const std::string&) { word_->set_unresponsive(true); }
  bool wait_until_hung() { return word_->wait_for_blocked_calls(1, std::chrono::seconds(30)); }
  void release() { word_->set_unresponsive(false); }
  void die_on(const std::string& member) {
    WordControl* word = word_.get();
    word_->set_member_hook(member, [word] { word->disconnect(); });
  }

 private:
  std::unique_ptr<WordControl> word_ = make_word_model();
};

#ifdef _WIN32

// The COM back end, with the tests' Word as the running instance.
class Win32Traits {
 public:
  // The tests' Word never registers over another (a real Word on a developer's machine).
  static std::optional<std::string> cannot_run() {
    wchar_t value[64] = {};
    DWORD size = sizeof value;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      if (::RegGetValueW(root, kWordProgIdKey, nullptr, RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS &&
          _wcsicmp(value, kTestWordClass) != 0) {
        return "another program is registered as Word.Application here: the tests' Word stays out";
      }
      size = sizeof value;
    }
    return std::nullopt;
  }
  ~Win32Traits() {
    control_.reset();
    if (server_) {
      (void)server_->kill();
      (void)server_->wait();
    }
  }
  Automation& automation() { return default_automation(); }

  // Starts the tests' Word and waits until the back end finds it running.
  bool start() {
    automation().prepare_thread();
    const auto status = std::filesystem::temp_directory_path() /
                        ("tevra-word-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(next_++) + ".txt");
    auto child = system::start_child({TEVRA_WORD_SERVER, {status.string()}, std::nullopt});
    if (!child) return false;
    server_ = std::move(*child);
    if (!tevra::testing::eventually([&] {
          std::ifstream in(status);
          return static_cast<bool>(in >> pid_);
        })) {
      return false;
    }
    std::remove(status.string().c_str());
    ObjectRef application;
    if (!tevra::testing::eventually([&] { return (application = automation().running_application()) != nullptr; }))
      return false;
    auto control = application->get_property("TestControl");
    if (!control) return false;
    auto object = to_object(*control);
    if (!object) return false;
    control_ = *object;
    return true;
  }

  void set_document(const std::string& text) { call("SetDocument", {Variant(text)}); }
  void set_selection(std::size_t start, std::size_t end) {
    call("SetSelection", {Variant(static_cast<std::int32_t>(start)), Variant(static_cast<std::int32_t>(end))});
  }
  Selection selection() {
    std::istringstream in(text_of(call("Selection")));
    Selection s;
    in >> s.start >> s.end;
    return s;
  }
  CharFormat format_at(std::size_t position) {
    std::istringstream in(text_of(call("FormatAt", {Variant(static_cast<std::int32_t>(position))})));
    CharFormat f;
    in >> f.bold >> f.italic >> f.underline >> std::ws;
    std::getline(in, f.style);
    return f;
  }
  FindSettings find_settings() {
    const std::string text = text_of(call("FindSettings"));
    FindSettings f;
    const auto a = text.rfind('|', text.rfind('|', text.rfind('|') - 1) - 1);
    f.text = text.substr(0, a);
    std::istringstream in(text.substr(a + 1));
    char bar = 0;
    in >> f.match_wildcards >> bar >> f.forward >> bar >> f.wrap;
    return f;
  }
  void fail_member(const std::string& member, const std::string& error) {
    call("FailMember", {Variant(member), Variant(error)});
  }
  void set_busy(WordControl::Busy busy) {
    // Briefly: well within the retry limit; past it: long past, ending before the test does.
    const std::int32_t ms = busy == WordControl::Busy::no ? 0
                            : busy == WordControl::Busy::briefly
                                ? static_cast<std::int32_t>(kBusyRetryLimit.count() / 3)
                                : static_cast<std::int32_t>(kBusyRetryLimit.count() * 4);
    call("Busy", {Variant(ms)});
  }
  std::optional<std::size_t> refusals() {
    auto v = call("Refusals");
    auto n = to_int32(v);
    return n ? std::optional<std::size_t>(static_cast<std::size_t>(*n)) : std::nullopt;
  }
  std::vector<std::string> calls() { return lines_of(text_of(call("Calls"))); }
  void clear_calls() { call("ClearCalls"); }
  void hang_on(const std::string& member) { call("HangOn", {Variant(member)}); }
  bool wait_until_hung() {
    const std::wstring name = L"Local\\tevra-word-hung-" + std::to_wstring(pid_);
    return tevra::testing::eventually([&] {
      HANDLE entered = ::OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
      if (!entered) return false;
      const bool set = ::WaitForSingleObject(entered, 0) == WAIT_OBJECT_0;
      ::CloseHandle(entered);
      return set;
    });
  }
  void release() {
    const std::wstring name = L"Local\\tevra-word-release-" + std::to_wstring(pid_);
    HANDLE release = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    ASSERT_NE(release, nullptr);
    ::SetEvent(release);
    ::CloseHandle(release);
  }
  void die_on(const std::string& member) { call("DieOn", {Variant(member)}); }

 private:
  Variant call(const char* member, std::vector<Variant> arguments = {}) {
    EXPECT_TRUE(control_) << "the tests' Word is not running";
    if (!control_) return {};
    auto answer = control_->call_method(member, arguments);
    EXPECT_TRUE(answer) << member << ": " << answer.error();
    return answer ? *answer : Variant();
  }
  static std::string text_of(const Variant& v) {
    const auto* s = std::get_if<std::string>(&v.value);
    return s ? *s : std::string();
  }

  std::unique_ptr<system::ChildProcess> server_;  // killed with the test
  ObjectRef control_;
  unsigned long pid_ = 0;
  int next_ = 0;
};

#endif

}  // namespace tevra::platform::word::testing
