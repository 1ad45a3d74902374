#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/json/command_arguments.h"
#include "daw/core/json/reply.h"
#include "json_test_records.h"

namespace json_test {
namespace {

using daw::json::Document;
using daw::json::InvokeArguments;
using daw::json::ObjectOrder;

struct TrackSendInput {
  std::uint32_t return_index = 0;
  float gain_db = 0.0f;
  bool post_fader = false;
  bool operator==(const TrackSendInput&) const = default;
};
constexpr auto json_record(TrackSendInput*) {
  return daw::json::record<TrackSendInput>(
      "TrackSendInput", field("returnIndex", &TrackSendInput::return_index),
      field("gainDb", &TrackSendInput::gain_db), field("postFader", &TrackSendInput::post_fader));
}

struct RecentItem {
  std::string path;
  std::string label;
  bool operator==(const RecentItem&) const = default;
};
constexpr auto json_record(RecentItem*) {
  return daw::json::record<RecentItem>("RecentItem", field("path", &RecentItem::path),
                                       field("label", &RecentItem::label));
}

// The page's arguments arrive parsed with sorted keys.
Document invoke(std::string_view text) {
  return Document::parse(text, ObjectOrder::sorted_unique).value();
}

TEST(CommandArguments, ReadsEachDeclaredKind) {
  const Document args = invoke(
      R"({"trackId": "t1", "sends": [[0, -6, true], {"returnIndex": 1, "gainDb": 2}],
          "count": 3, "gain": 2, "ids": [], "kind": {"linear": null}, "nothing": null})");
  const auto arguments = InvokeArguments::object(args.root());
  EXPECT_EQ(
      daw::json::read_command_argument<std::string>("set_track_send", "trackId", arguments).value(),
      "t1");
  EXPECT_EQ(daw::json::read_command_argument<std::vector<TrackSendInput>>("set_track_send", "sends",
                                                                          arguments)
                .error(),
            "invalid args `sends` for command `set_track_send`: missing field `postFader`");
  EXPECT_EQ(daw::json::read_command_argument<std::uint32_t>("c", "count", arguments).value(), 3u);
  EXPECT_EQ(daw::json::read_command_argument<double>("c", "gain", arguments).value(), 2.0);
  EXPECT_TRUE(
      daw::json::read_command_argument<std::vector<std::string>>("c", "ids", arguments)->empty());
  EXPECT_EQ(daw::json::read_command_argument<FadeCurve>("c", "kind", arguments).value(),
            FadeCurve::linear);
  EXPECT_EQ(
      daw::json::read_optional_command_argument<std::string>("c", "nothing", arguments).value(),
      std::nullopt);
  EXPECT_EQ(
      daw::json::read_optional_command_argument<std::string>("c", "absent", arguments).value(),
      std::nullopt);
  EXPECT_EQ(
      daw::json::read_optional_command_argument<std::string>("c", "trackId", arguments).value(),
      "t1");
}

TEST(CommandArguments, ErrorTexts) {
  struct Case {
    const char* json;     // the value under "arg"
    const char* message;  // after "invalid args `arg` for command `cmd`: "
  };
  const Case u32_cases[] = {
      {"3.0", "invalid type: floating point `3.0`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"\"2\"", "invalid type: string \"2\", expected u32"},
      {"null", "invalid type: null, expected u32"},
  };
  for (const Case& c : u32_cases) {
    const Document args = invoke(std::string(R"({"arg": )") + c.json + "}");
    EXPECT_EQ(daw::json::read_command_argument<std::uint32_t>("cmd", "arg",
                                                              InvokeArguments::object(args.root()))
                  .error(),
              std::string("invalid args `arg` for command `cmd`: ") + c.message)
        << c.json;
  }
  const Case record_cases[] = {
      {"[1, 2]", "invalid length 2, expected struct TrackSendInput with 3 elements"},
      {"[1, 2, true, 4]", "invalid length 4, expected fewer elements in array"},
      {R"({"ReturnIndex": 1, "gainDb": 0, "postFader": true})", "missing field `returnIndex`"},
      {"null", "invalid type: null, expected struct TrackSendInput"},
      {"[-1, \"x\", 1]", "invalid value: integer `-1`, expected u32"},
  };
  for (const Case& c : record_cases) {
    const Document args = invoke(std::string(R"({"arg": )") + c.json + "}");
    EXPECT_EQ(daw::json::read_command_argument<TrackSendInput>("cmd", "arg",
                                                               InvokeArguments::object(args.root()))
                  .error(),
              std::string("invalid args `arg` for command `cmd`: ") + c.message)
        << c.json;
  }
  // Among several wrong entries the one whose key sorts first is reported.
  const Document both_wrong = invoke(R"({"arg": {"path": 1, "label": 2}})");
  EXPECT_EQ(daw::json::read_command_argument<RecentItem>("cmd", "arg",
                                                         InvokeArguments::object(both_wrong.root()))
                .error(),
            "invalid args `arg` for command `cmd`: invalid type: integer `2`, expected a string");
  // A repeated key in the page's text keeps its last value.
  const Document repeated = invoke(R"({"arg": 1, "arg": 2})");
  EXPECT_EQ(daw::json::read_command_argument<std::uint8_t>("cmd", "arg",
                                                           InvokeArguments::object(repeated.root()))
                .value(),
            2u);
}

TEST(CommandArguments, MissingKeysAndBytePayloads) {
  const Document args = invoke(R"({"trackid": "t1"})");
  EXPECT_EQ(daw::json::read_command_argument<std::string>("remove_track", "trackId",
                                                          InvokeArguments::object(args.root()))
                .error(),
            "invalid args `trackId` for command `remove_track`: command remove_track missing "
            "required key trackId");
  EXPECT_EQ(daw::json::read_command_argument<std::string>("remove_track", "trackId",
                                                          InvokeArguments::bytes())
                .error(),
            "invalid args `trackId` for command `remove_track`: command remove_track expected a "
            "value for key trackId but the IPC call used a bytes payload");
  EXPECT_FALSE(daw::json::read_optional_command_argument<std::string>("remove_track", "trackId",
                                                                      InvokeArguments::bytes()));
}

TEST(CommandReply, ResultsAndRejections) {
  using daw::json::write_command_reply;
  EXPECT_EQ(write_command_reply(daw::Status()).json, "null");
  EXPECT_EQ(write_command_reply(daw::Result<bool>(true)).json, "true");
  EXPECT_EQ(
      write_command_reply(daw::Result<std::uint64_t>(std::numeric_limits<std::uint64_t>::max()))
          .json,
      "18446744073709551615");
  EXPECT_EQ(write_command_reply(daw::Result<double>(120.0)).json, "120.0");
  EXPECT_EQ(write_command_reply(daw::Result<double>(std::nan(""))).json, "null");
  EXPECT_EQ(write_command_reply(daw::Result<std::optional<std::string>>(std::nullopt)).json,
            "null");
  EXPECT_EQ(write_command_reply(daw::Result<std::vector<std::string>>({})).json, "[]");
  EXPECT_EQ(write_command_reply(daw::Result<std::string>("a\nb/é")).json, "\"a\\nb/é\"");

  const auto rejected = write_command_reply(daw::Result<bool>(daw::fail("no \"track\" here")));
  EXPECT_FALSE(rejected.resolved());
  EXPECT_EQ(rejected.json, R"("no \"track\" here")");
}

struct RelocateRejection {
  std::string type;
  std::string path;
  std::string expected;
  std::vector<std::string> found_class_ids;
  std::uint64_t count = 0;
};
constexpr auto json_record(RelocateRejection*) {
  return daw::json::record<RelocateRejection>(
      "RelocateRejection", field("type", &RelocateRejection::type),
      field("path", &RelocateRejection::path), field("expected", &RelocateRejection::expected),
      field("foundClassIds", &RelocateRejection::found_class_ids),
      field("count", &RelocateRejection::count));
}

TEST(CommandReply, StructuredRejectionsListKeysInByteOrder) {
  const RelocateRejection rejection{"classIdMismatch", "/p/x.vst3", "abc", {"d", "e"}, 2};
  const Document value = daw::json::record_to_json_value(rejection);
  const auto reply = daw::json::write_command_reply(
      daw::Expected<bool, Document>(daw::Unexpected(daw::json::record_to_json_value(rejection))));
  EXPECT_FALSE(reply.resolved());
  EXPECT_EQ(reply.json,
            R"({"count":2,"expected":"abc","foundClassIds":["d","e"],"path":"/p/x.vst3",)"
            R"("type":"classIdMismatch"})");
  EXPECT_EQ(value.root().size(), 5u);
}

TEST(EventPayload, NameAndCompactPayload) {
  const auto event = daw::json::write_event_payload("transport:seek",
                                                    std::vector<TrackSendInput>{{1, 0.1f, true}});
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name, "transport:seek");
  EXPECT_EQ(event->payload, R"([{"returnIndex":1,"gainDb":0.1,"postFader":true}])");
}

}  // namespace
}  // namespace json_test
