/*
 * Checks how two command arguments are read: the runtime reset arguments of
 * plugin_runtime_reset_for_project_load, and the list of sends taken by the send commands. Each
 * test hands only the JSON text to read_argument together with a command name and an argument
 * name, and compares failures with argument_error built from the same names. Both records accept
 * an object form, where key order is free and unknown keys are dropped, or a positional array
 * form. The error cases pin the exact message for missing fields, wrong types, wrong lengths and
 * out-of-range integers.
 */
#include "korvanel/protocol/runtime_reset_records.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "command_arg_support.h"
#include "korvanel/protocol/track_send_input.h"

namespace korvanel::protocol {
namespace {

using testing::argument_error;
using testing::read_argument;

// Fixes the command and argument names so each case supplies only the argument text.
daw::Result<ProjectRuntimeResetArgs> read_reset(std::string_view json) {
  return read_argument<ProjectRuntimeResetArgs>("plugin_runtime_reset_for_project_load", "args",
                                                json);
}

// Builds the full expected error text, prefix included, for the same command and argument as
// read_reset.
std::string reset_error(std::string_view message) {
  return argument_error("plugin_runtime_reset_for_project_load", "args", message);
}

// The value all three accepted texts must read to: the audio-track ids, then all track ids, then
// one strip whose gain, pan, mute and solo follow the track id. The integer -6 in the texts reads
// as -6.0f.
const ProjectRuntimeResetArgs kExpected{
    {"a1"}, {"a1", "m1"}, {{"a1", -6.0f, 0.25f, true, false}}};

TEST(ProjectRuntimeResetArgs, ReadsObjectAndArrayForms) {
  // Keys in any order with an unknown key, strips given as five-element arrays, and the whole
  // argument as a three-element array holding an object strip with an extra key all read to the
  // same value.
  for (const char* text : {
           R"({"audioTrackIds": ["a1"], "trackIds": ["a1", "m1"], "audioTrackStrips":
               [{"trackId": "a1", "gainDb": -6, "pan": 0.25, "mute": true, "solo": false}]})",
           R"({"trackIds": ["a1", "m1"], "extra": null, "audioTrackStrips":
               [["a1", -6.0, 0.25, true, false]], "audioTrackIds": ["a1"]})",
           R"([["a1"], ["a1", "m1"], [{"trackId": "a1", "gainDb": -6, "pan": 0.25, "mute": true,
               "solo": false, "color": "red"}]])",
       }) {
    const auto read = read_reset(text);
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(*read, kExpected) << text;
  }
  // Any JSON number is taken: beyond the float range at the float's end; the pan is not
  // clamped.
  const auto wide = read_reset(R"([[], [], [["a", 1e39, 7, false, true]]])");
  // 1e39 lies above the largest float, so the gain is only required to be at least that maximum.
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_GE(wide->audio_track_strips[0].gain_db, std::numeric_limits<float>::max());
  // A pan of 7 is kept as 7.0f, well outside any usual pan range.
  EXPECT_EQ(wide->audio_track_strips[0].pan, 7.0f);
}

TEST(ProjectRuntimeResetArgs, ErrorTexts) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Missing fields are named in declaration order, regardless of which others are present. A short
  // array names the struct and its five or three elements, while a long one only says fewer were
  // expected.
  const Case cases[] = {
      {"{}", "missing field `audioTrackIds`"},
      {R"({"audioTrackStrips": [], "audioTrackIds": []})", "missing field `trackIds`"},
      {R"({"audioTrackIds": [], "trackIds": []})", "missing field `audioTrackStrips`"},
      {R"({"audioTrackIds": null, "trackIds": [], "audioTrackStrips": []})",
       "invalid type: null, expected a sequence"},
      {R"({"audioTrackIds": [1], "trackIds": [], "audioTrackStrips": []})",
       "invalid type: integer `1`, expected a string"},
      {R"({"audioTrackIds": [], "trackIds": [], "audioTrackStrips": [7]})",
       "invalid type: integer `7`, expected struct ProjectRuntimeTrackStrip"},
      {R"({"audioTrackIds": [], "trackIds": [], "audioTrackStrips": [{"trackId": "a", "gainDb": 0,
          "pan": 0, "mute": false}]})",
       "missing field `solo`"},
      {R"({"audioTrackIds": [], "trackIds": [], "audioTrackStrips": [{"trackId": "a", "gainDb": 0,
          "pan": null, "mute": false, "solo": false}]})",
       "invalid type: null, expected f32"},
      {R"({"audioTrackIds": [], "trackIds": [], "audioTrackStrips": [["a", 0, 0, false]]})",
       "invalid length 4, expected struct ProjectRuntimeTrackStrip with 5 elements"},
      {R"({"audioTrackIds": [], "trackIds": [], "audioTrackStrips": [["a", 0, 0, false, true, 1]]})",
       "invalid length 6, expected fewer elements in array"},
      {"[[], []]", "invalid length 2, expected struct ProjectRuntimeResetArgs with 3 elements"},
      {"[[], [], [], []]", "invalid length 4, expected fewer elements in array"},
      {"[[], 5, []]", "invalid type: integer `5`, expected a sequence"},
      {R"("reset")", R"(invalid type: string "reset", expected struct ProjectRuntimeResetArgs)"},
      {"null", "invalid type: null, expected struct ProjectRuntimeResetArgs"},
  };
  for (const Case& c : cases) {
    const auto read = read_reset(c.text);
    ASSERT_FALSE(read) << c.text;
    // Every message arrives wrapped in the command's argument prefix.
    EXPECT_EQ(read.error(), reset_error(c.message)) << c.text;
  }
}

// The sends argument of the three send commands.
TEST(TrackSendsArgument, ReadsEachSendInOrder) {
  using Sends = std::vector<TrackSendInput>;
  // The list mixes a positional send with an object send, and the reads must keep list order.
  const auto read = read_argument<Sends>(
      "set_track_send", "sends",
      R"([[2, -6, true], {"returnIndex": 0, "gainDb": -1e39, "postFader": false}])");
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 2u);
  // The positional form reads as return index, gain in dB, then post-fader flag.
  EXPECT_EQ((*read)[0], (TrackSendInput{2, -6.0f, true}));
  // Beyond the float range: the lowest float or minus infinity, both level 0 once converted.
  EXPECT_LE((*read)[1].gain_db, std::numeric_limits<float>::lowest());
  // The error cases below are read under set_folder_bus_sends, so the prefix follows whichever
  // command name is passed.
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"{}", "invalid type: map, expected a sequence"},
      {"[5]", "invalid type: integer `5`, expected struct TrackSendInput"},
      {"[[2, -6]]", "invalid length 2, expected struct TrackSendInput with 3 elements"},
      {R"([{"returnIndex": 256, "gainDb": 0, "postFader": true}])",
       "invalid value: integer `256`, expected u8"},
      {R"([{"returnIndex": 1, "postFader": true}])", "missing field `gainDb`"},
  };
  for (const Case& c : cases) {
    const auto bad = read_argument<Sends>("set_folder_bus_sends", "sends", c.text);
    ASSERT_FALSE(bad) << c.text;
    // 256 overflows the u8 return index, and a send missing gainDb is refused.
    EXPECT_EQ(bad.error(), argument_error("set_folder_bus_sends", "sends", c.message)) << c.text;
  }
}

}  // namespace
}  // namespace korvanel::protocol
