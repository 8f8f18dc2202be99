/*
 * Plays the browser extension over a loopback WebSocket and checks what the scan, fill and
 * highlight commands send to it and make of its answers. A test starts a command as a future,
 * reads the request on the extension's side, replies, and only then takes the result: taking it
 * earlier would block, since the command is still waiting for that reply. The commands of a test
 * share one field memory backed by a file in a temporary directory, so a fill can be checked both
 * in memory and on disk. The time limits run on a test clock and need no real waiting.
 */
#include "transfer/commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.hpp"
#include "tests/transfer/bridge_fixture.hpp"
#include "transfer/field_memory.hpp"
#include "types/json/record.hpp"

namespace tevra::transfer::test {
namespace {

using types::FillAssignment;
using types::ReportSection;

class HealthRecordCommands : public BridgeFixture {
 protected:
  // The declaration order matters: `file` is built from `dir`, and `memory` is loaded from `file`.
  // Destruction runs the other way, so the fixture lets go of the memory before the directory.
  tevra::testing::TempDir dir;
  std::filesystem::path file = field_mapping_file(dir.path() / "data");
  // Built with `new` straight from the returned value, which constructs the object in place;
  // make_shared would need a type that can be moved or copied.
  std::shared_ptr<FieldMappingMemory> memory{new FieldMappingMemory(load_field_mapping_memory(file))};

  // The lambda holds its own copies of the bridge, the memory and the sections, because the
  // command can still be running after this helper has returned its future.
  std::future<Result<types::EhrScanResult>> scan(std::vector<ReportSection> sections) {
    return start<Result<types::EhrScanResult>>(
        [b = bridge, m = memory, sections] { return ehr_scan_and_match(b, m, sections); });
  }
  std::future<Result<Json>> fill(std::string host, std::vector<FillAssignment> assignments) {
    return start<Result<Json>>([b = bridge, m = memory, host, assignments] { return ehr_fill_fields(b, m, host, assignments); });
  }
  std::future<Result<void>> highlight(std::int64_t frame, std::string field) {
    return start<Result<void>>([b = bridge, frame, field] { return ehr_highlight_field(b, frame, field); });
  }

  // Reads the request the extension gets and answers it with `reply` (its "replyTo" added).
  Json answer(LoopbackWsClient& extension, Json reply) {
    auto request = parsed(extension.read_text());
    // The id is copied from the request rather than fixed at 1, so the helper also works for the
    // second and later commands on one connection.
    reply["replyTo"] = request["id"];
    EXPECT_TRUE(extension.send_text(reply.dump()));
    return request;
  }
};

// The first field has an unknown member and lacks "currentValue" and "options"; the second has
// both. One reply thus covers dropping, defaulting and plain reading.
const Json kScanReply = Json::parse(R"({
  "fields": [
    {"frameId": 0, "fieldId": "motif", "kind": "textarea", "signature": "/dossier#motif", "extra": 1,
     "labels": [{"text": "Motif de consultation", "source": "label", "weight": 1.0}]},
    {"frameId": 2, "fieldId": "atcd", "kind": "textarea", "signature": "/dossier#atcd", "currentValue": "HTA",
     "options": [], "labels": [{"text": "Antécédents médicaux :", "source": "label", "weight": 1.0}]}
  ]
})");

TEST_F(HealthRecordCommands, ScanMatchesTheSectionsToThePageFields) {
  auto extension = connect_extension();
  auto result = scan({{"motif", "Motif de consultation", "Douleur thoracique"}, {"atcd", "Antécédents", "Diabète"}});
  const auto request = answer(extension, kScanReply);
  // An exact text comparison, so member order counts: "type" comes before "id", which a Json type
  // that sorted its keys would reverse.
  EXPECT_EQ(request.dump(), R"({"type":"scan","id":1})");
  auto scanned = result.get();
  ASSERT_TRUE(scanned) << scanned.error();
  // No "host" in the reply: the empty host. The fields come back as read: other members dropped,
  // defaults filled in.
  const auto written = Json::parse(types::ehr_scan_result_to_json(*scanned));
  EXPECT_EQ(written["host"], "");
  EXPECT_EQ(written["fields"][0].dump(),
            R"({"frameId":0,"fieldId":"motif","kind":"textarea","labels":[{"text":"Motif de consultation","source":"label","weight":1.0}],"currentValue":"","signature":"/dossier#motif","options":[]})");
  ASSERT_EQ(scanned->proposals.size(), 2u);
  // `chosen` is an optional index into the scan's fields; comparing it with a number also fails
  // when no field was chosen. The memory is empty here, so the labels alone decide: "Antécédents"
  // finds "Antécédents médicaux :" at index 1.
  EXPECT_EQ(scanned->proposals[0].chosen, 0u);
  EXPECT_EQ(scanned->proposals[1].chosen, 1u);
}

TEST_F(HealthRecordCommands, ScanFailures) {
  auto extension = connect_extension();
  struct Case {
    const char* reply;
    std::string error_prefix;
  };
  // An empty field list has its own message. A missing list, an object in place of the array and a
  // field without "fieldId" all count as unreadable, while an "error" from the extension is passed
  // on in its own words.
  const Case cases[] = {
      {R"({"host":"h","fields":[]})", std::string(kNoFieldText)},
      {R"({"host":"h"})", std::string(kUnreadableFieldsText)},
      {R"({"fields":{"a":1}})", std::string(kUnreadableFieldsText)},
      {R"({"fields":[{"frameId":0,"kind":"text","labels":[],"signature":"s"}]})", std::string(kUnreadableFieldsText)},
      {R"({"error":"Aucun onglet de dossier patient"})", "Aucun onglet de dossier patient"},
  };
  // All cases use the same connection, so each one also shows that the failure before it left the
  // bridge usable.
  for (const auto& c : cases) {
    auto result = scan({});
    answer(extension, Json::parse(c.reply));
    auto scanned = result.get();
    ASSERT_FALSE(scanned) << c.reply;
    EXPECT_TRUE(scanned.error().starts_with(c.error_prefix)) << scanned.error();
    // The fixed text must be followed by some detail on what could not be read, hence strictly
    // longer.
    if (c.error_prefix == kUnreadableFieldsText) {
      EXPECT_GT(scanned.error().size(), kUnreadableFieldsText.size());
    }
  }
}

TEST_F(HealthRecordCommands, FillSendsTheAssignmentsAndRemembersOnlyWhatWasFilled) {
  auto extension = connect_extension();
  const std::vector<FillAssignment> assignments{
      {0, "motif", "Douleur", "replace", "/dossier#motif", "Motif de consultation"},
      {-3, "atcd", "Diabète", "append", "/dossier#atcd", "Antécédents médicaux"},
      {0, "ttt", "Metformine", "replace", "/dossier#ttt", "Traitement"},
  };
  auto result = fill("ehr.example", assignments);
  // Only "motif" counts as filled: "atcd" has the string "true", "ttt" has false, the fourth entry
  // has no id and the last is not even an object. The malformed entries must not fail the command.
  const auto request = answer(extension, Json::parse(R"({"results":[
      {"fieldId":"motif","ok":true},{"fieldId":"atcd","ok":"true"},{"fieldId":"ttt","ok":false},{"ok":true},7]})"));
  // The signature and the section title stay on this side; they serve the memory, not the page. A
  // negative frame id goes out unchanged.
  EXPECT_EQ(request.dump(),
            R"({"type":"fill","assignments":[{"frameId":0,"fieldId":"motif","value":"Douleur","mode":"replace"},)"
            R"({"frameId":-3,"fieldId":"atcd","value":"Diabète","mode":"append"},)"
            R"({"frameId":0,"fieldId":"ttt","value":"Metformine","mode":"replace"}],"id":1})");
  auto reply = result.get();
  ASSERT_TRUE(reply) << reply.error();
  // The caller gets the reply whole, all five results included; the filtering affects only what is
  // remembered.
  EXPECT_EQ((*reply)["replyTo"], 1);
  EXPECT_EQ((*reply)["results"].size(), 5u);
  // The title is stored normalised: "Motif de consultation" becomes "motif consultation", keyed by
  // the field's signature.
  EXPECT_EQ(memory->field_mapping_for_host("ehr.example"), (FieldMap{{"/dossier#motif", "motif consultation"}}));
  EXPECT_EQ(tevra::testing::read_file(file), "{\n  \"ehr.example\": {\n    \"/dossier#motif\": \"motif consultation\"\n  }\n}");

  // A reply without results still rewrites the file, with the new host's empty entry.
  auto empty = fill("autre.example", {});
  EXPECT_EQ(answer(extension, Json::object())["assignments"], Json::array());
  ASSERT_TRUE(empty.get());
  EXPECT_NE(tevra::testing::read_file(file).find("\"autre.example\": {}"), std::string::npos);
}

TEST_F(HealthRecordCommands, FillThatCannotSaveFailsButKeepsTheMappingsForTheRun) {
  auto extension = connect_extension();
  // The memory's folder is a file: the save fails.
  std::filesystem::create_directories(dir.path());
  { std::ofstream(dir.path() / "data") << "x"; }
  // The extension reports success, so the only thing that can fail here is writing the file.
  auto result = fill("ehr.example", {{0, "motif", "Douleur", "replace", "/dossier#motif", "Motif"}});
  answer(extension, Json::parse(R"({"results":[{"fieldId":"motif","ok":true}]})"));
  auto reply = result.get();
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with(kMemoryNotSavedText)) << reply.error();
  // The mapping is usable although the command returned an error, so a failed fill result does not
  // mean that nothing was filled or learnt.
  EXPECT_EQ(memory->field_mapping_for_host("ehr.example").at("/dossier#motif"), "motif");
}

TEST_F(HealthRecordCommands, HighlightSendsTheFieldAndIgnoresTheReplysMembers) {
  auto extension = connect_extension();
  auto done = highlight(-1, "motif");
  EXPECT_EQ(answer(extension, Json::parse(R"({"whatever":[1]})")).dump(),
            R"({"type":"highlight","frameId":-1,"fieldId":"motif","id":1})");
  EXPECT_TRUE(done.get());
}

// Each command is sent and left unanswered, then the clock is moved to just before and exactly
// onto its limit.
TEST_F(HealthRecordCommands, EachMessageTypeHasItsOwnTimeLimit) {
  auto extension = connect_extension();
  struct Case {
    std::function<std::future<Result<void>>()> send;
    std::chrono::seconds limit;
  };
  const Case cases[] = {
      {[&] { return start<Result<void>>([this]() -> runtime::Task<Result<void>> {
                // Scan and fill return other result types; these wrappers drop the value and keep
                // the error, so one table can hold all three commands.
                auto r = co_await ehr_scan_and_match(bridge, memory, {});
                if (!r) co_return std::unexpected(r.error());
                co_return Result<void>{};
              }); },
       8s},
      {[&] { return start<Result<void>>([this]() -> runtime::Task<Result<void>> {
                auto r = co_await ehr_fill_fields(bridge, memory, "h", {});
                if (!r) co_return std::unexpected(r.error());
                co_return Result<void>{};
              }); },
       20s},
      {[&] { return highlight(0, "motif"); }, 3s},
  };
  for (const auto& c : cases) {
    auto pending = c.send();
    ASSERT_TRUE(extension.read_text());
    // The clock may move only once the command is asleep on it. Advancing sooner could let the
    // deadline be counted from the later time, and the command would then outlast the limit.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    // For the scan this is 7999 ms, still pending; one more millisecond reaches 8 s and ends it.
    clock.advance(c.limit - 1ms);
    EXPECT_FALSE(is_ready(pending)) << c.limit.count();
    clock.advance(1ms);
    auto result = pending.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kNoReplyText);
  }
}

TEST(FilledFieldIds, CountsOnlyStringIdsWhoseOkIsTrue) {
  // Refused in turn: "ok" as a string, as the number 1, and absent, then a numeric id, no id, and
  // null. The repeated "a" collapses in the set, leaving "a" and "e".
  const auto results = Json::parse(R"([{"fieldId":"a","ok":true},{"fieldId":"b","ok":"true"},{"fieldId":"c","ok":1},
      {"fieldId":"d"},{"fieldId":5,"ok":true},{"ok":true},null,{"fieldId":"a","ok":true},{"fieldId":"e","ok":true}])");
  EXPECT_EQ(collect_filled_field_ids(results), (std::unordered_set<std::string>{"a", "e"}));
  // Something other than an array gives an empty set rather than an error.
  EXPECT_TRUE(collect_filled_field_ids(Json::object()).empty());
}

}  // namespace
}  // namespace tevra::transfer::test
