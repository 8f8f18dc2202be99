// The physician's central act, end to end: the transcription service's messages come in on the
// application's socket, the reader hands their texts to the routing, the routing to the lane, and
// the lane pastes them, through the clipboard and Control+V or the paste message, into the field
// of the application in front, which is read back. On the model on every system; on Windows
// (Wine in CI) also into a program of its own (tests/platform/desktop/target) on the system's
// desktop, the application's event loop reading its messages on its main thread.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "lib/run.hpp"
#include "net/ws_client.hpp"
#include "runtime/runtime.hpp"
#include "tests/platform/desktop/desktop_traits.hpp"
#include "tests/platform/shell/running_app.hpp"
#include "tests/support/fake_ws_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "transcription/connection_tasks.hpp"
#include "types/transcription_types.hpp"
#include "platform/spooler/control.hpp"

namespace tevra::lib::test {
namespace {

namespace desktop = platform::desktop;
namespace shell = platform::shell;
using desktop::testing::Target;

template <class Traits>
class DictationIntoTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    running_ = std::make_unique<shell::test::RunningApp>([this]() -> Result<shell::Application> {
      shell::Builder builder;
      register_app(builder, {.single_instance_place = dir_.path() / "instance.sock",
                             .states = app::AppStates{.runtime = runtime_,
                                                      .clock = clock_,
                                                      .desktop = std::shared_ptr<desktop::Desktop>(
                                                          &traits_.desktop(), [](desktop::Desktop*) {}),
                                                      .spooler = std::make_shared<platform::spooler::SpoolerModel>()}});
      // The test program never ends with the application.
      builder.process_exit([](int) {});
      shell::AppConfig config;
      config.info = {"com.example.dictation-test", "Dictation Test", "1.0.0"};
      shell::WindowConfig main{.label = "main", .title = "Tevra", .focused = false};
      config.windows.push_back(main);
      return builder.build(std::move(config));
    });
    ASSERT_TRUE(running_->handle());
    connect_reader();
  }

  void TearDown() override {
    server_.reset();  // the reader ends with its connection
    running_.reset();
  }

  // The service's connection, with the reader of an external dictation on it, as the opening of
  // a dictation session leaves it.
  void connect_reader() {
    const auto& app = *running_->handle();
    auto state = app.try_state<types::AppState>();
    ASSERT_TRUE(state);
    net::WsConnectOptions options;
    options.extra_ca_pem = server_->ca_pem();
    auto connected = runtime_->block_on(
        [](boost::asio::io_context& io, runtime::Clock& clock, std::string url,
           net::WsConnectOptions o) -> runtime::Task<std::expected<net::WsConnection, std::string>> {
          co_return co_await net::ws_connect(io, clock, std::move(url), std::move(o));
        }(runtime_->io_context(), *clock_, server_->base_url() + "/ws/transcribe/direct", options));
    ASSERT_TRUE(connected && *connected) << (connected ? connected->error() : "the connection task panicked");
    auto connection = std::move(**connected);
    connection.writer->set_tag(1);
    state->ws_generation->store(1);
    transcription::ReaderSetup setup;
    setup.generation = 1;
    setup.language = "fr";
    setup.dictation_external = true;
    setup.last_frame_at = std::make_shared<transcription::LastFrameAt::element_type>(clock_->now());
    writer_ = connection.writer;
    runtime_->spawn(transcription::ws_reader_task(app, state, std::move(connection.reader), std::move(setup)));
    ASSERT_TRUE(server_->wait_for_connections(1));
  }

  // The service sends the final transcript of what the physician said.
  void say(const std::string& text) {
    server_->send_text(0, nlohmann::json{{"type", "transcript"}, {"message", {{"transcript", text}}}}.dump());
  }

  Target open_in_front(const std::string& class_name, const std::string& title) {
    return desktop::testing::open_in_front(traits_, class_name, title);
  }
  ::testing::AssertionResult field_reads(const Target& target, const std::string& expected) {
    return desktop::testing::field_reads(traits_, target, expected);
  }

  Traits traits_;
  tevra::testing::TempDir dir_;
  tevra::testing::ScopedEnv local_{"LOCALAPPDATA", dir_.path().string()};
  tevra::testing::ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", dir_.path().string()};
  std::shared_ptr<runtime::Clock> clock_{&runtime::real_clock(), [](runtime::Clock*) {}};
  std::shared_ptr<runtime::Runtime> runtime_ =
      std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{.worker_threads = 2});
  std::unique_ptr<tevra::testing::FakeWsServer> server_ = std::make_unique<tevra::testing::FakeWsServer>();
  std::shared_ptr<net::WsWriter> writer_;
  std::unique_ptr<shell::test::RunningApp> running_;
};

#ifdef _WIN32
using Desktops = ::testing::Types<desktop::testing::ModelTraits, desktop::testing::Win32Traits>;
#else
using Desktops = ::testing::Types<desktop::testing::ModelTraits>;
#endif
TYPED_TEST_SUITE(DictationIntoTarget, Desktops);

// Sentences, a line break said at the end of one, and a command said alone between two land in
// an editor pasted into by Control+V; a second application, found by its title, then takes the
// next sentence by the paste message (the class of Word's document window) and the first keeps
// its text.
TYPED_TEST(DictationIntoTarget, SentencesALineBreakAndACommandLandInTheApplicationInFrontThenInASecondFoundByTitle) {
  const Target notes = this->open_in_front("Notepad", "Compte rendu — Mme Lefèvre");
  ASSERT_NE(notes.field, desktop::kNoWindow);
  this->say("Patiente de 54 ans, fièvre à 38,5 °C.");
  ASSERT_TRUE(this->field_reads(notes, "Patiente de 54 ans, fièvre à 38,5 °C."));
  this->say("Examen clinique sans particularité à la ligne");
  ASSERT_TRUE(this->field_reads(notes, "Patiente de 54 ans, fièvre à 38,5 °C. Examen clinique sans particularité \n"));
  this->say("Œdème des membres inférieurs.");
  this->say("nouveau paragraphe");
  this->say("Conclusion : à revoir dans un mois.");
  const std::string first_report =
      "Patiente de 54 ans, fièvre à 38,5 °C. Examen clinique sans particularité \nŒdème des membres inférieurs.\n\n"
      " Conclusion : à revoir dans un mois.";
  ASSERT_TRUE(this->field_reads(notes, first_report));

  const std::string title = "Ordonnance — M. Martin";
  auto opened = this->traits_.open_target("_WwG", title);
  ASSERT_TRUE(opened) << opened.error();
  desktop::Desktop& d = this->traits_.desktop();
  desktop::WindowHandle by_title = desktop::kNoWindow;
  for (desktop::WindowHandle w : d.top_level_windows()) {
    if (d.window_text(w) == title) by_title = w;
  }
  ASSERT_EQ(by_title, opened->window);
  ASSERT_TRUE(this->traits_.bring_to_front(*opened));
  this->say("Paracétamol 1 g trois fois par jour.");
  // Joined to what was said before, as every piece after the first.
  EXPECT_TRUE(this->field_reads(*opened, " Paracétamol 1 g trois fois par jour."));
  EXPECT_TRUE(this->field_reads(notes, first_report));
}

}  // namespace
}  // namespace tevra::lib::test
