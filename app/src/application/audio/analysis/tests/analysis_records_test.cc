/*
 * Pins the JSON form of the analysis records and the analysis kind names. Writing emits every key
 * in a fixed order. Reading accepts objects with keys in any order and unknown keys skipped,
 * arrays by field position, and one-key variant objects. Bad input is refused with exact messages
 * that end in a line and column. The kind tests fix the strings transient_analysis_kind builds and
 * which strings analysis_kind_family recognises.
 */
#include "korvanel/audio/analysis/analysis_records.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "korvanel/audio/analysis/analysis_request.h"

namespace korvanel::audio::analysis {
namespace {

using daw::json::read_text;
using daw::json::to_compact;

// A default TempoAnalysis still writes all six keys, empty arrays and zeros included.
TEST(AnalysisRecords, WriteEveryKeyInOrder) {
  EXPECT_EQ(to_compact(TempoAnalysis{}),
            R"({"status":"ok","bpmCandidates":[],"downbeatFrameCandidates":[],)"
            R"("variableTempoSuspected":false,"sourceSampleRate":0,"sourceFrames":0})");
  TempoAnalysis tempo;
  tempo.status = AnalysisStatus::too_short;
  // An infinite confidence is written as null, and too_short is spelled "tooShort".
  tempo.bpm_candidates = {{120.0, 18.0 / 18.05}, {60.0, std::numeric_limits<double>::infinity()}};
  tempo.downbeat_frame_candidates = {24000, 48000};
  tempo.variable_tempo_suspected = true;
  tempo.source_sample_rate = 48000;
  tempo.source_frames = 480000;
  EXPECT_EQ(
      to_compact(tempo),
      R"({"status":"tooShort","bpmCandidates":[{"bpm":120.0,"confidence":0.9972299168975068},)"
      R"({"bpm":60.0,"confidence":null}],"downbeatFrameCandidates":[24000,48000],)"
      R"("variableTempoSuspected":true,"sourceSampleRate":48000,"sourceFrames":480000})");
  TransientAnalysis transients;
  // The largest 64-bit frame, 2^64 − 1, must come out digit for digit, which a round trip through
  // double could not give.
  transients.transient_frames = {2880, 18446744073709551615u};
  transients.sensitivity = 0.35;
  EXPECT_EQ(to_compact(transients),
            R"({"transientFrames":[2880,18446744073709551615],"truncated":false,)"
            R"("sensitivity":0.35,"sourceSampleRate":0,"sourceFrames":0})");
  // The envelope's own keys are snake_case while its payload stays camelCase; a default
  // TransientAnalysis has sensitivity 0.5.
  const CachedAnalysisEnvelope<TransientAnalysis> envelope{1, TransientAnalysis{}};
  EXPECT_EQ(to_compact(envelope),
            R"({"analysis_version":1,"payload":{"transientFrames":[],"truncated":false,)"
            R"("sensitivity":0.5,"sourceSampleRate":0,"sourceFrames":0}})");
}

TEST(AnalysisRecords, ReadObjectsInAnyOrderAndArrays) {
  TempoAnalysis expected;
  expected.status = AnalysisStatus::too_short;
  expected.bpm_candidates = {{90.5, 0.25}};
  expected.source_sample_rate = 44100;
  expected.source_frames = 7;
  // The first form reorders the keys, adds an unknown key with nested values, and gives a
  // candidate as a [bpm, confidence] array. The second gives the whole record as an array in field
  // order, with a candidate's keys swapped. The third gives the status as a one-key object with a
  // null value.
  const char* forms[] = {
      R"({"sourceFrames":7,"extra":[1,{"x":2}],"status":"tooShort","bpmCandidates":[[90.5,0.25]],)"
      R"("downbeatFrameCandidates":[],"variableTempoSuspected":false,"sourceSampleRate":44100})",
      R"( ["tooShort",[{"confidence":0.25,"bpm":90.5}],[],false,44100,7] )",
      R"({"status":{"tooShort":null},"bpmCandidates":[{"bpm":90.5,"confidence":0.25}],)"
      R"("downbeatFrameCandidates":[],"variableTempoSuspected":false,"sourceSampleRate":44100,"sourceFrames":7})",
  };
  for (const char* text : forms) {
    const auto read = read_text<TempoAnalysis>(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, expected) << text;
  }
}

// Missing fields are reported at column 1, the object's start. Variant names are case sensitive.
// 4294967296 is 2^32, one past the largest u32. A bare 3 cannot stand for a candidate struct.
TEST(AnalysisRecords, RefuseWhatTheyCannotHold) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"status":"ok","status":"ok"})", "duplicate field `status` at line 1 column 25"},
      {R"({"status":"ok"})", "missing field `bpmCandidates` at line 1 column 1"},
      {R"({"status":"TooShort","bpmCandidates":[],"downbeatFrameCandidates":[],)"
       R"("variableTempoSuspected":false,"sourceSampleRate":1,"sourceFrames":1})",
       "unknown variant `TooShort`, expected `ok` or `tooShort` at line 1 column 11"},
      {R"({"status":"ok","bpmCandidates":[],"downbeatFrameCandidates":[],)"
       R"("variableTempoSuspected":false,"sourceSampleRate":4294967296,"sourceFrames":1})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 114"},
      {R"("ok")", "invalid type: string \"ok\", expected struct TempoAnalysis at line 1 column 1"},
      {R"({"status":"ok","bpmCandidates":[3],"downbeatFrameCandidates":[],)"
       R"("variableTempoSuspected":false,"sourceSampleRate":1,"sourceFrames":1})",
       "invalid type: integer `3`, expected struct TempoBpmCandidate at line 1 column 33"},
  };
  for (const Case& c : cases) {
    const auto read = read_text<TempoAnalysis>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error);
  }
  EXPECT_EQ(read_text<TransientAnalysis>("true").error(),
            "invalid type: boolean `true`, expected struct TransientAnalysis at line 1 column 1");
  // Trailing characters after the value.
  EXPECT_FALSE(read_text<TransientAnalysis>(
      R"({"transientFrames":[],"truncated":false,"sensitivity":0.5,"sourceSampleRate":1,"sourceFrames":1}x)"));
}

// The name carries sensitivity × 100 rounded: 0.004 gives s000, 0.005 gives s001 and 0.125 gives
// s013. Negative and NaN give 0, 7.0 gives s700 as nothing caps at 1, digits are padded to three,
// and 1e12 stops at 4294967295, the largest u32.
TEST(AnalysisKinds, SensitivityInHundredthsWithThreeDigits) {
  struct Case {
    double sensitivity;
    const char* kind;
  };
  for (const Case c : {Case{0.0, "transients-s000"}, Case{0.004, "transients-s000"},
                       Case{0.005, "transients-s001"}, Case{0.5, "transients-s050"},
                       Case{0.125, "transients-s013"}, Case{1.0, "transients-s100"},
                       Case{7.0, "transients-s700"}, Case{-0.3, "transients-s000"},
                       Case{std::numeric_limits<double>::quiet_NaN(), "transients-s000"},
                       Case{1e12, "transients-s4294967295"}}) {
    EXPECT_EQ(transient_analysis_kind(c.sensitivity), c.kind) << c.sensitivity;
  }
  // tempo must match exactly, while any text starting with "transients-s" is a transients kind,
  // even with no digits after it.
  EXPECT_EQ(analysis_kind_family("tempo"), AnalysisKindFamily::tempo);
  EXPECT_EQ(analysis_kind_family("transients-s"), AnalysisKindFamily::transients);
  EXPECT_EQ(analysis_kind_family("transients-"), AnalysisKindFamily::unknown);
  EXPECT_EQ(analysis_kind_family("Tempo"), AnalysisKindFamily::unknown);
  EXPECT_EQ(analysis_kind_family("tempo2"), AnalysisKindFamily::unknown);
}

// The unknown "future" key is skipped rather than refused, and analysis_version is read from its
// snake_case key.
TEST(CachedAnalysisEnvelope, KeysAsTheFileSpellsThem) {
  using Envelope = CachedAnalysisEnvelope<TransientAnalysis>;
  const std::string payload =
      R"({"transientFrames":[7],"truncated":true,"sensitivity":0.5,"sourceSampleRate":1,)"
      R"("sourceFrames":2})";
  const auto read =
      read_text<Envelope>(R"({"future":1,"analysis_version":3,"payload":)" + payload + "}");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->analysis_version, 3u);
  EXPECT_EQ(read->payload.transient_frames, std::vector<std::uint64_t>{7});
  // The camel-case spelling is some other key: passed over, so the version is missing.
  EXPECT_EQ(read_text<Envelope>(R"({"analysisVersion":3,"payload":)" + payload + "}").error(),
            "missing field `analysis_version` at line 1 column 1");
  EXPECT_EQ(
      read_text<Envelope>(R"("v3")").error(),
      R"(invalid type: string "v3", expected struct CachedAnalysisEnvelope at line 1 column 1)");
}

}  // namespace
}  // namespace korvanel::audio::analysis
