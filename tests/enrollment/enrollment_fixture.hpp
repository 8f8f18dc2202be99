#pragma once
// The enrolment commands against a loopback content back end and a loopback voice service.
#include <chrono>
#include <functional>
#include <thread>

#include "tests/transcription/session_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace tevra::enrollment {

using testing::FakeHttpServer;
using testing::FakeTranscriptionService;
using testing::RecordedRequest;
using testing::ScriptedReply;
using transcription::Json;
using transcription::kNobodyListens;
using Route = FakeTranscriptionService::Route;

// Standard output and standard error of one call.
template <class T>
struct Captured {
  T result;
  std::string out;
  std::string err;
};

class EnrolmentTest : public transcription::SessionTest {
 protected:
  template <class T>
  Captured<T> captured(runtime::Task<T> task) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    T result = run(std::move(task));
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    return {std::move(result), std::move(out), std::move(err)};
  }
};

// For the detached tasks of a session start, which nobody can await.
using tevra::testing::eventually;

}  // namespace tevra::enrollment
