/*
 * Tests how the audio clip records read and write. It covers the registration input, with its many
 * defaulted keys, in object form and in its 26-element array form, and the exact refusal texts. It
 * also covers the array rules of the two update records, that written forms read back, and the
 * bytes of the registration error event. Reads run in both read modes, except those that go
 * through the command argument path.
 */
#include "korvanel/protocol/audio_clip_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_arg_support.h"
#include "daw/core/json/io.h"
#include "json_read_support.h"

namespace korvanel::protocol {
namespace {

using daw::json::ReadMode;
using korvanel::testing::expect_mode_errors;
using korvanel::testing::kBothModes;
using korvanel::testing::ModeErrorCase;
using korvanel::testing::read_in;
using project::FadeCurve;
using testing::argument_error;
using testing::read_argument;

// The keys a registration must always carry; the minimal test shows that every other key may be
// left out.
constexpr const char* kMinimal =
    R"("clipId": "c1", "trackId": "t1", "audioFile": {"source": "app", "path": "a.wav"},)"
    R"( "startBeat": 4, "lengthBeats": 2.5, "bpm": 120)";

// `extra` is spliced in after the required keys, so it must begin with a comma.
std::string registration(const std::string& extra = "") {
  return std::string("{") + kMinimal + extra + "}";
}

// The record that kMinimal must read into. The audio file's third member is none and every other
// field keeps its default.
RegisterAudioClipInput minimal_registration() {
  RegisterAudioClipInput input;
  input.clip_id = "c1";
  input.track_id = "t1";
  input.audio_file = {"app", "a.wav", std::nullopt};
  input.start_beat = 4.0;
  input.length_beats = 2.5;
  input.bpm = 120.0f;
  return input;
}

TEST(RegisterAudioClipInput, MinimalObjectTakesEveryDefault) {
  for (const ReadMode mode : kBothModes) {
    const auto read = read_in<RegisterAudioClipInput>(mode, registration());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, minimal_registration());
  }
}

TEST(RegisterAudioClipInput, ReadsFieldValues) {
  struct Case {
    std::string extra;
    void (*expect)(RegisterAudioClipInput&);
  };
  // Each case appends keys to the minimal object and applies its lambda to the minimal record to
  // get the expected value. Null is accepted for fadeInSamples, gainEnvelope and warp, and leaves
  // each of them none. A fade curve reads from a bare name or from a one-key map. Track sends may
  // mix array and object forms. A three-element tempo point takes the step curve. TrackMute, which
  // differs from trackMute only in case, is ignored as an unknown key.
  const Case cases[] = {
      {R"(, "fadeInSamples": null, "gainEnvelope": null, "warp": null)",
       [](RegisterAudioClipInput&) {}},
      {R"(, "sourceOffsetSamples": -480)",
       [](RegisterAudioClipInput& r) { r.source_offset_samples = -480; }},
      {R"(, "fadeOutSamples": 4294967295)",
       [](RegisterAudioClipInput& r) { r.fade_out_samples = 4294967295u; }},
      {R"(, "fadeInCurve": "equalPower")",
       [](RegisterAudioClipInput& r) { r.fade_in_curve = FadeCurve::equal_power; }},
      {R"(, "fadeInCurve": {"equalPower": null})",
       [](RegisterAudioClipInput& r) { r.fade_in_curve = FadeCurve::equal_power; }},
      {R"(, "warp": {})", [](RegisterAudioClipInput& r) { r.warp = project::AudioClipWarp{}; }},
      {R"(, "gainEnvelope": [], "trackSends": [[1, -6, true], {"returnIndex": 0, "gainDb": 0.5,)"
       R"( "postFader": false}], "folderIndex": 255, "tempoMap": [["t", 0, 90]])",
       [](RegisterAudioClipInput& r) {
         // An empty gainEnvelope array gives an envelope that is present but empty, not none.
         r.gain_envelope.emplace();
         r.track_sends = {{1, -6.0f, true}, {0, 0.5f, false}};
         r.folder_index = 255;
         r.tempo_map = {{"t", 0.0, 90.0, daw::TempoCurve::step}};
       }},
      {R"(, "crossfadeInBeats": 0.5, "crossfadeOutCurve": "exponential", "TrackMute": true)",
       [](RegisterAudioClipInput& r) {
         r.crossfade_in_beats = 0.5;
         r.crossfade_out_curve = FadeCurve::exponential;
       }},
  };
  for (const ReadMode mode : kBothModes) {
    for (const Case& c : cases) {
      RegisterAudioClipInput expected = minimal_registration();
      c.expect(expected);
      const auto read = read_in<RegisterAudioClipInput>(mode, registration(c.extra));
      ASSERT_TRUE(read) << c.extra << ": " << read.error();
      EXPECT_EQ(*read, expected) << c.extra;
    }
  }
}

TEST(RegisterAudioClipInput, ArrayFormNeedsIndicesZeroToFourAndEighteen) {
  const std::string head = R"(["c1", "t1", ["app", "a.wav"], 4, 2.5)";
  // Up to `bpm`, the defaulted elements with their values (they refuse null).
  const std::string nineteen =
      head + R"(, 0, 0, null, null, null, null, null, 0, 0, false, false, [], null, 120])";
  // Nineteen elements, running through bpm at index 18, read as the minimal record: the five head
  // values, thirteen defaults, then bpm.
  for (const ReadMode mode : kBothModes) {
    const auto read = read_in<RegisterAudioClipInput>(mode, nineteen);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, minimal_registration());
  }
  // Dropping the closing bracket and appending seven elements gives the full 26. They are an empty
  // list, the project path, an empty warp, 1 and then 2 (the crossfade out length), and the
  // crossfade curves linear and null.
  std::string full = nineteen;
  full.pop_back();
  full += R"(, [], "/p/x.korvanel", {}, 1, 2, "linear", null])";
  for (const ReadMode mode : kBothModes) {
    const auto read = read_in<RegisterAudioClipInput>(mode, full);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->project_path, "/p/x.korvanel");
    EXPECT_EQ(read->warp, project::AudioClipWarp{});
    EXPECT_EQ(read->crossfade_out_beats, 2.0);
    EXPECT_EQ(read->crossfade_in_curve, FadeCurve::linear);
    EXPECT_EQ(read->crossfade_out_curve, std::nullopt);
  }
  // One element more than the 26 declared.
  std::string too_long = full;
  too_long.pop_back();
  too_long += ", 1]";

  const std::string expecting = ", expected struct RegisterAudioClipInput with 26 elements";
  const std::string short_by_bpm = "invalid length 18" + expecting;
  const std::string four = "invalid length 4" + expecting;
  const std::string zero = "invalid length 0" + expecting;
  const std::string only_head = head + "]";
  // An array that stops after the head but before bpm reports length 18, the index bpm needs,
  // whether it holds seven elements or five. An array that stops inside the head reports its own
  // length. Only the overlong array is worded differently by the two modes.
  const ModeErrorCase cases[] = {
      {R"(["c1", "t1", ["app", "a.wav"], 4, 2.5, 0, 0])", nullptr, short_by_bpm.c_str()},
      {only_head.c_str(), nullptr, short_by_bpm.c_str()},
      {R"(["c1", "t1", ["app", "a.wav"], 4])", nullptr, four.c_str()},
      {"[]", nullptr, zero.c_str()},
      {too_long.c_str(), "invalid length 27, expected 26 elements in sequence",
       "invalid length 27, expected fewer elements in array"},
  };
  expect_mode_errors<RegisterAudioClipInput>(cases);
}

TEST(RegisterAudioClipInput, ArgumentErrorTexts) {
  struct Case {
    std::string input;
    const char* message;
  };
  // The numeric rows mark range edges: 2^63 is one past i64, 256 is one past u8, 2^32 is one past
  // u32, and -1 is refused as unsigned. Keys that may be left out, such as sourceOffsetSamples,
  // trackSends, tempoMap or trackMute, still refuse null. An unknown curve name is refused. Key
  // names are case-sensitive, so ClipId leaves clipId missing.
  const Case cases[] = {
      {registration(R"(, "sourceOffsetSamples": 1.5)"),
       "invalid type: floating point `1.5`, expected i64"},
      {registration(R"(, "sourceOffsetSamples": null)"), "invalid type: null, expected i64"},
      {registration(R"(, "sourceOffsetSamples": 9223372036854775808)"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {registration(R"(, "folderIndex": 256)"), "invalid value: integer `256`, expected u8"},
      {registration(R"(, "fadeOutSamples": 4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {registration(R"(, "fadeInSamples": -1)"), "invalid value: integer `-1`, expected u32"},
      {registration(R"(, "trackSends": null)"), "invalid type: null, expected a sequence"},
      {registration(R"(, "tempoMap": null)"), "invalid type: null, expected a sequence"},
      {registration(R"(, "gainDb": null)"), "invalid type: null, expected f32"},
      {registration(R"(, "trackMute": null)"), "invalid type: null, expected a boolean"},
      {registration(R"(, "fadeInCurve": "sCurve")"),
       "unknown variant `sCurve`, expected one of `linear`, `equalPower`, `exponential`"},
      {registration(R"(, "fadeInCurve": 1)"), "invalid type: integer `1`, expected string or map"},
      {registration(R"(, "trackSends": ["x"])"),
       R"(invalid type: string "x", expected struct TrackSendInput)"},
      {registration(R"(, "trackSends": [[1, 0]])"),
       "invalid length 2, expected struct TrackSendInput with 3 elements"},
      {registration(R"(, "warp": 3)"), "invalid type: integer `3`, expected struct AudioClipWarp"},
      // Among wrong values the key that sorts first is reported.
      {registration(R"(, "trackPan": "x", "folderIndex": -1)"),
       "invalid value: integer `-1`, expected u8"},
      // Wrong values come before missing keys; missing keys go in declared order.
      {R"({"bpm": 1, "clipId": "c", "lengthBeats": "x"})",
       R"(invalid type: string "x", expected f64)"},
      {R"({"clipId": "c", "startBeat": 0, "lengthBeats": 1})", "missing field `trackId`"},
      {R"({"clipId": "c", "trackId": "t", "audioFile": ["app", "a"], "startBeat": 0,)"
       R"( "lengthBeats": 1})",
       "missing field `bpm`"},
      {R"({"clipId": "c", "trackId": "t", "audioFile": null})",
       "invalid type: null, expected struct AudioFileRef"},
      {R"({"ClipId": "c"})", "missing field `clipId`"},
      {R"("x")", R"(invalid type: string "x", expected struct RegisterAudioClipInput)"},
  };
  // ASSERT_FALSE ends the test on an unexpected success, before error() would be read from a
  // value.
  for (const Case& c : cases) {
    const auto read =
        read_argument<RegisterAudioClipInput>("register_audio_clip", "input", c.input);
    ASSERT_FALSE(read) << c.input;
    EXPECT_EQ(read.error(), argument_error("register_audio_clip", "input", c.message)) << c.input;
  }
}

TEST(UpdateAudioClipShapeInput, ReadsAndRefuses) {
  // The shape update needs clipId, gainDb, startBeat, lengthBeats and bpm, and every other field
  // keeps its default.
  UpdateAudioClipShapeInput expected;
  expected.clip_id = "c1";
  expected.gain_db = -3.0f;
  expected.start_beat = 1.0;
  expected.length_beats = 2.0;
  expected.bpm = 96.0f;
  for (const ReadMode mode : kBothModes) {
    EXPECT_EQ(read_in<UpdateAudioClipShapeInput>(
                  mode, R"({"clipId": "c1", "gainDb": -3, "startBeat": 1, "lengthBeats": 2,)"
                        R"( "bpm": 96, "fadeInSamples": null})")
                  .value(),
              expected);
    // In array form these sit at indices 0, 1, 11, 12 and 13. Nulls fill the nine optional slots
    // between them, and the fifteenth slot is left off.
    EXPECT_EQ(read_in<UpdateAudioClipShapeInput>(
                  mode, R"(["c1", -3, null, null, null, null, null, null, null, null, null,)"
                        R"( 1, 2, 96])")
                  .value(),
              expected);
  }
  const std::string expecting = ", expected struct UpdateAudioClipShapeInput with 15 elements";
  const std::string eleven = "invalid length 11" + expecting;
  const std::string twelve = "invalid length 12" + expecting;
  const std::string thirteen = "invalid length 13" + expecting;
  const std::string one = "invalid length 1" + expecting;
  // An array cut short reports the index of the next required element it lacks. That is 1 for
  // gainDb, 11 for startBeat once gainDb is present, then 12 and 13. Missing object keys are named
  // in declared order, so gainDb is reported before startBeat and bpm.
  const ModeErrorCase cases[] = {
      {R"({"clipId": "c1", "startBeat": 1, "lengthBeats": 2, "bpm": 96})", nullptr,
       "missing field `gainDb`"},
      {R"({"gainDb": 0})", nullptr, "missing field `clipId`"},
      {R"({"clipId": "c", "gainDb": 0, "lengthBeats": 2})", nullptr, "missing field `startBeat`"},
      {R"(["c1"])", nullptr, one.c_str()},
      {R"(["c1", 0])", nullptr, eleven.c_str()},
      {R"(["c1", 0, null, null, null, null, null, null, null, null, null])", nullptr,
       eleven.c_str()},
      {R"(["c1", 0, null, null, null, null, null, null, null, null, null, 1])", nullptr,
       twelve.c_str()},
      {R"(["c1", 0, null, null, null, null, null, null, null, null, null, 1, 2])", nullptr,
       thirteen.c_str()},
      {R"(["c1", 0, null, null, null, null, null, null, null, null, null, 1, 2, 96, [], 0])",
       "invalid length 16, expected 15 elements in sequence",
       "invalid length 16, expected fewer elements in array"},
      {"true", nullptr, "invalid type: boolean `true`, expected struct UpdateAudioClipShapeInput"},
  };
  expect_mode_errors<UpdateAudioClipShapeInput>(cases);
}

TEST(UpdateAudioClipPlacementInput, ReadsAndRefuses) {
  // The fields follow the written order shown below: clip id, start, length, source offset, bpm
  // and tempo map.
  const UpdateAudioClipPlacementInput expected{"c1", 8.0, 4.0, 0, 120.0f, {}};
  for (const ReadMode mode : kBothModes) {
    // Five elements are enough, since the tempo map may be left off. Object keys may come in any
    // order, and sourceOffsetSamples defaults to 0.
    EXPECT_EQ(read_in<UpdateAudioClipPlacementInput>(mode, R"(["c1", 8, 4, 0, 120])").value(),
              expected);
    EXPECT_EQ(read_in<UpdateAudioClipPlacementInput>(
                  mode, R"({"bpm": 120, "lengthBeats": 4, "startBeat": 8, "clipId": "c1"})")
                  .value(),
              expected);
    EXPECT_EQ(read_in<UpdateAudioClipPlacementInput>(mode, R"(["c1", 8, 4, -96, 120, []])")
                  ->source_offset_samples,
              -96);
  }
  const std::string expecting = ", expected struct UpdateAudioClipPlacementInput with 6 elements";
  const std::string two = "invalid length 2" + expecting;
  const std::string four = "invalid length 4" + expecting;
  // sourceOffsetSamples at index 3 has a default but bpm at index 4 does not, so arrays of three
  // and four elements both report length 4. Two elements report 2, for the missing length.
  // tempoMap may be left out but not sent as null.
  const ModeErrorCase cases[] = {
      {R"(["c1", 8])", nullptr, two.c_str()},
      {R"(["c1", 8, 4])", nullptr, four.c_str()},
      {R"(["c1", 8, 4, 0])", nullptr, four.c_str()},
      {R"(["c1", 8, 4, 0, 120, [], 1])", "invalid length 7, expected 6 elements in sequence",
       "invalid length 7, expected fewer elements in array"},
      {R"({"clipId": "c1", "startBeat": 8, "lengthBeats": 4})", nullptr, "missing field `bpm`"},
      {R"({"clipId": "c1", "startBeat": 8, "lengthBeats": 4, "bpm": 1, "tempoMap": null})", nullptr,
       "invalid type: null, expected a sequence"},
      {R"("c1")", nullptr,
       R"(invalid type: string "c1", expected struct UpdateAudioClipPlacementInput)"},
  };
  expect_mode_errors<UpdateAudioClipPlacementInput>(cases);
}

TEST(AudioClipRecords, WrittenFormsReadBack) {
  RegisterAudioClipInput input = minimal_registration();
  // One non-default of each kind makes the written form include a gain point, a send, an empty
  // warp and a crossfade curve.
  input.gain_envelope = std::vector<project::AudioClipGainPoint>{{"g", 0.5, -6.0f}};
  input.track_sends = {{2, -12.0f, true}};
  input.warp = project::AudioClipWarp{};
  input.crossfade_out_curve = FadeCurve::exponential;
  // Whatever the writer emits reads back, in either mode, equal to the record.
  for (const ReadMode mode : kBothModes) {
    EXPECT_EQ(read_in<RegisterAudioClipInput>(mode, daw::json::to_compact(input)).value(), input);
  }
  // The mirror builds the update records itself and hands them on in this form.
  const UpdateAudioClipPlacementInput placement{"c1", 1.5, 2.0, -5, 90.0f, {}};
  // Every field is written, including the defaulted source offset and the empty tempo map.
  // Whole-number floats keep ".0", as in 2.0 and 90.0.
  EXPECT_EQ(daw::json::to_compact(placement),
            R"({"clipId":"c1","startBeat":1.5,"lengthBeats":2.0,"sourceOffsetSamples":-5,)"
            R"("bpm":90.0,"tempoMap":[]})");
}

TEST(AudioClipRegisterError, EventBytes) {
  const auto event = audio_clip_register_error_event(
      {"c\"1", "load_audio_clip: No such file or directory (os error 2)"});
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name, "audio:clip-register-error");
  // The quote in the clip id is escaped, and the message text passes through unchanged.
  EXPECT_EQ(
      event->payload,
      R"json({"clipId":"c\"1","message":"load_audio_clip: No such file or directory (os error 2)"})json");
}

}  // namespace
}  // namespace korvanel::protocol
