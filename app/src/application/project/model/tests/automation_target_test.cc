/*
 * Checks AutomationTarget's JSON codec. It covers the written key order, the handling of null and
 * absent optionals, round trips in object and array forms under both read modes, and the exact
 * error text for bad input. The read_in helper parses the text with an object order matching the
 * read mode, then reads the root as the target type.
 */
#include "korvanel/project/automation_target.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "daw/core/json/io.h"

namespace korvanel::project {
namespace {

using daw::json::Document;
using daw::json::ObjectOrder;
using daw::json::ReadMode;

// Parsed mode gets sorted objects with unique keys. Buffered mode keeps members in document order,
// repeats included, which the duplicate-key case below relies on.
template <typename T>
daw::Result<T> read_in(ReadMode mode, std::string_view text) {
  const ObjectOrder order =
      mode == ReadMode::parsed ? ObjectOrder::sorted_unique : ObjectOrder::document;
  auto document = Document::parse(text, order);
  if (!document) return daw::fail("unparsable test input: " + document.error());
  return daw::json::read_value<T>(document->root(), mode);
}

// Every field set, with edge values: u32 max as the param id, and a zero step count to show that a
// present zero is still written.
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

// Keys follow declaration order and absent optionals are left out.
TEST(AutomationTarget, WritesOnlyPresentKeysInDeclarationOrder) {
  EXPECT_EQ(daw::json::to_compact(full_target()),
            R"({"trackId":"track-1","kind":"pluginParam","ccNumber":200,"channel":15,)"
            R"("pluginInstanceId":"plug-1","paramId":4294967295,"label":"Cutoff","stepCount":0,)"
            R"("sendTargetBusId":"return-1"})");

  // The two required keys make a complete target; an unknown kind or letter case is kept.
  for (const char* kind : {"gain", "Gain", ""}) {
    // The text is built as the writer would write it, so the written form must equal the input
    // exactly.
    const std::string text = std::string(R"({"trackId":"track-1","kind":")") + kind + "\"}";
    const auto target = read_in<AutomationTarget>(ReadMode::buffered, text);
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target->kind, kind);
    EXPECT_EQ(daw::json::to_compact(*target), text);
  }
}

// A null optional reads the same as an absent one. The unknown "other" key, nested value and all,
// is accepted on reading and dropped on writing.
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

// Two targets, each written compactly and prettily, each read in both modes: eight reads that must
// give back the written target.
TEST(AutomationTarget, RoundTripsInObjectAndArrayForms) {
  const AutomationTarget full = full_target();
  AutomationTarget bare;
  bare.track_id = "t";
  bare.kind = "midiCc";
  for (const AutomationTarget& target : {full, bare}) {
    for (const std::string& text : {daw::json::to_compact(target), daw::json::to_pretty(target)}) {
      for (const ReadMode mode : {ReadMode::buffered, ReadMode::parsed}) {
        EXPECT_EQ(read_in<AutomationTarget>(mode, text).value(), target) << text;
      }
    }
  }
  // The array form is positional, with nine slots in declaration order.
  EXPECT_EQ(read_in<AutomationTarget>(
                ReadMode::buffered,
                R"(["track-1", "pluginParam", 200, 15, "plug-1", 4294967295, "Cutoff", 0,
                    "return-1"])")
                .value(),
            full);
  // Trailing optional slots may be omitted down to the two required ones; one element fails, as
  // the error cases show.
  EXPECT_EQ(read_in<AutomationTarget>(ReadMode::buffered, R"(["t", "midiCc"])").value(), bare);
  // Null stands for none in every optional slot of the array form.
  EXPECT_EQ(read_in<AutomationTarget>(ReadMode::buffered,
                                      R"(["t", "midiCc", null, null, null, null, null])")
                .value(),
            bare);
}

// The messages are compared verbatim. ccNumber and channel must fit u8 (0–255) and paramId must
// fit u32. An array target needs from two to nine elements.
TEST(AutomationTarget, ReadingErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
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
      {R"({"trackId": "t", "kind": "gain", "kind": "pan"})", "duplicate field `kind`"},
      {R"([])", "invalid length 0, expected struct AutomationTarget with 9 elements"},
      {R"(["t"])", "invalid length 1, expected struct AutomationTarget with 9 elements"},
      {R"(["t", "gain", null, null, null, null, null, null, null, null])",
       "invalid length 10, expected 9 elements in sequence"},
      {R"("gain")", R"(invalid type: string "gain", expected struct AutomationTarget)"},
  };
  // Every case is read in buffered mode, where repeated keys reach the reader.
  for (const Case& c : cases) {
    const auto target = read_in<AutomationTarget>(ReadMode::buffered, c.text);
    ASSERT_FALSE(target) << c.text;
    EXPECT_EQ(target.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace korvanel::project
