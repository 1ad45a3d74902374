// The stem export and clip bounce commands through the dispatcher: their replies, the files
// as soxi reads them, progress events per stem, the shared gate, cancel, and the bounce's
// file name, tail and new clip.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <regex>
#include <thread>

#include "command_harness.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/float_wav_writer.h"
#include "daw/core/json/io.h"
#include "fake_backend_factory.h"
#include "korvanel/interface/mixdown_commands/bounce_steps.h"
#include "korvanel/interface/mixdown_commands/mixdown_commands.h"
#include "scratch_dir.h"
#include "sox_tools.h"
#include "test_plugin_host.h"
#include "test_plugins.h"

namespace korvanel::interface::mixdown_commands {
namespace {

using korvanel::testing::ScratchDir;

// The four commands the harness can dispatch: the mixdown export, stem export and clip bounce are
// declared under "mixdown", and the cancel under "project". The tests below expect the first three
// to share the single gate in `state_`.
const auto kRows =
    korvanel::testing::test_table<4>({dispatch::declared<kExportAudioMixdown>("mixdown"),
                                      dispatch::declared<kExportTrackStems>("mixdown"),
                                      dispatch::declared<kBounceClipsToAudio>("mixdown"),
                                      dispatch::declared<kExportAudioMixdownCancel>("project")});

// Lists the folder's file names in sorted order, so comparisons do not depend on the order the
// directory is iterated in. A folder that does not exist gives an empty list, the same as an empty
// folder, which lets the refusal tests check "no bounce written" before any bounce folder exists.
std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class StemBounceCommandsTest : public ::testing::Test {
 protected:
  // Registers the mixdown gate, an audio engine on a fake backend and the plug-in host state with
  // the harness. It then builds a project named "Mix" at 120 bpm with one arrangement, "arr-main",
  // which is also the active one. Every track that `add_audio` and `add_instrument` add goes into
  // that arrangement.
  StemBounceCommandsTest() : dir_("stem-bounce-commands") {
    harness_.manage(state_);
    harness_.manage(
        std::make_shared<runtime::AudioEngineState>(korvanel::testing::fake_backend_factory(
            daw::audio_device::FakeAudioBackend(daw::audio_device::FakeDeviceOptions{}))));
    // The second field of a `Vst3PluginIdentifier` picks which factory runs: "gain-half" serves
    // the return-bus effect in the gate test, and "synth" serves every instrument track.
    host_->offer("gain-half", [] { return std::make_unique<korvanel::testing::GainEffect>(0.5f); });
    host_->offer("synth", [] {
      return std::make_unique<korvanel::testing::NoteRecordingInstrument>(0.25f);
    });
    harness_.manage(host_state_);
    project_.model.name = "Mix";
    project_.model.bpm = 120.0f;
    project::Arrangement arrangement;
    arrangement.id = "arr-main";
    arrangement.name = "Main";
    project_.model.arrangements.push_back(arrangement);
    project_.model.active_arrangement_id = "arr-main";
  }

  // An audio track `id` named `name` with one clip of `frames` constant frames from beat 0.
  void add_audio(std::string id, std::string name, std::size_t frames, float level) {
    // A stereo 48 kHz float file holding `2 * frames` interleaved samples, all set to `level`, so
    // a bounce's peak amplitude must equal `level`.
    const std::filesystem::path file = dir_ / (id + ".wav");
    EXPECT_TRUE(daw::audio_graph::write_float_wav_file(file, 2, 48000,
                                                       std::vector<float>(2 * frames, level)));
    project::AudioTrack track;
    track.id = id;
    track.name = std::move(name);
    track.color = "#ffffff";
    project_.model.tracks.emplace_back(track);
    project::ArrangementClipsForTrack entry;
    entry.track_id = id;
    project::AudioClip clip;
    clip.id = id + "-clip";
    // At 120 bpm a beat is 0.5 s, which is 24000 frames at 48 kHz. So 24000 frames give a clip of
    // 1 beat and 12000 give 0.5. The formula assumes 120 bpm, and it runs before any test changes
    // the bpm.
    clip.length_beats = static_cast<double>(frames) / 24000.0;
    // An "absolute" source points at the scratch file directly, unlike bounce output, whose "app"
    // paths are read relative to `app_audio()`.
    clip.audio_file.source = "absolute";
    clip.audio_file.path = file.string();
    entry.audio_clips.push_back(clip);
    project_.model.arrangements.front().clips_by_track.emplace_back(std::move(entry));
  }

  void add_instrument(std::string id, std::string name) {
    project::InstrumentTrack track;
    track.id = id;
    track.name = std::move(name);
    track.color = "#ffffff";
    project::TrackPlugin slot;
    slot.id = id + "-synth";
    slot.identifier = daw::plugin::Vst3PluginIdentifier{"/s.vst3", "synth"};
    track.instrument = slot;
    project_.model.tracks.emplace_back(track);
    project::ArrangementClipsForTrack entry;
    entry.track_id = id;
    project::MidiClip clip;
    clip.id = id + "-clip";
    clip.length_beats = 1.0;
    // Holds a single note inside a one-beat clip, enough to make the synth produce sound for the
    // instrument-bounce tail test.
    clip.notes.push_back(project::MidiNote{"n1", 60, 100, 0.0, 0.5});
    entry.midi_clips.emplace_back(std::move(clip));
    project_.model.arrangements.front().clips_by_track.emplace_back(std::move(entry));
  }

  // Returns `{"dir", "project", "options"?}`. The "options" object is added only when `options` is
  // non-empty, so the default call leaves every stem option to the command.
  std::string stems_arguments(const std::filesystem::path& folder,
                              const std::string& options = "") {
    std::string json =
        R"({"dir":")" + folder.string() + R"(","project":)" + daw::json::to_compact(project_);
    if (!options.empty()) json += R"(,"options":)" + options;
    return json + "}";
  }

  // `clips` is the text of a JSON array of clip ids, and `rest` must begin with a comma when it is
  // non-empty, because it is spliced in as further fields such as `,"startBeat":0,"endBeat":1`.
  std::string bounce_arguments(const std::string& track, const std::string& clips,
                               const std::string& rest = "") {
    return R"({"project":)" + daw::json::to_compact(project_) + R"(,"trackId":")" + track +
           R"(","clipIds":)" + clips + rest + "}";
  }

  // Bounce replies give paths such as "bounces/bounce-<n>.wav" with source "app", and the tests
  // find those files under this folder.
  std::filesystem::path app_audio() { return harness_.app().root() / "data" / "audio"; }

  // Decodes every "mixdown:progress" event the app has recorded so far, in order. A payload that
  // does not parse fails the test and is left out of the result.
  std::vector<protocol::MixdownProgressPayload> progress_events() {
    std::vector<protocol::MixdownProgressPayload> out;
    for (const auto& event : harness_.app().events()) {
      if (event.name != "mixdown:progress") continue;
      auto payload = daw::json::read_text<protocol::MixdownProgressPayload>(event.payload);
      EXPECT_TRUE(payload);
      if (payload) out.push_back(*payload);
    }
    return out;
  }

  ScratchDir dir_;
  korvanel::testing::CommandHarness harness_{kRows};
  std::shared_ptr<MixdownState> state_ = std::make_shared<MixdownState>();
  std::shared_ptr<korvanel::testing::TestPluginHost> host_ =
      std::make_shared<korvanel::testing::TestPluginHost>();
  std::shared_ptr<infra::plugin::PluginHostState> host_state_ =
      std::make_shared<infra::plugin::PluginHostState>(host_);
  project::Project project_;
};

TEST_F(StemBounceCommandsTest, StemsAnswerTheirFilesAndReportProgressPerStem) {
  // The tracks are 1 and 0.5 beats long, and their names test file naming. The reply keeps the raw
  // name, while the file name gets a two-digit index and a cleaned name.
  add_audio("a1", "Bass", 24000, 0.2f);
  add_audio("a2", "  My:Track?. ", 12000, 0.1f);
  const std::filesystem::path folder = dir_ / "stems";
  const auto answer =
      harness_.call("export_track_stems", stems_arguments(folder, R"({"tailSeconds":0})"));
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_EQ(answer.json(),
            R"({"status":"completed","dir":")" + folder.string() +
                R"(","stems":[{"trackId":"a1","trackName":"Bass","fileName":"01 Bass.wav"},)"
                R"({"trackId":"a2","trackName":"  My:Track?. ","fileName":"02 My_Track_.wav"}],)"
                R"("sampleRate":48000})");
  for (const std::string name : {"01 Bass.wav", "02 My_Track_.wav"}) {
    const auto info = korvanel::testing::soxi_info(folder / name);
    EXPECT_EQ(info.at("Channels"), "2") << name;
    EXPECT_EQ(info.at("Samples"), "24000") << name;  // the range is the whole project's
    EXPECT_EQ(info.at("Sample Encoding"), "32-bit Floating Point PCM") << name;
  }
  const auto events = progress_events();
  // At least a start event and an end event for each of the two stems.
  ASSERT_GE(events.size(), 4u);
  // The fields are rendered frames, total frames, stem index, stem count and track name. Every
  // stem reports against the project's total of 24000 frames.
  EXPECT_EQ(events.front(), (protocol::MixdownProgressPayload{0, 24000, 0, 2, "Bass"}));
  EXPECT_EQ(events.back(), (protocol::MixdownProgressPayload{24000, 24000, 1, 2, "  My:Track?. "}));
  // The gate is open again after a completed export.
  EXPECT_FALSE(state_->running()->load());
}

TEST_F(StemBounceCommandsTest, StemRefusalsReachThePageAndReleaseTheGate) {
  // With no tracks there is nothing to render. The refusal comes before the output folder is
  // created, and the gate must still be released.
  const auto empty = harness_.call("export_track_stems", stems_arguments(dir_ / "stems"));
  ASSERT_TRUE(empty.rejected());
  EXPECT_EQ(empty.error(), "project has no clips to render");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "stems"));
  EXPECT_FALSE(state_->running()->load());
}

TEST_F(StemBounceCommandsTest, OneGateForAllThreeAndACancelKeepsFinishedStems) {
  add_audio("a1", "A", 24000, 0.2f);
  add_audio("a2", "B", 24000, 0.2f);
  // Each stem waits in its warm-up: a return bus with an effect is plug-in work.
  project::BusTrack bus;
  bus.id = "r1";
  bus.role = project::BusRoleReturn{0};
  project::TrackPlugin slot;
  slot.id = "r-gain";
  slot.identifier = daw::plugin::Vst3PluginIdentifier{"/g.vst3", "gain-half"};
  bus.effects.push_back(slot);
  project_.model.return_buses.push_back(bus);
  const std::filesystem::path folder = dir_ / "stems";
  // `start` returns at once with a handle, so the export keeps running while this thread probes
  // the gate.
  auto pending = harness_.start("export_track_stems", stems_arguments(folder));
  // When the first stem is done the second waits in its warm-up of 1.5 s: meanwhile the
  // others ask in and the page cancels.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 2 ms, for at most 20 s, until the latest event shows stem 0 fully rendered. That
  // is the window in which stem 1 is still warming up.
  while (std::chrono::steady_clock::now() < deadline) {
    const auto events = progress_events();
    if (!events.empty() && events.back().stem_index == 0u &&
        events.back().rendered_frames == events.back().total_frames) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The gate is still held by the running stem export; without this, the two refusals below would
  // prove nothing.
  ASSERT_TRUE(state_->running()->load());
  // Both the whole-mix export and the bounce get the same refusal, which shows that one flag
  // guards all three commands.
  const auto mix = harness_.call("export_audio_mixdown",
                                 R"({"path":")" + (dir_ / "m.wav").string() + R"(","project":)" +
                                     daw::json::to_compact(project_) + "}");
  ASSERT_TRUE(mix.rejected());
  EXPECT_EQ(mix.error(), "mixdown export is already running");
  const auto bounce =
      harness_.call("bounce_clips_to_audio",
                    bounce_arguments("a1", R"(["a1-clip"])", R"(,"startBeat":0,"endBeat":1)"));
  ASSERT_TRUE(bounce.rejected());
  EXPECT_EQ(bounce.error(), "mixdown export is already running");
  // The cancel itself resolves at once. The pending stem export then finishes with status
  // "cancelled".
  ASSERT_TRUE(harness_.call("export_audio_mixdown_cancel", "{}").resolved());
  const auto answer = pending.wait();
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_EQ(answer.json(),
            R"({"status":"cancelled","dir":")" + folder.string() +
                R"(","stems":[{"trackId":"a1","trackName":"A","fileName":"01 A.wav"}],)"
                R"("sampleRate":48000})");
  // Only the finished stem stays on disk. The stem that was interrupted leaves no file behind and
  // is not listed in the reply.
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"01 A.wav"});
  EXPECT_FALSE(state_->running()->load());
}

TEST_F(StemBounceCommandsTest, ABounceAnswersTheNewClipOfItsFile) {
  // A 2-beat clip. Bouncing beats 0.5 to 1.5 of it gives one beat, which is 24000 frames at 120
  // bpm.
  add_audio("a1", "A", 48000, 0.2f);
  const auto answer =
      harness_.call("bounce_clips_to_audio",
                    bounce_arguments("a1", R"(["a1-clip"])",
                                     R"(,"startBeat":0.5,"endBeat":1.5,"clipName":"Bounced")"));
  ASSERT_TRUE(answer.resolved()) << answer.error();
  const std::regex shape(
      R"re(\{"status":"completed","trackId":"a1","clip":\{"id":"clip-bounce-(\d+)","startBeat":0\.5,)re"
      R"re("lengthBeats":1\.0,"audioFile":\{"source":"app","path":"bounces/bounce-(\d+)\.wav"\},)re"
      R"re("sourceOffsetSamples":0,"gainDb":0\.0,"name":"Bounced"\},"sampleRate":48000\})re");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(answer.json(), match, shape)) << answer.json();
  // The clip id and the file name carry the same stamp, so a reply can be matched to its file.
  EXPECT_EQ(match[1].str(), match[2].str());
  const std::filesystem::path file = app_audio() / ("bounces/bounce-" + match[1].str() + ".wav");
  const auto info = korvanel::testing::soxi_info(file);
  EXPECT_EQ(info.at("Samples"), "24000");
  EXPECT_EQ(info.at("Channels"), "2");
  const auto stats = korvanel::testing::sox_stat(file);
  // The peak equals the clip's level, so the bounce passes the audio through unchanged. An audio
  // track gets no default tail.
  EXPECT_NEAR(stats.at("Maximum amplitude"), 0.2, 1e-6);
  // A bounce emits no "mixdown:progress" events; only exports do.
  EXPECT_TRUE(progress_events().empty());
}

TEST_F(StemBounceCommandsTest, ABounceOfAnOccupiedMillisecondTakesTheNextName) {
  add_audio("a1", "A", 24000, 0.2f);
  // Other bounces hold every name of the next 20 s: this one must replace none of them.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::filesystem::create_directories(app_audio() / "bounces");
  // Writes 20000 placeholder files, one for each millisecond, each containing the text "taken".
  for (long long ms = now; ms < now + 20000; ++ms) {
    std::ofstream(app_audio() / ("bounces/bounce-" + std::to_string(ms) + ".wav")) << "taken";
  }
  const auto answer = harness_.call(
      "bounce_clips_to_audio",
      bounce_arguments("a1", R"(["a1-clip"])", R"(,"startBeat":0,"endBeat":1)"));
  ASSERT_TRUE(answer.resolved()) << answer.error();
  const auto reply = daw::json::read_text<protocol::BounceClipsResult>(answer.json());
  ASSERT_TRUE(reply && reply->clip) << answer.json();
  // The stamp must be followed by "-1", showing the first suffix is tried once the plain name is
  // taken.
  const std::regex id(R"re(clip-bounce-(\d+)-1)re");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(reply->clip->id, match, id)) << reply->clip->id;
  EXPECT_EQ(reply->clip->audio_file.path, "bounces/bounce-" + match[1].str() + "-1.wav");
  EXPECT_EQ(korvanel::testing::soxi_info(app_audio() / reply->clip->audio_file.path).at("Samples"),
            "24000");
  // The placeholder at the chosen stamp must still hold "taken", so the bounce did not overwrite
  // it.
  std::ifstream held(app_audio() / ("bounces/bounce-" + match[1].str() + ".wav"));
  std::string text;
  held >> text;
  EXPECT_EQ(text, "taken");
}

TEST_F(StemBounceCommandsTest, AnInstrumentBounceCarriesItsTailInTheFileAndTheClip) {
  add_instrument("i1", "Keys");
  // At 90 bpm one beat is 2/3 s, which is 32000 frames at 48 kHz.
  project_.model.bpm = 90.0f;  // no tempo points: the bpm alone
  const auto answer =
      harness_.call("bounce_clips_to_audio",
                    bounce_arguments("i1", R"(["i1-clip"])", R"(,"startBeat":0,"endBeat":1)"));
  ASSERT_TRUE(answer.resolved()) << answer.error();
  const auto reply = daw::json::read_text<protocol::BounceClipsResult>(answer.json());
  ASSERT_TRUE(reply) << answer.json();
  ASSERT_TRUE(reply->clip);
  // One beat at 90 bpm is 2/3 s; the two-second tail spans three beats more.
  EXPECT_NEAR(reply->clip->length_beats, 4.0, 1e-9);
  // The arguments set no "clipName", so the new clip has no name.
  EXPECT_FALSE(reply->clip->name);
  const auto info = korvanel::testing::soxi_info(app_audio() / reply->clip->audio_file.path);
  // 32000 frames for the beat plus 96000 frames for the instrument's default 2 s tail.
  EXPECT_EQ(info.at("Samples"), std::to_string(32000 + 96000));
}

TEST_F(StemBounceCommandsTest, BounceRefusalsWriteNoFileAndReleaseTheGate) {
  add_audio("a1", "A", 24000, 0.2f);
  add_audio("a2", "B", 24000, 0.2f);
  struct Case {
    std::string what;
    std::string arguments;
    std::string error;
  };
  // Each case is refused before any file is written, and the gate is released.
  const Case cases[] = {
      {"no clips", bounce_arguments("a1", "[]", R"(,"startBeat":0,"endBeat":1)"),
       "no clips selected for bounce"},
      {"unknown track", bounce_arguments("zz", R"(["a1-clip"])", R"(,"startBeat":0,"endBeat":1)"),
       "track zz not found"},
      {"clip of another track",
       bounce_arguments("a1", R"(["a2-clip"])", R"(,"startBeat":0,"endBeat":1)"),
       "selected clips not found on track"},
  };
  for (const Case& c : cases) {
    const auto answer = harness_.call("bounce_clips_to_audio", c.arguments);
    ASSERT_TRUE(answer.rejected()) << c.what;
    EXPECT_EQ(answer.error(), c.error) << c.what;
    EXPECT_TRUE(folder_names(app_audio() / "bounces").empty()) << c.what;
    EXPECT_FALSE(state_->running()->load()) << c.what;
  }
  // A missing "endBeat" is refused with a message that names the field. Only the field name is
  // checked, not the full text.
  const auto no_end = harness_.call("bounce_clips_to_audio",
                                    bounce_arguments("a1", R"(["a1-clip"])", R"(,"startBeat":0)"));
  ASSERT_TRUE(no_end.rejected());
  EXPECT_NE(no_end.error().find("endBeat"), std::string::npos) << no_end.error();
  // From here on the app data folder cannot be resolved, so a bounce has nowhere to write.
  harness_.app().fail_app_data_dir("no data folder");
  const auto no_folder =
      harness_.call("bounce_clips_to_audio",
                    bounce_arguments("a1", R"(["a1-clip"])", R"(,"startBeat":0,"endBeat":1)"));
  ASSERT_TRUE(no_folder.rejected());
  EXPECT_EQ(no_folder.error(), "app audio dir unavailable");
  EXPECT_FALSE(state_->running()->load());
}

TEST(BounceSteps, TailSecondsAndBeats) {
  project::ProjectModel model;
  model.bpm = 120.0f;
  project::InstrumentTrack keys;
  keys.id = "i1";
  model.tracks.emplace_back(keys);
  project::AudioTrack audio;
  audio.id = "a1";
  model.tracks.emplace_back(audio);
  struct Case {
    std::string track;
    std::optional<double> given;
    double seconds;
  };
  // The default tail is 2 s for an instrument and 0 for an audio track or an unknown id. A given
  // value is capped at 60 s; a negative value or NaN gives 0, and 0.75 is kept as given.
  const Case cases[] = {
      {"i1", std::nullopt, 2.0}, {"a1", std::nullopt, 0.0}, {"zz", std::nullopt, 0.0},
      {"a1", 100.0, 60.0},       {"i1", -1.0, 0.0},         {"a1", 0.75, 0.75},
      {"i1", std::nan(""), 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bounce_tail_seconds(model, c.track, c.given), c.seconds) << c.track;
  }
  // At 120 bpm, 2 s is 4 beats, whatever the starting beat.
  EXPECT_DOUBLE_EQ(bounce_tail_beats(model, 4.0, 2.0), 4.0);
  // Step curves make the tempo change all at once at beat 8: 120 bpm before it, 60 bpm from it on.
  daw::TempoPoint slow{"", 0.0, 120.0, daw::TempoCurve::step};
  daw::TempoPoint fast{"", 8.0, 60.0, daw::TempoCurve::step};
  model.tempo_map = {slow, fast};
  // From beat 6: one second to beat 8 at 120 bpm, then one more beat at 60 bpm.
  EXPECT_DOUBLE_EQ(bounce_tail_beats(model, 6.0, 2.0), 3.0);
}

TEST(BounceSteps, TheNewClipCarriesTheStampAndSuffix) {
  // The length is end minus start plus the tail in beats: 6.0 − 4.0 + 1.5 = 3.5. The suffix
  // follows the stamp in both the id and the file name.
  const project::AudioClip clip = bounced_audio_clip(1700000000123, "-2", 4.0, 6.0, 1.5, "Take");
  project::AudioClip expected;
  expected.id = "clip-bounce-1700000000123-2";
  expected.start_beat = 4.0;
  expected.length_beats = 3.5;
  expected.audio_file = {"app", "bounces/bounce-1700000000123-2.wav", std::nullopt};
  expected.name = "Take";
  EXPECT_EQ(clip, expected);
  // The stem has neither a suffix nor the ".wav" extension.
  EXPECT_EQ(bounce_file_stem(0), "bounces/bounce-0");
}

}  // namespace
}  // namespace korvanel::interface::mixdown_commands
