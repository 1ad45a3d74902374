/*
 * Checks JSON reading and writing of the smaller per-track records: automation lanes and their
 * targets, take lanes, thumbnail references, initial program changes and CC lanes. Each record
 * reads from an object or a positional array, and most error cases run in both ReadMode::buffered
 * and ReadMode::parsed through expect_errors_in_both_modes. Checks whose message differs between
 * modes, such as an over-long array, and checks pinned in buffered mode only, such as duplicate
 * keys, sit outside the shared case lists. Written output is compared byte for byte, showing for
 * each record which absent optionals are dropped and which are written as null.
 */
#include "korvanel/project/track_side_records.h"

#include <gtest/gtest.h>

#include <string>

#include "daw/core/json/io.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using daw::json::ReadMode;
using daw::midi::CcMessageType;
using record_tests::ErrorCase;
using record_tests::expect_errors_in_both_modes;
using record_tests::expect_round_trip;
using record_tests::kBothModes;
using record_tests::read_in;

// Target shared by the lane tests. It writes as {"trackId":"t","kind":"gain"} and also reads from
// the array ["t", "gain"].
AutomationTarget gain_target() {
  AutomationTarget target;
  target.track_id = "t";
  target.kind = "gain";
  return target;
}

// The lane's members run id, name, target, bypass, which is both the written key order and the
// array order. Keys read in any order; here target comes before id.
TEST(AutomationLane, DefaultsAndWrittenForm) {
  const auto lane = read_in<AutomationLane>(
      ReadMode::buffered, R"({"target": {"trackId": "t", "kind": "gain"}, "id": "lane-1"})");
  ASSERT_TRUE(lane) << lane.error();
  EXPECT_EQ(*lane, (AutomationLane{"lane-1", std::nullopt, gain_target(), false}));
  // No name: the key is left out; the bypass flag is always written.
  EXPECT_EQ(daw::json::to_compact(*lane),
            R"({"id":"lane-1","target":{"trackId":"t","kind":"gain"},"bypass":false})");
  EXPECT_EQ(daw::json::to_pretty(AutomationLane{"lane-1", "Volume", gain_target(), true}),
            "{\n"
            "  \"id\": \"lane-1\",\n"
            "  \"name\": \"Volume\",\n"
            "  \"target\": {\n"
            "    \"trackId\": \"t\",\n"
            "    \"kind\": \"gain\"\n"
            "  },\n"
            "  \"bypass\": true\n"
            "}");
  // The array form may hold null for the name and leave off the bypass flag.
  EXPECT_EQ(
      read_in<AutomationLane>(ReadMode::buffered, R"(["lane-1", null, ["t", "gain"]])").value(),
      *lane);
}

// Each value is paired with an array text of the same lane. The first nests the target as an
// object and the second as an array, so both target forms are accepted inside an array lane.
TEST(AutomationLane, RoundTrips) {
  expect_round_trip(AutomationLane{"lane-1", "Volume", gain_target(), true},
                    R"(["lane-1", "Volume", {"trackId": "t", "kind": "gain"}, true])");
  expect_round_trip(AutomationLane{"lane-2", std::nullopt, gain_target(), false},
                    R"(["lane-2", null, ["t", "gain"], false])");
}

// Shared cases must give the same message in both modes. A short array reports the index of the
// first missing required member as its length: ["l"] and ["l", null] both stop at target, index 2,
// because the name may be absent.
TEST(AutomationLane, ReadingErrors) {
  const ErrorCase cases[] = {
      {R"({"id": "l", "target": ["t", "gain"], "bypass": null})",
       "invalid type: null, expected a boolean"},
      {R"({"id": "l", "target": ["t", "gain"], "bypass": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"id": "l", "target": null})", "invalid type: null, expected struct AutomationTarget"},
      // The target's own error reaches the caller unchanged.
      {R"({"id": "l", "target": {"trackId": "t"}})", "missing field `kind`"},
      {R"({"id": "l"})", "missing field `target`"},
      {R"({"bypass": true})", "missing field `id`"},
      {R"({"id": "l", "name": 3, "target": ["t", "gain"]})",
       "invalid type: integer `3`, expected a string"},
      {"[]", "invalid length 0, expected struct AutomationLane with 4 elements"},
      {R"(["l"])", "invalid length 2, expected struct AutomationLane with 4 elements"},
      {R"(["l", null])", "invalid length 2, expected struct AutomationLane with 4 elements"},
      {"true", "invalid type: boolean `true`, expected struct AutomationLane"},
  };
  expect_errors_in_both_modes<AutomationLane>(cases);
  // The over-long array and duplicate keys are checked in buffered mode only. The duplicate bypass
  // key is reported even though target and id are also missing, so a repeated key fails before
  // required members are checked.
  EXPECT_EQ(
      read_in<AutomationLane>(ReadMode::buffered, R"(["l", null, ["t", "gain"], false, false])")
          .error(),
      "invalid length 5, expected 4 elements in sequence");
  EXPECT_EQ(
      read_in<AutomationLane>(ReadMode::buffered, R"({"id": "l", "bypass": true, "bypass": true})")
          .error(),
      "duplicate field `bypass`");
}

// A take lane is an id plus an optional name. A null or absent name is left out on writing, an
// empty name is kept, and the array form drops the name slot when the name is absent.
TEST(TakeLane, FormsAndErrors) {
  const auto bare = read_in<TakeLane>(ReadMode::buffered, R"({"id": "take-1", "name": null})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(*bare, (TakeLane{"take-1", std::nullopt}));
  EXPECT_EQ(daw::json::to_compact(*bare), R"({"id":"take-1"})");
  EXPECT_EQ(daw::json::to_compact(TakeLane{"take-1", ""}), R"({"id":"take-1","name":""})");
  expect_round_trip(TakeLane{"take-1", std::nullopt}, R"(["take-1"])");
  expect_round_trip(TakeLane{"take-2", "Take 2"}, R"(["take-2", "Take 2"])");

  const ErrorCase cases[] = {
      {R"({"name": "x"})", "missing field `id`"},
      {R"({"id": null})", "invalid type: null, expected a string"},
      {"[]", "invalid length 0, expected struct TakeLane with 2 elements"},
      {R"("take-1")", R"(invalid type: string "take-1", expected struct TakeLane)"},
  };
  expect_errors_in_both_modes<TakeLane>(cases);
}

// Both source and filename are required. They are the only keys written, in that order, and they
// are also the two array positions.
TEST(TrackThumbnailRef, FormsAndErrors) {
  // Keys it does not know (the listing's data URL) are passed over.
  const auto thumbnail = read_in<TrackThumbnailRef>(
      ReadMode::buffered, R"({"dataUrl": "data:,", "source": "app", "filename": "drums.png"})");
  ASSERT_TRUE(thumbnail) << thumbnail.error();
  EXPECT_EQ(daw::json::to_compact(*thumbnail), R"({"source":"app","filename":"drums.png"})");
  expect_round_trip(TrackThumbnailRef{"factory", "bass.png"}, R"(["factory", "bass.png"])");

  const ErrorCase cases[] = {
      {"{}", "missing field `source`"},
      {R"({"source": "app"})", "missing field `filename`"},
      {R"({"source": "app", "filename": null})", "invalid type: null, expected a string"},
      {R"(["app"])", "invalid length 1, expected struct TrackThumbnailRef with 2 elements"},
  };
  expect_errors_in_both_modes<TrackThumbnailRef>(cases);
}

// Unlike the other records, absent bank numbers are written as null rather than left out, so the
// written object always has all four keys.
TEST(InitialProgram, BanksAreWrittenAsNullWhenAbsent) {
  const auto program =
      read_in<InitialProgram>(ReadMode::buffered, R"({"program": 200, "enabled": true})");
  ASSERT_TRUE(program) << program.error();
  // Stored unchanged; only sending keeps seven bits.
  EXPECT_EQ(*program, (InitialProgram{true, std::nullopt, std::nullopt, 200}));
  EXPECT_EQ(daw::json::to_compact(*program),
            R"({"enabled":true,"bankMsb":null,"bankLsb":null,"program":200})");
  // Bank and program values span the full 0 to 255 range of a u8.
  EXPECT_EQ(daw::json::to_pretty(InitialProgram{false, 0, 255, 7}),
            "{\n  \"enabled\": false,\n  \"bankMsb\": 0,\n  \"bankLsb\": 255,\n"
            "  \"program\": 7\n}");
  expect_round_trip(InitialProgram{true, std::nullopt, std::nullopt, 200},
                    "[true, null, null, 200]");
  expect_round_trip(InitialProgram{false, 0, 255, 0}, "[false, 0, 255, 0]");
}

// program and the banks are read as u8: 256 and -1 are rejected as values, while 1.5 and null are
// rejected as types. In the array form the banks are optional, so any array shorter than four
// reports length 3, the index of program; [] reports 0 because enabled is missing first.
TEST(InitialProgram, ReadingErrors) {
  const ErrorCase cases[] = {
      {R"({"enabled": 1, "program": 0})", "invalid type: integer `1`, expected a boolean"},
      {R"({"enabled": null, "program": 0})", "invalid type: null, expected a boolean"},
      {R"({"enabled": true, "program": 256})", "invalid value: integer `256`, expected u8"},
      {R"({"enabled": true, "program": 1.5})", "invalid type: floating point `1.5`, expected u8"},
      {R"({"enabled": true, "bankMsb": -1, "program": 0})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"enabled": true, "program": null})", "invalid type: null, expected u8"},
      {R"({"enabled": true})", "missing field `program`"},
      {R"({"bankMsb": 1})", "missing field `enabled`"},
      // A short array fails at the place of "program" whatever it holds before.
      {"[]", "invalid length 0, expected struct InitialProgram with 4 elements"},
      {"[true]", "invalid length 3, expected struct InitialProgram with 4 elements"},
      {"[true, 1]", "invalid length 3, expected struct InitialProgram with 4 elements"},
      {"[true, null, null]", "invalid length 3, expected struct InitialProgram with 4 elements"},
  };
  expect_errors_in_both_modes<InitialProgram>(cases);
  // The overflow message depends on the mode, so each mode is pinned separately.
  EXPECT_EQ(read_in<InitialProgram>(ReadMode::buffered, "[true, 1, 2, 3, 4]").error(),
            "invalid length 5, expected 4 elements in sequence");
  EXPECT_EQ(read_in<InitialProgram>(ReadMode::parsed, "[true, 1, 2, 3, 4]").error(),
            "invalid length 5, expected fewer elements in array");
}

// messageType defaults to cc when the key is absent, a null label reads as none, and ccNumber
// keeps 200 as read. Written order is id, messageType, ccNumber, label.
TEST(TrackCcLane, DefaultsAndWrittenForm) {
  const auto lane =
      read_in<TrackCcLane>(ReadMode::buffered, R"({"id": "cc-1", "ccNumber": 200, "label": null})");
  ASSERT_TRUE(lane) << lane.error();
  EXPECT_EQ(*lane, (TrackCcLane{"cc-1", CcMessageType::Cc, 200, std::nullopt}));
  // The message type is always written; an absent label is not.
  EXPECT_EQ(daw::json::to_compact(*lane), R"({"id":"cc-1","messageType":"cc","ccNumber":200})");
  EXPECT_EQ(daw::json::to_compact(TrackCcLane{"pb", CcMessageType::PitchBend, 0, ""}),
            R"({"id":"pb","messageType":"pitchBend","ccNumber":0,"label":""})");
  expect_round_trip(TrackCcLane{"cc-1", CcMessageType::Cc, 200, std::nullopt},
                    R"(["cc-1", "cc", 200])");
  expect_round_trip(TrackCcLane{"at", CcMessageType::ChannelAftertouch, 3, "Pressure"},
                    R"(["at", "channelAftertouch", 3, "Pressure"])");
}

// The message type reads either as its camelCase name or as a map whose single key is the name and
// whose value is null. Case matters, integers are not taken as ordinals, and a map with two keys
// or a non-null value fails.
TEST(TrackCcLane, MessageTypeNames) {
  struct Case {
    const char* value;
    const char* error;  // nullptr: reads as channel aftertouch
  };
  const Case cases[] = {
      {R"("channelAftertouch")", nullptr},
      {R"({"channelAftertouch": null})", nullptr},
      {R"("CC")", "unknown variant `CC`, expected one of `cc`, `pitchBend`, `channelAftertouch`"},
      {R"("ChannelAftertouch")",
       "unknown variant `ChannelAftertouch`, expected one of `cc`, `pitchBend`, "
       "`channelAftertouch`"},
      // A plain enumeration: the ordinal is no name.
      {"2", "invalid type: integer `2`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {R"({"cc": null, "pitchBend": null})", "invalid value: map, expected map with a single key"},
      {R"({"cc": 1})", "invalid type: integer `1`, expected unit"},
  };
  // Each value is spliced into an otherwise valid lane and read in both modes, so only the
  // messageType slot decides the outcome.
  for (const Case& c : cases) {
    const std::string text =
        std::string(R"({"id": "x", "ccNumber": 1, "messageType": )") + c.value + "}";
    for (const ReadMode mode : kBothModes) {
      const auto lane = read_in<TrackCcLane>(mode, text);
      if (c.error == nullptr) {
        ASSERT_TRUE(lane) << lane.error() << " in " << text;
        EXPECT_EQ(lane->message_type, CcMessageType::ChannelAftertouch);
      } else {
        ASSERT_FALSE(lane) << text;
        EXPECT_EQ(lane.error(), c.error) << text;
      }
    }
  }
  // An empty object stands for null in a buffered document only.
  const char* braces = R"({"id": "x", "ccNumber": 1, "messageType": {"pitchBend": {}}})";
  // The same text reads as pitchBend when buffered and fails when parsed, so this check cannot
  // join the shared case list.
  EXPECT_EQ(read_in<TrackCcLane>(ReadMode::buffered, braces)->message_type,
            CcMessageType::PitchBend);
  EXPECT_EQ(read_in<TrackCcLane>(ReadMode::parsed, braces).error(),
            "invalid type: map, expected unit");
}

// ccNumber is a required u8. In the array form messageType may be left at its default, so ["x"]
// and ["x", "cc"] both report length 2, the index of ccNumber.
TEST(TrackCcLane, ReadingErrors) {
  const ErrorCase cases[] = {
      {R"({"id": "x", "ccNumber": 300})", "invalid value: integer `300`, expected u8"},
      {R"({"id": "x", "ccNumber": 64.0})", "invalid type: floating point `64.0`, expected u8"},
      {R"({"id": "x", "ccNumber": null})", "invalid type: null, expected u8"},
      {R"({"messageType": "cc"})", "missing field `id`"},
      {R"({"id": "x", "messageType": "cc"})", "missing field `ccNumber`"},
      {R"({"id": "x", "ccNumber": 1, "label": 5})", "invalid type: integer `5`, expected a string"},
      {"[]", "invalid length 0, expected struct TrackCcLane with 4 elements"},
      {R"(["x"])", "invalid length 2, expected struct TrackCcLane with 4 elements"},
      {R"(["x", "cc"])", "invalid length 2, expected struct TrackCcLane with 4 elements"},
      {"7", "invalid type: integer `7`, expected struct TrackCcLane"},
  };
  expect_errors_in_both_modes<TrackCcLane>(cases);
  // Five elements overflow the four members; this is the buffered wording of the message.
  EXPECT_EQ(read_in<TrackCcLane>(ReadMode::buffered, R"(["x", "cc", 1, null, null])").error(),
            "invalid length 5, expected 4 elements in sequence");
  EXPECT_EQ(
      read_in<TrackCcLane>(ReadMode::buffered, R"({"id": "x", "id": "x", "ccNumber": 1})").error(),
      "duplicate field `id`");
}

}  // namespace
}  // namespace korvanel::project
