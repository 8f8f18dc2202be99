#pragma once
// A signed-in application for the consultation-capture tests: its content back end is a loopback
// fake, its temporary folder (where take files go) is the test's own, and its clock is manual.
// Helpers read and write the dictation state's cells as the other tasks of the program do.
#include <gtest/gtest.h>

#include "directus/context.hpp"
#include "platform/shell/control.hpp"
#include "tests/auth/app_fixture.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "transcription/press_button.hpp"
#include "types/transcription_types.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::transcription {

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { app.sign_in(); }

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
