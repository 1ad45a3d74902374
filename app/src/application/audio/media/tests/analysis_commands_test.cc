/*
 * Tests the tempo and transient analysis commands on WAV files written into a scratch
 * installation. Each analysis is expected to land in a cache file named from the file's SHA-256,
 * the rate, the kind and "-v1.json", holding {"analysis_version":1,"payload":...}. A later call on
 * the same bytes should return whatever that file holds. Further cases cover the sensitivity clamp
 * and its effect on the cache name, the 8192-transient cap, decode failures that write no cache,
 * runs with no cache folder, and rewriting an unreadable cache file.
 */
#include "korvanel/audio/media/analysis_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "daw/core/sha256.h"
#include "media_test_support.h"

namespace korvanel::audio::media {
namespace {

namespace fs = std::filesystem;
using analysis::AnalysisStatus;
using analysis::TempoAnalysis;
using analysis::TransientAnalysis;
using korvanel::testing::ScratchDir;
using testing::Installation;

// Builds interleaved stereo of the given number of frames, silent except for a full-scale frame on
// both channels every period frames from frame 0. With 24000 frames between clicks at 48000 frames
// a second, that is a click each half second, hence the 120 BPM expected below.
std::vector<float> click_track(std::uint64_t frames, std::uint64_t period) {
  std::vector<float> samples(2 * frames, 0.0f);
  for (std::uint64_t f = 0; f < frames; f += period)
    samples[2 * f] = samples[2 * f + 1] = 1.0f;
  return samples;
}

class AnalysisCommands : public ::testing::Test {
 protected:
  // The expected cache name is built from the file's content hash rather than its path, which is
  // why a copy shares it below.
  std::string cache_name(const fs::path& file, std::uint32_t rate, std::string_view kind) {
    return daw::sha256_file_hex(file).value() + "-sr" + std::to_string(rate) + "-" +
           std::string(kind) + "-v1.json";
  }

  Installation install_;
  AppFolderResolver resolver_ = install_.resolver();
  audio::cache::PcmCache cache_;
};

TEST_F(AnalysisCommands, TempoOfAClickTrackIsAnalysedOnceThenServedFromTheCache) {
  const auto file = install_.wav("loops/beat.wav", click_track(480000, 24000));
  const auto first = analyze_audio_source_tempo(cache_, resolver_, file.string());
  ASSERT_TRUE(first) << first.error();
  ASSERT_FALSE(first->bpm_candidates.empty());
  EXPECT_DOUBLE_EQ(first->bpm_candidates[0].bpm, 120.0);
  EXPECT_EQ(first->source_frames, 480000u);

  // The cache file must hold the compact JSON of the same answer, wrapped with the analysis
  // version.
  const std::string name = cache_name(file, 48000, "tempo");
  const fs::path cached = install_.cache_dir() / name;
  EXPECT_EQ(ScratchDir::read(cached),
            R"({"analysis_version":1,"payload":)" + daw::json::to_compact(*first) + "}");

  // What the cache holds is the answer, without a new analysis.
  TempoAnalysis planted;
  planted.bpm_candidates = {{99.0, 0.5}};
  planted.source_frames = 1;
  // Overwrites the cache with a different answer; getting that answer back shows the second call
  // reads the cache instead of analysing.
  install_.dir().write(
      fs::relative(cached, install_.dir().path()).string(),
      R"({"analysis_version":1,"payload":)" + daw::json::to_compact(planted) + "}");
  EXPECT_EQ(analyze_audio_source_tempo(cache_, resolver_, file.string()).value(), planted);

  // The same bytes under another name share the cache file.
  fs::copy_file(file, install_.dir() / "elsewhere.wav");
  EXPECT_EQ(
      analyze_audio_source_tempo(cache_, resolver_, (install_.dir() / "elsewhere.wav").string())
          .value(),
      planted);
}

// 72000 silent frames are expected to give too_short, and that status is cached and served like
// any other answer.
TEST_F(AnalysisCommands, ShortAudioIsAnAnswerAndIsCached) {
  const auto file = install_.wav("short.wav", std::vector<float>(2 * 72000, 0.0f));
  const auto analysis = analyze_audio_source_tempo(cache_, resolver_, file.string());
  ASSERT_TRUE(analysis) << analysis.error();
  EXPECT_EQ(analysis->status, AnalysisStatus::too_short);
  EXPECT_EQ(analysis->source_frames, 72000u);
  EXPECT_TRUE(fs::exists(install_.cache_dir() / cache_name(file, 48000, "tempo")));
  EXPECT_EQ(analyze_audio_source_tempo(cache_, resolver_, file.string()).value(), *analysis);
}

TEST_F(AnalysisCommands, SensitivityIsClampedAndNamesTheCacheFile) {
  const auto file = install_.wav("clicks.wav", click_track(96000, 12000));
  struct Case {
    std::optional<double> sensitivity;
    double used;
    const char* kind;
  };
  // No sensitivity means 0.5. Values are clamped to [0, 1] and written into the name as three
  // digits, so 7.0 names s100, -0.3 names s000, and 0.004 also lands on s000.
  for (const Case c :
       {Case{std::nullopt, 0.5, "transients-s050"}, Case{7.0, 1.0, "transients-s100"},
        Case{-0.3, 0.0, "transients-s000"}, Case{0.004, 0.0, "transients-s000"}}) {
    const auto analysis =
        analyze_audio_source_transients(cache_, resolver_, file.string(), c.sensitivity);
    ASSERT_TRUE(analysis) << analysis.error();
    // 0.004 shares the file of 0, analysed first: the stored sensitivity comes back.
    EXPECT_EQ(analysis->sensitivity, c.used);
    EXPECT_EQ(analysis->transient_frames,
              (std::vector<std::uint64_t>{12000, 24000, 36000, 48000, 60000, 72000, 84000}));
    EXPECT_TRUE(fs::exists(install_.cache_dir() / cache_name(file, 48000, c.kind))) << c.kind;
  }
  ASSERT_TRUE(analyze_audio_source_tempo(cache_, resolver_, file.string()));
  const std::string hash = daw::sha256_file_hex(file).value();
  // One tempo file plus three transient files: the four sensitivity cases used only three distinct
  // names.
  EXPECT_EQ(
      install_.dir().names("cache/com.korvanel.daw/audio-analysis"),
      (std::vector<std::string>{
          hash + "-sr48000-tempo-v1.json", hash + "-sr48000-transients-s000-v1.json",
          hash + "-sr48000-transients-s050-v1.json", hash + "-sr48000-transients-s100-v1.json"}));
}

TEST_F(AnalysisCommands, MoreThanTheMaximumKeepsTheStrongestInTimeOrder) {
  // At 200 Hz a hop is one frame and the minimum gap ten: a click every ten frames gives
  // 8299 transients, of which the first 8192 (all equally strong) remain.
  const auto file = install_.wav("dense.wav", click_track(83000, 10), 200);
  const auto analysis = analyze_audio_source_transients(cache_, resolver_, file.string(), 0.5);
  ASSERT_TRUE(analysis) << analysis.error();
  EXPECT_TRUE(analysis->truncated);
  ASSERT_EQ(analysis->transient_frames.size(), 8192u);
  EXPECT_EQ(analysis->transient_frames.front(), 10u);
  // The last kept click is the 8192nd, at 8192 × 10 frames.
  EXPECT_EQ(analysis->transient_frames.back(), 81920u);
}

// A missing or undecodable file must fail with the decoder's message and leave no cache folder
// behind.
TEST_F(AnalysisCommands, FailuresAndRunsWithoutACache) {
  const auto missing = install_.dir() / "missing.wav";
  EXPECT_EQ(analyze_audio_source_tempo(cache_, resolver_, missing.string()).error(),
            "decode " + missing.string() + ": audio io error: stat " + missing.string() +
                ": No such file or directory");
  EXPECT_EQ(analyze_audio_source_transients(cache_, resolver_, missing.string(), 0.5).error(),
            "decode " + missing.string() + ": audio io error: stat " + missing.string() +
                ": No such file or directory");
  EXPECT_FALSE(fs::exists(install_.cache_dir()));

  const auto broken = install_.dir().write("broken.wav", "RIFF but nothing else");
  const auto refused = analyze_audio_source_tempo(cache_, resolver_, broken.string());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().starts_with("decode " + broken.string() + ": audio io error: decode: "))
      << refused.error();
  EXPECT_FALSE(fs::exists(install_.cache_dir()));

  // No local data folder: analysed, nothing hashed or written.
  install_.environment().erase("XDG_CACHE_HOME");
  install_.environment().erase("HOME");
  const AppFolderResolver homeless = install_.resolver();
  const auto file = install_.wav("plain.wav", click_track(96000, 24000));
  const auto analysis = analyze_audio_source_tempo(cache_, homeless, file.string());
  ASSERT_TRUE(analysis) << analysis.error();
  EXPECT_EQ(analysis->status, AnalysisStatus::ok);
  EXPECT_FALSE(fs::exists(install_.dir() / "cache"));
}

// A truncated cache file is treated as absent: the job analyses again and replaces it with a
// complete entry.
TEST_F(AnalysisCommands, AnUnreadableCacheFileIsRewritten) {
  const auto file = install_.wav("loop.wav", click_track(96000, 24000));
  const fs::path cached = install_.cache_dir() / cache_name(file, 48000, "transients-s050");
  install_.dir().write(fs::relative(cached, install_.dir().path()).string(),
                       "{\"analysis_version\":");
  const auto analysis =
      run_transient_analysis_job(cache_, file.string(), install_.cache_dir(), 0.5);
  ASSERT_TRUE(analysis) << analysis.error();
  EXPECT_EQ(ScratchDir::read(cached),
            R"({"analysis_version":1,"payload":)" + daw::json::to_compact(*analysis) + "}");
}

}  // namespace
}  // namespace korvanel::audio::media
