// Clip bounce: the selected clips of one track over a range with a tail into a new file held
// exclusively, strips and sends left out, the project handed in untouched, the refusals with
// nothing written, and a cancelled bounce leaving nothing.

#include "korvanel/runtime/mixdown/clip_bounce.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "mixdown_fixture.h"
#include "sox_tools.h"

namespace korvanel::runtime::mixdown::testing {
namespace {

using korvanel::playback::testing::make_instrument_track;
using korvanel::playback::testing::make_midi_clip;
using korvanel::playback::testing::make_midi_track;
using korvanel::playback::testing::make_note;

// Returns the sorted entry names of a folder, or none when the folder does not exist. A refusal
// that never created the bounces folder therefore passes the same as one that left it empty.
std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Fixture for bounce_clips, drawing the host, folders, cancel flag and loader from the mixdown
// fixture.
class ClipBounceTest : public MixdownTest {
 protected:
  // Each call replaces clip_ids_ and builds the request from that member; tail defaults to none.
  daw::Result<BounceOutcome> bounce(const project::ProjectModel& model, std::string track,
                                    std::vector<std::string> clips, double start, double end,
                                    double tail = 0.0) {
    clip_ids_ = std::move(clips);
    // The output name is relative to app_audio() and has no extension; the outcome's relative_path
    // adds any numeric suffix and .wav.
    const BounceRequest request{model,       std::move(track),
                                clip_ids_,   host_,
                                folders_,    kRate,
                                start,       end,
                                tail,        warmup_seconds_,
                                app_audio(), "bounces/bounce-1700000000123",
                                cancel_,     loader()};
    return bounce_clips(request);
  }

  // Root folder that relative_path is resolved against.
  std::filesystem::path app_audio() const { return dir_ / "app" / "audio"; }

  // Two audio tracks: "a1" with clips c1 (0.1) and c2 (0.2) one after the other, "a2" with c3.
  ProjectBuilder two_tracks() {
    ProjectBuilder builder;
    // Both sources are 24000 samples long, the frame count these tests expect for one beat, so
    // each one-beat clip is filled exactly.
    const auto low = source("low.wav", constant_signal(24000, 0.1f));
    const auto high = source("high.wav", constant_signal(24000, 0.2f));
    add_audio_clip(builder, "a1", audio_clip("c1", low, 0.0, 1.0));
    add_audio_clip(builder, "a1", audio_clip("c2", high, 1.0, 1.0));
    add_audio_clip(builder, "a2", audio_clip("c3", high, 0.0, 2.0));
    return builder;
  }

  std::vector<std::string> clip_ids_;
};

// Strip gain, pan, mute, a send to a return with a doubling effect and master gain would each
// change the output. The exact 0.2 on both channels shows none of them was applied.
TEST_F(ClipBounceTest, TheSelectedClipsAloneWithoutStripOrSends) {
  ProjectBuilder builder = two_tracks();
  project::AudioTrack& a1 = track_of<project::AudioTrack>(builder.model(), "a1");
  a1.gain_db = -12.0f;
  a1.pan = 1.0f;
  a1.mute = true;
  a1.sends.push_back({"r1", 0.0f, true});
  project::BusTrack reverb;
  reverb.id = "r1";
  reverb.role = project::BusRoleReturn{0};
  reverb.effects.push_back(plugin_slot("rv", "gain-double"));
  builder.model().return_buses.push_back(reverb);
  builder.model().master_bus.gain_db = -20.0f;
  const project::ProjectModel before = builder.model();

  // The range 0..2 beats covers both a1 clips, but only c2 is selected.
  const auto outcome = bounce(builder.model(), "a1", {"c2"}, 0.0, 2.0);
  ASSERT_TRUE(outcome) << outcome.error();
  // Two beats at the test rate come to 48000 frames, with no tail.
  EXPECT_EQ(outcome->render, MixdownRenderOutcome::completed(48000));
  EXPECT_EQ(outcome->suffix, "");
  EXPECT_EQ(outcome->relative_path, "bounces/bounce-1700000000123.wav");
  const std::filesystem::path file = app_audio() / outcome->relative_path;
  const auto info = korvanel::testing::soxi_info(file);
  EXPECT_EQ(info.at("Samples"), "48000");
  EXPECT_EQ(info.at("Channels"), "2");
  const WavSamples wav = read_float_wav(file);
  // Frame 100 lies in beat 0..1, where only the unselected c1 plays; frame 30000 lies in c2's beat
  // 1..2.
  EXPECT_EQ(wav.samples[2 * 100], 0.0f);            // c1 is not selected
  EXPECT_NEAR(wav.samples[2 * 30000], 0.2f, 1e-6);  // c2 at unity, no pan law
  EXPECT_NEAR(wav.samples[2 * 30000 + 1], 0.2f, 1e-6);
  // The host never instantiated the reverb plug-in, so the return bus was never built.
  EXPECT_TRUE(host_->instantiated().empty());  // the return bus is gone
  // The bounce leaves the caller's model equal to the copy taken beforehand.
  EXPECT_EQ(builder.model(), before);
}

TEST_F(ClipBounceTest, TheTailIsRenderedAfterTheRange) {
  struct Case {
    double tail;
    std::uint64_t frames;
  };
  // A negative tail counts as none; 0.5 s and 2 s add 24000 and 96000 frames to the range's 48000.
  const Case cases[] = {{0.0, 48000}, {-1.0, 48000}, {0.5, 72000}, {2.0, 144000}};
  for (const Case& c : cases) {
    ProjectBuilder builder;
    project::InstrumentTrack track = make_instrument_track("i1", std::nullopt);
    track.instrument = plugin_slot("i1-synth", "synth");
    builder.add_track(track);
    builder.add_midi_clip("i1", make_midi_clip("m1", 0.0, 2.0, {make_note(60, 0.0, 1.0)}));
    // Clears earlier bounces so every case writes the unsuffixed name afresh.
    std::filesystem::remove_all(app_audio());
    const auto outcome = bounce(builder.model(), "i1", {"m1"}, 0.0, 2.0, c.tail);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->render.total_frames, c.frames) << c.tail;
    EXPECT_EQ(korvanel::testing::soxi_info(app_audio() / outcome->relative_path).at("Samples"),
              std::to_string(c.frames))
        << c.tail;
    // The instrument sounds through the tail.
    const WavSamples wav = read_float_wav(app_audio() / outcome->relative_path);
    // The last sample lies in the tail, or at the range end without one, well after the note ended
    // at beat 1.
    EXPECT_NEAR(wav.samples.back(), 0.25f, 1e-6) << c.tail;
  }
}

TEST_F(ClipBounceTest, ABounceOfTheSameNameGetsTheNextFreeSuffix) {
  ProjectBuilder builder = two_tracks();
  std::vector<std::string> names;
  // The first bounce takes the plain name; each later one takes the next free suffix, -1 then -2,
  // because the earlier files remain.
  for (int i = 0; i < 3; ++i) {
    const auto outcome = bounce(builder.model(), "a2", {"c3"}, 0.0, 1.0);
    ASSERT_TRUE(outcome) << outcome.error();
    names.push_back(outcome->relative_path);
    EXPECT_EQ(outcome->suffix, i == 0 ? "" : "-" + std::to_string(i));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"bounces/bounce-1700000000123.wav",
                                             "bounces/bounce-1700000000123-1.wav",
                                             "bounces/bounce-1700000000123-2.wav"}));
  for (const std::string& name : names) {
    // Each file holds one beat, 24000 frames.
    EXPECT_EQ(korvanel::testing::soxi_info(app_audio() / name).at("Samples"), "24000");
  }
}

TEST_F(ClipBounceTest, RefusalsWriteNothing) {
  struct Case {
    std::string what;
    std::string track;
    std::vector<std::string> clips;
    double start;
    double end;
    std::string error;
  };
  // Each refusal reports its own message; the reversed range 2..1 is reported with both of its
  // beats.
  const Case cases[] = {
      {"no clips", "a1", {}, 0.0, 1.0, "no clips selected for bounce"},
      {"unknown track", "zz", {"c1"}, 0.0, 1.0, "track zz not found"},
      {"clip of another track", "a1", {"c3"}, 0.0, 1.0, "selected clips not found on track"},
      {"no such clip", "a1", {"nope"}, 0.0, 1.0, "selected clips not found on track"},
      {"bad range", "a1", {"c1"}, 2.0, 1.0, "invalid export range: 2 .. 1"},
  };
  for (const Case& c : cases) {
    ProjectBuilder builder = two_tracks();
    const auto outcome = bounce(builder.model(), c.track, c.clips, c.start, c.end);
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error(), c.error) << c.what;
    // No refusal may leave a file behind in the bounces folder.
    EXPECT_TRUE(folder_names(app_audio() / "bounces").empty()) << c.what;
  }
}

// A MIDI track has no instrument, so its note bounces to one beat of silence, 24000 frames.
TEST_F(ClipBounceTest, MidiClipsOnAMidiTrackBounceToSilence) {
  ProjectBuilder builder;
  builder.add_track(make_midi_track("m1"));
  builder.add_midi_clip("m1", make_midi_clip("mc", 0.0, 1.0, {make_note(60, 0.0, 1.0)}));
  const auto outcome = bounce(builder.model(), "m1", {"mc"}, 0.0, 1.0);
  ASSERT_TRUE(outcome) << outcome.error();
  const WavSamples wav = read_float_wav(app_audio() / outcome->relative_path);
  ASSERT_EQ(wav.frames(), 24000u);
  for (const float s : wav.samples)
    ASSERT_EQ(s, 0.0f);
}

// The cancel flag is set before the bounce starts, so this 20-beat render stops no later than its
// first block.
TEST_F(ClipBounceTest, ACancelledBounceLeavesNoFile) {
  ProjectBuilder builder;
  const auto file = source("long.wav", constant_signal(480000, 0.1f));
  add_audio_clip(builder, "a1", audio_clip("c1", file, 0.0, 20.0));
  on_progress_ = nullptr;
  cancel_.store(true);
  const auto outcome = bounce(builder.model(), "a1", {"c1"}, 0.0, 20.0);
  // Cancellation is a successful outcome marked cancelled, not an error.
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->render.was_cancelled());
  EXPECT_TRUE(folder_names(app_audio() / "bounces").empty());
}

// bounce_project keeps only track a1, with solo cleared, and drops the return buses. It also
// filters the clip records down to the selected ids, and automation clips are removed too.
TEST_F(ClipBounceTest, TheBounceProjectKeepsOnlyWhatIsBounced) {
  ProjectBuilder builder = two_tracks();
  project::AutomationClip automation;
  automation.id = "auto";
  clips_of(builder.model(), "a1").automation_clips.push_back(automation);
  track_of<project::AudioTrack>(builder.model(), "a1").solo = true;
  const std::vector<std::string> ids{"c1", "c3"};
  const project::ProjectModel copy = bounce_project(builder.model(), "a1", ids);
  ASSERT_EQ(copy.tracks.size(), 1u);
  const auto& track = std::get<project::AudioTrack>(copy.tracks[0]);
  EXPECT_FALSE(track.solo);
  EXPECT_TRUE(copy.return_buses.empty());
  const auto& entries = copy.arrangements.front().clips_by_track;
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_EQ(entries[0]->audio_clips.size(), 1u);
  EXPECT_EQ(entries[0]->audio_clips[0].id, "c1");
  EXPECT_TRUE(entries[0]->automation_clips.empty());
  // c3 was selected but belongs to a2, which is gone, so its record stays without a track to play
  // it.
  ASSERT_EQ(entries[1]->audio_clips.size(), 1u);  // c3 stays in its own record, unheard
  // The original records are untouched.
  EXPECT_EQ(clips_of(builder.model(), "a1").audio_clips.size(), 2u);
  EXPECT_EQ(clips_of(builder.model(), "a1").automation_clips.size(), 1u);
}

}  // namespace
}  // namespace korvanel::runtime::mixdown::testing
