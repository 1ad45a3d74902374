/*
 * Checks how clip-analysis inputs are read and how clip replies are written. Each input case runs
 * in both reading modes from kBothModes, so the object form, the array form, the defaults for
 * absent or null optional fields and the exact error texts must match in either mode. Reply cases
 * compare to_compact output byte for byte, so the key order follows each record's field order.
 */
#include "korvanel/interface/commands/clip_analysis_records.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "daw/core/json/io.h"
#include "json_read_support.h"

namespace korvanel::interface::commands {
namespace {

using daw::json::to_compact;
using korvanel::testing::kBothModes;
using korvanel::testing::read_in;

TEST(ComputePeaksInput, ObjectAndShortArrayForms) {
  for (const auto mode : kBothModes) {
    EXPECT_EQ(
        read_in<ComputePeaksInput>(mode, R"({"absolutePath":"/a.wav","bucketCount":4})").value(),
        (ComputePeaksInput{"/a.wav", 4, std::nullopt, std::nullopt}));
    // A null startFrame reads as absent, and a bucketCount of 0 is accepted.
    EXPECT_EQ(
        read_in<ComputePeaksInput>(
            mode, R"({"absolutePath":"/a.wav","bucketCount":0,"startFrame":null,"lengthFrames":9})")
            .value(),
        (ComputePeaksInput{"/a.wav", 0, std::nullopt, 9}));
    // A three-element array fills the first three fields by position and leaves lengthFrames
    // absent.
    EXPECT_EQ(read_in<ComputePeaksInput>(mode, R"(["/a.wav",2,5])").value(),
              (ComputePeaksInput{"/a.wav", 2, 5, std::nullopt}));
    // A one-element array is refused, and the text names the four-element shape even though a
    // three-element array is accepted.
    EXPECT_EQ(read_in<ComputePeaksInput>(mode, R"(["/a.wav"])").error(),
              "invalid length 1, expected struct ComputePeaksInput with 4 elements");
    EXPECT_EQ(read_in<ComputePeaksInput>(mode, R"({"bucketCount":4})").error(),
              "missing field `absolutePath`");
    // 4294967296 is 2^32, one past the largest u32, so bucketCount is refused rather than wrapped.
    EXPECT_EQ(
        read_in<ComputePeaksInput>(mode, R"({"absolutePath":"/a.wav","bucketCount":4294967296})")
            .error(),
        "invalid value: integer `4294967296`, expected u32");
  }
}

TEST(ClipRangeInput, DefaultsAndNames) {
  for (const auto mode : kBothModes) {
    const auto read =
        read_in<ReverseAudioClipInput>(mode, R"({"audioFile":{"source":"app","path":"a.wav"}})");
    ASSERT_TRUE(read) << read.error();
    // Only audioFile is required: sourceOffsetSamples falls back to 0 and the two other range
    // fields to nullopt, and the audio file's third field is nullopt when not given.
    EXPECT_EQ(*read, (ReverseAudioClipInput{
                         {"app", "a.wav", std::nullopt}, 0, std::nullopt, std::nullopt}));
    // The array form takes a negative offset, since sourceOffsetSamples is signed.
    EXPECT_EQ(read_in<DetectTransientsInput>(
                  mode, R"([{"source":"project","path":"b.wav"},-100,1000,"/p/song.korvanel"])")
                  .value(),
              (DetectTransientsInput{
                  {"project", "b.wav", std::nullopt}, -100, 1000, "/p/song.korvanel"}));
    EXPECT_EQ(read_in<AnalyzeClipPeakInput>(mode, "[]").error(),
              "invalid length 0, expected struct AnalyzeClipPeakInput with 4 elements");
    EXPECT_EQ(read_in<ReverseAudioClipInput>(mode, R"({"sourceOffsetSamples":1})").error(),
              "missing field `audioFile`");
    // sourceOffsetSamples has a default when absent, yet an explicit null is refused.
    EXPECT_EQ(read_in<DetectTransientsInput>(
                  mode, R"({"audioFile":{"source":"app","path":"a"},"sourceOffsetSamples":null})")
                  .error(),
              "invalid type: null, expected i64");
    // 9223372036854775808 is 2^63, one past the largest i64.
    EXPECT_EQ(
        read_in<DetectTransientsInput>(
            mode,
            R"({"audioFile":{"source":"app","path":"a"},"sourceOffsetSamples":9223372036854775808})")
            .error(),
        "invalid value: integer `9223372036854775808`, expected i64");
  }
}

TEST(ClipReplies, KeysInOrder) {
  EXPECT_EQ(to_compact(AudioFileInfo{44100, 22050, 0.5, 2}),
            R"({"sampleRate":44100,"frameCount":22050,"durationSeconds":0.5,"channels":2})");
  // Infinity has no JSON form and is written as null, and 0.0 keeps its decimal point.
  EXPECT_EQ(to_compact(
                AudioPeaks{48000, 8, {-0.5f, 0.25f, 0.0f, std::numeric_limits<float>::infinity()}}),
            R"({"sourceSampleRate":48000,"frameCount":8,"interleaved":[-0.5,0.25,0.0,null]})");
  EXPECT_EQ(to_compact(ClipPeakAnalysis{0.75f, 900}),
            R"({"peakLinear":0.75,"analyzedFrames":900})");
  // The nullopt third field of the audio file is left out of the object rather than written as
  // null.
  EXPECT_EQ(to_compact(RenderedAudioFile{{"app", "bounces/reverse-5.wav", std::nullopt}, 3, 48000}),
            R"({"audioFile":{"source":"app","path":"bounces/reverse-5.wav"},"frameCount":3,)"
            R"("sampleRate":48000})");
}

}  // namespace
}  // namespace korvanel::interface::commands
