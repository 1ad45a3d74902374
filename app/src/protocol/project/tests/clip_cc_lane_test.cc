/*
 * Checks reading and writing of MIDI controller events and of clip controller lanes. A lane holds
 * a message type, a controller number, an event list, an optional label and a hidden flag. Each
 * event carries a u16 value and a CcCurve, read from an exact name or from a one-key object such
 * as {"hold": null}; the curve is written only when it is not linear. The tests compare written
 * text, round trips, error messages in both read modes and mode-specific cases, equality across
 * lane fields, and the kept order of events.
 */
#include "korvanel/project/clip_cc_lane.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using daw::json::ReadMode;
using record_tests::ErrorCase;
using record_tests::expect_errors;
using record_tests::expect_errors_in_both_modes;
using record_tests::expect_mode_errors;
using record_tests::expect_round_trip;
using record_tests::expect_written;
using record_tests::kBothModes;
using record_tests::ModeErrorCase;
using record_tests::read_buffered;
using record_tests::read_in;

// Unlike an automation point, whose curve is free text, a controller event's curve must be one of
// five exact names, and linear, whether given or defaulted, is omitted when writing.
TEST(MidiCcEvent, CurveIsWrittenOnlyWhenNotLinear) {
  struct Case {
    const char* text;
    const char* compact;
  };
  const Case cases[] = {
      {R"({"id": "p", "beat": 2, "value": 64})", R"({"id":"p","beat":2.0,"value":64})"},
      {R"({"id": "p", "beat": 2.5, "value": 64, "curve": "linear"})",
       R"({"id":"p","beat":2.5,"value":64})"},
      {R"({"id": "p", "beat": 0, "value": 0, "curve": "hold"})",
       R"({"id":"p","beat":0.0,"value":0,"curve":"hold"})"},
      {R"({"id": "p", "beat": 1, "value": 1, "curve": "expInv"})",
       R"({"id":"p","beat":1.0,"value":1,"curve":"expInv"})"},
      {R"({"value": 16383, "curve": "scurve", "beat": -1, "id": ""})",
       R"({"id":"","beat":-1.0,"value":16383,"curve":"scurve"})"},
      {R"({"id": "p", "beat": 1, "value": 65535, "curve": "exp"})",
       R"({"id":"p","beat":1.0,"value":65535,"curve":"exp"})"},
      // The one-key object form of a name is read but never written.
      {R"({"id": "p", "beat": 1, "value": 1, "curve": {"hold": null}})",
       R"({"id":"p","beat":1.0,"value":1,"curve":"hold"})"},
      {R"({"id": "p", "beat": 1, "value": 1, "curve": {"exp": {}}})",
       R"({"id":"p","beat":1.0,"value":1,"curve":"exp"})"},
      // Keys it does not know are passed over, whatever they hold.
      {R"({"id": "p", "Curve": "hold", "extra": {"a": [1]}, "beat": 1, "value": 1})",
       R"({"id":"p","beat":1.0,"value":1})"},
  };
  for (const Case& c : cases)
    expect_written<MidiCcEvent>(c.text, c.compact);
  // The integer value 7 is written without a fraction, while the beat keeps its float form.
  EXPECT_EQ(daw::json::to_pretty(MidiCcEvent{"p", 0.25, 7, CcCurve::hold}),
            "{\n  \"id\": \"p\",\n  \"beat\": 0.25,\n  \"value\": 7,\n  \"curve\": \"hold\"\n}");
}

// Three elements read with a linear curve. The fourth slot takes a name or the one-key object
// form, and expInv is written back as a plain name.
TEST(MidiCcEvent, RoundTripsInBothForms) {
  expect_round_trip(MidiCcEvent{"p1", 1.5, 100, CcCurve::linear}, R"(["p1", 1.5, 100])");
  expect_round_trip(MidiCcEvent{"p2", 3.0, 0, CcCurve::scurve}, R"(["p2", 3, 0, "scurve"])");
  expect_round_trip(MidiCcEvent{"p3", -0.5, 65535, CcCurve::exp_inv},
                    R"(["p3", -0.5, 65535, {"expInv": null}])");
}

// These errors differ from automation points: the id is required, null is not accepted as a curve,
// and the curve name is case-sensitive. The value must be an integer from 0 to 65535, so 1e2 fails
// and is reported as 100.0.
TEST(MidiCcEvent, ReadingErrors) {
  const ErrorCase cases[] = {
      {R"({"beat": 1, "value": 1})", "missing field `id`"},
      {R"({"id": "p", "value": 1})", "missing field `beat`"},
      {R"({"id": "p", "beat": 1})", "missing field `value`"},
      {"{}", "missing field `id`"},
      {R"({"id": "p", "beat": 1, "value": 64.0})",
       "invalid type: floating point `64.0`, expected u16"},
      {R"({"id": "p", "beat": 1, "value": 1e2})",
       "invalid type: floating point `100.0`, expected u16"},
      {R"({"id": "p", "beat": 1, "value": 65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"id": "p", "beat": 1, "value": -1})", "invalid value: integer `-1`, expected u16"},
      {R"({"id": "p", "beat": 1, "value": null})", "invalid type: null, expected u16"},
      {R"({"id": "p", "beat": "1", "value": 1})", R"(invalid type: string "1", expected f64)"},
      {R"({"id": "p", "beat": null, "value": 1})", "invalid type: null, expected f64"},
      {R"({"id": null, "beat": 1, "value": 1})", "invalid type: null, expected a string"},
      {R"({"id": "p", "beat": 1, "value": 1, "curve": null})",
       "invalid type: null, expected string or map"},
      {R"({"id": "p", "beat": 1, "value": 1, "curve": 1})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"id": "p", "beat": 1, "value": 1, "curve": "Linear"})",
       "unknown variant `Linear`, expected one of `linear`, `hold`, `exp`, `expInv`, `scurve`"},
      {R"({"id": "p", "beat": 1, "value": 1, "curve": {"hold": null, "exp": null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"id": "p", "beat": 1, "value": 1, "curve": {"hold": 0}})",
       "invalid type: integer `0`, expected unit"},
      {"[]", "invalid length 0, expected struct MidiCcEvent with 4 elements"},
      {R"(["p"])", "invalid length 1, expected struct MidiCcEvent with 4 elements"},
      {R"(["p", 1])", "invalid length 2, expected struct MidiCcEvent with 4 elements"},
      {R"(["p", 1, 1, null])", "invalid type: null, expected string or map"},
      {"null", "invalid type: null, expected struct MidiCcEvent"},
      {R"("p")", R"(invalid type: string "p", expected struct MidiCcEvent)"},
  };
  expect_errors_in_both_modes<MidiCcEvent>(cases);

  // A fifth element is rejected, with the buffered message listed first and the parsed one second.
  const ModeErrorCase too_long[] = {
      {R"(["p", 1, 1, "hold", 0])", "invalid length 5, expected 4 elements in sequence",
       "invalid length 5, expected fewer elements in array"},
  };
  expect_mode_errors<MidiCcEvent>(too_long);
  // Duplicate keys are checked in the buffered mode.
  const ErrorCase buffered_only[] = {
      {R"({"id": "p", "beat": 1, "value": 1, "value": 2})", "duplicate field `value`"},
      {R"({"id": "p", "beat": 1, "value": 1, "curve": "hold", "curve": "hold"})",
       "duplicate field `curve`"},
  };
  expect_errors<MidiCcEvent>(buffered_only);
}

// messageType defaults to cc and is written in each case, and events is required and written even
// when empty. label is written when present, and hidden only when it is true.
TEST(ClipCcLane, DefaultsAndWrittenForm) {
  struct Case {
    const char* text;
    const char* compact;
  };
  const Case cases[] = {
      // No message type reads as a cc lane and is written with it; no events is no error
      // when the list is there, also empty.
      {R"({"id": "l", "ccNumber": 1, "events": []})",
       R"({"id":"l","messageType":"cc","ccNumber":1,"events":[]})"},
      {R"({"id": "l", "ccNumber": 1, "events": [], "label": null, "hidden": false})",
       R"({"id":"l","messageType":"cc","ccNumber":1,"events":[]})"},
      {R"({"id": "l", "ccNumber": 1, "events": [], "label": "", "hidden": true})",
       R"({"id":"l","messageType":"cc","ccNumber":1,"events":[],"label":"","hidden":true})"},
      // Out-of-range values for MIDI are kept as they are.
      {R"({"id": "l", "messageType": "pitchBend", "ccNumber": 200, "events": [)"
       R"({"id": "b", "beat": 4, "value": 20000}, {"id": "a", "beat": 1, "value": 3}]})",
       R"({"id":"l","messageType":"pitchBend","ccNumber":200,"events":[)"
       R"({"id":"b","beat":4.0,"value":20000},{"id":"a","beat":1.0,"value":3}]})"},
      {R"({"id": "l", "messageType": {"channelAftertouch": null}, "ccNumber": 0, "events": []})",
       R"({"id":"l","messageType":"channelAftertouch","ccNumber":0,"events":[]})"},
  };
  for (const Case& c : cases)
    expect_written<ClipCcLane>(c.text, c.compact);

  // Positional order is id, message type, cc number, events, label and hidden.
  const ClipCcLane lane{"l", CcMessageType::Cc, 7, {{"p", 1.0, 64, CcCurve::hold}}, "Vol", true};
  EXPECT_EQ(daw::json::to_pretty(lane),
            "{\n"
            "  \"id\": \"l\",\n"
            "  \"messageType\": \"cc\",\n"
            "  \"ccNumber\": 7,\n"
            "  \"events\": [\n"
            "    {\n"
            "      \"id\": \"p\",\n"
            "      \"beat\": 1.0,\n"
            "      \"value\": 64,\n"
            "      \"curve\": \"hold\"\n"
            "    }\n"
            "  ],\n"
            "  \"label\": \"Vol\",\n"
            "  \"hidden\": true\n"
            "}");
}

TEST(ClipCcLane, RoundTripsInBothForms) {
  const std::vector<MidiCcEvent> events = {{"b", 2.0, 90, CcCurve::linear},
                                           {"a", 0.0, 10, CcCurve::exp}};
  expect_round_trip(ClipCcLane{"l1", CcMessageType::Cc, 74, events, "Cutoff", true},
                    R"(["l1", "cc", 74, [["b", 2, 90], ["a", 0, 10, "exp"]], "Cutoff", true])");
  // The three trailing fields have defaults; an empty event list is a list.
  expect_round_trip(ClipCcLane{"l2", CcMessageType::Cc, 1, {}, std::nullopt, false},
                    R"(["l2", "cc", 1, []])");
  // An explicit null label and a false hidden flag read the same as leaving them off.
  expect_round_trip(ClipCcLane{"l3", CcMessageType::PitchBend, 0, {}, std::nullopt, false},
                    R"(["l3", "pitchBend", 0, [], null, false])");
}

TEST(ClipCcLane, ReadingErrors) {
  const ErrorCase cases[] = {
      // Required keys are reported in declaration order.
      {R"({"id": "l"})", "missing field `ccNumber`"},
      {R"({"id": "l", "ccNumber": 1})", "missing field `events`"},
      {R"({"ccNumber": 1, "events": []})", "missing field `id`"},
      {R"({"id": "l", "ccNumber": 1, "events": null})", "invalid type: null, expected a sequence"},
      {R"({"id": "l", "ccNumber": 1, "events": {}})", "invalid type: map, expected a sequence"},
      {R"({"id": "l", "ccNumber": 300, "events": []})",
       "invalid value: integer `300`, expected u8"},
      {R"({"id": "l", "ccNumber": 64.0, "events": []})",
       "invalid type: floating point `64.0`, expected u8"},
      {R"({"id": "l", "ccNumber": null, "events": []})", "invalid type: null, expected u8"},
      {R"({"id": "l", "messageType": null, "ccNumber": 1, "events": []})",
       "invalid type: null, expected string or map"},
      {R"({"id": "l", "messageType": "CC", "ccNumber": 1, "events": []})",
       "unknown variant `CC`, expected one of `cc`, `pitchBend`, `channelAftertouch`"},
      {R"({"id": "l", "ccNumber": 1, "events": [], "hidden": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"id": "l", "ccNumber": 1, "events": [], "hidden": null})",
       "invalid type: null, expected a boolean"},
      {R"({"id": "l", "ccNumber": 1, "events": [], "label": 5})",
       "invalid type: integer `5`, expected a string"},
      // A failing point fails the lane.
      {R"({"id": "l", "ccNumber": 1, "events": [{"id": "a", "beat": 0, "value": 1}, {"id": "b"}]})",
       "missing field `beat`"},
      {R"({"id": "l", "ccNumber": 1, "events": [["a", 0]]})",
       "invalid length 2, expected struct MidiCcEvent with 4 elements"},
      {"[]", "invalid length 0, expected struct ClipCcLane with 6 elements"},
      {R"(["l"])", "invalid length 2, expected struct ClipCcLane with 6 elements"},
      {R"(["l", "cc", 1])", "invalid length 3, expected struct ClipCcLane with 6 elements"},
      {"3", "invalid type: integer `3`, expected struct ClipCcLane"},
  };
  expect_errors_in_both_modes<ClipCcLane>(cases);

  // Seven elements against six slots; the two modes word the length error differently.
  const ModeErrorCase too_long[] = {
      {R"(["l", "cc", 1, [], null, false, 0])", "invalid length 7, expected 6 elements in sequence",
       "invalid length 7, expected fewer elements in array"},
  };
  expect_mode_errors<ClipCcLane>(too_long);
  const ErrorCase buffered_only[] = {
      {R"({"id": "l", "ccNumber": 1, "events": [], "events": []})", "duplicate field `events`"},
      {R"({"id": "l", "ccNumber": 1, "events": [], "hidden": true, "hidden": true})",
       "duplicate field `hidden`"},
  };
  expect_errors<ClipCcLane>(buffered_only);
  // An empty object stands for null in a buffered document only.
  const char* braces =
      R"({"id": "l", "messageType": {"pitchBend": {}}, "ccNumber": 0, "events": []})";
  EXPECT_EQ(read_in<ClipCcLane>(ReadMode::buffered, braces)->message_type,
            CcMessageType::PitchBend);
  EXPECT_EQ(read_in<ClipCcLane>(ReadMode::parsed, braces).error(),
            "invalid type: map, expected unit");
}

// Copies base and changes one field at a time, so a field left out of the comparison would leave
// two differing lanes equal and fail one of these checks.
TEST(ClipCcLane, EveryFieldTakesPartInEquality) {
  const ClipCcLane base{"l", CcMessageType::Cc, 1, {{"p", 1.0, 2, CcCurve::linear}}, "x", false};
  ClipCcLane other = base;
  EXPECT_EQ(other, base);
  other.label.reset();
  EXPECT_NE(other, base);
  other = base;
  other.hidden = true;
  EXPECT_NE(other, base);
  other = base;
  other.events[0].curve = CcCurve::hold;
  EXPECT_NE(other, base);
  other = base;
  other.events[0].id = "q";
  EXPECT_NE(other, base);
  other = base;
  other.events.push_back(base.events[0]);
  EXPECT_NE(other, base);
  // Zero of either sign compares equal; a NaN beat not even to itself.
  EXPECT_EQ((MidiCcEvent{"p", 0.0, 1}), (MidiCcEvent{"p", -0.0, 1}));
  // Beats compare as doubles, so an event with a NaN beat is not equal even to itself, and any
  // lookup that relies on self-equality fails for it.
  const MidiCcEvent nan{"p", std::numeric_limits<double>::quiet_NaN(), 1};
  EXPECT_NE(nan, nan);
}

// Events are stored in document order, not sorted by beat, and a and b share beat 1 without being
// merged.
TEST(ClipCcLane, PointsKeepTheirDocumentOrder) {
  const auto lane = read_buffered<ClipCcLane>(
      R"({"id": "l", "ccNumber": 1, "events": [["c", 3, 1], ["a", 1, 1], ["b", 1, 2]]})");
  ASSERT_TRUE(lane) << lane.error();
  ASSERT_EQ(lane->events.size(), 3u);
  EXPECT_EQ(lane->events[0].id, "c");
  EXPECT_EQ(lane->events[1].id, "a");
  EXPECT_EQ(lane->events[2].id, "b");
  // The lane is written compactly, wrapped in a list and read back in each mode, which shows that
  // both modes accept the written form.
  for (const ReadMode mode : kBothModes) {
    EXPECT_EQ(read_in<std::vector<ClipCcLane>>(mode, "[" + daw::json::to_compact(*lane) + "]")
                  .value()
                  .at(0),
              *lane);
  }
}

}  // namespace
}  // namespace korvanel::project
