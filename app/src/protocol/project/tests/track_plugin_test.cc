/*
 * Checks how a TrackPlugin slot is read from and written to JSON through the daw::json helpers and
 * the shared record_tests support. A slot reads from an object whose keys may come in any order,
 * or from a positional array whose elements follow the written key order, and both forms must give
 * equal values. Writing emits keys in a fixed order, leaves out absent optional texts and always
 * emits the bypass flag; the tests compare compact and pretty output byte for byte. Error cases
 * pin the exact message text, including messages raised while reading the nested PluginIdentifier.
 */
#include "korvanel/project/track_plugin.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/json/io.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using daw::plugin::PluginIdentifier;
using daw::plugin::Vst3PluginIdentifier;
using record_tests::ErrorCase;
using record_tests::expect_round_trip;
using record_tests::read_buffered;

// Object form of the identifier, spliced into larger documents. Its keys match what the writer
// emits for minimal_slot's identifier, so reading it back must compare equal.
constexpr std::string_view kIdentifier =
    R"({"format": "vst3", "path": "/usr/lib/vst3/Comp.vst3", "classId": "0123ABCD"})";

// Builds the value that a document holding only id and identifier must read as. Every other member
// keeps its default, which the first test shows is a false bypass flag and no optional texts.
TrackPlugin minimal_slot() {
  TrackPlugin slot;
  slot.id = "fx-1";
  slot.identifier = Vst3PluginIdentifier{"/usr/lib/vst3/Comp.vst3", "0123ABCD"};
  return slot;
}

// Only the two required keys are given. The written forms show that absent optional texts are
// dropped while bypassed is still written, as false.
TEST(TrackPlugin, MinimalSlotTakesDefaultsAndWritesThreeKeys) {
  const auto slot = read_buffered<TrackPlugin>(std::string(R"({"id": "fx-1", "identifier": )") +
                                               std::string(kIdentifier) + "}");
  ASSERT_TRUE(slot) << slot.error();
  EXPECT_EQ(*slot, minimal_slot());
  EXPECT_EQ(daw::json::to_compact(*slot),
            R"({"id":"fx-1","identifier":{"format":"vst3","path":"/usr/lib/vst3/Comp.vst3",)"
            R"("classId":"0123ABCD"},"bypassed":false})");
  EXPECT_EQ(daw::json::to_pretty(*slot),
            "{\n  \"id\": \"fx-1\",\n  \"identifier\": {\n    \"format\": \"vst3\",\n"
            "    \"path\": \"/usr/lib/vst3/Comp.vst3\",\n    \"classId\": \"0123ABCD\"\n  },\n"
            "  \"bypassed\": false\n}");
  expect_round_trip(*slot);
}

// Keys are given shuffled, yet the compact output follows the fixed order id, identifier,
// stateBase64, controllerStateBase64, bypassed, displayName, pluginName, vendorName. The array
// form further down uses that same order, position by position.
TEST(TrackPlugin, FullSlotWritesEveryKeyInDeclarationOrder) {
  // The identifier's keys come in any order; unknown keys anywhere are passed over.
  const auto slot = read_buffered<TrackPlugin>(R"({
      "vendorName": "Acme", "pluginName": "Comp", "displayName": "Bus comp",
      "bypassed": true, "controllerStateBase64": "Q1RSTA==", "stateBase64": "not base64!",
      "identifier": {"classId": "0123ABCD", "extra": [1], "path": "/usr/lib/vst3/Comp.vst3",
                     "format": "vst3"},
      "colour": "red", "id": "fx-1"})");
  ASSERT_TRUE(slot) << slot.error();
  TrackPlugin expected = minimal_slot();
  expected.state_base64 = "not base64!";  // kept as text, never decoded
  expected.controller_state_base64 = "Q1RSTA==";
  expected.bypassed = true;
  expected.display_name = "Bus comp";
  expected.plugin_name = "Comp";
  expected.vendor_name = "Acme";
  EXPECT_EQ(*slot, expected);
  EXPECT_EQ(daw::json::to_compact(*slot),
            R"({"id":"fx-1","identifier":{"format":"vst3","path":"/usr/lib/vst3/Comp.vst3",)"
            R"("classId":"0123ABCD"},"stateBase64":"not base64!",)"
            R"("controllerStateBase64":"Q1RSTA==","bypassed":true,"displayName":"Bus comp",)"
            R"("pluginName":"Comp","vendorName":"Acme"})");
  expect_round_trip(*slot);

  // The same slot in the array form, the identifier as an array too.
  const auto from_array = read_buffered<TrackPlugin>(
      R"(["fx-1", ["vst3", "/usr/lib/vst3/Comp.vst3", "0123ABCD"], "not base64!", "Q1RSTA==",
          true, "Bus comp", "Comp", "Acme"])");
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, expected);
}

// Covers the ways an optional text can be absent or present, and array forms with trailing
// elements left off. Each case is also round-tripped.
TEST(TrackPlugin, OptionalTextsNullEmptyAndArrayDefaults) {
  struct Case {
    std::string_view text;
    std::optional<std::string> state;
    std::string_view written;  // compact form
  };
  // The last case gives the identifier's format as the integer 0, which reads as variant index 0,
  // vst3, and is written back by name.
  const Case cases[] = {
      // Null is none and the key is left out.
      {R"({"id": "s", "identifier": ["vst3", "p", "c"], "stateBase64": null})", std::nullopt,
       R"({"id":"s","identifier":{"format":"vst3","path":"p","classId":"c"},"bypassed":false})"},
      // An empty text stays an empty text.
      {R"({"id": "s", "identifier": ["vst3", "p", "c"], "stateBase64": ""})", "",
       R"({"id":"s","identifier":{"format":"vst3","path":"p","classId":"c"},"stateBase64":"",)"
       R"("bypassed":false})"},
      // Two elements give every default; null stands for none in an optional text slot.
      {R"(["s", ["vst3", "p", "c"]])", std::nullopt,
       R"({"id":"s","identifier":{"format":"vst3","path":"p","classId":"c"},"bypassed":false})"},
      {R"(["s", ["vst3", "p", "c"], null, null, false, null])", std::nullopt,
       R"({"id":"s","identifier":{"format":"vst3","path":"p","classId":"c"},"bypassed":false})"},
      // Any id, the empty one included.
      {R"({"id": "", "identifier": {"format": 0, "path": "p", "classId": "c"}})", std::nullopt,
       R"({"id":"","identifier":{"format":"vst3","path":"p","classId":"c"},"bypassed":false})"},
  };
  // Every case must read, leave bypassed false and write exactly the expected compact text.
  for (const Case& c : cases) {
    const auto slot = read_buffered<TrackPlugin>(c.text);
    ASSERT_TRUE(slot) << c.text << ": " << slot.error();
    EXPECT_EQ(slot->state_base64, c.state) << c.text;
    EXPECT_FALSE(slot->bypassed) << c.text;
    EXPECT_EQ(daw::json::to_compact(*slot), c.written) << c.text;
    expect_round_trip(*slot);
  }
}

// Each document must fail with exactly the given message. In the array form, a too-short array
// reports the index of the first missing required element as its length: [] fails at id (0) and
// ["s"] at identifier (1). Null is accepted in the text slots but not at index 4, the bypass flag.
TEST(TrackPlugin, ReadingErrors) {
  // The identifier's format may be the name vst3 or the index 0. An integer 1 is out of range
  // because there is a single variant, while -1, 0.0 and null are the wrong type. In its array
  // form the count after the tag covers only the variant's two fields, so ["vst3", "p"] reports
  // length 1 for the missing classId.
  const ErrorCase cases[] = {
      {R"("fx-1")", R"(invalid type: string "fx-1", expected struct TrackPlugin)"},
      {"null", "invalid type: null, expected struct TrackPlugin"},
      {R"({"id": "s", "identifier": ["vst3", "p", "c"], "bypassed": null})",
       "invalid type: null, expected a boolean"},
      {R"({"id": "s", "identifier": ["vst3", "p", "c"], "bypassed": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"id": "s", "identifier": ["vst3", "p", "c"], "bypassed": "true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"id": "s", "identifier": ["vst3", "p", "c"], "stateBase64": 5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id": 1, "identifier": ["vst3", "p", "c"]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"id": "s"})", "missing field `identifier`"},
      {R"({"bypassed": true})", "missing field `id`"},
      {R"({"id": "s", "id": "s", "identifier": ["vst3", "p", "c"]})", "duplicate field `id`"},
      {R"({"id": "s", "identifier": ["vst3", "p", "c"], "displayName": null,
           "displayName": null})",
       "duplicate field `displayName`"},
      {R"(["s"])", "invalid length 1, expected struct TrackPlugin with 8 elements"},
      {"[]", "invalid length 0, expected struct TrackPlugin with 8 elements"},
      {R"(["s", ["vst3", "p", "c"], null, null, null])", "invalid type: null, expected a boolean"},
      {R"(["s", ["vst3", "p", "c"], null, null, false, null, null, null, null])",
       "invalid length 9, expected 8 elements in sequence"},
      // The identifier.
      {R"({"id": "s", "identifier": "vst3"})",
       R"(invalid type: string "vst3", expected internally tagged enum PluginIdentifier)"},
      {R"({"id": "s", "identifier": null})",
       "invalid type: null, expected internally tagged enum PluginIdentifier"},
      {R"({"id": "s", "identifier": {"path": "p", "classId": "c"}})", "missing field `format`"},
      {R"({"id": "s", "identifier": {"format": "vst3", "path": "p", "format": "vst3"}})",
       "duplicate field `format`"},
      {R"({"id": "s", "identifier": {"format": "VST3", "path": "p", "classId": "c"}})",
       "unknown variant `VST3`, expected `vst3`"},
      {R"({"id": "s", "identifier": {"format": 1, "path": "p", "classId": "c"}})",
       "invalid value: integer `1`, expected variant index 0 <= i < 1"},
      {R"({"id": "s", "identifier": {"format": -1, "path": "p", "classId": "c"}})",
       "invalid type: integer `-1`, expected variant identifier"},
      {R"({"id": "s", "identifier": {"format": 0.0, "path": "p", "classId": "c"}})",
       "invalid type: floating point `0.0`, expected variant identifier"},
      {R"({"id": "s", "identifier": {"format": null, "path": "p", "classId": "c"}})",
       "invalid type: null, expected variant identifier"},
      {R"({"id": "s", "identifier": {"format": "vst3", "path": "p"}})", "missing field `classId`"},
      {R"({"id": "s", "identifier": {"format": "vst3", "classId": "c"}})", "missing field `path`"},
      {R"({"id": "s", "identifier": {"format": "vst3", "path": "p", "path": "p"}})",
       "duplicate field `path`"},
      {R"({"id": "s", "identifier": {"format": "vst3", "path": 3, "classId": "c"}})",
       "invalid type: integer `3`, expected a string"},
      {R"({"id": "s", "identifier": []})", "missing field `format`"},
      {R"({"id": "s", "identifier": ["vst3", "p"]})",
       "invalid length 1, expected struct variant PluginIdentifier::Vst3 with 2 elements"},
      {R"({"id": "s", "identifier": ["vst3", "p", "c", "x"]})",
       "invalid length 3, expected 2 elements in sequence"},
  };
  // A read that succeeds here fails the assertion, and the message must match character for
  // character.
  for (const ErrorCase& c : cases) {
    const auto slot = read_buffered<TrackPlugin>(c.text);
    ASSERT_FALSE(slot) << c.text;
    EXPECT_EQ(slot.error(), c.error) << c.text;
  }
}

// Reads slots wrapped in std::optional and std::vector. A failing list reports the inner slot's
// message unchanged, with no index of the bad element.
TEST(TrackPlugin, InstrumentSlotAndEffectLists) {
  // The instrument slot is optional: null is none, anything else a slot.
  EXPECT_EQ(read_buffered<std::optional<TrackPlugin>>("null").value(), std::nullopt);
  EXPECT_EQ(read_buffered<std::optional<TrackPlugin>>(R"(["fx-1", ["vst3",
                "/usr/lib/vst3/Comp.vst3", "0123ABCD"]])")
                .value(),
            minimal_slot());
  // A chain keeps its order; null is not a list; the first failing slot fails the list.
  const auto chain = read_buffered<std::vector<TrackPlugin>>(
      R"([["b", ["vst3", "p", "c"]], ["a", ["vst3", "p", "c"], null, null, true]])");
  ASSERT_TRUE(chain) << chain.error();
  // Element order is kept: "b" stays first, and the second slot's fifth element sets bypassed.
  ASSERT_EQ(chain->size(), 2u);
  EXPECT_EQ((*chain)[0].id, "b");
  EXPECT_TRUE((*chain)[1].bypassed);
  EXPECT_EQ(read_buffered<std::vector<TrackPlugin>>("null").error(),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(
      read_buffered<std::vector<TrackPlugin>>(R"([["a", ["vst3", "p", "c"]], ["b"]])").error(),
      "invalid length 1, expected struct TrackPlugin with 8 elements");
}

// The pretty text of minimal_slot sets the cap. A writer with exactly that many bytes succeeds and
// holds the same text, while one byte fewer makes write_pretty fail with the writer's message
// naming the cap.
TEST(TrackPlugin, CappedPrettyWriteFailsWithTheSinksError) {
  const TrackPlugin slot = minimal_slot();
  const std::string pretty = daw::json::to_pretty(slot);
  daw::json::CappedDocumentWriter room(pretty.size());
  ASSERT_TRUE(daw::json::write_pretty(room, slot));
  EXPECT_EQ(room.take(), pretty);
  // pretty.size() - 1 is the largest cap that must refuse, and the expected message embeds that
  // same number.
  daw::json::CappedDocumentWriter tight(pretty.size() - 1);
  const auto refused = daw::json::write_pretty(tight, slot);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Project document exceeds maximum of " + std::to_string(pretty.size() - 1) + " bytes");
}

}  // namespace
}  // namespace korvanel::project
