/*
 * Exercises the analysis cache against a scratch folder: how keys become file names, that written
 * envelopes are compact and read back equal, which file contents are deleted as unparsable, which
 * are kept and missed, and that mismatched results or blocked paths leave no files behind.
 */
#include "korvanel/audio/cache/analysis_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "korvanel/audio/analysis/analysis_request.h"
#include "scratch_dir.h"

namespace korvanel::audio::cache {
namespace {

namespace fs = std::filesystem;
using korvanel::audio::analysis::AnalysisResult;
using korvanel::audio::analysis::AnalysisStatus;
using korvanel::audio::analysis::TempoAnalysis;
using korvanel::audio::analysis::transient_analysis_kind;
using korvanel::audio::analysis::TransientAnalysis;
using korvanel::testing::ScratchDir;

// A fixed 64-digit lower-case hex text, the form the key's sha256 field takes.
const std::string kHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

AnalysisCacheKey tempo_key(std::uint32_t rate = 48000) {
  return {kHash, "tempo", 1, rate};
}
// The kind comes from transient_analysis_kind, so sensitivities that round alike share one file.
AnalysisCacheKey transient_key(double sensitivity, std::uint32_t rate = 44100) {
  return {kHash, transient_analysis_kind(sensitivity), 1, rate};
}

// Two BPM candidates and two downbeats; fields left at their defaults still appear in the written
// JSON.
TempoAnalysis sample_tempo() {
  TempoAnalysis tempo;
  tempo.bpm_candidates = {{120.0, 0.75}, {60.0, 0.5}};
  tempo.downbeat_frame_candidates = {24000, 48000};
  tempo.source_sample_rate = 48000;
  tempo.source_frames = 480000;
  return tempo;
}

TransientAnalysis sample_transients() {
  TransientAnalysis transients;
  transients.transient_frames = {2880, 5280};
  transients.sensitivity = 0.5;
  transients.source_sample_rate = 44100;
  transients.source_frames = 44100;
  return transients;
}

// File names are built without touching the disk, so a folder that does not exist is fine here.
TEST(AnalysisCacheFiles, NamesCarryHashRateKindAndVersion) {
  const fs::path dir = "/cache";
  EXPECT_EQ(analysis_cache_file_path(dir, tempo_key()),
            "/cache/" + kHash + "-sr48000-tempo-v1.json");
  EXPECT_EQ(analysis_cache_file_path(dir, transient_key(0.5)),
            "/cache/" + kHash + "-sr44100-transients-s050-v1.json");
  // Sensitivity is kept to hundredths in three digits: 0.004 names the same file as 0.0, 0.005
  // gives s001 and 1.0 gives s100.
  EXPECT_EQ(analysis_cache_file_path(dir, transient_key(0.004)),
            analysis_cache_file_path(dir, transient_key(0.0)));
  EXPECT_EQ(analysis_cache_file_path(dir, transient_key(0.005)).filename().string(),
            kHash + "-sr44100-transients-s001-v1.json");
  EXPECT_EQ(analysis_cache_file_path(dir, transient_key(1.0)).filename().string(),
            kHash + "-sr44100-transients-s100-v1.json");
  // A kind is sanitized before it becomes part of a name.
  EXPECT_EQ(analysis_cache_file_path(dir, {kHash, "../x y", 2, 8000}).filename().string(),
            kHash + "-sr8000-___x_y-v2.json");
}

TEST(AnalysisCacheFiles, WritesCompactEnvelopesThroughARename) {
  ScratchDir dir("analysis-cache");
  // Two levels of missing folders, created by the first write.
  const fs::path cache = dir / "nested/audio-analysis";
  write_cached_analysis(cache, tempo_key(), sample_tempo());
  write_cached_analysis(cache, transient_key(0.5), sample_transients());
  // No white space, and variableTempoSuspected appears as false though the sample never set it.
  EXPECT_EQ(ScratchDir::read(analysis_cache_file_path(cache, tempo_key())),
            R"({"analysis_version":1,"payload":{"status":"ok","bpmCandidates":[{"bpm":120.0,)"
            R"("confidence":0.75},{"bpm":60.0,"confidence":0.5}],"downbeatFrameCandidates":)"
            R"([24000,48000],"variableTempoSuspected":false,"sourceSampleRate":48000,)"
            R"("sourceFrames":480000}})");
  EXPECT_EQ(ScratchDir::read(analysis_cache_file_path(cache, transient_key(0.5))),
            R"({"analysis_version":1,"payload":{"transientFrames":[2880,5280],"truncated":false,)"
            R"("sensitivity":0.5,"sourceSampleRate":44100,"sourceFrames":44100}})");
  // No temporary file is left behind.
  EXPECT_EQ(dir.names("nested/audio-analysis"),
            (std::vector<std::string>{kHash + "-sr44100-transients-s050-v1.json",
                                      kHash + "-sr48000-tempo-v1.json"}));

  // Both kinds come back equal to what was written.
  EXPECT_EQ(read_cached_analysis(cache, tempo_key()), AnalysisResult(sample_tempo()));
  EXPECT_EQ(read_cached_analysis(cache, transient_key(0.5)), AnalysisResult(sample_transients()));
  // Another decoding rate or sensitivity is another file.
  EXPECT_FALSE(read_cached_analysis(cache, tempo_key(44100)));
  // 0.51 rounds to a different kind than 0.5, so it names another file.
  EXPECT_FALSE(read_cached_analysis(cache, transient_key(0.51)));
}

TEST(AnalysisCacheFiles, AHitIsReturnedAsStored) {
  ScratchDir dir("analysis-cache");
  TransientAnalysis stored = sample_transients();
  stored.sensitivity = 0.0;  // analysed first at 0, read back for 0.004
  stored.source_frames = 1;
  write_cached_analysis(dir.path(), transient_key(0.0), stored);
  // The hit carries the stored sensitivity 0.0 and source_frames 1, not the requested 0.004: the
  // read does not adjust the payload to the key.
  EXPECT_EQ(read_cached_analysis(dir.path(), transient_key(0.004)), AnalysisResult(stored));
  // The array form of the envelope reads like the object form.
  dir.write(analysis_cache_file_path(dir.path(), tempo_key()).filename().string(),
            R"([1,["tooShort",[],[],false,48000,95520]])");
  TempoAnalysis short_one;
  short_one.status = AnalysisStatus::too_short;
  short_one.source_sample_rate = 48000;
  short_one.source_frames = 95520;
  // The array fields map in order onto status, BPM candidates, downbeats, variable-tempo flag,
  // sample rate and frames.
  EXPECT_EQ(read_cached_analysis(dir.path(), tempo_key()), AnalysisResult(short_one));
}

TEST(AnalysisCacheFiles, UnparsableFilesAreDeletedAndMissed) {
  ScratchDir dir("analysis-cache");
  const std::string valid_transients =
      R"({"analysis_version":1,"payload":{"transientFrames":[],"truncated":false,)"
      R"("sensitivity":0.5,"sourceSampleRate":44100,"sourceFrames":0}})";
  struct Case {
    AnalysisCacheKey key;
    std::string bytes;
  };
  // Each case fails differently: an empty object, an empty file, trailing text, a payload of the
  // other kind, a repeated key, and a negative version.
  const Case cases[] = {
      {tempo_key(), "{}"},
      {tempo_key(), ""},
      {transient_key(0.5), valid_transients + "x"},
      {tempo_key(), valid_transients},  // a transient payload under a tempo name
      {transient_key(0.5), R"({"analysis_version":1,"analysis_version":1,"payload":{}})"},
      {transient_key(0.5), R"({"analysis_version":-1,"payload":{}})"},
  };
  // Every case is both missed and deleted.
  for (const Case& c : cases) {
    const fs::path file = analysis_cache_file_path(dir.path(), c.key);
    dir.write(file.filename().string(), c.bytes);
    EXPECT_FALSE(read_cached_analysis(dir.path(), c.key)) << c.bytes;
    EXPECT_FALSE(fs::exists(file)) << c.bytes;
  }
  // Trailing white space is no fault.
  dir.write(analysis_cache_file_path(dir.path(), transient_key(0.5)).filename().string(),
            valid_transients + " \n");
  // Such a file is read back as a hit.
  EXPECT_TRUE(read_cached_analysis(dir.path(), transient_key(0.5)));
}

// A readable file of another version is missed yet kept, and a file under an unknown kind is not
// even parsed, so its garbage survives.
TEST(AnalysisCacheFiles, OtherVersionsAndKindsAreMissedAndKept) {
  ScratchDir dir("analysis-cache");
  const fs::path v1 = analysis_cache_file_path(dir.path(), tempo_key());
  dir.write(
      v1.filename().string(),
      R"({"analysis_version":2,"payload":{"status":"ok","bpmCandidates":[],)"
      R"("downbeatFrameCandidates":[],"variableTempoSuspected":true,"sourceSampleRate":1,"sourceFrames":1}})");
  EXPECT_FALSE(read_cached_analysis(dir.path(), tempo_key()));
  EXPECT_TRUE(fs::exists(v1));
  // The next write replaces it.
  write_cached_analysis(dir.path(), tempo_key(), sample_tempo());
  EXPECT_EQ(read_cached_analysis(dir.path(), tempo_key()), AnalysisResult(sample_tempo()));

  const AnalysisCacheKey odd{kHash, "tempi", 1, 48000};
  const fs::path odd_file = analysis_cache_file_path(dir.path(), odd);
  dir.write(odd_file.filename().string(), "garbage");
  EXPECT_FALSE(read_cached_analysis(dir.path(), odd));
  EXPECT_TRUE(fs::exists(odd_file));
}

TEST(AnalysisCacheFiles, MismatchedResultsAndFailedWritesLeaveNothing) {
  ScratchDir dir("analysis-cache");
  // A tempo key given a transient result, a transient key given a tempo result, and an unknown
  // kind all write nothing, not even a temporary file.
  write_cached_analysis(dir.path(), tempo_key(), sample_transients());
  write_cached_analysis(dir.path(), transient_key(0.5), sample_tempo());
  write_cached_analysis(dir.path(), {kHash, "tempo-ish", 1, 48000}, sample_tempo());
  EXPECT_TRUE(dir.names().empty());

  // A folder where the cache file belongs makes the rename fail: the temporary file goes.
  const fs::path blocked = analysis_cache_file_path(dir.path(), tempo_key());
  fs::create_directories(blocked / "inside");
  write_cached_analysis(dir.path(), tempo_key(), sample_tempo());
  // Only the blocking folder is listed: the temporary file was unlinked after the rename failed.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{blocked.filename().string()}));

  // A file where the cache folder belongs: nothing can be written, nothing fails.
  const fs::path not_a_folder = dir.write("plain-file", "x");
  // Creating the folder fails, and a read from the same path is a plain miss.
  write_cached_analysis(not_a_folder, tempo_key(), sample_tempo());
  EXPECT_FALSE(read_cached_analysis(not_a_folder, tempo_key()));
}

}  // namespace
}  // namespace korvanel::audio::cache
