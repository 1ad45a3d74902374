/*
 * Tests how the nested delta records DeltaValue, ArrangementMetaDelta and MidiNoteDelta read from
 * JSON text. Each test passes object and array forms through read_nested and compares the result
 * with an expected record. expect_errors then checks that bad input fails with the exact message
 * text. In object forms the keys may come in any order and unknown keys are skipped. In array
 * forms fields are taken by position: a short array fills the leading fields of
 * ArrangementMetaDelta, but DeltaValue and MidiNoteDelta need exactly their element count.
 */
#include "korvanel/mirror/nested_delta_records.h"

#include <gtest/gtest.h>

#include <string>

#include "korvanel/mirror/delta_value.h"
#include "mirror_test_support.h"

namespace korvanel::mirror {
namespace {

using daw::json::ReadMode;
using korvanel::testing::read_in;
using testing::fill;
using testing::kNote;

// These records are read inside the body of a change, by the rules of buffered content.
template <typename T>
daw::Result<T> read_nested(std::string_view text) {
  // Every read in this file goes through buffered mode, so the accepted forms and error texts
  // below are checked for that mode.
  return read_in<T>(ReadMode::buffered, text);
}

// Pairs one input with the full error text the failed read must report; the comparison is exact
// string equality.
struct ErrorCase {
  std::string text;
  std::string_view error;
};

template <typename T>
void expect_errors(std::initializer_list<ErrorCase> cases) {
  for (const ErrorCase& c : cases) {
    const auto read = read_nested<T>(c.text);
    // ASSERT returns from this helper, so the first case that wrongly reads stops the remaining
    // cases; the text is streamed so the failing input is named.
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

using BpmValue = DeltaValue<float>;

TEST(DeltaValue, KeepsPresentAndValueAsSent) {
  struct Case {
    std::string_view text;
    BpmValue expected;
    bool holds_value;
  };
  // present and value are kept independently: {false, 120} keeps 120, yet holds_value is true only
  // in the rows where present is true and a value is set. An integer 120 reads as 120.0f, an
  // explicit null value counts as no value, and the unknown "note" key is skipped.
  const Case cases[] = {
      {R"({"present": true, "value": 120})", {true, 120.0f}, true},
      {R"({"present": true, "value": 120.5})", {true, 120.5f}, true},
      {R"({"present": true})", {true, std::nullopt}, false},
      {R"({"present": false, "value": 120})", {false, 120.0f}, false},
      {R"({"present": true, "value": null, "note": {"x": 1}})", {true, std::nullopt}, false},
      {R"({"value": 7, "present": false})", {false, 7.0f}, false},
      {"[true, 120]", {true, 120.0f}, true},
      {"[false, null]", {false, std::nullopt}, false},
  };
  for (const Case& c : cases) {
    const auto value = read_nested<BpmValue>(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error();
    EXPECT_EQ(*value, c.expected) << c.text;
    EXPECT_EQ(value->holds_value(), c.holds_value) << c.text;
  }
}

TEST(DeltaValue, Errors) {
  // present is required even when value is given, while value may be missing. present takes only a
  // boolean, so "true" and 1 fail. The array form needs exactly two elements: too few reports the
  // struct's length and too many reports "2 elements in sequence".
  expect_errors<BpmValue>({
      {R"({"value": 120})", "missing field `present`"},
      {"{}", "missing field `present`"},
      {R"({"present": null, "value": 120})", "invalid type: null, expected a boolean"},
      {R"({"present": "true"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"present": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"present": true, "value": "120"})", R"(invalid type: string "120", expected f32)"},
      {"[true]", "invalid length 1, expected struct DeltaValue with 2 elements"},
      {"[]", "invalid length 0, expected struct DeltaValue with 2 elements"},
      {"[true, 120, null]", "invalid length 3, expected 2 elements in sequence"},
      {"null", "invalid type: null, expected struct DeltaValue"},
      {"true", "invalid type: boolean `true`, expected struct DeltaValue"},
  });
}

TEST(ArrangementMetaDelta, EveryFieldDefaultsAndShortArraysFillTheLeadingFields) {
  project::ArrangementLoopRange loop;
  loop.start_beat = 0.0;
  loop.end_beat = 8.0;
  loop.enabled = true;
  struct Case {
    std::string_view text;
    ArrangementMetaDelta expected;
  };
  // {} and [] both leave every field absent, and a null name also counts as absent. kind reads
  // from a bare string or from a one-key object such as {"main": null}. The loop range reads from
  // [0, 8, true] or from an object in any key order, matching loop above. lengthBars 0 stays a
  // present 0u.
  const Case cases[] = {
      {"{}", {}},
      {"[]", {}},
      {R"(["Main"])", {"Main", std::nullopt, std::nullopt, std::nullopt}},
      {R"([null, "scratch"])",
       {std::nullopt, project::ArrangementKind::scratch, std::nullopt, std::nullopt}},
      {R"({"lengthBars": 0})", {std::nullopt, std::nullopt, std::nullopt, 0u}},
      {R"({"name": null, "kind": {"main": null}, "loopRange": [0, 8, true], "other": 1})",
       {std::nullopt, project::ArrangementKind::main, loop, std::nullopt}},
      {R"(["A", "main", {"startBeat": 0, "enabled": true, "endBeat": 8}, 16])",
       {"A", project::ArrangementKind::main, loop, 16u}},
  };
  for (const Case& c : cases) {
    const auto delta = read_nested<ArrangementMetaDelta>(c.text);
    ASSERT_TRUE(delta) << c.text << ": " << delta.error();
    EXPECT_EQ(*delta, c.expected) << c.text;
  }
  // kind accepts only main or scratch. lengthBars is u32, so -1 and even the whole-valued 32.0
  // fail. A nested loopRange still needs endBeat, and a fifth array element is one too many.
  expect_errors<ArrangementMetaDelta>({
      {R"({"kind": "side"})", "unknown variant `side`, expected `main` or `scratch`"},
      {R"({"lengthBars": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"lengthBars": 32.0})", "invalid type: floating point `32.0`, expected u32"},
      {R"({"loopRange": {"startBeat": 0}})", "missing field `endBeat`"},
      {R"(["A", "main", null, null, 1])", "invalid length 5, expected 4 elements in sequence"},
      {R"("Main")", R"(invalid type: string "Main", expected struct ArrangementMetaDelta)"},
  });
}

TEST(MidiNoteDelta, ReadsObjectsAndFiveElementArrays) {
  // The expected note is read by the same buffered reader, so it compares equal to the note
  // embedded in the delta texts.
  const auto note = read_nested<project::MidiNote>(kNote).value();
  struct Case {
    std::string text;
    MidiNoteDelta expected;
  };
  // The element order is noteId, beforeIndex, afterIndex, before, after. For example, ["n1", null,
  // 2, null, note] gives afterIndex 2 and an after note. In the object case, "after": null leaves
  // after absent and "beforeIndex": 0 stays a present 0.
  const Case cases[] = {
      {R"({"noteId": "n1"})", {"n1", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {fill(R"(["n1", null, 2, null, %s])", {kNote}), {"n1", std::nullopt, 2, std::nullopt, note}},
      {fill(R"({"after": null, "before": %s, "beforeIndex": 0, "noteId": "n1", "x": 1})", {kNote}),
       {"n1", 0, std::nullopt, note, std::nullopt}},
  };
  for (const Case& c : cases) {
    const auto delta = read_nested<MidiNoteDelta>(c.text);
    ASSERT_TRUE(delta) << c.text << ": " << delta.error();
    EXPECT_EQ(*delta, c.expected) << c.text;
  }
  // noteId is required and must be a non-null string. The indices are usize, so -1 and 1.5 fail. A
  // nested note missing velocity fails the whole delta, and the array form needs exactly five
  // elements.
  expect_errors<MidiNoteDelta>({
      {"{}", "missing field `noteId`"},
      {R"({"noteId": null})", "invalid type: null, expected a string"},
      {R"({"noteId": "n", "afterIndex": -1})", "invalid value: integer `-1`, expected usize"},
      {R"({"noteId": "n", "beforeIndex": 1.5})",
       "invalid type: floating point `1.5`, expected usize"},
      {R"({"noteId": "n", "after": {"id": "n", "pitch": 60}})", "missing field `velocity`"},
      {R"(["n1", null, null, null])",
       "invalid length 4, expected struct MidiNoteDelta with 5 elements"},
      {R"(["n1", null, null, null, null, null])",
       "invalid length 6, expected 5 elements in sequence"},
      {"7", "invalid type: integer `7`, expected struct MidiNoteDelta"},
  });
}

}  // namespace
}  // namespace korvanel::mirror
