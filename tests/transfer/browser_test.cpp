// The bridge against a real browser: headless Chromium with our test extension, on a sample
// health-record page served on loopback. The extension's service worker connects with its own
// origin (chrome-extension://<id>); the page's own script tries too and must be refused. The
// test scans, matches, fills and highlights the page's fields, then reads them back from the page.
//
// Needs TEVRA_CHROMIUM and TEVRA_PLAYWRIGHT_CORE (scripts/peers.d/playwright.sh); skips without
// them, except on CI.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/env.hpp"
#include "runtime/runtime.hpp"
#include "tests/support/temp_dir.hpp"
#include "transfer/bridge.hpp"
#include "transfer/commands.hpp"
#include "transfer/field_memory.hpp"

namespace tevra::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The identifier Chromium gives the test extension, from the public key in its manifest.
constexpr std::string_view kBrowserExtensionId = "eeopcbbojhdmgcfaccccoponagbmpaco";

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

template <class T>
T wait(std::future<T>& future, std::chrono::seconds limit) {
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "no result within " << limit.count() << " s";
    std::abort();  // a browser left hanging would hold the test run
  }
  return future.get();
}

TEST(RealBrowser, ExtensionScansFillsAndHighlightsThePageWhileThePageItselfIsRefused) {
  const auto chromium = platform::env_text("TEVRA_CHROMIUM");
  const auto playwright = platform::env_text("TEVRA_PLAYWRIGHT_CORE");
  if (!chromium || !playwright) {
    if (platform::env_text("CI")) FAIL() << "TEVRA_CHROMIUM and TEVRA_PLAYWRIGHT_CORE must be set on CI";
    GTEST_SKIP() << "no headless Chromium (scripts/peers.d/playwright.sh sets it up)";
  }

  tevra::testing::TempDir dir;
  runtime::Runtime rt({.worker_threads = 2});
  auto bridge = std::make_shared<EhrBridge>(
      rt, runtime::real_clock(),
      EhrBridgeSettings{.port = 0, .allowed_extension_ids = {std::string(kBrowserExtensionId)}});
  auto port = start_ehr_bridge_listener(bridge);
  ASSERT_TRUE(port) << port.error();
  std::shared_ptr<FieldMappingMemory> memory{new FieldMappingMemory(load_field_mapping_memory(field_mapping_file(dir.path())))};

  const fs::path work = dir.path() / "browser";
  fs::create_directories(work);
  const auto command =
      fmt::format("TEVRA_CHROMIUM={} TEVRA_PLAYWRIGHT_CORE={} TEVRA_BRIDGE_PORT={} TEVRA_BROWSER_WORK={} node {} >{} 2>&1",
                  quoted(*chromium), quoted(*playwright), *port, quoted(work.string()),
                  quoted(std::string(TEVRA_TRANSFER_TEST_DIR) + "/browser/drive.mjs"), quoted((work / "drive.log").string()));
  const fs::path readback_request = work / "readback.request";
  auto driver = std::async(std::launch::async, [command] { return std::system(command.c_str()); });
  // However the test ends, the driver is told to read the page back and close the browser.
  struct ReleaseDriver {
    fs::path request;
    ~ReleaseDriver() { std::ofstream(request) << "1"; }
  } release{readback_request};
  const auto driver_log = [&] { return tevra::testing::read_file(work / "drive.log"); };

  // The page is loaded and the extension's service worker has connected.
  const auto ready_by = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    auto connected = rt.block_on([bridge] { return ehr_bridge_is_connected(bridge); });
    if (connected && *connected && fs::exists(work / "ready")) break;
    if (driver.wait_for(0s) == std::future_status::ready || std::chrono::steady_clock::now() > ready_by) {
      FAIL() << "the browser or its extension did not get ready\n" << driver_log();
    }
    std::this_thread::sleep_for(20ms);
  }

  const std::vector<types::ReportSection> sections{
      {"motif", "Motif de consultation", "Douleur thoracique depuis deux jours"},
      {"atcd", "Antécédents", "Diabète de type 2"},
      {"conclusion", "Conclusion", "Angor stable, épreuve d'effort prévue"},
  };
  auto scanned = rt.block_on([&] { return ehr_scan_and_match(bridge, memory, sections); });
  ASSERT_TRUE(scanned);
  ASSERT_TRUE(*scanned) << scanned->error() << "\n" << driver_log();
  const auto& scan = **scanned;
  EXPECT_TRUE(scan.host.starts_with("127.0.0.1:")) << scan.host;
  std::vector<std::string> field_ids;
  for (const auto& field : scan.fields) field_ids.push_back(field.field_id);
  EXPECT_EQ(field_ids, (std::vector<std::string>{"motif", "atcd", "ttt", "conclusion", "service"}));

  // Each section goes where its label says.
  std::vector<types::FillAssignment> assignments;
  for (const auto& proposal : scan.proposals) {
    ASSERT_TRUE(proposal.chosen) << proposal.section.title;
    const auto& field = scan.fields[*proposal.chosen];
    EXPECT_EQ(field.field_id, proposal.section.key);
    assignments.push_back({field.frame_id, field.field_id, proposal.section.content, "replace", field.signature,
                           proposal.section.title});
  }
  auto filled = rt.block_on([&] { return ehr_fill_fields(bridge, memory, scan.host, assignments); });
  ASSERT_TRUE(filled);
  ASSERT_TRUE(*filled) << filled->error();
  EXPECT_EQ((**filled)["results"].size(), 3u);
  EXPECT_EQ(memory->field_mapping_for_host(scan.host).size(), 3u);

  auto highlighted = rt.block_on([&] { return ehr_highlight_field(bridge, 0, "atcd"); });
  ASSERT_TRUE(highlighted);
  EXPECT_TRUE(*highlighted) << highlighted->error();

  { std::ofstream(readback_request) << "1"; }
  EXPECT_EQ(wait(driver, 90s), 0) << driver_log();
  const auto state = Json::parse(tevra::testing::read_file(work / "readback.json"));
  EXPECT_EQ(state["values"]["motif"], "Douleur thoracique depuis deux jours");
  EXPECT_EQ(state["values"]["atcd"], "Diabète de type 2");
  EXPECT_EQ(state["values"]["conclusion"], "Angor stable, épreuve d'effort prévue");
  EXPECT_EQ(state["values"]["ttt"], "");
  EXPECT_EQ(state["highlighted"], Json::array({"atcd"}));
  // The page's own WebSocket, with the page's origin, was refused.
  EXPECT_EQ(state["pageSocket"], "refused");
}

}  // namespace
}  // namespace tevra::transfer
