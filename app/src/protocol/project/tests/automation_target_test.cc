/*
 * Checks JSON reading and writing of an automation target, a record with two required strings,
 * track id and kind, plus seven optional fields. Writing lists only present fields, in declaration
 * order. Reading accepts an object, or an array of up to nine slots where null means none.
 * Out-of-range numbers, wrong types, duplicate keys and surplus elements each produce a fixed
 * error message.
 */
#include "korvanel/project/automation_target.h"

#include <gtest/gtest.h>

#include <string>

#include "daw/core/json/io.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using daw::json::ReadMode;
using record_tests::ErrorCase;
using record_tests::expect_errors_in_both_modes;
using record_tests::expect_round_trip;
using record_tests::read_in;

// Sets every optional field with values at the edges of their ranges: paramId is the largest u32,
// 4294967295, and stepCount is 0, which shows that a zero counts as present and is written.
AutomationTarget full_target() {
  AutomationTarget t;
  t.track_id = "track-1";
  t.kind = "pluginParam";
  t.cc_number = 200;
  t.channel = 15;
  t.plugin_instance_id = "plug-1";
  t.param_id = 4294967295u;
  t.label = "Cutoff";
  t.step_count = 0;
  t.send_target_bus_id = "return-1";
  return t;
}

TEST(AutomationTarget, WritesOnlyPresentKeysInDeclarationOrder) {
  EXPECT_EQ(daw::json::to_compact(full_target()),
            R"({"trackId":"track-1","kind":"pluginParam","ccNumber":200,"channel":15,)"
            R"("pluginInstanceId":"plug-1","paramId":4294967295,"label":"Cutoff","stepCount":0,)"
            R"("sendTargetBusId":"return-1"})");

  // The two required keys make a complete target; an unknown kind or letter case is kept.
  for (const char* kind : {"gain", "Gain", ""}) {
    // Builds the compact text for each kind so the written form can be compared with the input
    // exactly; kind is not checked against known names, so Gain and the empty string survive.
    const std::string text = std::string(R"({"trackId":"track-1","kind":")") + kind + "\"}";
    const auto target = read_in<AutomationTarget>(ReadMode::buffered, text);
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target->kind, kind);
    EXPECT_EQ(daw::json::to_compact(*target), text);
  }
}

// Null and absent optionals both read as none, and the unknown key other is skipped together with
// its nested value.
TEST(AutomationTarget, NullAndAbsentOptionalsAreNoneAndNotWritten) {
  const auto target = read_in<AutomationTarget>(
      ReadMode::buffered,
      R"({"kind": "pluginParam", "stepCount": null, "paramId": null, "trackId": "t",
          "pluginInstanceId": "p", "other": [1, {"x": null}]})");
  ASSERT_TRUE(target) << target.error();
  EXPECT_FALSE(target->step_count);
  EXPECT_FALSE(target->param_id);
  // A plug-in parameter target without its parameter id survives reading and writing.
  EXPECT_EQ(daw::json::to_compact(*target),
            R"({"trackId":"t","kind":"pluginParam","pluginInstanceId":"p"})");
}

// full_target fills all nine slots of the array form, while bare fills only the two required ones.
TEST(AutomationTarget, RoundTripsInObjectAndArrayForms) {
  const AutomationTarget full = full_target();
  AutomationTarget bare;
  bare.track_id = "t";
  bare.kind = "midiCc";
  expect_round_trip(full, R"(["track-1", "pluginParam", 200, 15, "plug-1", 4294967295,
                              "Cutoff", 0, "return-1"])");
  // Only the two required slots are needed in the array form.
  expect_round_trip(bare, R"(["t", "midiCc"])");
  // Null stands for none in every optional slot of the array form.
  EXPECT_EQ(read_in<AutomationTarget>(ReadMode::buffered,
                                      R"(["t", "midiCc", null, null, null, null, null])")
                .value(),
            bare);
}

// ccNumber and channel are limited to u8, and paramId and stepCount to u32, so 300, -1 and
// 4294967296 fail; a float such as 7.0 is rejected even when it is a whole number.
TEST(AutomationTarget, ReadingErrors) {
  const ErrorCase cases[] = {
      {R"({"trackId": "t", "kind": "midiCc", "ccNumber": 300})",
       "invalid value: integer `300`, expected u8"},
      {R"({"trackId": "t", "kind": "midiCc", "channel": -1})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"trackId": "t", "kind": "midiCc", "ccNumber": 7.0})",
       "invalid type: floating point `7.0`, expected u8"},
      {R"({"trackId": "t", "kind": "pluginParam", "paramId": -1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"trackId": "t", "kind": "pluginParam", "paramId": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"trackId": "t", "kind": "x", "stepCount": "4"})",
       R"(invalid type: string "4", expected u32)"},
      {R"({"trackId": "t", "kind": null})", "invalid type: null, expected a string"},
      {R"({"trackId": null, "kind": "gain"})", "invalid type: null, expected a string"},
      {R"({"kind": "gain"})", "missing field `trackId`"},
      {R"({"trackId": "t"})", "missing field `kind`"},
      {R"([])", "invalid length 0, expected struct AutomationTarget with 9 elements"},
      {R"(["t"])", "invalid length 1, expected struct AutomationTarget with 9 elements"},
      {R"("gain")", R"(invalid type: string "gain", expected struct AutomationTarget)"},
  };
  expect_errors_in_both_modes<AutomationTarget>(cases);
  // A repeated key is reported as a duplicate in the buffered mode instead of the later value
  // replacing the earlier one.
  EXPECT_EQ(read_in<AutomationTarget>(ReadMode::buffered,
                                      R"({"trackId": "t", "kind": "gain", "kind": "pan"})")
                .error(),
            "duplicate field `kind`");
  // Ten elements against nine slots; the two modes word the length error differently.
  const char* surplus = R"(["t", "gain", null, null, null, null, null, null, null, null])";
  EXPECT_EQ(read_in<AutomationTarget>(ReadMode::buffered, surplus).error(),
            "invalid length 10, expected 9 elements in sequence");
  EXPECT_EQ(read_in<AutomationTarget>(ReadMode::parsed, surplus).error(),
            "invalid length 10, expected fewer elements in array");
}

}  // namespace
}  // namespace korvanel::project
