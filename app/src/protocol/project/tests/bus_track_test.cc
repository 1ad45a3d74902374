/*
 * Checks reading and writing of bus tracks, which carry an id, name, color, a role, gain, pan,
 * mute and solo flags, effects and sends. The role is either master or a return with an index. It
 * is an internally tagged value keyed by kind, readable as an object, as an array with kind first,
 * or with a numeric variant index. bus_with_role splices raw role text into an otherwise valid
 * bus, so each role form and role error is tested in place. Other tests cover defaults, the
 * ten-slot array form, per-field error messages and list order.
 */
#include "korvanel/project/bus_track.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "daw/core/json/io.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using record_tests::ErrorCase;
using record_tests::expect_round_trip;
using record_tests::read_buffered;

// A bus around a role, so that role texts are read the way a document holds them.
std::string bus_with_role(std::string_view role) {
  // The role text is pasted in unparsed, so values the role reader must reject, such as a bare
  // string or null, reach it as written.
  return std::string(R"({"id": "r1", "name": "Reverb", "color": "#123456", "role": )") +
         std::string(role) + "}";
}

// Only the four required keys are given. Gain, pan, mute and solo are written with their defaults
// of 0.0, 0.0, false and false, while effects and sends, being empty, are left out.
TEST(BusTrack, DefaultMasterBusExample) {
  const auto bus = read_buffered<BusTrack>(
      R"({"id": "__master__", "name": "Master", "color": "#888888", "role": {"kind": "master"}})");
  ASSERT_TRUE(bus) << bus.error();
  BusTrack expected;
  expected.id = "__master__";
  expected.name = "Master";
  expected.color = "#888888";
  expected.role = BusRoleMaster{};
  EXPECT_EQ(*bus, expected);
  EXPECT_EQ(daw::json::to_compact(*bus),
            R"({"id":"__master__","name":"Master","color":"#888888","role":{"kind":"master"},)"
            R"("gainDb":0.0,"pan":0.0,"mute":false,"solo":false})");
  // The nested role object is indented one level deeper in the pretty form.
  EXPECT_EQ(daw::json::to_pretty(*bus),
            "{\n  \"id\": \"__master__\",\n  \"name\": \"Master\",\n  \"color\": \"#888888\",\n"
            "  \"role\": {\n    \"kind\": \"master\"\n  },\n  \"gainDb\": 0.0,\n  \"pan\": 0.0,\n"
            "  \"mute\": false,\n  \"solo\": false\n}");
  expect_round_trip(*bus);
}

TEST(BusTrack, ReturnBusWithEffectsAndSends) {
  // Unknown keys are passed over and not written back; an integer gain reads as a float.
  const auto bus = read_buffered<BusTrack>(R"({
      "sends": [{"targetBusId": "r2", "gainDb": -3.5}, ["r3", -12, false]],
      "effects": [["fx", ["vst3", "/v/Verb.vst3", "AB"]]],
      "solo": true, "mute": true, "pan": -0.25, "gainDb": -6, "lane": {"x": 1},
      "role": {"returnIndex": 2, "kind": "return"}, "color": "", "name": "Verb", "id": "r1"})");
  ASSERT_TRUE(bus) << bus.error();
  // Role keys may appear in any order inside the role object.
  EXPECT_EQ(bus->role, BusRole(BusRoleReturn{2}));
  // Gain and pan are single-precision, so they are compared with float literals.
  EXPECT_EQ(bus->gain_db, -6.0f);
  EXPECT_EQ(bus->pan, -0.25f);
  ASSERT_EQ(bus->sends.size(), 2u);
  // The array form of a send fills targetBusId, gainDb and postFader, in that order.
  EXPECT_EQ(bus->sends[1], (SendAmount{"r3", -12.0f, false}));
  const std::string compact = daw::json::to_compact(*bus);
  // The object send without postFader is written with postFader true, and the effect without
  // bypassed is written with bypassed false. The array-form effect comes out as an object with an
  // identifier of format, path and classId.
  EXPECT_EQ(compact,
            R"({"id":"r1","name":"Verb","color":"","role":{"kind":"return","returnIndex":2},)"
            R"("gainDb":-6.0,"pan":-0.25,"mute":true,"solo":true,"effects":[{"id":"fx",)"
            R"("identifier":{"format":"vst3","path":"/v/Verb.vst3","classId":"AB"},)"
            R"("bypassed":false}],"sends":[{"targetBusId":"r2","gainDb":-3.5,"postFader":true},)"
            R"({"targetBusId":"r3","gainDb":-12.0,"postFader":false}]})");
  expect_round_trip(*bus);

  // The same bus in the array form, every element given.
  const auto from_array = read_buffered<BusTrack>(
      R"(["r1", "Verb", "", ["return", 2], -6, -0.25, true, true,
          [["fx", ["vst3", "/v/Verb.vst3", "AB"]]], [["r2", -3.5], ["r3", -12, false]]])");
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, *bus);
}

TEST(BusTrack, ArrayFormAndDefaults) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  // The third case gives nine slots, so sends takes its default; a return index of 255 is the top
  // of the u8 range.
  const Case cases[] = {
      // The four required values alone.
      {R"(["r", "R", "c", {"kind": "return"}])",
       R"({"id":"r","name":"R","color":"c","role":{"kind":"return","returnIndex":0},)"
       R"("gainDb":0.0,"pan":0.0,"mute":false,"solo":false})"},
      // Empty lists read as empty and are left out.
      {R"({"id": "r", "name": "R", "color": "c", "role": ["master"], "effects": [],
           "sends": []})",
       R"({"id":"r","name":"R","color":"c","role":{"kind":"master"},"gainDb":0.0,"pan":0.0,)"
       R"("mute":false,"solo":false})"},
      {R"(["r", "R", "c", ["return", 255], 1.5, 1, false, true, []])",
       R"({"id":"r","name":"R","color":"c","role":{"kind":"return","returnIndex":255},)"
       R"("gainDb":1.5,"pan":1.0,"mute":false,"solo":true})"},
  };
  for (const Case& c : cases) {
    const auto bus = read_buffered<BusTrack>(c.text);
    ASSERT_TRUE(bus) << c.text << ": " << bus.error();
    EXPECT_EQ(daw::json::to_compact(*bus), c.written) << c.text;
    expect_round_trip(*bus);
  }
}

// A master role ignores returnIndex whatever its type, and a return without an index gets 0.
// return_index is accepted as another name for returnIndex. kind may be the variant index 0 for
// master or 1 for return, so [1, 5] reads as return 5.
TEST(BusTrack, RoleForms) {
  struct Case {
    std::string_view role;
    BusRole expected;
  };
  const Case cases[] = {
      {R"({"kind": "master"})", BusRoleMaster{}},
      {R"({"kind": "master", "returnIndex": 2})", BusRoleMaster{}},
      {R"({"returnIndex": "not read", "kind": "master"})", BusRoleMaster{}},
      {R"({"kind": 0})", BusRoleMaster{}},
      {R"({"kind": "return"})", BusRoleReturn{0}},
      {R"({"kind": "return", "return_index": 3})", BusRoleReturn{3}},
      {R"({"returnIndex": 7, "kind": "return"})", BusRoleReturn{7}},
      {R"({"kind": 1, "returnIndex": 4})", BusRoleReturn{4}},
      {R"({"kind": "return", "returnIndex": 255, "extra": null})", BusRoleReturn{255}},
      {R"(["master"])", BusRoleMaster{}},
      {R"(["return"])", BusRoleReturn{0}},
      {R"(["return", 3])", BusRoleReturn{3}},
      {R"([1, 5])", BusRoleReturn{5}},
  };
  for (const Case& c : cases) {
    const auto bus = read_buffered<BusTrack>(bus_with_role(c.role));
    ASSERT_TRUE(bus) << c.role << ": " << bus.error();
    EXPECT_EQ(bus->role, c.expected) << c.role;
    expect_round_trip(*bus);
  }
  // A master role writes only kind, while a return writes returnIndex even when it is 0.
  EXPECT_EQ(daw::json::to_compact(BusRole(BusRoleMaster{})), R"({"kind":"master"})");
  EXPECT_EQ(daw::json::to_compact(BusRole(BusRoleReturn{0})),
            R"({"kind":"return","returnIndex":0})");
  EXPECT_EQ(daw::json::to_pretty(BusRole(BusRoleReturn{255})),
            "{\n  \"kind\": \"return\",\n  \"returnIndex\": 255\n}");
}

// kind is case-sensitive and must be master, return, 0 or 1. returnIndex and return_index count as
// the same key, so giving both is a duplicate. The index must be an integer from 0 to 255.
TEST(BusTrack, RoleErrors) {
  const ErrorCase cases[] = {
      {R"("master")", R"(invalid type: string "master", expected internally tagged enum BusRole)"},
      {"null", "invalid type: null, expected internally tagged enum BusRole"},
      {"3", "invalid type: integer `3`, expected internally tagged enum BusRole"},
      {"{}", "missing field `kind`"},
      {R"({"returnIndex": 1})", "missing field `kind`"},
      {"[]", "missing field `kind`"},
      {R"({"kind": "return", "kind": "return"})", "duplicate field `kind`"},
      {R"({"kind": "Return"})", "unknown variant `Return`, expected `master` or `return`"},
      {R"({"kind": "folder"})", "unknown variant `folder`, expected `master` or `return`"},
      {R"({"kind": 2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"kind": -1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"kind": null})", "invalid type: null, expected variant identifier"},
      {R"({"kind": {"master": null}})", "invalid type: map, expected variant identifier"},
      {R"({"kind": "return", "returnIndex": 1, "return_index": 1})",
       "duplicate field `returnIndex`"},
      {R"({"kind": "return", "return_index": 1, "return_index": 2})",
       "duplicate field `returnIndex`"},
      {R"({"kind": "return", "returnIndex": 256})", "invalid value: integer `256`, expected u8"},
      {R"({"kind": "return", "returnIndex": -1})", "invalid value: integer `-1`, expected u8"},
      {R"({"kind": "return", "returnIndex": 2.0})",
       "invalid type: floating point `2.0`, expected u8"},
      {R"({"kind": "return", "returnIndex": "2"})", R"(invalid type: string "2", expected u8)"},
      {R"({"kind": "return", "returnIndex": null})", "invalid type: null, expected u8"},
      {R"(["return", 3, 4])", "invalid length 2, expected 1 element in sequence"},
      {R"(["master", 1])", "invalid length 1, expected 0 elements in sequence"},
  };
  // Each role text sits inside a valid bus, so the failure comes from the role. In the array form,
  // lengths count only the elements after kind, so ["return", 3, 4] reports 2 against the one
  // element a return takes.
  for (const ErrorCase& c : cases) {
    const auto bus = read_buffered<BusTrack>(bus_with_role(c.text));
    ASSERT_FALSE(bus) << c.text;
    EXPECT_EQ(bus.error(), c.error) << c.text;
  }
}

// Absent required keys are reported by the first in the order id, name, color, role, so an object
// lacking both name and role names name.
TEST(BusTrack, ReadingErrors) {
  const ErrorCase cases[] = {
      {"null", "invalid type: null, expected struct BusTrack"},
      {R"("__master__")", R"(invalid type: string "__master__", expected struct BusTrack)"},
      {R"({"id": "m", "name": "M", "color": "c"})", "missing field `role`"},
      {R"({"id": "m", "color": "c"})", "missing field `name`"},
      {R"({"role": {"kind": "master"}})", "missing field `id`"},
      {R"({"id": "m", "name": "M", "color": "c", "role": ["master"], "gainDb": "0"})",
       R"(invalid type: string "0", expected f32)"},
      {R"({"id": "m", "name": "M", "color": "c", "role": ["master"], "gainDb": null})",
       "invalid type: null, expected f32"},
      {R"({"id": "m", "name": "M", "color": "c", "role": ["master"], "pan": true})",
       "invalid type: boolean `true`, expected f32"},
      {R"({"id": "m", "name": "M", "color": "c", "role": ["master"], "mute": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"id": "m", "name": "M", "color": "c", "role": ["master"], "solo": null})",
       "invalid type: null, expected a boolean"},
      {R"({"id": "m", "name": "M", "color": "c", "role": ["master"], "effects": null})",
       "invalid type: null, expected a sequence"},
      {R"({"id": "m", "name": "M", "color": "c", "role": ["master"], "sends": {}})",
       "invalid type: map, expected a sequence"},
      {R"({"id": "m", "name": "M", "color": 7, "role": ["master"]})",
       "invalid type: integer `7`, expected a string"},
      // A repeated key fails before its value is read, even with an equal value.
      {R"({"id": "m", "id": 5, "name": "M", "color": "c", "role": ["master"]})",
       "duplicate field `id`"},
      {R"({"id": "m", "name": "M", "color": "c", "role": ["master"], "mute": false,
           "mute": false})",
       "duplicate field `mute`"},
      // Errors of nested records reach the caller unchanged.
      {R"({"id": "m", "name": "M", "color": "c", "role": ["master"], "sends": [["r"]]})",
       "invalid length 1, expected struct SendAmount with 3 elements"},
      {R"({"id": "m", "name": "M", "color": "c", "role": ["master"], "effects": [{"id": "x"}]})",
       "missing field `identifier`"},
      {R"(["m", "M", "c"])", "invalid length 3, expected struct BusTrack with 10 elements"},
      {"[]", "invalid length 0, expected struct BusTrack with 10 elements"},
      {R"(["m", "M", "c", ["master"], null])", "invalid type: null, expected f32"},
      {R"(["m", "M", "c", ["master"], 0, 0, false, false, [], [], 1])",
       "invalid length 11, expected 10 elements in sequence"},
  };
  for (const ErrorCase& c : cases) {
    const auto bus = read_buffered<BusTrack>(c.text);
    ASSERT_FALSE(bus) << c.text;
    EXPECT_EQ(bus.error(), c.error) << c.text;
  }
}

// The list keeps document order rather than sorting by returnIndex, and one short bus fails the
// whole list with that bus's own error.
TEST(BusTrack, ReturnBusListKeepsOrder) {
  const auto buses = read_buffered<std::vector<BusTrack>>(
      R"([["b", "B", "c", ["return", 1]], ["a", "A", "c", ["return", 0]]])");
  ASSERT_TRUE(buses) << buses.error();
  ASSERT_EQ(buses->size(), 2u);
  EXPECT_EQ((*buses)[0].id, "b");
  EXPECT_EQ((*buses)[1].role, BusRole(BusRoleReturn{0}));
  EXPECT_EQ(
      read_buffered<std::vector<BusTrack>>(R"([["b", "B", "c", ["return", 1]], ["a"]])").error(),
      "invalid length 1, expected struct BusTrack with 10 elements");
}

}  // namespace
}  // namespace korvanel::project
