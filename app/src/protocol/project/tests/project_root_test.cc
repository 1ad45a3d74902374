/*
 * Pins the JSON form of the project root, which is read into two halves, extras and model, and
 * written as one object with a fixed key order. kMinimal holds only the required keys, and
 * minimal_with edits a single key of it as text, so each error case differs from a valid root in
 * one place. The tests cover the defaults written for the minimal root and the exact errors for
 * missing, null and ill-typed keys. They also cover how the two read modes differ on repeated
 * keys, null optionals, unknown keys, independence from key order, the pretty layout and the cap
 * on written size.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daw/core/json/io.h"
#include "korvanel/project/project.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using daw::json::ReadMode;
using record_tests::expect_mode_errors;
using record_tests::expect_round_trip;
using record_tests::kBothModes;
using record_tests::ModeErrorCase;
using record_tests::read_in;

// The required keys only, each once.
constexpr std::string_view kMinimal =
    R"({"formatVersion":20,"name":"P","bpm":120,"lengthBars":32,)"
    R"("timeSignature":{"numerator":4,"denominator":4},"tracks":[],"mixerRouting":{}})";

// What the minimal root writes: defaults filled in, empty lists written only where always.
constexpr std::string_view kMinimalWritten =
    R"({"formatVersion":20,"id":"","name":"P","bpm":120.0,"lengthBars":32,)"
    R"("timeSignature":{"numerator":4,"denominator":4},"tempoMap":[],"timeSignatureMap":[],)"
    R"("tracks":[],"loadedLibs":[],"disabledFactoryLibs":[],"mixerRouting":{"outputs":{}},)"
    R"("arrangements":[],"activeArrangementId":"","masterBus":{"id":"__master__",)"
    R"("name":"Master","color":"#888888","role":{"kind":"master"},"gainDb":0.0,"pan":0.0,)"
    R"("mute":false,"solo":false}})";

// The minimal root with `key` set to the raw JSON `value` (added at the end when absent), or
// removed when `value` is empty.
std::string minimal_with(std::string_view key, std::string_view value) {
  std::string text(kMinimal);
  // Example: "notes" is absent from kMinimal, so minimal_with("notes", "\"n\"") appends
  // ,"notes":"n" before the closing brace.
  const std::string quoted = "\"" + std::string(key) + "\":";
  const std::size_t at = text.find(quoted);
  if (at == std::string::npos) {
    // Inserting at size() - 1 puts the member just before the final brace; an empty value for an
    // absent key returns the text unchanged.
    if (!value.empty()) text.insert(text.size() - 1, "," + quoted + std::string(value));
    return text;
  }
  // The value ends at the comma or brace that closes it at the root's depth.
  std::size_t end = at + quoted.size();
  // depth counts open braces and brackets, so commas inside a value do not end it. For
  // "timeSignature", depth goes to 1 over {"numerator":4,"denominator":4}, returns to 0, and the
  // scan stops at the comma after it.
  int depth = 0;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      if (depth == 0) break;
      --depth;
    }
    if (c == ',' && depth == 0) break;
  }
  // A middle key is erased together with its trailing comma. The last key, whose value ends at the
  // root's brace, is erased from the comma before it, so no stray comma remains. Example: removing
  // "mixerRouting" deletes ,"mixerRouting":{} and leaves "tracks":[]}.
  if (value.empty()) {
    const bool last = text[end] == '}';
    const std::size_t from = last ? at - 1 : at;
    text.erase(from, end - from + (last ? 0 : 1));
  } else {
    // The key stays in place, and only the old value's text is swapped, whatever its length.
    text.replace(at + quoted.size(), end - at - quoted.size(), value);
  }
  return text;
}

// Reads in buffered mode only. A failure is recorded with the text and returns a default Project,
// so the caller's comparison fails instead of crashing.
Project read_minimal_with(std::string_view key, std::string_view value) {
  const std::string text = minimal_with(key, value);
  const auto project = read_in<Project>(ReadMode::buffered, text);
  EXPECT_TRUE(project) << text << ": " << project.error();
  return project ? *project : Project{};
}

// Checks the text editing itself, covering removal of the last key and of a middle key,
// replacement and appending, so that the error cases below really are the documents they claim to
// be.
TEST(ProjectRootTest, HelperBuildsTheVariants) {
  EXPECT_EQ(minimal_with("tracks", ""),
            R"({"formatVersion":20,"name":"P","bpm":120,"lengthBars":32,)"
            R"("timeSignature":{"numerator":4,"denominator":4},"mixerRouting":{}})");
  EXPECT_EQ(minimal_with("mixerRouting", ""),
            R"({"formatVersion":20,"name":"P","bpm":120,"lengthBars":32,)"
            R"("timeSignature":{"numerator":4,"denominator":4},"tracks":[]})");
  EXPECT_EQ(minimal_with("timeSignature", "null"),
            R"({"formatVersion":20,"name":"P","bpm":120,"lengthBars":32,)"
            R"("timeSignature":null,"tracks":[],"mixerRouting":{}})");
  EXPECT_EQ(minimal_with("notes", "\"n\""),
            std::string(kMinimal.substr(0, kMinimal.size() - 1)) + R"(,"notes":"n"})");
}

// Both modes must read the same values, and the result must write exactly kMinimalWritten.
// Defaults such as id, activeArrangementId and the default master bus are written even though the
// input omits them, and bpm 120 is written as 120.0.
TEST(ProjectRootTest, ReadsTheMinimalRootAndWritesTheDefaults) {
  for (const ReadMode mode : kBothModes) {
    const auto project = read_in<Project>(mode, kMinimal);
    ASSERT_TRUE(project) << project.error();
    EXPECT_EQ(project->extras.format_version, 20u);
    EXPECT_EQ(project->extras.id, "");
    EXPECT_EQ(project->model.name, "P");
    EXPECT_EQ(project->model.bpm, 120.0f);
    EXPECT_EQ(project->model.length_bars, 32u);
    EXPECT_EQ(project->model.active_arrangement_id, "");
    EXPECT_EQ(project->model.master_bus, default_master_bus());
    EXPECT_EQ(daw::json::to_compact(*project), kMinimalWritten);
    expect_round_trip(*project);
  }
}

struct RootError {
  std::string text;
  std::string error;
};

// Reading checks the extras' required keys before the model's, so an empty root reports
// formatVersion first. Within the model, the first missing key in declaration order is reported.
// 3.2e1 and 2e1 count as floating point even though they are whole numbers, so both fail for u32.
// 4294967296 is 2^32, one past the u32 maximum.
std::vector<RootError> root_errors() {
  return {
      {"{}", "missing field `formatVersion`"},
      {R"({"formatVersion":20})", "missing field `name`"},
      // The extras are read first whatever the key order.
      {R"({"name":"P","lengthBars":1})", "missing field `formatVersion`"},
      {R"({"name":7,"formatVersion":"20"})", R"(invalid type: string "20", expected u32)"},
      // The model's required keys in declaration order.
      {minimal_with("name", ""), "missing field `name`"},
      {minimal_with("bpm", ""), "missing field `bpm`"},
      {minimal_with("lengthBars", ""), "missing field `lengthBars`"},
      {minimal_with("timeSignature", ""), "missing field `timeSignature`"},
      {minimal_with("tracks", ""), "missing field `tracks`"},
      {minimal_with("mixerRouting", ""), "missing field `mixerRouting`"},
      // No array form, whatever the elements.
      {R"([20,"P",120,32,{"numerator":4,"denominator":4},[],{}])",
       "invalid type: sequence, expected struct Project"},
      {"null", "invalid type: null, expected struct Project"},
      {R"("project")", R"(invalid type: string "project", expected struct Project)"},
      // Null is none only for the three optional keys.
      {minimal_with("masterBus", "null"), "invalid type: null, expected struct BusTrack"},
      {minimal_with("tempoMap", "null"), "invalid type: null, expected a sequence"},
      {minimal_with("chordEvents", "null"), "invalid type: null, expected a sequence"},
      {minimal_with("arrangements", "null"), "invalid type: null, expected a sequence"},
      {minimal_with("loadedLibs", "null"), "invalid type: null, expected a sequence"},
      {minimal_with("id", "null"), "invalid type: null, expected a string"},
      {minimal_with("activeArrangementId", "null"), "invalid type: null, expected a string"},
      {minimal_with("timeSignature", "null"), "invalid type: null, expected struct TimeSignature"},
      {minimal_with("mixerRouting", "null"),
       "invalid type: null, expected struct ProjectMixerRouting"},
      {minimal_with("bpm", R"("120")"), R"(invalid type: string "120", expected f32)"},
      {minimal_with("bpm", "null"), "invalid type: null, expected f32"},
      {minimal_with("lengthBars", "32.0"), "invalid type: floating point `32.0`, expected u32"},
      {minimal_with("lengthBars", "3.2e1"), "invalid type: floating point `32.0`, expected u32"},
      {minimal_with("lengthBars", "-1"), "invalid value: integer `-1`, expected u32"},
      {minimal_with("lengthBars", "4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
      {minimal_with("formatVersion", "20.0"), "invalid type: floating point `20.0`, expected u32"},
      {minimal_with("formatVersion", "2e1"), "invalid type: floating point `20.0`, expected u32"},
      {minimal_with("formatVersion", "-1"), "invalid value: integer `-1`, expected u32"},
      {minimal_with("formatVersion", "4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
      {minimal_with("notes", "5"), "invalid type: integer `5`, expected a string"},
      {minimal_with("disabledFactoryLibs", R"(["a",1])"),
       "invalid type: integer `1`, expected a string"},
      {minimal_with("timelineOrder", R"("a")"), R"(invalid type: string "a", expected a sequence)"},
      // The first failing element fails the document with its own error.
      {minimal_with("tracks", R"([{"trackKind":"midi","id":"a","name":"A","color":"#fff"},)"
                              R"({"trackKind":"audio","id":"b","name":"B","color":"#fff"},)"
                              R"({"trackKind":"instrument","id":"c","name":"C"}])"),
       "missing field `color`"},
      {minimal_with("tracks", R"([{"trackKind":"midi","id":"a","name":"A","color":"#fff"},)"
                              R"({"trackKind":"audio","id":"b","name":"B","color":"#fff"},)"
                              R"({"trackKind":"midi","id":"c","name":"C","color":"#fff",)"
                              R"("midiChannel":256}])"),
       "invalid value: integer `256`, expected u8"},
      {minimal_with("masterBus", R"({"id":"m","name":"M","color":"#888"})"),
       "missing field `role`"},
  };
}

// Every root error must come out identical in both read modes.
TEST(ProjectRootTest, ReadingErrorsAreTheSameFromADocumentAndFromACommandArgument) {
  for (const RootError& c : root_errors()) {
    for (const ReadMode mode : kBothModes) {
      const auto read = read_in<Project>(mode, c.text);
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), c.error) << c.text;
    }
  }
}

// Each case gives the error for each mode. One mode fails on a repeated key. The other keeps the
// last value and goes on to report the next problem, such as the missing bpm or the string "1"
// given for bpm. In the third case "id" is reported although "name" repeats first, because the
// extras are checked before the model.
TEST(ProjectRootTest, ARepeatedKeyFailsADocumentButACommandArgumentKeepsTheLast) {
  const ModeErrorCase cases[] = {
      {R"({"formatVersion":20,"formatVersion":20,"name":"P"})", "duplicate field `formatVersion`",
       "missing field `bpm`"},
      {R"({"formatVersion":20,"name":"P","notes":null,"notes":"x","bpm":"1"})",
       "duplicate field `notes`", R"(invalid type: string "1", expected f32)"},
      // Each half checks its own keys, the extras all before the model.
      {R"({"name":"P","name":"Q","id":"a","id":"b"})", "duplicate field `id`",
       "missing field `formatVersion`"},
      {R"({"name":"P","formatVersion":1,"name":"P"})", "duplicate field `name`",
       "missing field `bpm`"},
  };
  expect_mode_errors<Project>(cases);
}

// The read fails on lengthBars -1 after other keys such as name were already valid. target must
// still hold its name "kept" and its default length_bars of 0, so a failing read must not partly
// assign the target.
TEST(ProjectRootTest, AFailedReadLeavesTheTargetUnchanged) {
  Project target;
  target.model.name = "kept";
  const auto document = daw::json::Document::parse(minimal_with("lengthBars", "-1"));
  ASSERT_TRUE(document);
  daw::json::ReadContext context(ReadMode::buffered);
  EXPECT_FALSE(daw::json::Codec<Project>::read(document->root(), target, context));
  EXPECT_EQ(target.model.name, "kept");
  EXPECT_EQ(target.model.length_bars, 0u);
}

// Integers, decimals and exponents all read into the float bpm, and 120 and 120.0 give equal
// projects. A negative bpm such as -3 is not rejected when reading.
TEST(ProjectRootTest, BpmTakesAnyNumberNarrowedToFloat) {
  EXPECT_EQ(read_minimal_with("bpm", "120").model.bpm, 120.0f);
  EXPECT_EQ(read_minimal_with("bpm", "120.0").model.bpm, 120.0f);
  EXPECT_EQ(read_minimal_with("bpm", "1.2e2").model.bpm, 120.0f);
  EXPECT_EQ(read_minimal_with("bpm", "0.1").model.bpm, 0.1f);
  EXPECT_EQ(read_minimal_with("bpm", "-3").model.bpm, -3.0f);
  EXPECT_EQ(read_minimal_with("bpm", "120"), read_minimal_with("bpm", "120.0"));
}

// 4294967295 is the u32 maximum and is accepted for both lengthBars and formatVersion, and 0 is
// accepted too.
TEST(ProjectRootTest, UnsignedKeysTakeTheirWholeRange) {
  EXPECT_EQ(read_minimal_with("lengthBars", "0").model.length_bars, 0u);
  EXPECT_EQ(read_minimal_with("lengthBars", "4294967295").model.length_bars, 4294967295u);
  EXPECT_EQ(read_minimal_with("formatVersion", "4294967295").extras.format_version, 4294967295u);
  EXPECT_EQ(read_minimal_with("formatVersion", "0").extras.format_version, 0u);
}

// Null optionals read as absent and write nothing, so the output equals the minimal written form.
TEST(ProjectRootTest, NullOptionalsReadAsAbsentAndAreNotWrittenBack) {
  std::string text(kMinimal);
  text.insert(text.size() - 1, R"(,"scale":null,"notes":null,"quantizeSettings":null)");
  for (const ReadMode mode : kBothModes) {
    const auto project = read_in<Project>(mode, text);
    ASSERT_TRUE(project) << project.error();
    EXPECT_FALSE(project->model.scale.has_value());
    EXPECT_FALSE(project->extras.notes.has_value());
    EXPECT_FALSE(project->extras.quantize_settings.has_value());
    EXPECT_EQ(daw::json::to_compact(*project), kMinimalWritten);
  }
}

// Unknown keys are skipped however deeply they nest, including wrong-case spellings such as "Name"
// and "formatversion" and the empty key. The correctly spelled name is still the one read. The
// insert at 1 places a key right after the opening brace.
TEST(ProjectRootTest, KeysNeitherHalfNamesAreDroppedWithoutError) {
  std::string text(kMinimal);
  text.insert(text.size() - 1, R"(,"futureKey":{"deep":[1,2,{"x":null}]},"Name":"other","":0)");
  text.insert(1, R"("formatversion":"not mine",)");
  for (const ReadMode mode : kBothModes) {
    const auto project = read_in<Project>(mode, text);
    ASSERT_TRUE(project) << project.error();
    EXPECT_EQ(project->model.name, "P");
    EXPECT_EQ(daw::json::to_compact(*project), kMinimalWritten);
  }
}

// Each empty list or string given here is either left out on writing or is one that is always
// written, so the output still equals kMinimalWritten.
TEST(ProjectRootTest, EmptyListsWrittenOnlyWhereAlways) {
  std::string text(kMinimal);
  text.insert(text.size() - 1,
              R"(,"chordEvents":[],"timelineOrder":[],"trackGroups":[],"folderBuses":[],)"
              R"("returnBuses":[],"midiMappings":[],"macros":[],"araExtensionBindings":[],)"
              R"("tempoMap":[],"timeSignatureMap":[],"loadedLibs":[],"disabledFactoryLibs":[],)"
              R"("arrangements":[],"id":"","activeArrangementId":"")");
  const auto project = read_in<Project>(ReadMode::buffered, text);
  ASSERT_TRUE(project) << project.error();
  EXPECT_EQ(daw::json::to_compact(*project), kMinimalWritten);
}

// A root with every key holding a value that is written.
Project every_key_project() {
  // Each value differs from its default, so every root key is written.
  Project p;
  p.extras.format_version = 7;
  p.extras.id = "proj";
  p.extras.track_groups.push_back({.id = "g", .name = "G", .color = "#123"});
  p.extras.loaded_libs.push_back({.source = "user", .filename = "lib.js"});
  p.extras.disabled_factory_libs.push_back("factory");
  p.extras.notes = "n";
  p.extras.macros.push_back(
      {.id = "m", .name = "M", .value = 0.5, .default_value = 0.0, .min = 0.0, .max = 1.0});
  p.extras.quantize_settings = ProjectQuantizeSettings{
      .fraction_of_beat = 0.25, .proportion = 1.0, .quantise_note_offs = true, .swing = 0.0};
  AraExtensionBinding binding;
  binding.id = "ara";
  binding.plugin_identifier = daw::plugin::Vst3PluginIdentifier{"/p.vst3", "c"};
  binding.instrument_track_id = "t";
  binding.bridge_audio_track_id = "t";
  binding.audio_clip_id = "c";
  p.extras.ara_extension_bindings.push_back(binding);
  p.model.name = "Every";
  p.model.bpm = 90.5f;
  p.model.length_bars = 8;
  p.model.time_signature = {.numerator = 3, .denominator = 4};
  p.model.tempo_map.push_back({.id = "tp", .beat = 0.0, .bpm = 90.5});
  p.model.time_signature_map.push_back({.id = "ts", .bar = 0, .numerator = 3, .denominator = 4});
  ChordEvent chord;
  chord.id = "c";
  chord.chord.quality = daw::ChordQuality::min;
  p.model.chord_events.push_back(chord);
  p.model.scale = ProjectScale{.root = 2, .mode = "dorian"};
  MidiTrack track;
  track.id = "t";
  track.name = "T";
  track.color = "#fff";
  p.model.tracks.emplace_back(track);
  p.model.timeline_order = {"t"};
  FolderBusTrack folder;
  folder.id = "f";
  folder.name = "F";
  folder.color = "#000";
  p.model.folder_buses.push_back(folder);
  p.model.mixer_routing.outputs["__master__"] = "main";
  Arrangement arrangement;
  arrangement.id = "a";
  arrangement.name = "A";
  p.model.arrangements.push_back(arrangement);
  p.model.active_arrangement_id = "a";
  BusTrack ret;
  ret.id = "r";
  ret.name = "R";
  ret.color = "#111";
  ret.role = BusRoleReturn{.return_index = 0};
  p.model.return_buses.push_back(ret);
  MidiMappingDefinition mapping;
  mapping.id = "mm";
  p.model.midi_mappings.push_back(mapping);
  return p;
}

// Collects the root's keys in document order; a parse failure is recorded as a test failure and
// returns an empty list.
std::vector<std::string> root_keys(std::string_view text) {
  const auto document = daw::json::Document::parse(text);
  EXPECT_TRUE(document);
  std::vector<std::string> keys;
  if (!document) return keys;
  for (const daw::json::Member& member : document->root().members()) {
    keys.emplace_back(member.key);
  }
  return keys;
}

// Both layouts must write the same 26 keys in this order. Extras keys such as formatVersion, id
// and loadedLibs are interleaved with model keys rather than grouped by half. The project must
// also survive a round trip.
TEST(ProjectRootTest, WritesEveryKeyInTheRootOrderInBothLayouts) {
  const std::vector<std::string> expected = {"formatVersion",
                                             "id",
                                             "name",
                                             "bpm",
                                             "lengthBars",
                                             "timeSignature",
                                             "tempoMap",
                                             "timeSignatureMap",
                                             "chordEvents",
                                             "tracks",
                                             "timelineOrder",
                                             "trackGroups",
                                             "folderBuses",
                                             "loadedLibs",
                                             "disabledFactoryLibs",
                                             "scale",
                                             "notes",
                                             "mixerRouting",
                                             "arrangements",
                                             "activeArrangementId",
                                             "masterBus",
                                             "returnBuses",
                                             "midiMappings",
                                             "macros",
                                             "quantizeSettings",
                                             "araExtensionBindings"};
  const Project project = every_key_project();
  EXPECT_EQ(root_keys(daw::json::to_compact(project)), expected);
  EXPECT_EQ(root_keys(daw::json::to_pretty(project)), expected);
  expect_round_trip(project);
}

// Rewriting the members in reverse keeps the content but changes the order. Reading the reversed
// text in either mode must give the same project and write the original order back.
TEST(ProjectRootTest, WrittenOrderDoesNotDependOnTheOrderRead) {
  const std::string written = daw::json::to_compact(every_key_project());
  const auto document = daw::json::Document::parse(written);
  ASSERT_TRUE(document);
  // The same members, last first.
  std::string reversed;
  daw::json::Writer writer(reversed);
  writer.begin_object();
  const auto members = document->root().members();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    writer.key(it->key);
    daw::json::write_value(writer, it->value);
  }
  writer.end_object();
  // Guards against the reversal changing nothing, which would leave the test proving nothing.
  ASSERT_NE(reversed, written);
  for (const ReadMode mode : kBothModes) {
    const auto project = read_in<Project>(mode, reversed);
    ASSERT_TRUE(project) << project.error();
    EXPECT_EQ(*project, every_key_project());
    EXPECT_EQ(daw::json::to_compact(*project), written);
  }
}

// Empty arrays and objects are written inline as [] and {}, and each nested object is indented two
// more spaces.
TEST(ProjectRootTest, PrettyLayoutOfTheMinimalRoot) {
  const auto project = read_in<Project>(ReadMode::buffered, kMinimal);
  ASSERT_TRUE(project);
  EXPECT_EQ(daw::json::to_pretty(*project),
            "{\n"
            "  \"formatVersion\": 20,\n"
            "  \"id\": \"\",\n"
            "  \"name\": \"P\",\n"
            "  \"bpm\": 120.0,\n"
            "  \"lengthBars\": 32,\n"
            "  \"timeSignature\": {\n"
            "    \"numerator\": 4,\n"
            "    \"denominator\": 4\n"
            "  },\n"
            "  \"tempoMap\": [],\n"
            "  \"timeSignatureMap\": [],\n"
            "  \"tracks\": [],\n"
            "  \"loadedLibs\": [],\n"
            "  \"disabledFactoryLibs\": [],\n"
            "  \"mixerRouting\": {\n"
            "    \"outputs\": {}\n"
            "  },\n"
            "  \"arrangements\": [],\n"
            "  \"activeArrangementId\": \"\",\n"
            "  \"masterBus\": {\n"
            "    \"id\": \"__master__\",\n"
            "    \"name\": \"Master\",\n"
            "    \"color\": \"#888888\",\n"
            "    \"role\": {\n"
            "      \"kind\": \"master\"\n"
            "    },\n"
            "    \"gainDb\": 0.0,\n"
            "    \"pan\": 0.0,\n"
            "    \"mute\": false,\n"
            "    \"solo\": false\n"
            "  }\n"
            "}");
}

// A cap equal to the pretty text's length is enough and yields the same bytes, while a cap one
// byte shorter fails with an error that names the cap.
TEST(ProjectRootTest, APrettyDocumentOverTheCapFails) {
  const auto project = read_in<Project>(ReadMode::buffered, kMinimal);
  ASSERT_TRUE(project);
  const std::string pretty = daw::json::to_pretty(*project);
  daw::json::CappedDocumentWriter exact(pretty.size());
  ASSERT_TRUE(daw::json::write_pretty(exact, *project));
  EXPECT_EQ(exact.take(), pretty);
  daw::json::CappedDocumentWriter short_by_one(pretty.size() - 1);
  const daw::Status status = daw::json::write_pretty(short_by_one, *project);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "Project document exceeds maximum of " + std::to_string(pretty.size() - 1) + " bytes");
}

}  // namespace
}  // namespace korvanel::project
