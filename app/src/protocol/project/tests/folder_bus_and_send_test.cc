/*
 * Tests FolderBusTrack and SendAmount records, which are read from either an object or a
 * positional array. Omitted trailing fields take their defaults. Compact and pretty writing always
 * uses keys in declaration order. Each valid case is read buffered, written, compared with the
 * expected bytes and round-tripped. Each invalid case must fail with an exact message through the
 * shared expect_errors helper. A final check shows that a list of sends keeps its order and its
 * repeated targets.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "daw/core/json/io.h"
#include "korvanel/project/folder_bus_track.h"
#include "korvanel/project/send_amount.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using record_tests::ErrorCase;
using record_tests::expect_errors;
using record_tests::expect_round_trip;
using record_tests::read_buffered;

TEST(FolderBusTrack, ReadsAndWritesWithDefaults) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  // The gain, pan, mute and solo keys are always written, while the effects and sends lists are
  // left out when empty. A parent id is left out when absent.
  const Case cases[] = {
      {R"({"id": "f1", "name": "Drums", "color": "#ff0000"})",
       R"({"id":"f1","name":"Drums","color":"#ff0000","gainDb":0.0,"pan":0.0,"mute":false,)"
       R"("solo":false})"},
      // Null is no parent, left out when written; unknown keys are passed over.
      {R"({"id": "f1", "name": "Drums", "color": "#ff0000", "parentFolderId": null,
           "collapsed": true, "effects": [], "sends": []})",
       R"({"id":"f1","name":"Drums","color":"#ff0000","gainDb":0.0,"pan":0.0,"mute":false,)"
       R"("solo":false})"},
      // A folder may name itself as parent: nothing is checked here.
      {R"({"id": "f1", "name": "Drums", "color": "", "parentFolderId": "f1", "gainDb": -6})",
       R"({"id":"f1","name":"Drums","color":"","parentFolderId":"f1","gainDb":-6.0,"pan":0.0,)"
       R"("mute":false,"solo":false})"},
      {R"(["f1", "Drums", "#ff0000"])",
       R"({"id":"f1","name":"Drums","color":"#ff0000","gainDb":0.0,"pan":0.0,"mute":false,)"
       R"("solo":false})"},
      {R"(["f1", "Drums", "#ff0000", null, 0.5, -1, true])",
       R"({"id":"f1","name":"Drums","color":"#ff0000","gainDb":0.5,"pan":-1.0,"mute":true,)"
       R"("solo":false})"},
      {R"(["f2", "Kick", "c", "f1", 0, 0, false, true, [["eq", ["vst3", "p", "c"]]],
           [["r1", -12]]])",
       R"({"id":"f2","name":"Kick","color":"c","parentFolderId":"f1","gainDb":0.0,"pan":0.0,)"
       R"("mute":false,"solo":true,"effects":[{"id":"eq","identifier":{"format":"vst3",)"
       R"("path":"p","classId":"c"},"bypassed":false}],"sends":[{"targetBusId":"r1",)"
       R"("gainDb":-12.0,"postFader":true}]})"},
  };
  // Each case must read, write its expected compact bytes, and read back equal to itself.
  for (const Case& c : cases) {
    const auto folder = read_buffered<FolderBusTrack>(c.text);
    ASSERT_TRUE(folder) << c.text << ": " << folder.error();
    EXPECT_EQ(daw::json::to_compact(*folder), c.written) << c.text;
    expect_round_trip(*folder);
  }

  // Pretty writing uses two-space indentation per level. Each send object sits one level deeper
  // inside its list.
  FolderBusTrack folder;
  folder.id = "f";
  folder.name = "F";
  folder.color = "c";
  folder.parent_folder_id = "top";
  // A send is built from target bus id, gain and post-fader flag, in that order.
  folder.sends = {{"r", 1.0f, false}};
  EXPECT_EQ(daw::json::to_pretty(folder),
            "{\n  \"id\": \"f\",\n  \"name\": \"F\",\n  \"color\": \"c\",\n"
            "  \"parentFolderId\": \"top\",\n  \"gainDb\": 0.0,\n  \"pan\": 0.0,\n"
            "  \"mute\": false,\n  \"solo\": false,\n  \"sends\": [\n    {\n"
            "      \"targetBusId\": \"r\",\n      \"gainDb\": 1.0,\n      \"postFader\": false\n"
            "    }\n  ]\n}");
}

TEST(FolderBusTrack, ReadingErrors) {
  // Null is accepted for the parent id but rejected for the lists and float fields. A short array
  // names the full ten-element count, and an over-long one uses different wording.
  const ErrorCase cases[] = {
      {"null", "invalid type: null, expected struct FolderBusTrack"},
      {"true", "invalid type: boolean `true`, expected struct FolderBusTrack"},
      {R"({"id": "f", "name": "F"})", "missing field `color`"},
      {R"({"color": "c"})", "missing field `id`"},
      {R"({"id": "f", "color": "c", "parentFolderId": "p"})", "missing field `name`"},
      // Null counts as given.
      {R"({"id": "f", "name": "F", "color": "c", "parentFolderId": null,
           "parentFolderId": "p"})",
       "duplicate field `parentFolderId`"},
      {R"({"id": "f", "name": "F", "color": "c", "parentFolderId": 3})",
       "invalid type: integer `3`, expected a string"},
      {R"({"id": "f", "name": "F", "color": "c", "pan": "0"})",
       R"(invalid type: string "0", expected f32)"},
      {R"({"id": "f", "name": "F", "color": "c", "solo": 0})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"id": "f", "name": "F", "color": "c", "effects": null})",
       "invalid type: null, expected a sequence"},
      {R"({"id": "f", "name": "F", "color": "c", "sends": null})",
       "invalid type: null, expected a sequence"},
      {R"({"id": "f", "name": "F", "color": "c", "sends": [{"gainDb": 0}]})",
       "missing field `targetBusId`"},
      {R"(["f", "F"])", "invalid length 2, expected struct FolderBusTrack with 10 elements"},
      {R"(["f", "F", "c", null, null])", "invalid type: null, expected f32"},
      {R"(["f", "F", "c", null, 0, 0, false, false, [], [], null])",
       "invalid length 11, expected 10 elements in sequence"},
  };
  expect_errors<FolderBusTrack>(cases);
}

// A missing postFader reads as true, unknown keys such as level are passed over, and integers read
// as floats. The three keys are always written in the order targetBusId, gainDb, postFader,
// whatever the input order.
TEST(SendAmount, ReadsPostFaderByDefaultAndWritesThreeKeys) {
  struct Case {
    std::string_view text;
    SendAmount expected;
    std::string_view written;
  };
  const Case cases[] = {
      {R"({"targetBusId": "r1", "gainDb": -3.5})",
       {"r1", -3.5f, true},
       R"({"targetBusId":"r1","gainDb":-3.5,"postFader":true})"},
      {R"({"postFader": false, "gainDb": 0, "targetBusId": "r1", "level": 3})",
       {"r1", 0.0f, false},
       R"({"targetBusId":"r1","gainDb":0.0,"postFader":false})"},
      {R"(["r1", -12])",
       {"r1", -12.0f, true},
       R"({"targetBusId":"r1","gainDb":-12.0,"postFader":true})"},
      {R"(["", 6, true])", {"", 6.0f, true}, R"({"targetBusId":"","gainDb":6.0,"postFader":true})"},
      // A float field narrows to 32 bits and is written at that precision.
      {R"(["r", 0.1])", {"r", 0.1f, true}, R"({"targetBusId":"r","gainDb":0.1,"postFader":true})"},
  };
  // Each case must give the expected value, write the expected bytes and survive a round trip.
  for (const Case& c : cases) {
    const auto send = read_buffered<SendAmount>(c.text);
    ASSERT_TRUE(send) << c.text << ": " << send.error();
    EXPECT_EQ(*send, c.expected) << c.text;
    EXPECT_EQ(daw::json::to_compact(*send), c.written) << c.text;
    expect_round_trip(*send);
  }
  // A negative gain is written as -3.5 and keeps its 32-bit value.
  EXPECT_EQ(daw::json::to_pretty(SendAmount{"r1", -3.5f, true}),
            "{\n  \"targetBusId\": \"r1\",\n  \"gainDb\": -3.5,\n  \"postFader\": true\n}");
}

TEST(SendAmount, ReadingErrors) {
  // Both null and a bare string are rejected as a whole record. postFader may be omitted but never
  // null. Arrays must hold two or three elements.
  const ErrorCase cases[] = {
      {R"("r1")", R"(invalid type: string "r1", expected struct SendAmount)"},
      {"null", "invalid type: null, expected struct SendAmount"},
      {R"({"targetBusId": "r1"})", "missing field `gainDb`"},
      {R"({"postFader": true})", "missing field `targetBusId`"},
      {R"({"targetBusId": "r1", "gainDb": 0, "postFader": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"targetBusId": "r1", "gainDb": 0, "postFader": null})",
       "invalid type: null, expected a boolean"},
      {R"({"targetBusId": "r1", "gainDb": "-6"})", R"(invalid type: string "-6", expected f32)"},
      {R"({"targetBusId": null, "gainDb": 0})", "invalid type: null, expected a string"},
      {R"({"targetBusId": "a", "targetBusId": "a", "gainDb": 0})", "duplicate field `targetBusId`"},
      {R"(["r1"])", "invalid length 1, expected struct SendAmount with 3 elements"},
      {"[]", "invalid length 0, expected struct SendAmount with 3 elements"},
      {R"(["r1", 0, true, 1])", "invalid length 4, expected 3 elements in sequence"},
  };
  expect_errors<SendAmount>(cases);
  // A send list keeps its order and repeated targets.
  const auto sends = read_buffered<std::vector<SendAmount>>(R"([["b", 1], ["a", 2], ["b", 3]])");
  ASSERT_TRUE(sends) << sends.error();
  // The list comes back in input order, with target b appearing twice and each element defaulting
  // postFader to true.
  EXPECT_EQ(*sends,
            (std::vector<SendAmount>{{"b", 1.0f, true}, {"a", 2.0f, true}, {"b", 3.0f, true}}));
}

}  // namespace
}  // namespace korvanel::project
