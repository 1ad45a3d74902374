/*
 * Checks how the export_audio_mixdown `options` argument is read and how the mixdown, stem and
 * bounce replies and the progress event are written. read_options wraps an arguments text in
 * InvokePayload and reads its "options" key as optional, so absence, null and each accepted shape
 * go through one reader, and a bad value comes back as argument_error text naming the command and
 * argument. Written replies are compared byte for byte, and some are read back in both read modes
 * to show the writer and reader agree.
 */
#include "korvanel/protocol/mixdown_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "command_arg_support.h"
#include "daw/core/json/command_arguments.h"
#include "daw/core/json/io.h"
#include "json_read_support.h"

namespace korvanel::protocol {
namespace {

using daw::json::ReadMode;
using daw::json::to_compact;
using korvanel::testing::kBothModes;
using korvanel::testing::read_in;
using testing::argument_error;
using testing::InvokePayload;

constexpr std::string_view kCommand = "export_audio_mixdown";

// The `options` argument as the command takes it: absent or null is none.
daw::Result<std::optional<MixdownExportOptions>> read_options(const std::string& arguments) {
  const InvokePayload payload(arguments);
  return daw::json::read_optional_command_argument<MixdownExportOptions>(kCommand, "options",
                                                                         payload.arguments());
}

TEST(MixdownExportOptions, ReadsEveryAcceptedForm) {
  struct Case {
    const char* arguments;
    std::optional<MixdownExportOptions> expected;
  };
  const MixdownExportOptions none{};
  // The array form is positional, tailSeconds, projectPath, range, so [2.5] sets only the tail and
  // [-3, null, [8, 4]] sets tail and range; integers are read as doubles, object keys may come in
  // any order, unknown keys such as "extra" are ignored, and a null field counts as absent.
  const Case cases[] = {
      // Four spellings of "render with every default".
      {R"({"path": "/o.wav"})", std::nullopt},
      {R"({"options": null})", std::nullopt},
      {R"({"options": {}})", none},
      {R"({"options": []})", none},
      {R"({"options": [2.5]})", MixdownExportOptions{2.5, std::nullopt, std::nullopt}},
      {R"({"options": [-3, null, [8, 4]]})",
       MixdownExportOptions{-3.0, std::nullopt, MixdownRangePayload{8.0, 4.0}}},
      {R"({"options": {"range": {"startBeat": 4, "endBeat": 16.5}, "projectPath": "/p.korvanel",)"
       R"( "tailSeconds": null, "extra": 1}})",
       MixdownExportOptions{std::nullopt, "/p.korvanel", MixdownRangePayload{4.0, 16.5}}},
  };
  // ASSERT stops the test at the first case that fails to read, printing its text and error.
  for (const Case& c : cases) {
    const auto read = read_options(c.arguments);
    ASSERT_TRUE(read) << c.arguments << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.arguments;
  }
}

TEST(MixdownExportOptions, ErrorTexts) {
  struct Case {
    const char* options;
    const char* message;
  };
  // An options array may hold at most three elements and a range exactly two; a range that is too
  // short names the struct and its two expected elements, one too long gets the generic "fewer
  // elements" message, and a missing endBeat is reported by name.
  const Case cases[] = {
      {R"([1, null, null, 4])", "invalid length 4, expected fewer elements in array"},
      {R"("x")", R"(invalid type: string "x", expected struct MixdownExportOptions)"},
      {R"({"range": 3})", "invalid type: integer `3`, expected struct MixdownRangePayload"},
      {R"({"range": [1]})",
       "invalid length 1, expected struct MixdownRangePayload with 2 elements"},
      {R"({"range": [1, 2, 3]})", "invalid length 3, expected fewer elements in array"},
      {R"({"range": {"startBeat": 1}})", "missing field `endBeat`"},
      {R"({"range": {"startBeat": "1", "endBeat": 2}})",
       R"(invalid type: string "1", expected f64)"},
      {R"({"tailSeconds": true})", "invalid type: boolean `true`, expected f64"},
      {R"({"projectPath": 1})", "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    // Each case is placed as the value of "options", so only that value varies and the error is
    // wrapped with the command and argument names.
    const auto read = read_options(std::string(R"({"options": )") + c.options + "}");
    ASSERT_FALSE(read) << c.options;
    EXPECT_EQ(read.error(), argument_error(kCommand, "options", c.message)) << c.options;
  }
}

TEST(MixdownReplies, ExactBytes) {
  // A cancelled export writes the same four keys as a completed one, with 0 frames here.
  EXPECT_EQ(
      to_compact(MixdownExportResult{MixdownStatus::completed, "/out/mix.wav", 96000, 48000}),
      R"({"status":"completed","path":"/out/mix.wav","totalFrames":96000,"sampleRate":48000})");
  EXPECT_EQ(to_compact(MixdownExportResult{MixdownStatus::cancelled, "/out/mix.wav", 0, 44100}),
            R"({"status":"cancelled","path":"/out/mix.wav","totalFrames":0,"sampleRate":44100})");

  // An empty stem list still writes "stems" as [].
  EXPECT_EQ(to_compact(StemsExportResult{MixdownStatus::cancelled, "/stems", {}, 48000}),
            R"({"status":"cancelled","dir":"/stems","stems":[],"sampleRate":48000})");
  EXPECT_EQ(to_compact(StemsExportResult{
                MixdownStatus::completed, "/stems", {{"t1", "Bass", "01 Bass.wav"}}, 48000}),
            R"({"status":"completed","dir":"/stems","stems":[{"trackId":"t1","trackName":"Bass",)"
            R"("fileName":"01 Bass.wav"}],"sampleRate":48000})");

  // A cancelled bounce has no clip key at all.
  EXPECT_EQ(to_compact(BounceClipsResult{MixdownStatus::cancelled, "t2", std::nullopt, 48000}),
            R"({"status":"cancelled","trackId":"t2","sampleRate":48000})");
  // The clip leaves sourceOffsetSamples and gainDb unset, and they are written as 0 and 0.0; the
  // audio file's absent third field is left out of its object.
  project::AudioClip clip;
  clip.id = "bounce-1";
  clip.start_beat = 4.0;
  clip.length_beats = 8.0;
  clip.audio_file = {"app", "bounces/b.wav", std::nullopt};
  clip.name = "Bounce";
  const BounceClipsResult bounced{MixdownStatus::completed, "t2", clip, 48000};
  EXPECT_EQ(to_compact(bounced),
            R"({"status":"completed","trackId":"t2","clip":{"id":"bounce-1","startBeat":4.0,)"
            R"("lengthBeats":8.0,"audioFile":{"source":"app","path":"bounces/b.wav"},)"
            R"("sourceOffsetSamples":0,"gainDb":0.0,"name":"Bounce"},"sampleRate":48000})");
  // The bounced result, clip included, must read back equal in each read mode.
  for (const ReadMode mode : kBothModes) {
    EXPECT_EQ(read_in<BounceClipsResult>(mode, to_compact(bounced)).value(), bounced);
  }
}

TEST(MixdownProgressPayload, MixdownHasTwoKeysStemsFive) {
  // The three stem fields are left empty, so only the two frame counts are written; totalFrames is
  // the largest 64-bit unsigned value and comes out in full.
  const auto mixdown = mixdown_progress_event({4096, 18446744073709551615u, {}, {}, {}});
  ASSERT_TRUE(mixdown);
  EXPECT_EQ(mixdown->name, "mixdown:progress");
  EXPECT_EQ(mixdown->payload, R"({"renderedFrames":4096,"totalFrames":18446744073709551615})");
  // With all three stem fields present the payload has five keys; index 0 is written because it is
  // present, not skipped as zero.
  const auto stem = mixdown_progress_event({0, 48000, 0, 3, "Lead \"Vox\""});
  EXPECT_EQ(stem->payload, R"({"renderedFrames":0,"totalFrames":48000,"stemIndex":0,"stemCount":3,)"
                           R"("stemName":"Lead \"Vox\""})");
  // A payload with the stem fields set must read back equal in each read mode.
  const MixdownProgressPayload payload{1, 2, 0, 3, "x"};
  for (const ReadMode mode : kBothModes) {
    EXPECT_EQ(read_in<MixdownProgressPayload>(mode, to_compact(payload)).value(), payload);
  }
}

}  // namespace
}  // namespace korvanel::protocol
