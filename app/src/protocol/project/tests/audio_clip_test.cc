/*
 * Tests how audio clips and crossfades are read from JSON, written back, compared, and used by the
 * fade and gain helpers. A record is read either as an object with named keys or as an array with
 * its elements in fixed field order. It is always written as a compact object, with the defaults
 * filled in and absent optional fields left out. `expect_written` compares the written text, and
 * `expect_round_trip` ties a value to its array form. Each error case checks the exact text of the
 * first failure. The helper tests trace how decibels become a gain factor, how absent fades settle
 * and are cut to the clip, how crossfades are picked for a clip id, and how crossfade beat spans
 * are cut.
 */
#include "korvanel/project/audio_clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using record_tests::ErrorCase;
using record_tests::expect_errors;
using record_tests::expect_mode_errors;
using record_tests::expect_round_trip;
using record_tests::expect_written;
using record_tests::ModeErrorCase;
using record_tests::read_buffered;

// The four keys a clip needs, with integer beats. The written form turns the beats into floats and
// adds `sourceOffsetSamples` and `gainDb` at their zero defaults, giving the six keys in the test
// name.
constexpr const char* kMinimal = R"({"id": "c1", "startBeat": 0, "lengthBeats": 4,)"
                                 R"( "audioFile": {"source": "app", "path": "t.wav"}})";
constexpr const char* kMinimalWritten =
    R"({"id":"c1","startBeat":0.0,"lengthBeats":4.0,"audioFile":{"source":"app","path":"t.wav"},)"
    R"("sourceOffsetSamples":0,"gainDb":0.0})";

// The value `kMinimal` must read to. The start beat, the offset and the gain are left at their
// defaults, and the hash is absent.
AudioClip minimal_clip() {
  AudioClip clip;
  clip.id = "c1";
  clip.length_beats = 4.0;
  clip.audio_file = {"app", "t.wav", std::nullopt};
  return clip;
}

// Sets every field, so that every key and every array slot is exercised. The fade-out length is
// the largest u32 value, to check the top of that range.
AudioClip full_clip() {
  AudioClip clip;
  clip.id = "c2";
  clip.start_beat = 8.5;
  clip.length_beats = 2.25;
  clip.audio_file = {"project", "vox/lead.wav", "ab12"};
  clip.source_offset_samples = -4800;
  clip.gain_db = -3.5f;
  clip.fade_in_samples = 480;
  clip.fade_out_samples = 4294967295u;
  clip.fade_in_curve = FadeCurve::equal_power;
  clip.fade_out_curve = FadeCurve::linear;
  // The second point has an empty id, and it is written as `"id":""` rather than left out.
  clip.gain_envelope = std::vector<AudioClipGainPoint>{{"g1", 0.0, -6.0f}, {"", 1.5, 0.5f}};
  // Only the mode and the source tempo are set. The four empty members after them are left out of
  // both written forms.
  clip.warp = AudioClipWarp{WarpMode::follow, 96.0, {}, {}, {}, {}};
  clip.name = "Recording";
  clip.take_lane_id = "lane-2";
  return clip;
}

TEST(AudioClip, MinimalClipReadsDefaultsAndWritesSixKeys) {
  const auto clip = read_buffered<AudioClip>(kMinimal);
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(*clip, minimal_clip());
  // Integer beats in the input come out as `0.0` and `4.0`, and the two defaulted keys are
  // appended after `audioFile`.
  expect_written<AudioClip>(kMinimal, kMinimalWritten);
  // Four elements, the file as a two-element array: the same clip.
  expect_round_trip(minimal_clip(), R"(["c1", 0, 4, ["app", "t.wav"]])");
  // The pretty form indents by two spaces and keeps the same key order as the compact form.
  EXPECT_EQ(daw::json::to_pretty(minimal_clip()),
            "{\n"
            "  \"id\": \"c1\",\n"
            "  \"startBeat\": 0.0,\n"
            "  \"lengthBeats\": 4.0,\n"
            "  \"audioFile\": {\n"
            "    \"source\": \"app\",\n"
            "    \"path\": \"t.wav\"\n"
            "  },\n"
            "  \"sourceOffsetSamples\": 0,\n"
            "  \"gainDb\": 0.0\n"
            "}");
}

TEST(AudioClip, FullClipRoundTripsInBothForms) {
  // In the array form the 14 slots follow field order: id, startBeat, lengthBeats, audioFile,
  // sourceOffsetSamples, gainDb, the two fade lengths, the two curves, gainEnvelope, warp, name
  // and takeLaneId. Envelope points are three-element arrays, and the warp array stops after its
  // set members.
  expect_round_trip(full_clip(),
                    R"(["c2", 8.5, 2.25, ["project", "vox/lead.wav", "ab12"], -4800, -3.5, 480,
                        4294967295, "equalPower", "linear", [["g1", 0, -6], ["", 1.5, 0.5]],
                        ["follow", 96], "Recording", "lane-2"])");
  EXPECT_EQ(daw::json::to_compact(full_clip()),
            R"({"id":"c2","startBeat":8.5,"lengthBeats":2.25,)"
            R"("audioFile":{"source":"project","path":"vox/lead.wav","hash":"ab12"},)"
            R"("sourceOffsetSamples":-4800,"gainDb":-3.5,"fadeInSamples":480,)"
            R"("fadeOutSamples":4294967295,"fadeInCurve":"equalPower","fadeOutCurve":"linear",)"
            R"("gainEnvelope":[{"id":"g1","beat":0.0,"gainDb":-6.0},)"
            R"({"id":"","beat":1.5,"gainDb":0.5}],"warp":{"mode":"follow","sourceBpm":96.0},)"
            R"("name":"Recording","takeLaneId":"lane-2"})");
  // Nulls in the array form stand for absent values.
  AudioClip with_name = minimal_clip();
  with_name.name = "n";
  // The name sits in slot 12. Slots 6 to 11 are null, and takeLaneId is left off the end, so 13
  // elements read the same as the object form.
  expect_round_trip(with_name,
                    R"(["c1", 0, 4, ["app", "t.wav"], 0, 0, null, null, null, null, null, null,
                        "n"])");
}

// Each case appends keys to a head that gives `audioFile` in array form, and checks that it comes
// out in object form with the expected tail.
TEST(AudioClip, WrittenForms) {
  const std::string head =
      R"({"id": "c", "startBeat": 1, "lengthBeats": 2, "audioFile": ["app", "t.wav"], )";
  const std::string written_head =
      R"({"id":"c","startBeat":1.0,"lengthBeats":2.0,"audioFile":{"source":"app","path":"t.wav"},)";
  struct Case {
    std::string keys;
    std::string written;
  };
  // The i64 extremes survive exactly, and a tiny gain is written with an exponent. A null fade or
  // optional field counts as absent. A curve may be a string or a one-key map with a null value.
  // An empty envelope stays `[]`. An envelope point without an id gets `""`, and `{}` for warp
  // gets mode `off`. An unknown key such as `color` is dropped without error.
  const Case cases[] = {
      {R"("sourceOffsetSamples": -4800})", R"("sourceOffsetSamples":-4800,"gainDb":0.0})"},
      {R"("sourceOffsetSamples": -9223372036854775808})",
       R"("sourceOffsetSamples":-9223372036854775808,"gainDb":0.0})"},
      {R"("sourceOffsetSamples": 9223372036854775807})",
       R"("sourceOffsetSamples":9223372036854775807,"gainDb":0.0})"},
      {R"("gainDb": 0.0000001})", R"("sourceOffsetSamples":0,"gainDb":1e-7})"},
      {R"("fadeInSamples": null, "fadeOutSamples": 4294967295})",
       R"("sourceOffsetSamples":0,"gainDb":0.0,"fadeOutSamples":4294967295})"},
      // A curve that is present is written, "linear" included.
      {R"("fadeInCurve": "linear", "fadeOutCurve": {"exponential": null}})",
       R"("sourceOffsetSamples":0,"gainDb":0.0,"fadeInCurve":"linear",)"
       R"("fadeOutCurve":"exponential"})"},
      {R"("gainEnvelope": []})", R"("sourceOffsetSamples":0,"gainDb":0.0,"gainEnvelope":[]})"},
      {R"("gainEnvelope": null, "warp": null, "name": null, "takeLaneId": null})",
       R"("sourceOffsetSamples":0,"gainDb":0.0})"},
      {R"("gainEnvelope": [{"beat": -2, "gainDb": -6}]})",
       R"("sourceOffsetSamples":0,"gainDb":0.0,)"
       R"("gainEnvelope":[{"id":"","beat":-2.0,"gainDb":-6.0}]})"},
      {R"("warp": {}})", R"("sourceOffsetSamples":0,"gainDb":0.0,"warp":{"mode":"off"}})"},
      {R"("takeLaneId": "lane-1", "color": "red"})",
       R"("sourceOffsetSamples":0,"gainDb":0.0,"takeLaneId":"lane-1"})"},
  };
  for (const Case& c : cases) {
    expect_written<AudioClip>(head + c.keys, written_head + c.written);
  }
}

// `clip` is a valid clip without the closing brace, and `offset` and `fade_in` leave one key's
// value open. Each case appends a bad value, or gives a whole text.
TEST(AudioClip, ReadingErrors) {
  const std::string file = R"("audioFile": ["app", "t.wav"])";
  const std::string clip = R"({"id": "c", "startBeat": 0, "lengthBeats": 1, )" + file;
  const std::string offset = clip + R"(, "sourceOffsetSamples": )";
  const std::string fade_in = clip + R"(, "fadeInSamples": )";
  struct Case {
    std::string text;
    std::string error;
  };
  // An AudioFileRef array of one element fails with "3 elements" in the message.
  // `9223372036854775808` fits an unsigned integer, so it fails as a value, while the number one
  // below the i64 minimum fails as a float. Curve and warp names match case by case. Three clip
  // elements are too few, and fifteen fail with a different wording.
  const Case cases[] = {
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 1})", "missing field `audioFile`"},
      {R"({"lengthBeats": 1, )" + file + "}", "missing field `id`"},
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 1, "audioFile": null})",
       "invalid type: null, expected struct AudioFileRef"},
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 1, "audioFile": ["app"]})",
       "invalid length 1, expected struct AudioFileRef with 3 elements"},
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 1, "audioFile": "t.wav"})",
       R"(invalid type: string "t.wav", expected struct AudioFileRef)"},
      {offset + "1.5}", "invalid type: floating point `1.5`, expected i64"},
      {offset + "9223372036854775808}",
       "invalid value: integer `9223372036854775808`, expected i64"},
      // Past the 64-bit range a JSON integer is read as a float.
      {offset + "-9223372036854775809}",
       "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
      {offset + "null}", "invalid type: null, expected i64"},
      {fade_in + "4294967296}", "invalid value: integer `4294967296`, expected u32"},
      {fade_in + "-1}", "invalid value: integer `-1`, expected u32"},
      {fade_in + "2.5}", "invalid type: floating point `2.5`, expected u32"},
      {clip + R"(, "fadeOutSamples": "10"})", R"(invalid type: string "10", expected u32)"},
      {clip + R"(, "gainDb": null})", "invalid type: null, expected f32"},
      {clip + R"(, "startBeat": 0})", "duplicate field `startBeat`"},
      {clip + R"(, "fadeInCurve": "Linear"})",
       "unknown variant `Linear`, expected one of `linear`, `equalPower`, `exponential`"},
      {clip + R"(, "fadeOutCurve": 0})", "invalid type: integer `0`, expected string or map"},
      // A failing envelope point or warp record fails the clip.
      {clip + R"(, "gainEnvelope": [{"beat": 0, "gainDb": 0}, ["g", 1]]})",
       "invalid length 2, expected struct AudioClipGainPoint with 3 elements"},
      {clip + R"(, "gainEnvelope": {}})", "invalid type: map, expected a sequence"},
      {clip + R"(, "warp": {"mode": "Follow"}})",
       "unknown variant `Follow`, expected one of `off`, `follow`, `markers`"},
      {clip + R"(, "warp": 1})", "invalid type: integer `1`, expected struct AudioClipWarp"},
      {clip + R"(, "name": 1})", "invalid type: integer `1`, expected a string"},
      {R"(["c", 0, 4])", "invalid length 3, expected struct AudioClip with 14 elements"},
      {"[]", "invalid length 0, expected struct AudioClip with 14 elements"},
      {R"(["c", 0, 4, ["app", "t.wav"], 0, 0, null, null, null, null, null, null, null, null, 1])",
       "invalid length 15, expected 14 elements in sequence"},
      {"null", "invalid type: null, expected struct AudioClip"},
  };
  // Every text must fail, and the whole message must match.
  for (const Case& c : cases) {
    const auto read = read_buffered<AudioClip>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
  // Clips also arrive in the page's change batches, read as parsed values.
  const ModeErrorCase parsed[] = {
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 1})", nullptr, "missing field `audioFile`"},
      {R"(["c", 0, 4])", nullptr, "invalid length 3, expected struct AudioClip with 14 elements"},
      {R"(["c", 0, 4, ["app", "t.wav"], 0, 0, null, null, null, null, null, null, null, null, 1])",
       "invalid length 15, expected 14 elements in sequence",
       "invalid length 15, expected fewer elements in array"},
      {R"({"id": "c", "startBeat": 0, "lengthBeats": 1, "audioFile": ["app", "t.wav"],
          "sourceOffsetSamples": 0.5})",
       nullptr, "invalid type: floating point `0.5`, expected i64"},
  };
  // Where the second text is null, one message is expected. The 15-element array carries two
  // texts, and the first of them is the buffered message checked above.
  expect_mode_errors<AudioClip>(parsed);
}

// Equality compares each field exactly, with no tolerance or normalising.
TEST(AudioClip, EqualityIsExact) {
  AudioClip absent_envelope = minimal_clip();
  AudioClip empty_envelope = minimal_clip();
  // An empty envelope is not equal to an absent one.
  empty_envelope.gain_envelope.emplace();
  EXPECT_NE(absent_envelope, empty_envelope);
  AudioClip default_warp = minimal_clip();
  // A default-constructed warp is not equal to an absent one.
  default_warp.warp.emplace();
  EXPECT_NE(absent_envelope, default_warp);
  AudioClip negative_zero = minimal_clip();
  // `-0.0` equals `0.0` under IEEE comparison, so the clips compare equal.
  negative_zero.start_beat = -0.0;
  EXPECT_EQ(negative_zero, minimal_clip());
  AudioClip nan_length = minimal_clip();
  nan_length.length_beats = std::numeric_limits<double>::quiet_NaN();
  // A NaN length makes a clip unequal even to itself.
  EXPECT_NE(nan_length, nan_length);
  AudioClip other_hash = full_clip();
  // Hashes are compared as text, so a change in letter case differs.
  other_hash.audio_file.hash = "AB12";
  EXPECT_NE(other_hash, full_clip());
  AudioClip other_point = full_clip();
  (*other_point.gain_envelope)[1].gain_db = 0.50000006f;
  EXPECT_NE(other_point, full_clip());
  EXPECT_EQ(full_clip(), full_clip());
}

// The crossfade curve defaults to linear and is always written. The array form may stop after the
// length.
TEST(AudioClipCrossfade, ReadsWritesAndRoundTrips) {
  // Without a curve: linear, and the curve is written all the same.
  expect_written<AudioClipCrossfade>(
      R"({"id": "x", "leftClipId": "a", "rightClipId": "b", "lengthBeats": 1})",
      R"({"id":"x","leftClipId":"a","rightClipId":"b","lengthBeats":1.0,"curve":"linear"})");
  expect_written<AudioClipCrossfade>(
      R"(["x", "a", "b", 0.5, {"equalPower": null}])",
      R"({"id":"x","leftClipId":"a","rightClipId":"b","lengthBeats":0.5,"curve":"equalPower"})");
  expect_round_trip(AudioClipCrossfade{"x", "a", "b", 2.0, FadeCurve::exponential},
                    R"(["x", "a", "b", 2, "exponential"])");
  // A negative length reads back unchanged, because reading does not check the range. A linear
  // curve fits the four-element array.
  expect_round_trip(AudioClipCrossfade{"x", "a", "b", -1.0, FadeCurve::linear},
                    R"(["x", "a", "b", -1])");
}

// Unlike the clip's optional fields, a null curve is a type error here.
TEST(AudioClipCrossfade, ReadingErrors) {
  const ModeErrorCase cases[] = {
      {R"({"id": "x", "leftClipId": "a", "rightClipId": "b", "lengthBeats": 1, "curve": null})",
       nullptr, "invalid type: null, expected string or map"},
      {R"({"id": "x", "leftClipId": "a", "rightClipId": "b", "lengthBeats": 1, "curve": "s"})",
       nullptr, "unknown variant `s`, expected one of `linear`, `equalPower`, `exponential`"},
      {R"({"id": "x", "leftClipId": "a", "lengthBeats": 1})", nullptr,
       "missing field `rightClipId`"},
      {R"({"id": "x", "leftClipId": "a", "rightClipId": "b"})", nullptr,
       "missing field `lengthBeats`"},
      {R"({"id": "x", "leftClipId": 1, "rightClipId": "b", "lengthBeats": 1})", nullptr,
       "invalid type: integer `1`, expected a string"},
      {R"(["x", "a", "b"])", nullptr,
       "invalid length 3, expected struct AudioClipCrossfade with 5 elements"},
      {R"(["x", "a", "b", 1, "linear", null])", "invalid length 6, expected 5 elements in sequence",
       "invalid length 6, expected fewer elements in array"},
      {"{}", nullptr, "missing field `id`"},
  };
  expect_mode_errors<AudioClipCrossfade>(cases);
  // Duplicate keys are checked only through `expect_errors`, apart from the mode cases.
  const ErrorCase duplicates[] = {
      {R"({"id": "x", "id": "y", "leftClipId": "a", "rightClipId": "b", "lengthBeats": 1})",
       "duplicate field `id`"},
  };
  expect_errors<AudioClipCrossfade>(duplicates);
}

// The list fails with the failing element's own message, with no index added.
TEST(AudioClipLists, FirstFailingElementFailsTheList) {
  const auto clips = read_buffered<std::vector<AudioClip>>(
      R"([["a", 0, 1, ["app", "a.wav"]], ["b", 1, 1, ["app", "b.wav"], 1.5]])");
  ASSERT_FALSE(clips);
  EXPECT_EQ(clips.error(), "invalid type: floating point `1.5`, expected i64");
  const auto crossfades = read_buffered<std::vector<AudioClipCrossfade>>(
      R"([["x", "a", "b", 1], ["y", "b", "c", 1, null]])");
  ASSERT_FALSE(crossfades);
  EXPECT_EQ(crossfades.error(), "invalid type: null, expected string or map");
}

// Within about ±1e-7 dB, and for NaN, the factor is exactly 1. Elsewhere it is `10^(dB/20)`: -6 dB
// gives about 0.501, and 20 dB gives 10. Minus infinity gives 0, and 0.01 dB is already off unity.
TEST(ClipGainFactor, UnityNearZeroDecibelsElsewherePowerOfTen) {
  EXPECT_EQ(clip_gain_factor(0.0f), 1.0f);
  EXPECT_EQ(clip_gain_factor(0.0000001f), 1.0f);
  EXPECT_EQ(clip_gain_factor(-0.0000001f), 1.0f);
  EXPECT_EQ(clip_gain_factor(std::numeric_limits<float>::quiet_NaN()), 1.0f);
  EXPECT_FLOAT_EQ(clip_gain_factor(-6.0f), static_cast<float>(std::pow(10.0, -6.0 / 20.0)));
  EXPECT_FLOAT_EQ(clip_gain_factor(20.0f), 10.0f);
  EXPECT_NE(clip_gain_factor(0.01f), 1.0f);
  EXPECT_EQ(clip_gain_factor(-std::numeric_limits<float>::infinity()), 0.0f);
}

// Here the length is in samples. An absent fade settles to 0 with a linear curve, and a set length
// is capped at the clip length.
TEST(ClipFades, AbsentValuesSettleAndLengthsAreCutToTheClip) {
  AudioClip clip = minimal_clip();
  EXPECT_EQ(clip_fade_in(clip, 1000), (ClipFade{0, FadeCurve::linear}));
  EXPECT_EQ(clip_fade_out(clip, 1000), (ClipFade{0, FadeCurve::linear}));
  clip.fade_in_samples = 4294967295u;
  clip.fade_in_curve = FadeCurve::exponential;
  clip.fade_out_samples = 300;
  clip.fade_out_curve = FadeCurve::equal_power;
  // 4294967295 capped to a 1000-sample clip gives 1000, while 300 fits and stays. The curve is
  // kept either way.
  EXPECT_EQ(clip_fade_in(clip, 1000), (ClipFade{1000, FadeCurve::exponential}));
  EXPECT_EQ(clip_fade_out(clip, 1000), (ClipFade{300, FadeCurve::equal_power}));
  EXPECT_EQ(clip_fade_in(clip, 0), (ClipFade{0, FadeCurve::exponential}));
  // A clip of 2^40 samples does not cap the fade, so the length stays at the u32 maximum.
  EXPECT_EQ(clip_fade_in(clip, std::uint64_t{1} << 40),
            (ClipFade{4294967295u, FadeCurve::exponential}));
}

// Only crossfades that apply are searched. The zero, negative, NaN and infinite lengths are
// skipped.
TEST(ClipCrossfades, FirstUsableCrossfadeOnEachSideCounts) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const std::vector<AudioClipCrossfade> crossfades = {
      {"zero", "a", "b", 0.0, FadeCurve::linear},
      {"negative", "a", "b", -1.0, FadeCurve::linear},
      {"nan", "a", "b", kNaN, FadeCurve::linear},
      {"infinite", "a", "b", kInfinity, FadeCurve::linear},
      {"first", "a", "b", 1.0, FadeCurve::equal_power},
      {"second", "c", "b", 2.0, FadeCurve::exponential},
      {"b-out", "b", "c", 0.5, FadeCurve::linear},
  };
  // For `b`, `first` is the earliest usable crossfade with `b` on the right, so it wins over
  // `second`. `b-out` is the only one with `b` on the left.
  const ClipCrossfades for_b = find_clip_crossfades(crossfades, "b");
  ASSERT_NE(for_b.fade_in, nullptr);
  EXPECT_EQ(for_b.fade_in->id, "first");
  ASSERT_NE(for_b.fade_out, nullptr);
  EXPECT_EQ(for_b.fade_out->id, "b-out");
  const ClipCrossfades for_a = find_clip_crossfades(crossfades, "a");
  EXPECT_EQ(for_a.fade_in, nullptr);
  // `a` is never a right clip, so it has no fade-in. Its fade-out skips the four unusable entries
  // and lands on `first`.
  EXPECT_EQ(for_a.fade_out->id, "first");
  const ClipCrossfades for_z = find_clip_crossfades(crossfades, "z");
  EXPECT_EQ(for_z.fade_in, nullptr);
  EXPECT_EQ(for_z.fade_out, nullptr);
  // Ids are matched byte for byte.
  EXPECT_EQ(find_clip_crossfades(crossfades, "B").fade_in, nullptr);
  for (const AudioClipCrossfade& crossfade : crossfades) {
    // A crossfade applies only for a finite positive length, and NaN fails the `> 0.0` test.
    EXPECT_EQ(crossfade_applies(crossfade),
              crossfade.length_beats > 0.0 && crossfade.length_beats != kInfinity)
        << crossfade.id;
  }
}

// The out span ends at the left clip's end, and the in span starts at the right clip's start.
// Neither reaches past its clip.
TEST(ClipCrossfades, SpansAreCutToTheClip) {
  AudioClip left = minimal_clip();
  left.start_beat = 0.0;
  left.length_beats = 2.0;
  AudioClip right = minimal_clip();
  right.start_beat = 2.0;
  right.length_beats = 2.0;
  // Eight beats between clips of two beats each: both fades cover their whole clip.
  const AudioClipCrossfade long_fade{"x", "c1", "c1", 8.0, FadeCurve::linear};
  // 8 beats over clip [0,2] gives a span of 2 - 8 = -6, which is cut to the clip start, so [0,2].
  // The in span is cut to [2,4] in the same way.
  EXPECT_EQ(crossfade_out_span(left, long_fade), (BeatSpan{0.0, 2.0}));
  EXPECT_EQ(crossfade_in_span(right, long_fade), (BeatSpan{2.0, 4.0}));
  const AudioClipCrossfade short_fade{"x", "c1", "c1", 0.5, FadeCurve::linear};
  // 0.5 beats gives [2 - 0.5, 2] = [1.5, 2] on the left and [2, 2.5] on the right.
  EXPECT_EQ(crossfade_out_span(left, short_fade), (BeatSpan{1.5, 2.0}));
  EXPECT_EQ(crossfade_in_span(right, short_fade), (BeatSpan{2.0, 2.5}));
}

}  // namespace
}  // namespace korvanel::project
