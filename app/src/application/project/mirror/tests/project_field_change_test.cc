/*
 * Tests how a projectFieldChanged record reads into ProjectFieldChange. The field tag reads by
 * name or by enumerator index, the before and after sides read as DeltaValue of the field's
 * payload, and the body has an object and an array form. read_field_change and read_as narrow a
 * read change to one field's FieldChange, reporting a failure and returning a default value
 * instead of throwing. One test reads the full project fixture from disk and checks, for every
 * field, that a change carrying the document's own value for that key gives the same payload the
 * project reader produces. Other tests check exact error texts, payload conversions and the field
 * table's impact and reset columns.
 */
#include "korvanel/mirror/project_field_change.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <variant>

#include "daw/core/json/writer.h"
#include "mirror_test_support.h"

namespace korvanel::mirror {
namespace {

using testing::expect_change_errors;
using testing::fill;
using testing::read_change;

// The exact list the unknown-variant error prints, in enumerator order; bpm is fourth, so its
// index is 3.
constexpr std::string_view kAllFieldTags =
    "one of `formatVersion`, `id`, `name`, `bpm`, `lengthBars`, `timeSignature`, `tempoMap`, "
    "`timeSignatureMap`, `chordEvents`, `scale`, `timelineOrder`, `trackGroups`, `folderBuses`, "
    "`loadedLibs`, `disabledFactoryLibs`, `notes`, `mixerRouting`, `activeArrangementId`, "
    "`masterBus`, `returnBuses`, `midiMappings`, `macros`, `quantizeSettings`, "
    "`araExtensionBindings`";

ProjectFieldChange read_field_change(const std::string& text) {
  const auto change = read_change(text);
  // On any failure the test is marked failed and a default value is returned, so the caller's
  // later comparison fails instead of crashing.
  if (!change) {
    ADD_FAILURE() << text << ": " << change.error();
    return {};
  }
  if (!std::holds_alternative<ProjectFieldChange>(*change)) {
    ADD_FAILURE() << text << ": another kind";
    return {};
  }
  return std::get<ProjectFieldChange>(*change);
}

template <ProjectField F>
FieldChange<F> read_as(const std::string& text) {
  const ProjectFieldChange change = read_field_change(text);
  // Checked before std::get, which would throw on the wrong alternative; the variant index is
  // printed to name the field that was read instead.
  if (project_field_of(change) != F) {
    ADD_FAILURE() << text << ": field " << change.index();
    return {};
  }
  return std::get<FieldChange<F>>(change);
}

std::string field_change(std::string_view field, std::string_view before, std::string_view after) {
  // All three arguments are spliced in as raw JSON, so callers pass a quoted name such as
  // "\"bpm\"" or a bare index.
  return fill(R"({"type": "projectFieldChanged", "field": %s, "before": %s, "after": %s})",
              {field, before, after});
}

// The full fixture project holds every top-level field with content.
std::string fixture_text() {
  // The project document's own fixture, beside this library. The path is normalised as text:
  // this library has no data folder of its own for ".." to pass through.
  const auto path = (std::filesystem::path(KORVANEL_TEST_DATA_DIR) /
                     "../../../../../protocol/project/tests/data/project_full.json")
                        .lexically_normal();
  // Read in binary mode so the bytes reach the parser as stored.
  std::ifstream in(path, std::ios::binary);
  // EXPECT rather than ASSERT, so a missing file logs its path and the caller's empty-text
  // assertion stops the test.
  EXPECT_TRUE(in) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

template <ProjectField F>
void expect_field_accepts_the_documents_value(const daw::json::Value& root,
                                              const project::Project& project) {
  const ProjectFieldRow& row = project_field_row(F);
  const daw::json::Value* raw = root.find(row.tag);
  ASSERT_NE(raw, nullptr) << row.tag;
  std::string raw_text;
  // The document's member is written back to text so that the change carries exactly the value the
  // project reader saw.
  daw::json::Writer writer(raw_text);
  daw::json::write_value(writer, *raw);

  const auto& expected = project_field<F>(project);
  // The same change is read twice: with the tag as a quoted name, and with the tag as the
  // enumerator's integer index.
  const std::string by_name = fill(R"("%s")", {row.tag});
  const std::string by_index = std::to_string(static_cast<int>(F));
  for (const std::string& tag : {by_name, by_index}) {
    // before uses the object form and after the array form, so the equality below also checks that
    // both side forms read alike.
    const FieldChange<F> change =
        read_as<F>(field_change(tag, fill(R"({"present": true, "value": %s})", {raw_text}),
                                fill("[true, %s]", {raw_text})));
    ASSERT_TRUE(change.before.holds_value()) << row.tag;
    EXPECT_EQ(change.before, change.after) << row.tag;
    // The root member is the payload itself, or the payload made optional.
    EXPECT_EQ(change.before.value, std::optional<typename FieldChange<F>::Payload>(expected))
        << row.tag;
  }
}

template <std::size_t... I>
void expect_every_field_accepts_the_documents_value(const daw::json::Value& root,
                                                    const project::Project& project,
                                                    std::index_sequence<I...>) {
  (expect_field_accepts_the_documents_value<static_cast<ProjectField>(I)>(root, project), ...);
}

TEST(ProjectFieldChange, EveryFieldTakesWhatTheDocumentHoldsForItsKeyByNameAndByIndex) {
  const std::string text = fixture_text();
  // An empty text means the fixture file was not found or was empty; parsing would only fail less
  // clearly.
  ASSERT_FALSE(text.empty());
  const auto document = daw::json::Document::parse(text);
  ASSERT_TRUE(document) << document.error();
  // The project is read from the same parsed root, so expected payloads come from the reader the
  // project document itself uses.
  const auto project = daw::json::read_buffered<project::Project>(document->root());
  ASSERT_TRUE(project) << project.error();
  expect_every_field_accepts_the_documents_value(document->root(), *project,
                                                 std::make_index_sequence<kProjectFieldCount>{});
}

TEST(ProjectFieldChange, TagAndBodyForms) {
  const FieldChange<ProjectField::bpm> expected{{true, 120.0f}, {true, 128.5f}};
  // All four texts must give the same bpm change. The second shows that key order is free and
  // unknown keys are skipped. The last two show the array body, where 3 is bpm's index, and that
  // sides may mix the object and array forms.
  const std::string texts[] = {
      R"({"type": "projectFieldChanged", "field": "bpm", "before": {"present": true, "value": 120},
          "after": {"present": true, "value": 128.5}})",
      // "field" before "type", and keys no variant knows.
      R"({"field": "bpm", "type": "projectFieldChanged", "comment": [1], "trackId": "t",
          "after": [true, 128.5], "before": [true, 120]})",
      R"(["projectFieldChanged", "bpm", [true, 120], {"value": 128.5, "present": true}])",
      R"(["projectFieldChanged", 3, [true, 120], [true, 128.5]])",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(read_as<ProjectField::bpm>(text), expected) << text;
  }
  EXPECT_EQ(project_field_row(ProjectField::bpm).tag, "bpm");
  EXPECT_EQ(project_field_row(ProjectField::ara_extension_bindings).tag, "araExtensionBindings");
}

TEST(ProjectFieldChange, TagAndBodyErrors) {
  const std::string side = R"({"present": true, "value": 4})";
  // Names match exactly, so "Bpm" fails. Index 24 is past the 24 fields, numbered 0 to 23. -1, 3.0
  // and null are not identifiers. In the array form the reported length counts only the sides
  // after the type and tag. For example, ["projectFieldChanged", "lengthBars", side] reports
  // length 1, while three sides report "2 elements in sequence".
  expect_change_errors({
      {field_change(R"("tracks")", side, side),
       fill("unknown variant `tracks`, expected %s", {kAllFieldTags})},
      {field_change(R"("arrangements")", side, side),
       fill("unknown variant `arrangements`, expected %s", {kAllFieldTags})},
      {field_change(R"("Bpm")", side, side),
       fill("unknown variant `Bpm`, expected %s", {kAllFieldTags})},
      {field_change("24", side, side),
       "invalid value: integer `24`, expected variant index 0 <= i < 24"},
      {field_change("-1", side, side), "invalid type: integer `-1`, expected variant identifier"},
      {field_change("3.0", side, side),
       "invalid type: floating point `3.0`, expected variant identifier"},
      {field_change("null", side, side), "invalid type: null, expected variant identifier"},
      {R"({"type": "projectFieldChanged", "before": {"present": false}})", "missing field `field`"},
      {R"(["projectFieldChanged"])", "missing field `field`"},
      {R"({"type": "projectFieldChanged", "field": "lengthBars"})", "missing field `before`"},
      {fill(R"({"type": "projectFieldChanged", "field": "lengthBars", "after": %s})", {side}),
       "missing field `before`"},
      {fill(R"({"type": "projectFieldChanged", "field": "lengthBars", "before": %s})", {side}),
       "missing field `after`"},
      {R"(["projectFieldChanged", "lengthBars"])",
       "invalid length 0, expected struct variant ProjectFieldChange::LengthBars with 2 elements"},
      {fill(R"(["projectFieldChanged", "lengthBars", %s])", {side}),
       "invalid length 1, expected struct variant ProjectFieldChange::LengthBars with 2 elements"},
      {R"(["projectFieldChanged", "masterBus", {"present": false}])",
       "invalid length 1, expected struct variant ProjectFieldChange::MasterBus with 2 elements"},
      {fill(R"(["projectFieldChanged", "lengthBars", %s, %s, %s])", {side, side, side}),
       "invalid length 3, expected 2 elements in sequence"},
  });
  // The array form reads as the object form.
  EXPECT_EQ(read_as<ProjectField::length_bars>(
                fill(R"(["projectFieldChanged", "lengthBars", %s, %s])", {side, side})),
            (FieldChange<ProjectField::length_bars>{{true, 4u}, {true, 4u}}));
}

// One side of each field, by the payload the field takes.
struct PayloadCase {
  // A bare field name; the loop below quotes it.
  std::string_view field;
  std::string_view value;  // the "value" of the before side
  std::string_view error;  // empty: reads
};

TEST(ProjectFieldChange, PayloadsReadAsTheDocumentReadsThem) {
  // lengthBars takes u32, so 4294967295 reads and one more fails. Floats fail even when
  // whole-valued, and 2e1 is reported as 20.0. bpm reads 1e300, and the next test shows the value
  // it becomes. A repeated timeline id reads. returnBuses needs a sequence, not a single bus.
  const PayloadCase cases[] = {
      {"lengthBars", "4294967295", ""},
      {"lengthBars", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"formatVersion", "-1", "invalid value: integer `-1`, expected u32"},
      {"lengthBars", "32.5", "invalid type: floating point `32.5`, expected u32"},
      {"lengthBars", "32.0", "invalid type: floating point `32.0`, expected u32"},
      {"formatVersion", "2e1", "invalid type: floating point `20.0`, expected u32"},
      {"bpm", "120", ""},
      {"bpm", "1e300", ""},
      {"bpm", R"("120")", R"(invalid type: string "120", expected f32)"},
      {"name", "7", "invalid type: integer `7`, expected a string"},
      {"notes", R"("same text")", ""},
      {"activeArrangementId", R"("same text")", ""},
      {"timeSignature", "[3, 4]", ""},
      {"timeSignature", R"({"numerator": 3})", "missing field `denominator`"},
      {"tempoMap", "[]", ""},
      {"tempoMap", "{}", "invalid type: map, expected a sequence"},
      {"tempoMap", "[null]", "invalid type: null, expected struct TempoPoint"},
      {"scale", R"({"root": 9})", "missing field `mode`"},
      {"timelineOrder", R"(["t1", "t1"])", ""},
      {"disabledFactoryLibs", R"(["a", null])", "invalid type: null, expected a string"},
      {"disabledFactoryLibs", R"(["a", 1])", "invalid type: integer `1`, expected a string"},
      {"loadedLibs", R"([{"source": "user"}])", "missing field `filename`"},
      {"mixerRouting", "{}", ""},
      {"mixerRouting", R"({"outputs": {"b": 1}})", "invalid type: integer `1`, expected a string"},
      {"masterBus", "[]", "invalid length 0, expected struct BusTrack with 10 elements"},
      {"returnBuses",
       R"({"id": "r", "name": "R", "color": "#fff", "role": {"kind": "return", "returnIndex": 0}})",
       "invalid type: map, expected a sequence"},
      {"macros", R"([{"id": "m"}])", "missing field `name`"},
      {"quantizeSettings", R"({"fractionOfBeat": 0.25})", "missing field `proportion`"},
      {"chordEvents", R"([{"id": "c", "startBeat": 0}])", "missing field `chord`"},
      {"midiMappings", "[1]", "invalid type: integer `1`, expected struct MidiMappingDefinition"},
      {"araExtensionBindings", R"([{"id": "a"}])", "missing field `pluginIdentifier`"},
      {"trackGroups", R"([{"id": "g", "name": "G"}])", "missing field `color`"},
      {"folderBuses", R"([{"id": "f", "name": "F"}])", "missing field `color`"},
  };
  for (const PayloadCase& c : cases) {
    const std::string text =
        field_change(fill(R"("%s")", {c.field}),
                     fill(R"({"present": true, "value": %s})", {c.value}), R"({"present": false})");
    const auto change = read_change(text);
    if (c.error.empty()) {
      EXPECT_TRUE(change) << text << ": " << change.error();
    } else {
      ASSERT_FALSE(change) << text;
      EXPECT_EQ(change.error(), c.error) << text;
    }
  }
}

TEST(ProjectFieldChange, PayloadValues) {
  const auto side = [](std::string_view value) {
    return fill(R"({"present": true, "value": %s})", {value});
  };
  // Integer JSON values read as floats for bpm, giving 120.0f and 128.0f.
  const auto bpm = read_as<ProjectField::bpm>(field_change(R"("bpm")", side("120"), side("128")));
  EXPECT_EQ(bpm.before.value, 120.0f);
  EXPECT_EQ(bpm.after.value, 128.0f);
  // Beyond the 32-bit range: the largest float, never an infinity.
  EXPECT_EQ(read_as<ProjectField::bpm>(field_change(R"("bpm")", side("1e300"), side("-1e300")))
                .after.value,
            -std::numeric_limits<float>::max());

  EXPECT_EQ(
      read_as<ProjectField::tempo_map>(field_change(R"("tempoMap")", side("[]"), side("[]")))
          .before,
      (DeltaValue<std::vector<project::TempoPoint>>{true, std::vector<project::TempoPoint>{}}));
  const auto routing = read_as<ProjectField::mixer_routing>(
      field_change(R"("mixerRouting")", side("{}"), side("{}")));
  // {} reads as a present, default-constructed routing.
  EXPECT_EQ(routing.before.value,
            std::optional<project::ProjectMixerRouting>(project::ProjectMixerRouting{}));

  // One level of absence for the optional root fields: null is the field's absence.
  const auto scale = read_as<ProjectField::scale>(
      field_change(R"("scale")", side(R"({"root": 0, "mode": "major"})"), side("null")));
  // A null value gives present true with no value, so holds_value is false even though the side
  // was sent.
  EXPECT_TRUE(scale.before.holds_value());
  EXPECT_TRUE(scale.after.present);
  EXPECT_FALSE(scale.after.value.has_value());
  const auto notes =
      read_as<ProjectField::notes>(field_change(R"("notes")", side(R"("a")"), side("null")));
  EXPECT_EQ(notes.before.value, std::optional<std::string>("a"));
  EXPECT_FALSE(notes.after.value.has_value());
  const auto active = read_as<ProjectField::active_arrangement_id>(
      field_change(R"("activeArrangementId")", side(R"("a")"), side("null")));
  EXPECT_EQ(active.before.value, std::optional<std::string>("a"));
  EXPECT_FALSE(active.after.value.has_value());
  // null for both sides reads, and the before side holds no value.
  EXPECT_FALSE(read_as<ProjectField::quantize_settings>(
                   field_change(R"("quantizeSettings")", side("null"), side("null")))
                   .before.holds_value());
}

TEST(ProjectFieldChange, TableColumns) {
  // The impact column per field: bpm is timing, activeArrangementId graph, scale content and
  // masterBus none.
  EXPECT_EQ(project_field_row(ProjectField::bpm).impact, PlaybackImpact::timing);
  EXPECT_EQ(project_field_row(ProjectField::active_arrangement_id).impact, PlaybackImpact::graph);
  EXPECT_EQ(project_field_row(ProjectField::scale).impact, PlaybackImpact::content);
  EXPECT_EQ(project_field_row(ProjectField::master_bus).impact, PlaybackImpact::none);
  // reset_rule maps the field class to its reset: tempoMap's class gives emptied,
  // quantizeSettings' gives absent and mixerRouting's gives unchanged.
  EXPECT_EQ(reset_rule(project_field_row(ProjectField::tempo_map).field_class),
            FieldReset::emptied);
  EXPECT_EQ(reset_rule(project_field_row(ProjectField::quantize_settings).field_class),
            FieldReset::absent);
  EXPECT_EQ(reset_rule(project_field_row(ProjectField::mixer_routing).field_class),
            FieldReset::unchanged);
  // Each list field holds a list, each optional field an option, in the document.
  project::Project project;
  // project_field returns a reference into the project, so writes land in model.return_buses and
  // extras.notes as checked below.
  project_field<ProjectField::return_buses>(project).emplace_back();
  EXPECT_EQ(project.model.return_buses.size(), 1u);
  project_field<ProjectField::notes>(project) = "n";
  EXPECT_EQ(project.extras.notes, std::optional<std::string>("n"));
}

}  // namespace
}  // namespace korvanel::mirror
