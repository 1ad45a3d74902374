/*
 * Pins how a MixerInput is written to JSON and read back from it, where a MixerInput is a track
 * source, an input port or a tap on a mixer output. Writing produces an object tagged by a "kind"
 * key, followed by that variant's own keys. Reading runs in both read modes through the shared
 * record_tests helpers, which check the accepted object layouts, the keyless array form used by
 * round trips, and the exact error texts. Only the buffered mode accepts a numeric variant index
 * as the tag, and repeated keys are checked in that mode here.
 */
#include "korvanel/project/mixer_input.h"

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
using record_tests::kBothModes;
using record_tests::read_in;

// These expected values are shared by the written, round-trip and accepted-form tables; kReturnTap
// uses the return_bus enumerator, whose written name is "return".
const MixerInput kTrackSource = TrackSourceInput{};
const MixerInput kInputPort = InputPortInput{"default-input"};
const MixerInput kReturnTap = MixerOutputInput{MixerOutputSourceKind::return_bus, "return-2"};

// Each case fixes the exact compact text: "kind" always comes first, and the master tap still
// writes its empty sourceId instead of leaving the key out.
TEST(MixerInput, WrittenForms) {
  struct Case {
    MixerInput input;
    const char* compact;
  };
  const Case cases[] = {
      {kTrackSource, R"({"kind":"trackSource"})"},
      {kInputPort, R"({"kind":"inputPort","inputPortId":"default-input"})"},
      {kReturnTap, R"({"kind":"mixerOutput","sourceKind":"return","sourceId":"return-2"})"},
      {MixerOutputInput{MixerOutputSourceKind::track, "t"},
       R"({"kind":"mixerOutput","sourceKind":"track","sourceId":"t"})"},
      {MixerOutputInput{MixerOutputSourceKind::master, ""},
       R"({"kind":"mixerOutput","sourceKind":"master","sourceId":""})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(daw::json::to_compact(c.input), c.compact);
  }
  // The pretty layout indents by two spaces, separates keys with ": ", and ends at the closing
  // brace with no trailing newline.
  EXPECT_EQ(daw::json::to_pretty(kReturnTap),
            "{\n  \"kind\": \"mixerOutput\",\n  \"sourceKind\": \"return\",\n"
            "  \"sourceId\": \"return-2\"\n}");
}

// The array form holds the kind name followed by the variant's fields in declaration order, with
// no keys; expect_round_trip is given it as a second accepted input.
TEST(MixerInput, RoundTripsInBothForms) {
  struct Case {
    MixerInput input;
    const char* array_form;
  };
  const Case cases[] = {
      {kTrackSource, R"(["trackSource"])"},
      {kInputPort, R"(["inputPort", "default-input"])"},
      {kReturnTap, R"(["mixerOutput", "return", "return-2"])"},
  };
  for (const Case& c : cases) {
    expect_round_trip(c.input, c.array_form);
  }
}

// A reader must accept the tag anywhere among the keys, skip keys it does not know, and take a
// source kind given as a single-key map with a null value as well as a plain string.
TEST(MixerInput, AcceptedForms) {
  struct Case {
    const char* text;
    MixerInput expected;
  };
  const Case cases[] = {
      {R"({"kind": "inputPort", "inputPortId": "default-input"})", kInputPort},
      // The tag may stand anywhere.
      {R"({"inputPortId": "default-input", "kind": "inputPort"})", kInputPort},
      // A variant without keys of its own ignores the others.
      {R"({"kind": "trackSource", "inputPortId": "default-input"})", kTrackSource},
      {R"({"sourceId": "return-2", "kind": "mixerOutput", "sourceKind": {"return": null}})",
       kReturnTap},
      {R"({"kind": "inputPort", "inputPortId": "default-input", "extra": [null]})", kInputPort},
  };
  for (const Case& c : cases) {
    // Every accepted text is read in both modes, and each mode must produce the same value.
    for (const ReadMode mode : kBothModes) {
      const auto input = read_in<MixerInput>(mode, c.text);
      ASSERT_TRUE(input) << input.error() << " in " << c.text;
      EXPECT_EQ(*input, c.expected) << c.text;
    }
  }
}

// In the text below the integer 1 selects the second variant, inputPort, by its zero-based index;
// only the buffered read accepts this.
TEST(MixerInput, TagByIndexOnlyInBufferedDocuments) {
  const char* text = R"({"kind": 1, "inputPortId": "default-input"})";
  EXPECT_EQ(read_in<MixerInput>(ReadMode::buffered, text).value(), kInputPort);
  EXPECT_EQ(read_in<MixerInput>(ReadMode::parsed, text).error(),
            "invalid type: integer `1`, expected variant identifier");
  // In the array form, index 2 selects mixerOutput, and the source kind and source id follow it.
  EXPECT_EQ(read_in<MixerInput>(ReadMode::buffered, R"([2, "master", "m"])").value(),
            MixerInput(MixerOutputInput{MixerOutputSourceKind::master, "m"}));
  // With three variants the valid indexes are 0, 1 and 2, so 3 is rejected as one past the end.
  EXPECT_EQ(read_in<MixerInput>(ReadMode::buffered, R"({"kind": 3})").error(),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  // The source kind is a plain name: never an index.
  EXPECT_EQ(read_in<MixerInput>(ReadMode::buffered,
                                R"({"kind": "mixerOutput", "sourceKind": 1, "sourceId": "r"})")
                .error(),
            "invalid type: integer `1`, expected string or map");
}

// These error texts are pinned word for word, so renaming a variant or a key, or any change in the
// JSON library's wording, breaks the cases. Names are case-sensitive, which is why "InputPort" and
// "Return" are unknown variants.
TEST(MixerInput, ReadingErrors) {
  const ErrorCase cases[] = {
      {R"({"inputPortId": "default-input"})", "missing field `kind`"},
      {"[]", "missing field `kind`"},
      {R"({"kind": "InputPort"})",
       "unknown variant `InputPort`, expected one of `trackSource`, `inputPort`, `mixerOutput`"},
      {R"({"kind": null})", "invalid type: null, expected variant identifier"},
      {R"({"kind": "inputPort"})", "missing field `inputPortId`"},
      {R"({"kind": "inputPort", "inputPortId": 5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"kind": "mixerOutput", "sourceId": "t"})", "missing field `sourceKind`"},
      {R"({"kind": "mixerOutput", "sourceKind": "track"})", "missing field `sourceId`"},
      {R"({"kind": "mixerOutput", "sourceKind": "Return", "sourceId": "r"})",
       "unknown variant `Return`, expected one of `track`, `return`, `master`"},
      {R"({"kind": "mixerOutput", "sourceKind": null, "sourceId": "r"})",
       "invalid type: null, expected string or map"},
      {R"(["trackSource", "x"])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["inputPort"])",
       "invalid length 0, expected struct variant MixerInput::InputPort with 1 element"},
      {R"(["inputPort", "a", "b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["mixerOutput", "track"])",
       "invalid length 1, expected struct variant MixerInput::MixerOutput with 2 elements"},
      {R"({"kind": "inputPort", "inputPortId": []})", "invalid type: sequence, expected a string"},
      {"null", "invalid type: null, expected internally tagged enum MixerInput"},
      {R"("inputPort")",
       R"(invalid type: string "inputPort", expected internally tagged enum MixerInput)"},
  };
  // Every case must fail with the same message in both modes.
  expect_errors_in_both_modes<MixerInput>(cases);
  // Repeated keys are checked here in buffered mode only, once for the tag and once for a
  // variant's own key.
  EXPECT_EQ(
      read_in<MixerInput>(ReadMode::buffered, R"({"kind": "trackSource", "kind": "trackSource"})")
          .error(),
      "duplicate field `kind`");
  EXPECT_EQ(read_in<MixerInput>(ReadMode::buffered,
                                R"({"kind": "inputPort", "inputPortId": "a", "inputPortId": "a"})")
                .error(),
            "duplicate field `inputPortId`");
}

}  // namespace
}  // namespace korvanel::project
