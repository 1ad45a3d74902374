// The two whole-file analyses through the dispatcher, with the analysis cache in the
// harness's own local data folder.

#include "korvanel/interface/media_commands/analysis_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_harness.h"
#include "daw/audio_graph/float_wav_writer.h"
#include "daw/core/sha256.h"
#include "scratch_dir.h"

namespace korvanel::interface::media_commands {
namespace {

namespace fs = std::filesystem;
using korvanel::testing::CommandHarness;
using korvanel::testing::ScratchDir;

// Four seconds of clicks at 120 bpm.
fs::path clicks(const fs::path& file) {
  // Stereo at 48000 Hz for 4 s: 2 × 4 × 48000 = 384000 samples, or 192000 frames, which the cache
  // test later finds as sourceFrames.
  constexpr std::uint32_t kRate = 48000;
  std::vector<float> samples(2 * 4 * kRate, 0.0f);
  // Eight beats in four seconds, one every kRate / 2 = 24000 frames, which is 120 bpm.
  for (std::size_t beat = 0; beat < 8; ++beat) {
    for (std::size_t i = 0; i < 200; ++i) {
      const std::size_t frame = beat * kRate / 2 + i;
      // Each click lasts 200 frames on both channels and decays from 0.8 with a time constant of
      // 40 frames.
      samples[2 * frame] = samples[2 * frame + 1] = 0.8f * std::exp(-static_cast<float>(i) / 40.0f);
    }
  }
  EXPECT_TRUE(daw::audio_graph::write_float_wav_file(file, 2, kRate, samples));
  return file;
}

// A missing folder gives an empty list, because the error_code overload reports the error instead
// of throwing; names are sorted so comparisons do not depend on directory order.
std::vector<std::string> cache_files(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class AnalysisCommands : public ::testing::Test {
 protected:
  fs::path cache() { return harness_.app().root() / "local/audio-analysis"; }
  std::string args(const fs::path& file, std::string_view more = {}) {
    // Builds {"absolutePath":"..."} with `more` spliced before the closing brace, so `more` must
    // start with a comma.
    return R"({"absolutePath":")" + file.string() + "\"" + std::string(more) + "}";
  }

  ScratchDir dir_{"analysis-commands"};
  CommandHarness harness_;
};

TEST_F(AnalysisCommands, TheSecondCallOfAKindAnswersFromItsOneCacheFile) {
  const fs::path file = clicks(dir_ / "clicks.wav");
  const std::string hash = daw::sha256_file_hex(file).value();
  struct Case {
    std::string_view command;
    std::string more;
    std::string cache_name;
  };
  // Cache names join the file's SHA-256, the rate, the kind and a version; transients also carry
  // the sensitivity, with 0.25 written as s025.
  for (const Case& c : {Case{"analyze_audio_source_tempo", "", hash + "-sr48000-tempo-v1.json"},
                        Case{"analyze_audio_source_transients", R"(,"sensitivity":0.25)",
                             hash + "-sr48000-transients-s025-v1.json"}}) {
    SCOPED_TRACE(std::string(c.command));
    // Clearing the cache first makes the first call compute the result and write exactly one file.
    fs::remove_all(cache());
    const auto first = harness_.call(c.command, args(file, c.more));
    ASSERT_TRUE(first.resolved()) << first.error();
    EXPECT_NE(first.json().find(R"("sourceSampleRate":48000,)"), std::string::npos) << first.json();
    ASSERT_EQ(cache_files(cache()), std::vector<std::string>{c.cache_name});

    // Mark the cached result: the second call can only have it from there.
    const fs::path entry = cache() / c.cache_name;
    std::string cached = ScratchDir::read(entry);
    const std::string frames = R"("sourceFrames":192000)";
    const std::size_t at = cached.find(frames);
    ASSERT_NE(at, std::string::npos) << cached;
    // Rewriting 192000 as 7 marks the entry; a recomputed result would report 192000 again.
    cached.replace(at, frames.size(), R"("sourceFrames":7)");
    std::ofstream(entry, std::ios::binary | std::ios::trunc) << cached;

    const auto second = harness_.call(c.command, args(file, c.more));
    ASSERT_TRUE(second.resolved()) << second.error();
    std::string expected = first.json();
    // The expected reply is the first reply with the same edit, so every other field must come
    // back unchanged.
    expected.replace(expected.find(frames), frames.size(), R"("sourceFrames":7)");
    EXPECT_EQ(second.json(), expected);
    // Answering from the cache must not add a second file.
    EXPECT_EQ(cache_files(cache()), std::vector<std::string>{c.cache_name});
  }
}

TEST_F(AnalysisCommands, FailuresAndArguments) {
  const fs::path gone = dir_ / "gone.wav";
  const auto tempo = harness_.call("analyze_audio_source_tempo", args(gone));
  // rfind at 0 checks only the prefix; the OS error text after it is not pinned.
  EXPECT_EQ(tempo.error().rfind("decode " + gone.string() + ": audio io error: ", 0), 0u)
      << tempo.error();
  // A string sensitivity is refused during argument decoding, before any file is read, and the
  // message names both the key and the command.
  EXPECT_EQ(
      harness_.call("analyze_audio_source_transients", args(gone, R"(,"sensitivity":"x")")).error(),
      "invalid args `sensitivity` for command `analyze_audio_source_transients`: invalid "
      "type: string \"x\", expected f64");
  // Absent and null sensitivities both fall back to one half.
  const fs::path file = clicks(dir_ / "clicks.wav");
  for (const std::string_view more : {"", R"(,"sensitivity":null)"}) {
    const auto answer = harness_.call("analyze_audio_source_transients", args(file, more));
    ASSERT_TRUE(answer.resolved()) << answer.error();
    EXPECT_NE(answer.json().find(R"("sensitivity":0.5)"), std::string::npos) << answer.json();
  }
  // The failing calls leave the missing path missing.
  EXPECT_FALSE(fs::exists(dir_ / "gone.wav"));
}

}  // namespace
}  // namespace korvanel::interface::media_commands
