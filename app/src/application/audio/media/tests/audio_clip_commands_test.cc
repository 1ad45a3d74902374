/*
 * Tests the clip commands: file info, waveform peaks, clip peak, transient detection and reverse
 * rendering. They run through ClipCommandServices built from the fixture's PCM cache, folder
 * resolver, an optional engine rate and a fixed clock. Input files come from the Installation
 * helper or are generated with sox. Written output is checked both as raw float data and with soxi
 * and sox stat. Region arguments are a signed source offset and an optional length. The cases
 * cover negative offsets, regions past the end and bucket limits. They also check the error text
 * for missing files, unsaved projects, a missing app data folder and a blocked bounces folder.
 */
#include "korvanel/audio/media/audio_clip_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "korvanel/audio/media/clip_audio_region.h"
#include "media_test_support.h"
#include "sox_tools.h"

namespace korvanel::audio::media {
namespace {

namespace fs = std::filesystem;
using protocol::AnalyzeClipPeakInput;
using protocol::ComputePeaksInput;
using protocol::DetectTransientsInput;
using protocol::ReverseAudioClipInput;
using korvanel::testing::ScratchDir;
using korvanel::testing::sox_stat;
using korvanel::testing::soxi_info;
using project::AudioFileRef;
using testing::Installation;

// Engine rate stub: analysis and rendering are expected to convert the source to whatever rate it
// reports.
class FixedRate : public platform::EngineSampleRate {
 public:
  explicit FixedRate(std::uint32_t rate) : rate_(rate) {}
  std::uint32_t current_sample_rate() const override { return rate_; }

 private:
  std::uint32_t rate_;
};

// Skips the first 68 bytes and reads the rest as raw 32-bit floats, the encoding soxi reports for
// rendered files below. It relies on the header being exactly that size.
std::vector<float> wav_data(const fs::path& file) {
  const std::string bytes = ScratchDir::read(file);
  std::vector<float> samples((bytes.size() - 68) / 4);
  std::memcpy(samples.data(), bytes.data() + 68, samples.size() * 4);
  return samples;
}

class AudioClipCommands : public ::testing::Test {
 protected:
  // With no engine, the commands are expected to work at the file's own rate. millis is the clock
  // value that names bounce files.
  ClipCommandServices services(const platform::EngineSampleRate* engine = nullptr,
                               std::uint64_t millis = 1'700'000'000'123) {
    return {cache_, resolver_, engine, [millis] { return millis; }};
  }

  template <typename Input>
  Input clip_input(const fs::path& file, std::int64_t offset, std::optional<std::uint64_t> length) {
    Input input;
    // An absolute reference with no hash, so the file path itself is what resolves.
    input.audio_file = {"absolute", file.string(), std::nullopt};
    input.source_offset_samples = offset;
    input.length_samples = length;
    return input;
  }

  Installation install_;
  AppFolderResolver resolver_ = install_.resolver();
  audio::cache::PcmCache cache_;
};

// The file is reported at its own rate: 22050 frames over 44100 give 0.5 s.
TEST_F(AudioClipCommands, FileInfoAtTheFilesOwnRate) {
  const auto file = install_.wav("in/a.wav", std::vector<float>(2 * 22050, 0.1f), 44100);
  const auto info = audio_file_info(cache_, file.string());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->sample_rate, 44100u);
  EXPECT_EQ(info->frame_count, 22050u);
  EXPECT_DOUBLE_EQ(info->duration_seconds, 0.5);
  EXPECT_EQ(info->channels, 2);
  const auto missing = install_.dir() / "in/missing.wav";
  EXPECT_EQ(audio_file_info(cache_, missing.string()).error(),
            "audio io error: stat " + missing.string() + ": No such file or directory");
}

TEST_F(AudioClipCommands, FileInfoAnswersTheSourcesOwnChannelCount) {
  // The cache holds every file as stereo; the answer is what the file itself carries.
  struct Case {
    const char* name;
    int channels;
  };
  const Case cases[] = {{"mono.wav", 1},  {"stereo.wav", 2}, {"six.wav", 6},
                        {"mono.flac", 1}, {"six.flac", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = install_.dir() / "in" / c.name;
    fs::create_directories(file.parent_path());
    // 0.1 s at 44100 Hz is 4410 frames whatever the channel count.
    ASSERT_TRUE(korvanel::testing::run_sox({"-n", "-r", "44100", "-b", "16", "-c",
                                            std::to_string(c.channels), file.string(), "synth",
                                            "0.1", "sine", "440"}));
    const auto info = audio_file_info(cache_, file.string());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->channels, c.channels);
    EXPECT_EQ(info->frame_count, 4410u);
    EXPECT_EQ(info->sample_rate, 44100u);
  }
}

TEST_F(AudioClipCommands, PeaksOfKnownSignals) {
  // Frames: a ramp up on the left, a negative ramp on the right, largest at the end.
  std::vector<float> samples;
  for (int i = 0; i < 8; ++i) {
    samples.push_back(0.0625f * static_cast<float>(i));
    samples.push_back(-0.125f * static_cast<float>(i));
  }
  const auto file = install_.wav("in/ramp.wav", samples);
  // Four buckets over eight frames give two frames per bucket and one (min, max) pair each. Bucket
  // 1 holds frames 2 and 3, counted as -0.25 and -0.375. That yields min -0.375 and max 0, since
  // no maximum is below 0.
  ComputePeaksInput input{file.string(), 4, std::nullopt, std::nullopt};
  auto peaks = compute_audio_peaks(cache_, input);
  ASSERT_TRUE(peaks) << peaks.error();
  EXPECT_EQ(peaks->source_sample_rate, 48000u);
  EXPECT_EQ(peaks->frame_count, 8u);
  // Each frame counts as its right sample (the larger magnitude), except frame 0 (0, 0).
  EXPECT_EQ(peaks->interleaved,
            (std::vector<float>{-0.125f, 0.0f, -0.375f, 0.0f, -0.625f, 0.0f, -0.875f, 0.0f}));

  input = {file.string(), 0, 6, 100};  // 0 buckets: one; the range is cut to the file
  EXPECT_EQ(compute_audio_peaks(cache_, input)->interleaved, (std::vector<float>{-0.875f, 0.0f}));
  input = {file.string(), 3, 100, std::nullopt};  // start past the end: (0, 0), length kept
  peaks = compute_audio_peaks(cache_, input);
  EXPECT_EQ(peaks->interleaved, std::vector<float>(6, 0.0f));
  EXPECT_EQ(peaks->frame_count, 8u);
  // The largest length is cut to the file's end, leaving frames 3 to 7. These five frames split
  // into three buckets as {3}, {4, 5}, {6, 7}, matching the expected minima.
  input = {file.string(), 3, 2, std::numeric_limits<std::uint64_t>::max()};
  EXPECT_EQ(compute_audio_peaks(cache_, input)->interleaved,
            (std::vector<float>{-0.375f, 0.0f, -0.625f, 0.0f, -0.875f, 0.0f}));

  // All-positive audio has minimums of 0; silence is 0 everywhere.
  const auto positive = install_.wav("in/positive.wav", std::vector<float>(200, 0.5f));
  EXPECT_EQ(
      compute_audio_peaks(cache_, {positive.string(), 2, std::nullopt, std::nullopt})->interleaved,
      (std::vector<float>{0.0f, 0.5f, 0.0f, 0.5f}));
}

TEST_F(AudioClipCommands, PeaksRefuseTooManyBucketsAndMissingFiles) {
  const auto file = install_.wav("in/short.wav", std::vector<float>(20, 0.5f));
  // kMaxPeakBuckets buckets on a 10-frame file still yield that many pairs, so buckets may
  // outnumber frames. Only counts above the 1048576 limit are refused.
  EXPECT_EQ(
      compute_audio_peaks(cache_, {file.string(), kMaxPeakBuckets, std::nullopt, std::nullopt})
          ->interleaved.size(),
      2u * kMaxPeakBuckets);
  EXPECT_EQ(compute_audio_peaks(cache_, {file.string(), 4'294'967'295u, std::nullopt, std::nullopt})
                .error(),
            "bucketCount 4294967295 exceeds the limit of 1048576");
  const auto missing = install_.dir() / "nope.wav";
  EXPECT_EQ(compute_audio_peaks(cache_, {missing.string(), 4, std::nullopt, std::nullopt}).error(),
            "audio io error: stat " + missing.string() + ": No such file or directory");
}

TEST_F(AudioClipCommands, ClipPeakAtTheEngineRate) {
  std::vector<float> samples(2 * 44100, 0.25f);
  // One right-channel sample at -0.75 in a steady 0.25 signal; the peak is taken as a magnitude,
  // so it comes out near 0.75.
  samples[2 * 30000 + 1] = -0.75f;
  const auto file = install_.wav("in/peak.wav", samples, 44100);
  const FixedRate engine(48000);
  auto analysis = analyze_audio_clip_peak(services(&engine),
                                          clip_input<AnalyzeClipPeakInput>(file, 0, std::nullopt));
  ASSERT_TRUE(analysis) << analysis.error();
  // Frames after conversion to 48 kHz (the converter's length for a second of 44.1 kHz).
  const auto converted = cache_.get_or_decode(file.string(), audio::cache::PcmTarget{48000, false});
  EXPECT_EQ(analysis->analyzed_frames, converted->frame_count);
  EXPECT_NEAR(static_cast<double>(analysis->analyzed_frames), 48000.0, 1.0);
  EXPECT_NEAR(analysis->peak_linear, 0.75f, 0.1f);
  // Offset -100 with length 1000: the 100 frames before the file's start are dropped, leaving 900.
  analysis = analyze_audio_clip_peak(services(&engine),
                                     clip_input<AnalyzeClipPeakInput>(file, -100, 1000));
  EXPECT_EQ(analysis->analyzed_frames, 900u);
  EXPECT_NEAR(analysis->peak_linear, 0.25f, 0.01f);  // the cubic converter rings a little
  // An empty region answers 0 and 0.
  analysis = analyze_audio_clip_peak(services(), clip_input<AnalyzeClipPeakInput>(file, 90000, 10));
  EXPECT_EQ(analysis->analyzed_frames, 0u);
  EXPECT_EQ(analysis->peak_linear, 0.0f);
}

TEST_F(AudioClipCommands, TransientsCountFromTheClipsSourceOffset) {
  std::vector<float> samples(2 * 48000, 0.0f);
  samples[2 * 4800] = samples[2 * 4800 + 1] = 1.0f;    // hop 20
  samples[2 * 19200] = samples[2 * 19200 + 1] = 1.0f;  // hop 80
  const auto file = install_.wav("in/clicks.wav", samples);
  auto frames = detect_audio_clip_transients(
      services(), clip_input<DetectTransientsInput>(file, 0, std::nullopt));
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(*frames, (std::vector<std::uint64_t>{4800, 19200}));
  // Offset -100: the region starts at the file's start, positions move by 100.
  frames = detect_audio_clip_transients(services(),
                                        clip_input<DetectTransientsInput>(file, -100, 20000));
  EXPECT_EQ(*frames, (std::vector<std::uint64_t>{4900, 19300}));
  // Offset 2400: hop 20 is 10 hops in, just at the minimum gap.
  frames = detect_audio_clip_transients(
      services(), clip_input<DetectTransientsInput>(file, 2400, std::nullopt));
  // Positions are counted from the offset: 4800 − 2400 and 19200 − 2400.
  EXPECT_EQ(*frames, (std::vector<std::uint64_t>{2400, 16800}));
  // A region past the file's end finds nothing and still succeeds.
  frames =
      detect_audio_clip_transients(services(), clip_input<DetectTransientsInput>(file, 60000, 10));
  EXPECT_TRUE(frames->empty());
}

TEST_F(AudioClipCommands, ReverseWritesTheRegionBackToFront) {
  const std::vector<float> samples = {0.1f,  -0.1f, 0.2f,  -0.2f, 0.3f,
                                      -0.3f, 0.4f,  -0.4f, 0.5f,  -0.5f};
  const auto file = install_.wav("in/five.wav", samples);
  // Offset 1, length 3: source frames 1 to 3 are written in the order 3, 2, 1.
  const auto rendered =
      reverse_audio_clip(services(), clip_input<ReverseAudioClipInput>(file, 1, 3));
  ASSERT_TRUE(rendered) << rendered.error();
  // The result is an app reference under bounces/, named from the fixed clock value.
  EXPECT_EQ(rendered->audio_file,
            (AudioFileRef{"app", "bounces/reverse-1700000000123.wav", std::nullopt}));
  EXPECT_EQ(rendered->frame_count, 3u);
  EXPECT_EQ(rendered->sample_rate, 48000u);
  const fs::path written = install_.app_audio() / "bounces/reverse-1700000000123.wav";
  EXPECT_EQ(wav_data(written), (std::vector<float>{0.4f, -0.4f, 0.3f, -0.3f, 0.2f, -0.2f}));
  EXPECT_EQ(soxi_info(written)["Channels"], "2");
  EXPECT_EQ(soxi_info(written)["Sample Rate"], "48000");
  EXPECT_EQ(soxi_info(written)["Sample Encoding"], "32-bit Floating Point PCM");
  EXPECT_EQ(soxi_info(written)["Samples"], "3");
  const auto stats = sox_stat(written);
  EXPECT_NEAR(stats.at("Maximum amplitude"), 0.4, 1e-6);
  EXPECT_NEAR(stats.at("Minimum amplitude"), -0.4, 1e-6);

  // The same millisecond again: a new name, the first file untouched.
  const auto again =
      reverse_audio_clip(services(), clip_input<ReverseAudioClipInput>(file, 0, std::nullopt));
  ASSERT_TRUE(again) << again.error();
  // The name the first render took gets a "-1" suffix instead of being overwritten; the first file
  // still holds six samples.
  EXPECT_EQ(again->audio_file.path, "bounces/reverse-1700000000123-1.wav");
  EXPECT_EQ(again->frame_count, 5u);
  EXPECT_EQ(wav_data(written).size(), 6u);
  // A reference to the copy resolves like any app reference.
  EXPECT_TRUE(
      analyze_audio_clip_peak(services(), {again->audio_file, 0, std::nullopt, std::nullopt}));
}

TEST_F(AudioClipCommands, ReverseOfALongRegionAcrossWriteBlocks) {
  // Every sample is distinct (index / 65536), so a frame landing in the wrong place is caught.
  std::vector<float> samples(2 * 20000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(i) / 65536.0f;
  const auto file = install_.wav("in/long.wav", samples);
  const auto rendered =
      reverse_audio_clip(services(), clip_input<ReverseAudioClipInput>(file, 7, 19000));
  ASSERT_TRUE(rendered) << rendered.error();
  EXPECT_EQ(rendered->frame_count, 19000u);  // frames 7 to 19006
  const std::vector<float> written = wav_data(install_.app_audio() / rendered->audio_file.path);
  ASSERT_EQ(written.size(), 2u * 19000);
  for (std::size_t k = 0; k < 19000; ++k) {
    // Output frame k is source frame 19006 − k, since the region's last frame is 7 + 19000 − 1.
    const std::size_t frame = 19006 - k;
    ASSERT_EQ(written[2 * k], samples[2 * frame]) << k;
    ASSERT_EQ(written[2 * k + 1], samples[2 * frame + 1]) << k;
  }
}

TEST_F(AudioClipCommands, ReverseAtTheEngineRateWithTheSincConverter) {
  const auto file = install_.wav("in/slow.wav", std::vector<float>(2 * 22050, 0.5f), 44100);
  const FixedRate engine(96000);
  // The length must equal the cache's own 96 kHz decode with the second PcmTarget field set. For
  // half a second of 44.1 kHz that is about 48000 frames.
  const auto rendered = reverse_audio_clip(
      services(&engine), clip_input<ReverseAudioClipInput>(file, 0, std::nullopt));
  ASSERT_TRUE(rendered) << rendered.error();
  EXPECT_EQ(rendered->sample_rate, 96000u);
  EXPECT_EQ(rendered->frame_count,
            cache_.get_or_decode(file.string(), audio::cache::PcmTarget{96000, true})->frame_count);
  EXPECT_NEAR(static_cast<double>(rendered->frame_count), 48000.0, 1.0);
  EXPECT_EQ(soxi_info(install_.app_audio() / rendered->audio_file.path)["Sample Rate"], "96000");
}

TEST_F(AudioClipCommands, ReverseFailures) {
  const auto file = install_.wav("in/two.wav", {0.1f, 0.2f, 0.3f, 0.4f});
  // Offset 2 in a two-frame file leaves no frames, and the failure must not create the app audio
  // folder.
  EXPECT_EQ(reverse_audio_clip(services(), clip_input<ReverseAudioClipInput>(file, 2, 5)).error(),
            "reverse: used region is empty");
  EXPECT_FALSE(fs::exists(install_.app_audio()));

  const auto missing = install_.dir() / "gone.wav";
  EXPECT_EQ(
      reverse_audio_clip(services(), clip_input<ReverseAudioClipInput>(missing, 0, std::nullopt))
          .error(),
      "load_audio_clip: audio io error: absolute audio file not found: " + missing.string());
  // A project reference cannot resolve, since the services carry no project path.
  ReverseAudioClipInput project_ref;
  project_ref.audio_file = {"project", "a.wav", std::nullopt};
  EXPECT_EQ(reverse_audio_clip(services(), project_ref).error(),
            "load_audio_clip: audio io error: project not saved yet");

  // With both variables gone the resolver finds no app data folder, so there is nowhere to write
  // the bounce.
  install_.environment().erase("XDG_DATA_HOME");
  install_.environment().erase("HOME");
  const AppFolderResolver homeless = install_.resolver();
  const ClipCommandServices without_app{cache_, homeless, nullptr, [] { return std::uint64_t{5}; }};
  EXPECT_EQ(
      reverse_audio_clip(without_app, clip_input<ReverseAudioClipInput>(file, 0, std::nullopt))
          .error(),
      "app audio dir unavailable");

  // A file where the bounces folder belongs.
  Installation blocked;
  blocked.dir().write("data/com.korvanel.daw/audio/bounces", "not a folder");
  const AppFolderResolver blocked_resolver = blocked.resolver();
  const ClipCommandServices blocked_services{cache_, blocked_resolver, nullptr,
                                             [] { return std::uint64_t{5}; }};
  EXPECT_EQ(
      reverse_audio_clip(blocked_services, clip_input<ReverseAudioClipInput>(file, 0, std::nullopt))
          .error(),
      "create " + (blocked.app_audio() / "bounces").string() + ": Not a directory");
}

// Only the file name's final extension counts, in any letter case. A dotted folder name such as
// x.y does not matter, while a bare ".wav", a suffix after the extension, an invalid byte or an
// unlisted kind is refused.
TEST(SupportedAudioExtension, LowerCasedKnownExtensionsOnly) {
  for (const char* name :
       {"clip.WAV", "loop.Aiff", "a.mp3", "b.ogg", "c.aif", "d.flac", "/music/x.y/take.wav"}) {
    EXPECT_TRUE(is_supported_audio_extension(name)) << name;
  }
  for (const char* name : {"notes.txt", "wav", ".wav", "clip.wav.bak", "clip.", "/x.wav/clip",
                           "clip.w\xFFv", "clip.m4a"}) {
    EXPECT_FALSE(is_supported_audio_extension(name)) << name;
  }
}

}  // namespace
}  // namespace korvanel::audio::media
