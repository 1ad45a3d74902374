// The MIDI family's argument records as the commands take them: `entries` of
// transport_set_midi_mappings, `options` of export_project_midi and `notes` of
// write_midi_file, each in object and array form, with the exact refusal texts.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "command_arg_support.h"
#include "korvanel/protocol/midi_file_records.h"
#include "korvanel/project/midi_mapping_entry.h"

namespace korvanel::protocol {
namespace {

using project::MidiMappingEntry;
using testing::argument_error;
using testing::InvokePayload;
using testing::read_argument;

// Pairs argument JSON with the inner message that argument_error wraps with the command and key.
struct Refusal {
  const char* json;
  const char* message;
};

// Sets only `id` and leaves the other fields default-constructed, so it matches a definition read
// from {"id": …} or ["…"] with nothing else given.
project::MidiMappingDefinition only_id(std::string id) {
  project::MidiMappingDefinition definition;
  definition.id = std::move(id);
  return definition;
}

// The definition and the entry can each be an object or an array, and all four combinations give
// the same entry.
TEST(MidiMappingEntries, ObjectAndArrayFormsRead) {
  const std::vector<MidiMappingEntry> global = {{only_id("m1"), "global"}};
  const struct {
    const char* json;
    std::vector<MidiMappingEntry> expected;
  } cases[] = {
      {"[]", {}},
      {R"([{"definition":{"id":"m1"},"scope":"global"}])", global},
      {R"([{"definition":["m1"],"scope":"global"}])", global},
      {R"([[{"id":"m1"},"global"]])", global},
      {R"([[["m1"],"global"]])", global},
      // Keys it does not know are passed over, wherever they stand.
      {R"([{"x":null,"scope":"global","definition":{"id":"m1","y":1}}])", global},
      // Any other text is a scope of its own; the engine tells "global" apart.
      {R"([{"definition":["a"],"scope":"Global"},[["b"],"project"],[["c"],""]])",
       {{only_id("a"), "Global"}, {only_id("b"), "project"}, {only_id("c"), ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto read =
        read_argument<std::vector<MidiMappingEntry>>("transport_set_midi_mappings", "entries",
                                                     c.json);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.expected);
  }
}

// A definition given as a plain string inside the array form is refused, as is an eight-element
// definition array.
TEST(MidiMappingEntries, Refusals) {
  const Refusal cases[] = {
      {"null", "invalid type: null, expected a sequence"},
      {"{}", "invalid type: map, expected a sequence"},
      {R"("m1")", R"(invalid type: string "m1", expected a sequence)"},
      {"[5]", "invalid type: integer `5`, expected struct MidiMappingEntry"},
      {"[null]", "invalid type: null, expected struct MidiMappingEntry"},
      {R"([[["m1"],"global"],"m2"])", R"(invalid type: string "m2", expected struct MidiMappingEntry)"},
      {R"([["m1","global"]])", R"(invalid type: string "m1", expected struct MidiMappingDefinition)"},
      {R"([[["m1",null,null,null,null,null,null,"x"],"global"]])",
       "invalid length 8, expected fewer elements in array"},
      // Object form: missing keys in declared order, wrong values by the key that sorts first.
      {"[{}]", "missing field `definition`"},
      {R"([{"scope":"global"}])", "missing field `definition`"},
      {R"([{"definition":{"id":"m1"}}])", "missing field `scope`"},
      {R"([{"Definition":{"id":"m1"},"scope":"global"}])", "missing field `definition`"},
      {R"([{"definition":{"id":"m1"},"scope":null}])", "invalid type: null, expected a string"},
      {R"([{"definition":{"id":"m1"},"scope":7}])", "invalid type: integer `7`, expected a string"},
      {R"([{"definition":5,"scope":"global"}])",
       "invalid type: integer `5`, expected struct MidiMappingDefinition"},
      {R"([{"scope":7,"definition":5}])",
       "invalid type: integer `5`, expected struct MidiMappingDefinition"},
      {R"([{"definition":{},"scope":"global"}])", "missing field `id`"},
      // Array form: exactly two elements, read in order.
      {"[[]]", "invalid length 0, expected struct MidiMappingEntry with 2 elements"},
      {R"([[["m1"]]])", "invalid length 1, expected struct MidiMappingEntry with 2 elements"},
      {R"([[["m1"],"global","x"]])", "invalid length 3, expected fewer elements in array"},
      {R"([[5,"global","x"]])", "invalid type: integer `5`, expected struct MidiMappingDefinition"},
      {R"([[["m1"],null]])", "invalid type: null, expected a string"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.json);
    const auto read = read_argument<std::vector<MidiMappingEntry>>("transport_set_midi_mappings",
                                                                   "entries", c.json);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), argument_error("transport_set_midi_mappings", "entries", c.message));
  }
}

// Wraps the JSON in an InvokePayload; deserialize_export_midi_options looks up the `options` key
// itself.
daw::Result<ExportProjectMidiOptions> options(const std::string& arguments_json) {
  const InvokePayload payload(arguments_json);
  return deserialize_export_midi_options(payload.arguments());
}

// {} and [] give the defaults, and "rendered" with empty trackIds equals {}, so those are the
// default values; a null loopRegion counts as absent. sourceMode takes a string or a single-key
// map with a null value. loopRegion is [start, end] as f64, so integers and a negative start are
// accepted. The array form runs sourceMode, loopRegion, includeMuted, trackIds, and trailing
// elements may be left off.
TEST(ExportProjectMidiOptions, ObjectAndArrayFormsRead) {
  ExportProjectMidiOptions source;
  source.source_mode = MidiExportSource::source;
  ExportProjectMidiOptions region;
  region.loop_region = MidiExportRegion{4.0, 8.5};
  ExportProjectMidiOptions full;
  full.source_mode = MidiExportSource::source;
  full.loop_region = MidiExportRegion{-1.0, 2.0};
  full.include_muted = true;
  full.track_ids = {"a", "b"};
  const struct {
    const char* json;
    ExportProjectMidiOptions expected;
  } cases[] = {
      {"{}", {}},
      {"[]", {}},
      {R"({"loopRegion":null})", {}},
      {R"({"sourceMode":"rendered","trackIds":[]})", {}},
      {R"({"sourceMode":"source"})", source},
      {R"({"sourceMode":{"source":null}})", source},
      {R"(["source"])", source},
      {R"({"loopRegion":[4,8.5]})", region},
      {R"(["rendered",[4,8.5]])", region},
      {R"({"trackIds":["a","b"],"includeMuted":true,"loopRegion":[-1,2.0],"sourceMode":"source"})",
       full},
      {R"(["source",[-1,2],true,["a","b"]])", full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto read = options(std::string(R"({"options":)") + c.json + "}");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.expected);
  }
}

// Variant names are case-sensitive, and the map form needs exactly one key whose value is null.
// [4,8,12] and [4,8,"12"] give the same length text, so an extra element is refused before its
// type is looked at, while [4,"8",12] reports the bad second element. includeMuted and trackIds
// refuse null even though loopRegion accepts it. When two keys are bad, includeMuted is reported
// before trackIds and loopRegion before sourceMode. In the array form, a null second element
// passes and a null third element fails.
TEST(ExportProjectMidiOptions, Refusals) {
  const Refusal cases[] = {
      {"5", "invalid type: integer `5`, expected struct ExportProjectMidiOptions"},
      {"null", "invalid type: null, expected struct ExportProjectMidiOptions"},
      {R"("source")", R"(invalid type: string "source", expected struct ExportProjectMidiOptions)"},
      {R"({"sourceMode":"Source"})", "unknown variant `Source`, expected `rendered` or `source`"},
      {R"({"sourceMode":null})", "invalid type: null, expected string or map"},
      {R"({"sourceMode":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"sourceMode":{}})", "invalid value: map, expected map with a single key"},
      {R"({"sourceMode":{"source":null,"rendered":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"sourceMode":{"source":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"sourceMode":{"both":null}})", "unknown variant `both`, expected `rendered` or `source`"},
      {R"({"loopRegion":[]})", "invalid length 0, expected a tuple of size 2"},
      {R"({"loopRegion":[4]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"loopRegion":[4,8,12]})", "invalid length 3, expected fewer elements in array"},
      {R"({"loopRegion":[4,8,"12"]})", "invalid length 3, expected fewer elements in array"},
      {R"({"loopRegion":[4,"8",12]})", R"(invalid type: string "8", expected f64)"},
      {R"({"loopRegion":[null]})", "invalid type: null, expected f64"},
      {R"({"loopRegion":"4-8"})", R"(invalid type: string "4-8", expected a tuple of size 2)"},
      {R"({"loopRegion":{"start":4,"end":8}})", "invalid type: map, expected a tuple of size 2"},
      {R"({"includeMuted":null})", "invalid type: null, expected a boolean"},
      {R"({"includeMuted":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"trackIds":null})", "invalid type: null, expected a sequence"},
      {R"({"trackIds":"a"})", R"(invalid type: string "a", expected a sequence)"},
      {R"({"trackIds":["a",1]})", "invalid type: integer `1`, expected a string"},
      // The key that sorts first is reported.
      {R"({"trackIds":5,"includeMuted":5})", "invalid type: integer `5`, expected a boolean"},
      {R"({"sourceMode":"x","loopRegion":[1]})", "invalid length 1, expected a tuple of size 2"},
      // Array form: up to four elements in declared order.
      {"[null]", "invalid type: null, expected string or map"},
      {R"(["source",[1]])", "invalid length 1, expected a tuple of size 2"},
      {R"(["source",[1,2,3]])", "invalid length 3, expected fewer elements in array"},
      {R"(["source",null,null])", "invalid type: null, expected a boolean"},
      {R"(["rendered",null,false,[],5])", "invalid length 5, expected fewer elements in array"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.json);
    const auto read = options(std::string(R"({"options":)") + c.json + "}");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), argument_error("export_project_midi", "options", c.message));
  }
  // Without an `options` key at all, the error is the missing-key text, still reported under the
  // key `options`.
  EXPECT_EQ(options("{}").error(),
            argument_error("export_project_midi", "options",
                           "command export_project_midi missing required key options"));
}

// pitch and velocity are u8 values (0 to 255), and startBeat and lengthBeats are f64, so integer
// beats are accepted. Unknown keys are passed over, and no musical range is enforced.
TEST(MidiExportNotes, ObjectAndArrayFormsRead) {
  const struct {
    const char* json;
    std::vector<MidiExportNote> expected;
  } cases[] = {
      {"[]", {}},
      {R"([{"pitch":60,"velocity":100,"startBeat":0,"lengthBeats":1}])", {{60, 100, 0.0, 1.0}}},
      {R"([[60,100,0,1],[61,0,0.5,0.25]])", {{60, 100, 0.0, 1.0}, {61, 0, 0.5, 0.25}}},
      // The whole byte range, negative and zero positions: no range rule on reading.
      {R"([{"lengthBeats":0,"startBeat":-1.5,"velocity":255,"pitch":255,"x":"y"}])",
       {{255, 255, -1.5, 0.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto read = read_argument<std::vector<MidiExportNote>>("write_midi_file", "notes", c.json);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.expected);
  }
}

// The u8 fields refuse 256, -1 and 60.5 alike. Missing fields are reported in the order pitch,
// velocity, startBeat, lengthBeats, but any wrong value present is reported first:
// {"velocity":300} names the value, not the missing pitch. {"pitch":300,"lengthBeats":"x"} names
// lengthBeats, the key that sorts first. In the array form [60,256,0] the bad velocity is found
// before the short length.
TEST(MidiExportNotes, Refusals) {
  const Refusal cases[] = {
      {"null", "invalid type: null, expected a sequence"},
      {"{}", "invalid type: map, expected a sequence"},
      {"[5]", "invalid type: integer `5`, expected struct MidiExportNote"},
      {R"([[60,100,0,1],"n"])", R"(invalid type: string "n", expected struct MidiExportNote)"},
      {R"([{"pitch":256,"velocity":100,"startBeat":0,"lengthBeats":1}])",
       "invalid value: integer `256`, expected u8"},
      {R"([{"pitch":-1,"velocity":100,"startBeat":0,"lengthBeats":1}])",
       "invalid value: integer `-1`, expected u8"},
      {R"([{"pitch":60.5,"velocity":100,"startBeat":0,"lengthBeats":1}])",
       "invalid type: floating point `60.5`, expected u8"},
      {R"([{"pitch":60,"velocity":"loud","startBeat":0,"lengthBeats":1}])",
       R"(invalid type: string "loud", expected u8)"},
      {R"([{"pitch":60,"velocity":100,"startBeat":"0","lengthBeats":1}])",
       R"(invalid type: string "0", expected f64)"},
      {R"([{"pitch":60,"velocity":100,"startBeat":0,"lengthBeats":null}])",
       "invalid type: null, expected f64"},
      // Missing keys in declared order; a wrong value before any missing key.
      {"[{}]", "missing field `pitch`"},
      {R"([{"velocity":1,"startBeat":0,"lengthBeats":1}])", "missing field `pitch`"},
      {R"([{"pitch":60,"startBeat":0,"lengthBeats":1}])", "missing field `velocity`"},
      {R"([{"pitch":60,"velocity":1,"lengthBeats":1}])", "missing field `startBeat`"},
      {R"([{"pitch":60,"velocity":1,"startBeat":0}])", "missing field `lengthBeats`"},
      {R"([{"velocity":300}])", "invalid value: integer `300`, expected u8"},
      {R"([{"velocity":300,"pitch":300}])", "invalid value: integer `300`, expected u8"},
      {R"([{"pitch":300,"lengthBeats":"x"}])", R"(invalid type: string "x", expected f64)"},
      // Array form: exactly four elements, read in order.
      {"[[]]", "invalid length 0, expected struct MidiExportNote with 4 elements"},
      {"[[60,100,0]]", "invalid length 3, expected struct MidiExportNote with 4 elements"},
      {"[[60,256,0]]", "invalid value: integer `256`, expected u8"},
      {"[[60,100,0,1,9]]", "invalid length 5, expected fewer elements in array"},
  };
  // ASSERT_FALSE stops the case before error() is read whenever the read unexpectedly succeeds.
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.json);
    const auto read = read_argument<std::vector<MidiExportNote>>("write_midi_file", "notes", c.json);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), argument_error("write_midi_file", "notes", c.message));
  }
}

}  // namespace
}  // namespace korvanel::protocol
