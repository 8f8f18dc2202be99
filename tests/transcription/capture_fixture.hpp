#pragma once
// A signed-in application for the consultation-capture tests: its content back end is a loopback
// fake, its temporary folder (where take files go) is the test's own, and its clock is manual.
// Helpers read and write the dictation state's cells as the other tasks of the program do.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "directus/context.hpp"
#include "platform/shell/control.hpp"
#include "tests/auth/app_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "transcription/press_button.hpp"
#include "types/transcription_types.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::transcription {

// The physician signed in by the fixture (its tokens are the default ones of `TestApp::sign_in`),
// and another one: who the content back end says their tokens are.
inline constexpr char kPhysician[] = "physician-a";
inline constexpr char kOtherPhysician[] = "physician-b";
inline constexpr char kOtherPhysicianToken[] = "tok-directus-b";

// What a PATCH of a consultation writes: the record's path and its fields, for an update sent to
// the record itself (letters, links) and a chunk's update (sent to the collection, filtered on the
// record) alike. Nothing for any other request.
struct RecordWrite {
  std::string path;
  Json fields;
};
inline std::optional<RecordWrite> record_write(const testing::RecordedRequest& r) {
  if (r.method != "PATCH" || !r.path.starts_with("/items/Consultations")) return std::nullopt;
  Json body = Json::parse(r.body);
  if (r.path != "/items/Consultations") return RecordWrite{r.path, std::move(body)};
  const auto id = body["query"]["filter"]["_and"][0]["id"]["_eq"].get<std::uint32_t>();
  return RecordWrite{"/items/Consultations/" + std::to_string(id), std::move(body["data"])};
}

// One consultation record as the content back end keeps it. An update of the record's own path
// applies at once, a letter's, or, for the rest (a chunk's), when the test lets it go
// (`late_write`); an update of the collection applies only while the record is not completed,
// as the server's filter does. `reply` answers what an update returns.
struct FakeRecord {
  std::mutex mutex;
  Json fields = {{"Status", "draft"}, {"Dictated_letter", ""}};
  bool applies(const testing::RecordedRequest& r) {
    const auto write = record_write(r);
    if (!write) return false;
    std::lock_guard lock(mutex);
    if (r.path == "/items/Consultations" && fields["Status"] == "Completed") return false;
    fields.update(write->fields);
    return true;
  }
  testing::ScriptedReply reply(bool applied) {
    std::lock_guard lock(mutex);
    return testing::ScriptedReply::json(200, Json({{"data", applied ? Json::array({fields}) : Json::array()}}).dump());
  }
  testing::ScriptedReply read() {
    std::lock_guard lock(mutex);
    return testing::ScriptedReply::json(200, Json({{"data", fields}}).dump());
  }
  Json get(const std::string& key) {
    std::lock_guard lock(mutex);
    return fields[key];
  }
};

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.sign_in();
    serve_sign_ins();
  }
  // "/users/me" names the physician whose tokens ask; a later script for "GET *" hides it.
  void serve_sign_ins() {
    server.on("GET", "/users/me", [](const testing::RecordedRequest& r) {
      const auto auth = r.header("Authorization").value_or("");
      if (auth == "Bearer tok-directus") return testing::ScriptedReply::json(200, R"({"data":{"id":"physician-a"}})");
      if (auth == std::string("Bearer ") + kOtherPhysicianToken)
        return testing::ScriptedReply::json(200, R"({"data":{"id":"physician-b"}})");
      return testing::ScriptedReply::json(401, R"({"errors":[{"message":"Invalid user credentials."}]})");
    });
  }

  types::AppState& state() { return app.handle().state<types::AppState>(); }
  template <class T>
  T run(runtime::Task<T> task) {
    return app.run(std::move(task));
  }
  void finish(runtime::Task<void> task) {
    auto wrap = [](runtime::Task<void> t) -> runtime::Task<int> {
      co_await std::move(t);
      co_return 0;
    };
    run(wrap(std::move(task)));
  }
  template <class T>
  T read(types::Cell<T>& cell) {
    auto read_cell = [](types::Cell<T> c) -> runtime::Task<T> { co_return *co_await c->lock(); };
    return run(read_cell(cell));
  }
  template <class T, class V>
  void put(types::Cell<T>& cell, V value) {
    auto write_cell = [](types::Cell<T> c, V v) -> runtime::Task<int> {
      *co_await c->lock() = std::move(v);
      co_return 0;
    };
    run(write_cell(cell, std::move(value)));
  }
  // The requests received, but for the sign-in checks ("/users/me") that go before kept work.
  std::vector<testing::RecordedRequest> work_requests() const {
    auto all = server.requests();
    std::erase_if(all, [](const testing::RecordedRequest& r) { return r.path == "/users/me"; });
    return all;
  }
  std::size_t work_request_count() const { return work_requests().size(); }
  // Waits (really) until `count` requests but the sign-in checks have been received.
  bool wait_for_work_requests(std::size_t count) const {
    return testing::eventually([&] { return work_request_count() >= count; });
  }
  // How many times the consultation was announced complete (to every window, payload null).
  std::size_t completed_events() {
    std::size_t n = 0;
    for (const auto& e : platform::shell::control::emitted_events(app.handle()))
      if (e.event == kConsultationCompletedEvent && e.payload.is_null() && !e.target) ++n;
    return n;
  }

  testing::TempDir tmp;
  testing::ScopedEnv tmpdir{testing::kTempFolderVariable, path_to_utf8(tmp.path())};
  testing::TestApp app;
  testing::FakeHttpServer server;
  directus::ScopedServiceBase base{directus::Service::directus, server.base_url()};
};

}  // namespace tevra::transcription
