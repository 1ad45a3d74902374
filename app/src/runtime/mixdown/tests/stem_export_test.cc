// Stem export: one file per audio or instrument track with its sanitized, numbered name, each
// rendered alone behind a plain master, read back by soxi; progress per stem; the refusals;
// a failed render or placement that keeps the stems before it; a cancel that keeps the
// finished stems; and stems that sum to the mixdown.

#include "korvanel/runtime/mixdown/stem_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "mixdown_fixture.h"
#include "sox_tools.h"

namespace korvanel::runtime::mixdown::testing {
namespace {

using korvanel::playback::testing::make_instrument_track;
using korvanel::playback::testing::make_midi_clip;
using korvanel::playback::testing::make_midi_track;
using korvanel::playback::testing::make_note;

// Returns the folder's file names sorted, so comparisons do not depend on directory iteration
// order. A folder that does not exist gives an empty list rather than an error, so a test can
// check that nothing was written.
std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class StemExportTest : public MixdownTest {
 protected:
  // Builds the request from the test's members and runs the export. It records every progress
  // report and then passes it to on_stem_progress_ when one is set, so a test can act in the
  // middle of an export.
  daw::Result<StemExportOutcome> export_stems(const project::ProjectModel& model,
                                              MixdownRenderOptions options = {}) {
    // The fixture's warmup always replaces whatever the caller put in options.
    options.warmup_seconds = warmup_seconds_;
    const StemExportRequest request{model,
                                    host_,
                                    folders_,
                                    kRate,
                                    options,
                                    stems_dir(),
                                    cancel_,
                                    [this](const StemProgress& progress) {
                                      // The report is recorded before the hook runs, so
                                      // stem_progress_ also holds the report that made the hook
                                      // cancel.
                                      stem_progress_.push_back(progress);
                                      if (on_stem_progress_) on_stem_progress_(progress);
                                    },
                                    loader()};
    return render_stems(request);
  }

  // An audio track `id` named `name` with one constant clip of one beat.
  void add_named_audio(ProjectBuilder& builder, std::string id, std::string name, float level) {
    const auto file = source(id + ".wav", constant_signal(24000, level));
    add_audio_clip(builder, id, audio_clip(id + "-c", file, 0.0, 1.0)).name = std::move(name);
  }

  // Two levels below dir_, so the export must create nested folders; the refusal test checks that
  // not even the "stems" level appears.
  std::filesystem::path stems_dir() const { return dir_ / "stems" / "deeper"; }

  // Collects reports across every export_stems call in one test; nothing clears it between calls.
  std::vector<StemProgress> stem_progress_;
  std::function<void(const StemProgress&)> on_stem_progress_;
};

TEST_F(StemExportTest, TrackNamesBecomeNumberedFileNames) {
  struct Case {
    std::size_t position;
    std::string name;
    std::string file;
  };
  // The expected names follow one pattern: white space is trimmed from both ends, then dots, and
  // an empty result becomes "Track". For example, ". . " trims to ". ." and then to " ", which is
  // kept, while " .. " trims to ".." and then to "", giving "Track". Reserved and control
  // characters become '_'. The position is padded to two digits, and 100 needs three.
  const Case cases[] = {
      {1, "  My:Track?. ", "01 My_Track_.wav"},
      {2, "...", "02 Track.wav"},
      {3, "Bass", "03 Bass.wav"},
      {9, "a/b\\c*d\"e<f>g|h", "09 a_b_c_d_e_f_g_h.wav"},
      {10,
       "tab\tand\x7f"
       "del",
       "10 tab_and_del.wav"},
      {12, "\xc2\xa0 Keys \xe3\x80\x80", "12 Keys.wav"},  // no-break and ideographic spaces
      {13, ". . ", "13  .wav"},                           // uncovered white space stays
      {14, " .. ", "14 Track.wav"},                       // white space, then stops
      {15, "Grüße Ünïcode", "15 Grüße Ünïcode.wav"},
      {16, "\xc2\x85name\xc2\x9f", "16 _name_.wav"},  // C1 controls are replaced
      {99, "", "99 Track.wav"},
      {100, "x", "100 x.wav"},
  };
  // Streaming the input name shows which case failed.
  for (const Case& c : cases)
    EXPECT_EQ(stem_file_name(c.position, c.name), c.file) << c.name;
}

TEST_F(StemExportTest, OneFilePerAudioOrInstrumentTrackInTrackOrder) {
  ProjectBuilder builder;
  // This MIDI track has a clip but gets no stem, and it does not use up a number: Keys, the third
  // track, becomes "02".
  builder.add_track(make_midi_track("m1"));
  builder.add_midi_clip("m1", make_midi_clip("mc", 0.0, 1.0, {make_note(60, 0.0, 1.0)}));
  add_named_audio(builder, "a1", "Bass", 0.2f);
  project::InstrumentTrack keys = make_instrument_track("i1", std::nullopt);
  keys.name = "Keys";
  keys.instrument = plugin_slot("i1-synth", "synth");
  builder.add_track(keys);
  builder.add_midi_clip("i1", make_midi_clip("ic", 0.0, 1.0, {make_note(60, 0.0, 0.5)}));
  MixdownRenderOptions options;
  // With no tail, each stem is exactly the one-beat clip, which soxi reports as 24000 samples.
  options.tail_seconds = 0.0;
  const auto outcome = export_stems(builder.model(), options);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->cancelled);
  EXPECT_EQ(outcome->stems, (std::vector<protocol::ExportedStem>{{"a1", "Bass", "01 Bass.wav"},
                                                                 {"i1", "Keys", "02 Keys.wav"}}));
  EXPECT_EQ(folder_names(stems_dir()), (std::vector<std::string>{"01 Bass.wav", "02 Keys.wav"}));
  for (const std::string name : {"01 Bass.wav", "02 Keys.wav"}) {
    const auto info = korvanel::testing::soxi_info(stems_dir() / name);
    EXPECT_EQ(info.at("Channels"), "2") << name;
    EXPECT_EQ(info.at("Sample Rate"), "48000") << name;
    EXPECT_EQ(info.at("Samples"), "24000") << name;
  }
  // Each stem holds its own track only.
  const WavSamples bass = read_float_wav(stems_dir() / "01 Bass.wav");
  const WavSamples synth = read_float_wav(stems_dir() / "02 Keys.wav");
  // Samples are interleaved stereo, so 2 * 100 is the left channel of frame 100. The bass stem
  // holds only its 0.2 level scaled by centre pan, with nothing from the synth.
  EXPECT_NEAR(bass.samples[2 * 100], 0.2f * centre_pan_factor(), 1e-6);
  // The Keys stem holds the synth track's level with none of the bass.
  EXPECT_NEAR(synth.samples[2 * 100], 0.25f * centre_pan_factor(), 1e-6);

  // Progress: each stem from 0 to its total, named and numbered.
  ASSERT_FALSE(stem_progress_.empty());
  // A report with zero rendered frames marks a stem's start. stem_index counts from 0 even though
  // file numbers start at 01.
  std::vector<std::pair<std::uint64_t, std::string>> starts;
  for (const StemProgress& p : stem_progress_) {
    EXPECT_EQ(p.stem_count, 2u);
    EXPECT_EQ(p.total_frames, 24000u);
    if (p.rendered_frames == 0) starts.emplace_back(p.stem_index, p.stem_name);
  }
  EXPECT_EQ(starts, (std::vector<std::pair<std::uint64_t, std::string>>{{0, "Bass"}, {1, "Keys"}}));
  // The final report is the last stem reaching its full length.
  EXPECT_EQ(stem_progress_.back().rendered_frames, 24000u);
}

TEST_F(StemExportTest, StemsLeaveOutTheMastersSettingsAndEffects) {
  ProjectBuilder builder;
  add_named_audio(builder, "a1", "A", 0.2f);
  // The master's gain, effect and mute are all set. The stem must still carry the track's own
  // level, and no master plugin may be instantiated.
  builder.model().master_bus.gain_db = -6.0f;
  builder.model().master_bus.effects.push_back(plugin_slot("m", "gain-half"));
  builder.model().master_bus.mute = true;
  const auto outcome = export_stems(builder.model());
  ASSERT_TRUE(outcome) << outcome.error();
  const WavSamples wav = read_float_wav(stems_dir() / "01 A.wav");
  EXPECT_NEAR(wav.samples[2 * 100], 0.2f * centre_pan_factor(), 1e-6);
  // A one-beat clip plus the one-second default tail, which is 48000 frames at 48 kHz.
  EXPECT_EQ(wav.frames(), 24000u + 48000u);  // the default tail of one second
  EXPECT_TRUE(host_->instantiated().empty());
}

TEST_F(StemExportTest, RefusalsBeforeAnyFile) {
  struct Case {
    std::string what;
    std::function<void(ProjectBuilder&)> build;
    std::string error;
  };
  const Case cases[] = {
      {"audio tracks without clips",
       [](ProjectBuilder& b) { b.add_track(korvanel::playback::testing::make_audio_track("a1")); },
       "project has no clips to render"},
      {"only MIDI tracks with clips",
       [](ProjectBuilder& b) {
         b.add_track(make_midi_track("m1"));
         b.add_midi_clip("m1", make_midi_clip("mc", 0.0, 1.0, {make_note(60, 0.0, 1.0)}));
       },
       "project has no audio/instrument tracks to export"},
  };
  for (const Case& c : cases) {
    ProjectBuilder builder;
    c.build(builder);
    const auto outcome = export_stems(builder.model());
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error(), c.error) << c.what;
    // Checks the parent "stems" folder as well, so a refusal has created no folder at all.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "stems")) << c.what;
  }
}

TEST_F(StemExportTest, AFolderThatCannotBeMadeIsReported) {
  ProjectBuilder builder;
  add_named_audio(builder, "a1", "A", 0.2f);
  // A plain file sits where the last folder level belongs, so creating the stem folder fails. The
  // error ends with the system's "Not a directory" message.
  std::filesystem::create_directories(dir_ / "stems");
  { std::ofstream(dir_ / "stems" / "deeper") << "a file in the way"; }
  const auto outcome = export_stems(builder.model());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "create stems dir " + stems_dir().string() + ": Not a directory");
}

TEST_F(StemExportTest, ARenderErrorEndsTheJobAndKeepsEarlierStems) {
  ProjectBuilder builder;
  add_named_audio(builder, "a1", "A", 0.2f);
  // The second track's clip points at a file that does not exist. Its load fails after the first
  // stem has already been written.
  add_audio_clip(builder, "a2", audio_clip("broken", dir_ / "missing.wav", 0.0, 1.0));
  const auto outcome = export_stems(builder.model());
  ASSERT_FALSE(outcome);
  // rfind with position 0 is a prefix test: the rest of the message carries the loader's detail.
  EXPECT_EQ(outcome.error().rfind("load audio clip broken (", 0), 0u) << outcome.error();
  EXPECT_EQ(folder_names(stems_dir()), std::vector<std::string>{"01 A.wav"});
}

TEST_F(StemExportTest, AStemThatCannotTakeItsPlaceEndsTheJobAndKeepsEarlierStems) {
  ProjectBuilder builder;
  add_named_audio(builder, "a1", "A", 0.2f);
  add_named_audio(builder, "a2", "B", 0.2f);
  add_named_audio(builder, "a3", "C", 0.2f);
  // A folder holds the second stem's name, so its file cannot be renamed over it; the third
  // stem renders while the second is put in place, and goes with the error.
  std::filesystem::create_directories(stems_dir() / "02 B.wav");
  { std::ofstream(stems_dir() / "02 B.wav" / "kept") << "in the way"; }
  const auto outcome = export_stems(builder.model());
  ASSERT_FALSE(outcome);
  // Prefix test again; the message continues past the target path.
  const std::string expected = "finalize wav: rename to " + (stems_dir() / "02 B.wav").string();
  EXPECT_EQ(outcome.error().rfind(expected, 0), 0u) << outcome.error();
  // There is no "03 C.wav" and no leftover temporary file. The folder in the way keeps its name
  // and its contents.
  EXPECT_EQ(folder_names(stems_dir()), (std::vector<std::string>{"01 A.wav", "02 B.wav"}));
  EXPECT_EQ(folder_names(stems_dir() / "02 B.wav"), std::vector<std::string>{"kept"});
}

TEST_F(StemExportTest, CancelKeepsTheFinishedStemsAndLeavesNoTemporaryFile) {
  ProjectBuilder builder;
  for (const std::string id : {"a1", "a2", "a3"}) {
    // Four-beat clips make each stem long enough to send several progress reports, so cancelling
    // partway into the third stem is possible.
    const auto file = source(id + ".wav", constant_signal(96000, 0.1f));
    add_audio_clip(builder, id, audio_clip(id + "-c", file, 0.0, 4.0)).name = id;
  }
  on_stem_progress_ = [this](const StemProgress& p) {
    // Cancels as soon as the third stem (index 2) has rendered some frames, leaving that stem
    // unfinished.
    if (p.stem_index == 2 && p.rendered_frames > 0) cancel_.store(true);
  };
  const auto outcome = export_stems(builder.model());
  // A cancel is a success carrying cancelled = true. It lists only the two finished stems, and the
  // partial third leaves no file.
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_EQ(outcome->stems, (std::vector<protocol::ExportedStem>{{"a1", "a1", "01 a1.wav"},
                                                                 {"a2", "a2", "02 a2.wav"}}));
  EXPECT_EQ(folder_names(stems_dir()), (std::vector<std::string>{"01 a1.wav", "02 a2.wav"}));
}

TEST_F(StemExportTest, StemsMixedBySoxEqualTheMixdown) {
  ProjectBuilder builder;
  for (int i = 0; i < 3; ++i) {
    const std::string id = "t" + std::to_string(i);
    // Three tracks with different clip starts, gains, pans and (on t1) an effect, so the
    // comparison exercises each per-track stage.
    const auto file = source(id + ".wav", test_signal(30000 + 5000 * i, 0.3f, 0.7 * i));
    project::AudioTrack& track =
        add_audio_clip(builder, id, audio_clip(id + "-c", file, 0.25 * i, 1.25));
    track.name = id;
    track.gain_db = -3.0f * static_cast<float>(i);
    // Pans of -0.3, 0 and 0.3.
    track.pan = 0.3f * static_cast<float>(i) - 0.3f;
  }
  track_of<project::AudioTrack>(builder.model(), "t1")
      .effects.push_back(plugin_slot("e", "gain-half"));
  MixdownRenderOptions options;
  options.tail_seconds = 0.25;
  const auto stems = export_stems(builder.model(), options);
  ASSERT_TRUE(stems) << stems.error();
  // Renders the full mixdown with the same options, to compare against the sum of the stems.
  ASSERT_TRUE(render(builder.model(), options));

  const std::filesystem::path summed = dir_ / "summed.wav";
  std::vector<std::string> sox = {"sox", "-m"};
  for (const auto& stem : stems->stems) {
    // "-v 1" keeps each input at unity, because sox -m otherwise scales mixed inputs down by their
    // count.
    sox.insert(sox.end(), {"-v", "1", (stems_dir() / stem.file_name).string()});
  }
  sox.insert(sox.end(), {"-e", "floating-point", "-b", "32", summed.string()});
  const auto mixed = korvanel::testing::run_tool(sox);
  ASSERT_EQ(mixed.exit_code, 0) << mixed.output;
  // sox writes an extensible header of its own: the samples are the file's last bytes.
  const WavSamples ours = read_float_wav(output());
  std::ifstream in(summed, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Guards the subtraction below: the sum must hold at least as many 4-byte float samples as our
  // mixdown.
  ASSERT_GE(bytes.size(), 4 * ours.samples.size());
  // The header size is unknown, so the sample data is located by counting back from the end of the
  // file.
  const std::size_t data = bytes.size() - 4 * ours.samples.size();
  EXPECT_EQ(korvanel::testing::soxi_info(summed).at("Samples"), std::to_string(ours.frames()));
  double worst = 0.0;
  for (std::size_t i = 0; i < ours.samples.size(); ++i) {
    float theirs = 0.0f;
    // memcpy reads each float from the byte buffer without relying on its alignment.
    std::memcpy(&theirs, bytes.data() + data + 4 * i, 4);
    worst = std::max(worst, std::abs(static_cast<double>(ours.samples[i]) - theirs));
  }
  // The stems must add up to the mixdown within float rounding.
  EXPECT_LT(worst, 1e-6);
}

}  // namespace
}  // namespace korvanel::runtime::mixdown::testing
