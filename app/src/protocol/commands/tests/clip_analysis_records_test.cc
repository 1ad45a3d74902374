/*
 * Tests the clip analysis protocol records. It covers reading peak and clip-range inputs in both
 * read modes, the exact error texts, the exact bytes written for replies and recording events, and
 * round trips. Inputs accept a positional array with trailing optional elements left off, or an
 * object with keys in any order. Non-finite floats are written as null, and round trips write with
 * `to_compact` and read back in every mode, requiring equality.
 */
#include "korvanel/protocol/clip_analysis_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "daw/core/saturating.h"
#include "json_read_support.h"

namespace korvanel::protocol {
namespace {

using daw::json::ReadMode;
using daw::json::to_compact;
using korvanel::testing::expect_mode_errors;
using korvanel::testing::kBothModes;
using korvanel::testing::ModeErrorCase;
using korvanel::testing::read_in;

// Non-finite values used to check that floats which JSON cannot hold are written as null.
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

TEST(ComputePeaksInput, ReadsBothForms) {
  struct Case {
    const char* text;
    ComputePeaksInput expected;
  };
  // Array elements are absolutePath, bucketCount, startFrame and lengthFrames, and missing
  // trailing ones become nullopt. The third case puts null in the startFrame slot and still sets
  // lengthFrames to 4800. In object form an explicit null startFrame equals an absent one. The u32
  // and u64 maxima read exactly.
  const Case cases[] = {
      {R"(["/a/b.wav", 64])", {"/a/b.wav", 64, std::nullopt, std::nullopt}},
      {R"(["/a/b.wav", 0, 10])", {"/a/b.wav", 0, 10, std::nullopt}},
      {R"(["/a/b.wav", 8, null, 4800])", {"/a/b.wav", 8, std::nullopt, 4800}},
      {R"({"bucketCount": 4294967295, "absolutePath": "x", "startFrame": null})",
       {"x", 4294967295u, std::nullopt, std::nullopt}},
      {R"({"absolutePath": "x", "bucketCount": 1, "lengthFrames": 18446744073709551615})",
       {"x", 1, std::nullopt, 18446744073709551615u}},
  };
  // Every case must read in each mode listed in `kBothModes`.
  for (const ReadMode mode : kBothModes) {
    for (const Case& c : cases) {
      const auto read = read_in<ComputePeaksInput>(mode, c.text);
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, c.expected) << c.text;
    }
  }
  // Any array shorter than four elements reports the four-element size, even with one element.
  // Only the five-element array is given two different texts. The float 2.0 is refused for the u32
  // count even though it is integral, and a negative startFrame is an invalid value rather than a
  // type error.
  const ModeErrorCase errors[] = {
      {"[]", nullptr, "invalid length 0, expected struct ComputePeaksInput with 4 elements"},
      {R"(["x"])", nullptr, "invalid length 1, expected struct ComputePeaksInput with 4 elements"},
      {R"(["x", 1, 2, 3, 4])", "invalid length 5, expected 4 elements in sequence",
       "invalid length 5, expected fewer elements in array"},
      {R"({"startFrame": 1})", nullptr, "missing field `absolutePath`"},
      {R"({"absolutePath": "x"})", nullptr, "missing field `bucketCount`"},
      {R"({"absolutePath": "x", "bucketCount": 2.0})", nullptr,
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"absolutePath": "x", "bucketCount": 1, "startFrame": -1})", nullptr,
       "invalid value: integer `-1`, expected u64"},
      {"null", nullptr, "invalid type: null, expected struct ComputePeaksInput"},
  };
  expect_mode_errors<ComputePeaksInput>(errors);
}

// The three inputs share one layout (audioFile, sourceOffsetSamples, lengthSamples, projectPath),
// so one typed suite runs the same cases against each type.
template <typename Input>
class ClipRangeInputTest : public ::testing::Test {};
using ClipRangeInputs =
    ::testing::Types<AnalyzeClipPeakInput, ReverseAudioClipInput, DetectTransientsInput>;
TYPED_TEST_SUITE(ClipRangeInputTest, ClipRangeInputs);

TYPED_TEST(ClipRangeInputTest, ReadsEveryShortArrayAndObject) {
  using Input = TypeParam;
  // The third member is nullopt, matching both the two-element array form and the object with only
  // source and path.
  const project::AudioFileRef ref{"project", "audio/a.wav", std::nullopt};
  struct Case {
    const char* text;
    Input expected;
  };
  // Only audioFile is required, and sourceOffsetSamples defaults to 0 when omitted. The audio file
  // may be an array or an object. The int64 minimum and maximum read exactly, and null
  // lengthSamples or projectPath read as nullopt.
  const Case cases[] = {
      {R"([["project", "audio/a.wav"]])", {ref, 0, std::nullopt, std::nullopt}},
      {R"({"audioFile": {"source": "project", "path": "audio/a.wav"}})",
       {ref, 0, std::nullopt, std::nullopt}},
      {R"([["project", "audio/a.wav"], -480, 1000])", {ref, -480, 1000, std::nullopt}},
      {R"([["project", "audio/a.wav"], -9223372036854775808, null, "/p/s.korvanel"])",
       {ref, std::numeric_limits<std::int64_t>::min(), std::nullopt, "/p/s.korvanel"}},
      {R"({"projectPath": null, "lengthSamples": null, "sourceOffsetSamples": 9223372036854775807,)"
       R"( "audioFile": ["project", "audio/a.wav"]})",
       {ref, std::numeric_limits<std::int64_t>::max(), std::nullopt, std::nullopt}},
  };
  for (const ReadMode mode : kBothModes) {
    for (const Case& c : cases) {
      const auto read = read_in<Input>(mode, c.text);
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, c.expected) << c.text;
    }
  }
}

TYPED_TEST(ClipRangeInputTest, ErrorTexts) {
  using Input = TypeParam;
  // The struct name comes from the record declaration, so the expected messages fit each type
  // under test.
  const std::string name(daw::json::record_declaration<Input>.name);
  const std::string empty = "invalid length 0, expected struct " + name + " with 4 elements";
  const std::string not_a_record = "invalid type: string \"x\", expected struct " + name;
  // Unlike the other optional members, a null sourceOffsetSamples is refused as "expected i64".
  // The value 9223372036854775808, one past the int64 maximum, is an invalid value. A one-element
  // audio file reports the three-element size of AudioFileRef.
  const ModeErrorCase cases[] = {
      {"[]", nullptr, empty.c_str()},
      {R"([["app", "a"], 0, null, null, 1])", "invalid length 5, expected 4 elements in sequence",
       "invalid length 5, expected fewer elements in array"},
      {R"({"sourceOffsetSamples": 0})", nullptr, "missing field `audioFile`"},
      {R"({"audioFile": ["app", "a"], "sourceOffsetSamples": null})", nullptr,
       "invalid type: null, expected i64"},
      {R"({"audioFile": ["app", "a"], "sourceOffsetSamples": "0"})", nullptr,
       R"(invalid type: string "0", expected i64)"},
      {R"({"audioFile": ["app", "a"], "sourceOffsetSamples": 1.5})", nullptr,
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"audioFile": ["app", "a"], "sourceOffsetSamples": 9223372036854775808})", nullptr,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"audioFile": ["app"]})", nullptr,
       "invalid length 1, expected struct AudioFileRef with 3 elements"},
      {R"("x")", nullptr, not_a_record.c_str()},
  };
  expect_mode_errors<Input>(cases);
}

TEST(ClipAnalysisReplies, ExactBytes) {
  const AudioPeaks peaks{44100, 4294967295u, {-0.5f, 0.25f, -kInfinity, kNan, 0.0f, 0.1f}};
  EXPECT_EQ(to_compact(peaks), R"({"sourceSampleRate":44100,"frameCount":4294967295,)"
                               R"("interleaved":[-0.5,0.25,null,null,0.0,0.1]})");
  // A source longer than 32 bits of frames reports the largest count, not its low bits.
  EXPECT_EQ(daw::saturating_integer_cast<std::uint32_t>(std::uint64_t{4294967296} + 44100),
            peaks.frame_count);

  // An infinite peak is written as null, while the frame count stays an integer.
  EXPECT_EQ(to_compact(ClipPeakAnalysis{0.1f, 520}), R"({"peakLinear":0.1,"analyzedFrames":520})");
  EXPECT_EQ(to_compact(ClipPeakAnalysis{kInfinity, 0}),
            R"({"peakLinear":null,"analyzedFrames":0})");

  const RenderedAudioFile reversed{
      {"app", "bounces/reverse-1765713909120.wav", std::nullopt}, 96000, 48000};
  // The audio file's third member is nullopt and is left out entirely, not written as null.
  EXPECT_EQ(to_compact(reversed),
            R"({"audioFile":{"source":"app","path":"bounces/reverse-1765713909120.wav"},)"
            R"("frameCount":96000,"sampleRate":48000})");

  // Transient positions are a bare list of frames.
  EXPECT_EQ(to_compact(std::vector<std::uint64_t>{}), "[]");
  // The u64 maximum is written in full, without rounding to a floating value.
  EXPECT_EQ(to_compact(std::vector<std::uint64_t>{580, 18446744073709551615u}),
            "[580,18446744073709551615]");
}

TEST(AudioFileInfo, KeysInOrder) {
  // Keys must follow this order, and durationSeconds is written as 0.5.
  EXPECT_EQ(to_compact(AudioFileInfo{44100, 22050, 0.5, 2}),
            R"({"sampleRate":44100,"frameCount":22050,"durationSeconds":0.5,"channels":2})");
}

TEST(RecordingEvents, ExactBytes) {
  // The clip's other members are left at their defaults and still appear in the payload, such as
  // sourceOffsetSamples 0 and gainDb 0.0.
  RecordedAudioClip recorded;
  recorded.track_id = "t1";
  recorded.clip.id = "clip-1";
  recorded.clip.start_beat = 3.75;
  recorded.clip.length_beats = 8.0;
  recorded.clip.audio_file = {"app", "recordings/take 1.wav", std::nullopt};
  recorded.applied_shift_samples = -256;
  recorded.recording = {48000, 2, 384000, true};
  const auto event = recording_audio_clip_event(recorded);
  // The event builder returns a result that can fail, so it is checked before its name and payload
  // are used.
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name, "recording:audio-clip");
  EXPECT_EQ(
      event->payload,
      R"({"trackId":"t1","clip":{"id":"clip-1","startBeat":3.75,"lengthBeats":8.0,)"
      R"("audioFile":{"source":"app","path":"recordings/take 1.wav"},)"
      R"("sourceOffsetSamples":0,"gainDb":0.0},"appliedShiftSamples":-256,)"
      R"("recording":{"sampleRate":48000,"channelCount":2,"frames":384000,"truncated":true}})");

  // A NaN loop start is written as null, like the non-finite peaks.
  const auto wrap = recording_loop_wrap_event({16.0});
  EXPECT_EQ(wrap->name, "recording:loop-wrap");
  EXPECT_EQ(wrap->payload, R"({"loopStartBeats":16.0})");
  EXPECT_EQ(recording_loop_wrap_event({std::numeric_limits<double>::quiet_NaN()})->payload,
            R"({"loopStartBeats":null})");

  // Reading the written payload back in each mode must give the original record, including its
  // negative shift and the default clip members.
  for (const ReadMode mode : kBothModes) {
    EXPECT_EQ(read_in<RecordedAudioClip>(mode, event->payload).value(), recorded);
  }
}

TEST(ClipAnalysisRecords, RoundTrips) {
  const ComputePeaksInput peaks_input{"/x.wav", 3, 5, std::nullopt};
  // The audio file carries a third member here, so the round trip also covers a set value in that
  // slot, unlike `rendered`.
  const ReverseAudioClipInput range{{"factory", "kits/a.wav", "ab"}, -2, 10, "/p.korvanel"};
  const AudioPeaks peaks{48000, 12, {-1.0f, 1.0f}};
  const RenderedAudioFile rendered{{"app", "b.wav", std::nullopt}, 1, 2};
  // Each record is written and then read back in every mode, and must compare equal to the
  // original.
  for (const ReadMode mode : kBothModes) {
    EXPECT_EQ(read_in<ComputePeaksInput>(mode, to_compact(peaks_input)).value(), peaks_input);
    EXPECT_EQ(read_in<ReverseAudioClipInput>(mode, to_compact(range)).value(), range);
    EXPECT_EQ(read_in<AudioPeaks>(mode, to_compact(peaks)).value(), peaks);
    EXPECT_EQ(read_in<RenderedAudioFile>(mode, to_compact(rendered)).value(), rendered);
  }
}

}  // namespace
}  // namespace korvanel::protocol
