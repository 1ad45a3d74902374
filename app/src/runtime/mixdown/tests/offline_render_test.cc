// The render's own rules: the range and its errors, the tail, progress, cancel and the file
// it leaves behind.

#include "korvanel/runtime/mixdown/offline_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "mixdown_fixture.h"

namespace korvanel::runtime::mixdown::testing {
namespace {

// Infinity and NaN are used as range bounds that the render must refuse; the messages print them
// as "inf" and "NaN".
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class OfflineRenderTest : public MixdownTest {
 protected:
  // One clip of 2 beats (1 s at 120 bpm) at beat 0.
  ProjectBuilder one_clip_project() {
    ProjectBuilder builder;
    // The returned builder is a new one each call, so changes made by one case do not leak into
    // the next.
    const auto file = source("one.wav", test_signal(kRate));
    add_audio_clip(builder, "a1", audio_clip("c1", file, 0.0, 2.0));
    return builder;
  }

  // Reads the whole file as raw bytes, so a file left over from earlier can be compared with
  // exactly what was written.
  std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // Everything in the output folder (temporary files included).
  std::vector<std::string> output_folder() {
    std::vector<std::string> names;
    // A folder that does not exist yields an empty list. Sorting makes the comparison independent
    // of directory order.
    if (!std::filesystem::exists(output().parent_path())) return names;
    for (const auto& entry : std::filesystem::directory_iterator(output().parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(OfflineRenderTest, RefusesBadRangesBeforeAnythingElse) {
  struct Case {
    double start;
    double end;
    std::string error;
  };
  // The last case is 0.00000001 beats × 24000 frames per beat = 0.00024 frames, which is less than
  // one sample. For every case, the output folder must not be created.
  const Case cases[] = {
      {0.0, 0.0, "invalid export range: 0 .. 0"},
      {2.0, 1.0, "invalid export range: 2 .. 1"},
      {-1.0, 4.0, "invalid export range: -1 .. 4"},
      {0.0, kInf, "invalid export range: 0 .. inf"},
      {kNaN, 1.0, "invalid export range: NaN .. 1"},
      {0.25, 0.25000001, "export range is shorter than one sample"},
  };
  const ProjectBuilder builder = one_clip_project();
  for (const Case& c : cases) {
    MixdownRenderOptions options;
    options.range = MixdownBeatRange{c.start, c.end};
    const auto outcome = render(builder.model(), options);
    ASSERT_FALSE(outcome) << c.error;
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_FALSE(std::filesystem::exists(output().parent_path())) << c.error;
  }
  // The third argument is the sample rate, and 0 is refused with its own message.
  EXPECT_EQ(render(builder.model(), {}, 0).error(), "invalid sample rate");
}

// Without a range, the render needs clips in the active arrangement. A track with no clips, or an
// active id that matches no arrangement, gives the same error. With an explicit range, even the
// empty project renders 1 beat, which is 24000 silent frames.
TEST_F(OfflineRenderTest, WithoutARangeTheActiveArrangementMustHaveClips) {
  ProjectBuilder empty;
  empty.add_track(korvanel::playback::testing::make_audio_track("a1"));
  EXPECT_EQ(render(empty.model()).error(), "project has no clips to render");
  ProjectBuilder elsewhere = one_clip_project();
  elsewhere.model().active_arrangement_id = "missing";
  EXPECT_EQ(render(elsewhere.model()).error(), "project has no clips to render");

  MixdownRenderOptions options;
  options.range = MixdownBeatRange{0.0, 1.0};
  options.tail_seconds = 0.0;
  const auto outcome = render(empty.model(), options);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, MixdownRenderOutcome::completed(24000));
  const WavSamples wav = read_float_wav(output());
  EXPECT_EQ(wav.frames(), 24000u);
  for (const float sample : wav.samples) ASSERT_EQ(sample, 0.0f);
}

TEST_F(OfflineRenderTest, TotalFramesAreTheRangePlusTheTail) {
  const ProjectBuilder builder = one_clip_project();
  struct Case {
    double tail;
    std::uint64_t frames;
  };
  // The default range is the 2-beat clip, which is 48000 frames. A tail of 1 s adds 48000 frames
  // and 0.5 s adds 24000. A zero, negative or NaN tail adds none.
  const Case cases[] = {{1.0, 48000 + 48000}, {0.0, 48000}, {-2.0, 48000},
                        {kNaN, 48000},        {0.5, 48000 + 24000}};
  for (const Case& c : cases) {
    MixdownRenderOptions options;
    options.tail_seconds = c.tail;
    const auto outcome = render(builder.model(), options);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, MixdownRenderOutcome::completed(c.frames)) << c.tail;
    EXPECT_EQ(read_float_wav(output()).frames(), c.frames) << c.tail;
  }
  MixdownRenderOptions huge;
  // 1e300 s × 48000 Hz cannot be held as a frame count, so the render refuses it instead of
  // wrapping.
  huge.tail_seconds = 1e300;
  EXPECT_EQ(render(builder.model(), huge).error(), "render length overflow");
}

TEST_F(OfflineRenderTest, ProgressFollowsTheFrameRule) {
  const ProjectBuilder builder = one_clip_project();
  struct Case {
    double end_beat;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  };
  // 3000 frames: first and last; 30000: the first block end at or past each 12000 step.
  const Case cases[] = {
      {0.125, {{0, 3000}, {3000, 3000}}},
      {1.25, {{0, 30000}, {12288, 30000}, {24576, 30000}, {30000, 30000}}},
  };
  for (const Case& c : cases) {
    MixdownRenderOptions options;
    options.range = MixdownBeatRange{0.0, c.end_beat};
    options.tail_seconds = 0.0;
    ASSERT_TRUE(render(builder.model(), options));
    EXPECT_EQ(progress_, c.reports) << c.end_beat;
  }
}

TEST_F(OfflineRenderTest, CancelLeavesTheEarlierFileAndNoTemporaryFile) {
  const ProjectBuilder builder = one_clip_project();
  std::filesystem::create_directories(output().parent_path());
  { std::ofstream(output(), std::ios::binary) << "an earlier mix"; }

  struct Case {
    std::uint64_t cancel_after;  // frames reported before the flag is set
  };
  // A cancel_after of 0 sets the flag at the very first report. A cancel_after of 12288 sets it at
  // the first step report. In both cases the render still returns a success value marked
  // cancelled.
  for (const Case c : {Case{0}, Case{12288}}) {
    cancel_ = false;
    on_progress_ = [&](std::uint64_t rendered, std::uint64_t) {
      if (rendered >= c.cancel_after) cancel_ = true;
    };
    const auto outcome = render(builder.model());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, MixdownRenderOutcome::cancelled());
    EXPECT_EQ(read_bytes(output()), "an earlier mix");
    // Only mix.wav is left, so no temporary file survives a cancel, and the earlier file's bytes
    // are untouched.
    EXPECT_EQ(output_folder(), std::vector<std::string>{"mix.wav"});
  }
}

TEST_F(OfflineRenderTest, CancelDuringTheWarmUp) {
  ProjectBuilder builder = one_clip_project();
  // A master effect makes the project need a warm-up. With the flag already set, the 5 s warm-up
  // must stop early: no progress is reported and nothing is written.
  builder.model().master_bus.effects.push_back(plugin_slot("m1", "gain-half"));
  warmup_seconds_ = 5.0;
  cancel_ = true;
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = render(builder.model());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, MixdownRenderOutcome::cancelled());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_TRUE(progress_.empty());
  EXPECT_TRUE(output_folder().empty());
}

TEST_F(OfflineRenderTest, ACompletedRenderReplacesTheFileWholeAndLeavesNothingElse) {
  const ProjectBuilder builder = one_clip_project();
  std::filesystem::create_directories(output().parent_path());
  { std::ofstream(output(), std::ios::binary) << "an earlier mix"; }
  ASSERT_TRUE(render(builder.model()));
  EXPECT_EQ(output_folder(), std::vector<std::string>{"mix.wav"});
  const WavSamples wav = read_float_wav(output());
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.sample_rate, kRate);
  // 2 stereo channels at kRate, and 96000 frames: the 48000 of the clip plus the 48000 that the
  // default options add.
  EXPECT_EQ(wav.frames(), 96000u);
}

// The export folder's parent is a regular file, so creating the folder fails. The message carries
// that path together with the system's error text.
TEST_F(OfflineRenderTest, FolderAndFileErrorsNameThePath) {
  const ProjectBuilder builder = one_clip_project();
  std::filesystem::create_directories(dir_ / "blocked");
  { std::ofstream(dir_ / "blocked" / "file") << "x"; }
  const std::filesystem::path under_file = dir_ / "blocked" / "file" / "mix.wav";
  MixdownRenderOptions options;
  // The request is built directly so the output path can be one that cannot exist.
  const OfflineRenderRequest request{builder.model(), host_,  folders_, kRate, options,
                                     under_file,      cancel_, {},       false, loader()};
  const auto outcome = render_offline_mix(request);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(),
            "create export dir " + (dir_ / "blocked" / "file").string() + ": Not a directory");
}

TEST_F(OfflineRenderTest, WarmUpOnlyForPluginsThatNeedIt) {
  struct Case {
    std::string what;
    std::function<void(project::ProjectModel&)> change;
    bool needs;
  };
  // Only master effects and instruments call for a warm-up; folder-bus and audio-track effects do
  // not. The check reads only the model, so the "x" plug-in is never instantiated.
  const Case cases[] = {
      {"nothing", [](project::ProjectModel&) {}, false},
      {"master effect",
       [](project::ProjectModel& m) { m.master_bus.effects.push_back(plugin_slot("p", "x")); },
       true},
      {"folder effect",
       [](project::ProjectModel& m) {
         m.folder_buses.emplace_back();
         m.folder_buses.back().effects.push_back(plugin_slot("p", "x"));
       },
       false},
      {"audio-track effect",
       [](project::ProjectModel& m) {
         track_of<project::AudioTrack>(m, "a1").effects.push_back(plugin_slot("p", "x"));
       },
       false},
      {"instrument",
       [](project::ProjectModel& m) {
         m.tracks.emplace_back(korvanel::playback::testing::make_instrument_track("i1"));
       },
       true},
  };
  for (const Case& c : cases) {
    ProjectBuilder builder = one_clip_project();
    c.change(builder.model());
    EXPECT_EQ(project_needs_plugin_warmup(builder.model()), c.needs) << c.what;
  }
  // Without plug-ins even a long warm-up is skipped.
  const ProjectBuilder plain = one_clip_project();
  warmup_seconds_ = 20.0;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(render(plain.model()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// The MIDI clip ends at 3.0 + 2.5 = 5.5 and the audio clip at 2. The clip at beat 7 with length -3
// still counts at its start, which makes 7.0 the end. An arrangement id with no clips gives 0.0.
TEST_F(OfflineRenderTest, ArrangementEndCountsMidiAndAudioClips) {
  ProjectBuilder builder = one_clip_project();
  builder.add_track(korvanel::playback::testing::make_midi_track("m1"));
  builder.add_midi_clip("m1", korvanel::playback::testing::make_midi_clip("mc", 3.0, 2.5, {}));
  clips_of(builder.model(), "a1").audio_clips.push_back(audio_clip("neg", "/x.wav", 7.0, -3.0));
  EXPECT_DOUBLE_EQ(active_arrangement_end_beat(builder.model()), 7.0);
  builder.model().active_arrangement_id = "other";
  EXPECT_DOUBLE_EQ(active_arrangement_end_beat(builder.model()), 0.0);
}

}  // namespace
}  // namespace korvanel::runtime::mixdown::testing
