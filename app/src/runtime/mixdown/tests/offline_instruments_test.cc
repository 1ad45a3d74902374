// Instrument tracks and automation in the offline render: instruments from the test host with
// their notes, bus and instrument effects, the seam's errors, and automation chased from
// before the range, mute and bypass automation included.

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "daw/scheduler/automation_player.h"
#include "korvanel/runtime/mixdown/offline_plugins.h"
#include "mixdown_fixture.h"

namespace korvanel::runtime::mixdown::testing {
namespace {

using korvanel::playback::testing::make_automation_clip;
using korvanel::playback::testing::make_automation_point;
using korvanel::playback::testing::make_instrument_track;
using korvanel::playback::testing::make_midi_clip;
using korvanel::playback::testing::make_note;
using korvanel::playback::testing::make_target;

// A gain effect that records the parameter changes it is given.
class ParamRecordingEffect : public korvanel::testing::GainEffect {
 public:
  // Holds one set_param_at call as received. The defaulted == lets a test compare a logged change
  // with an expected one in a single EXPECT_EQ.
  struct Change {
    std::uint32_t param = 0;
    float value = 0.0f;
    std::uint32_t offset = 0;
    bool operator==(const Change&) const = default;
  };
  using Log = std::vector<Change>;

  // Gain 1.0 passes audio through unchanged. The log is shared, so the test can still read it
  // after the host has destroyed the instance.
  explicit ParamRecordingEffect(std::shared_ptr<Log> log) : GainEffect(1.0f), log_(std::move(log)) {}
  // Only records the change: it accepts every one without acting on it, so the audio stays
  // untouched while the test checks when each change arrived.
  bool set_param_at(std::uint32_t param, float value, std::uint32_t offset) override {
    log_->push_back({param, value, offset});
    return true;
  }

 private:
  std::shared_ptr<Log> log_;
};

class OfflineInstrumentsTest : public MixdownTest {
 protected:
  OfflineInstrumentsTest() {
    // Each factory points `notes_` at the log of the instance it just made, so with several
    // instances the test sees the last one. The 512 given to synth-latent is the latency that the
    // parameter test subtracts.
    host_->offer("synth-latent", [this] {
      auto synth = std::make_unique<korvanel::testing::NoteRecordingInstrument>(0.25f, 512);
      notes_ = synth->log();
      return synth;
    });
    host_->offer("synth-logged", [this] {
      auto synth = std::make_unique<korvanel::testing::NoteRecordingInstrument>(0.25f);
      notes_ = synth->log();
      return synth;
    });
    // Every "params" instance appends to the one `params_` log.
    host_->offer("params", [this] { return std::make_unique<ParamRecordingEffect>(params_); });
  }

  // A zero tail makes the file end exactly at `end`. At 120 bpm and 48 kHz one beat is 24000
  // frames, so range(0.0, 1.0) gives 24000 frames.
  static MixdownRenderOptions range(double start, double end) {
    MixdownRenderOptions options;
    options.range = MixdownBeatRange{start, end};
    options.tail_seconds = 0.0;
    return options;
  }

  project::InstrumentTrack& add_instrument(ProjectBuilder& builder, std::string id,
                                           std::string class_id) {
    project::InstrumentTrack track = make_instrument_track(id, std::nullopt);
    // The instrument slot id is "<id>-synth", the name that build errors quote, as in "instantiate
    // plugin i1-synth".
    track.instrument = plugin_slot(id + "-synth", std::move(class_id));
    builder.add_track(std::move(track));
    return track_of<project::InstrumentTrack>(builder.model(), id);
  }

  std::shared_ptr<korvanel::testing::NoteRecordingInstrument::Log> notes_;
  std::shared_ptr<ParamRecordingEffect::Log> params_ = std::make_shared<ParamRecordingEffect::Log>();
};

TEST_F(OfflineInstrumentsTest, AnInstrumentTrackSoundsThroughItsStripAndPlaysItsNotes) {
  ProjectBuilder builder;
  add_instrument(builder, "i1", "synth-logged").gain_db = -6.0f;
  builder.add_midi_clip("i1", make_midi_clip("m1", 0.0, 2.0, {make_note(60, 0.5, 0.25)}));
  const WavSamples wav = render_samples(builder.model(), range(0.0, 1.0));
  ASSERT_EQ(wav.frames(), 24000u);
  // The test instrument outputs a steady 0.25, already present at frame 100 before the note. Times
  // about 0.501 for -6 dB and 0.7071 for the centre pan, that gives about 0.0886.
  const float expected = 0.25f * std::pow(10.0f, -6.0f / 20.0f) * centre_pan_factor();
  EXPECT_NEAR(wav.samples[2 * 100], expected, 1e-5);
  EXPECT_NEAR(wav.samples[2 * 23999 + 1], expected, 1e-5);
  // The note-on at beat 0.5 is frame 12000: block 11, offset 736; its note-off at 18000.
  ASSERT_TRUE(notes_);
  ASSERT_EQ(notes_->delivered.size(), 2u);
  EXPECT_EQ(notes_->delivered[0].call, 11u);
  EXPECT_EQ(notes_->delivered[0].event.frame_offset, 736u);
  EXPECT_EQ(notes_->delivered[0].event.message.kind, daw::midi::MidiMessageKind::NoteOn);
  // Beat 0.75 is frame 18000 = 17 × 1024 + 592, so the note-off lands in block 17 at offset 592.
  EXPECT_EQ(notes_->delivered[1].call, 17u);
  EXPECT_EQ(notes_->delivered[1].event.frame_offset, 18000u - 17u * 1024u);
  // One instance is made for the one instrument slot, and nothing else is instantiated.
  EXPECT_EQ(host_->instantiated(), std::vector<std::string>{"synth-logged"});
}

TEST_F(OfflineInstrumentsTest, ABypassedInstrumentIsSilentAndTracksWithoutOneAreLeftOut) {
  ProjectBuilder builder;
  // i2 has no instrument but does carry an effect the host lacks, and the render still succeeds
  // without an error from it. The MIDI track with its note adds nothing, and the bypassed synth
  // adds nothing either.
  add_instrument(builder, "i1", "synth").instrument->bypassed = true;
  project::InstrumentTrack empty = make_instrument_track("i2", std::nullopt);
  empty.effects.push_back(plugin_slot("e", "not-installed"));
  builder.add_track(empty);
  builder.add_track(korvanel::playback::testing::make_midi_track("m1"));
  builder.add_midi_clip("m1", make_midi_clip("mc", 0.0, 1.0, {make_note(60, 0.0, 1.0)}));
  const WavSamples wav = render_samples(builder.model(), range(0.0, 1.0));
  // Every sample must be exactly zero, not merely quiet.
  for (const float s : wav.samples) ASSERT_EQ(s, 0.0f);
}

TEST_F(OfflineInstrumentsTest, BusAndInstrumentEffects) {
  struct Case {
    std::string what;
    std::function<void(project::ProjectModel&)> change;
    float factor;
  };
  // Each factor is relative to the bare instrument at the centre, 0.25 × 0.7071, measured at frame
  // 12000, the middle of the one-beat render.
  const Case cases[] = {
      {"instrument effect",
       [](project::ProjectModel& m) {
         track_of<project::InstrumentTrack>(m, "i1").effects.push_back(plugin_slot("e", "gain-half"));
       },
       0.5f},
      {"master effect",
       [](project::ProjectModel& m) { m.master_bus.effects.push_back(plugin_slot("e", "gain-half")); },
       0.5f},
      {"bypassed master effect",
       [](project::ProjectModel& m) {
         m.master_bus.effects.push_back(plugin_slot("e", "gain-half", true));
       },
       1.0f},
      {"folder effect",
       [](project::ProjectModel& m) {
         project::FolderBusTrack folder;
         folder.id = "f0";
         folder.effects.push_back(plugin_slot("e", "gain-double"));
         // The folder strip applies the doubling effect. Its centre balance is unity, so only the
         // ×2 remains.
         m.folder_buses.push_back(folder);
         track_of<project::InstrumentTrack>(m, "i1").folder_bus_id = "f0";
       },
       2.0f},
      {"master gain",
       [](project::ProjectModel& m) { m.master_bus.gain_db = 20.0f; },  // clamped to 4
       4.0f},
  };
  // Each pass gets a fresh project, but the fixture's host and output file are shared, so every
  // render overwrites mix.wav before it is read.
  for (const Case& c : cases) {
    ProjectBuilder builder;
    add_instrument(builder, "i1", "synth");
    c.change(builder.model());
    const WavSamples wav = render_samples(builder.model(), range(0.0, 1.0));
    ASSERT_EQ(wav.frames(), 24000u) << c.what;
    EXPECT_NEAR(wav.samples[2 * 12000], c.factor * 0.25f * centre_pan_factor(), 1e-5) << c.what;
  }
}

TEST_F(OfflineInstrumentsTest, BuildErrorsEndTheRenderBeforeAnyFile) {
  struct Case {
    std::string what;
    std::function<void(project::ProjectModel&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"missing instrument",
       [](project::ProjectModel& m) {
         track_of<project::InstrumentTrack>(m, "i1").instrument->identifier =
             daw::plugin::Vst3PluginIdentifier{"/x.vst3", "gone"};
       },
       "instantiate plugin i1-synth: PluginError { kind: NotFound, message: \"plug-in gone is "
       "not installed\" }"},
      {"return index past the chains",
       [](project::ProjectModel& m) {
         project::BusTrack bus;
         bus.id = "r20";
         // Return index 20 lies past the return chains the render has, and the build rejects it
         // with the bus id in the text.
         bus.role = project::BusRoleReturn{20};
         bus.effects.push_back(plugin_slot("e", "gain-half"));
         m.return_buses.push_back(bus);
       },
       "return bus index 20 out of range (bus id r20)"},
      {"unknown folder send target is fine, unknown parent too, a self route is not",
       [](project::ProjectModel& m) {
         project::FolderBusTrack folder;
         folder.id = "f0";
         // Only the folder naming itself as its parent fails. Per the case name, unknown send
         // targets and unknown parents are accepted.
         folder.parent_folder_id = "f0";
         m.folder_buses.push_back(folder);
       },
       "self parent folder: f0"},
  };
  for (const Case& c : cases) {
    ProjectBuilder builder;
    add_instrument(builder, "i1", "synth");
    c.change(builder.model());
    const auto outcome = render(builder.model(), range(0.0, 1.0));
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error(), c.error) << c.what;
    // The output folder does not exist afterwards: each of these errors stops the render before
    // anything is written.
    EXPECT_FALSE(std::filesystem::exists(output().parent_path())) << c.what;
  }
}

TEST_F(OfflineInstrumentsTest, ActivationFailureDestroysTheInstance) {
  class FailingActivation : public korvanel::testing::FakePlugin {
   public:
    daw::Expected<void, daw::plugin::PluginError> activate_offline(std::uint32_t,
                                                                   std::uint32_t) override {
      // Refusing offline activation makes the instance factory report ActivateFailed. The expected
      // text escapes the quotes inside this message.
      return daw::Unexpected(daw::plugin::PluginError{"no \"offline\" mode",
                                                      daw::plugin::PluginErrorKind::ActivateFailed});
    }
  };
  std::shared_ptr<korvanel::testing::FakePluginProbe> probe;
  host_->offer("refuses", [&probe] {
    auto plugin = std::make_unique<FailingActivation>();
    // The probe outlives the plug-in and records what the host did with it after the failure.
    probe = plugin->probe();
    return plugin;
  });
  // Called directly rather than through render, so only the single-effect creation path is
  // exercised.
  const auto made = create_offline_effect_instance(host_.get(), plugin_slot("p1", "refuses"), kRate);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(),
            "activate plugin p1: PluginError { kind: ActivateFailed, message: \"no \\\"offline\\\" "
            "mode\" }");
  ASSERT_TRUE(probe);
  // Exactly one destroy call plus a release: the failed instance is torn down once, neither leaked
  // nor destroyed twice.
  EXPECT_EQ(probe->destroy_calls.load(), 1u);
  EXPECT_TRUE(probe->released.load());
}

TEST_F(OfflineInstrumentsTest, AutomationIsChasedFromBeforeTheRange) {
  const float value = 0.6f;
  ProjectBuilder builder;
  // 96000 frames cover the clip's 4 beats.
  const auto file = source("c.wav", constant_signal(96000, 0.1f));
  add_audio_clip(builder, "a1", audio_clip("c1", file, 0.0, 4.0));
  builder.add_automation_clip(
      "a1", make_automation_clip("g", make_target("a1", project::automation_kind::kGain), 0.0,
                                 4.0, {make_automation_point(0.0, value)}));
  // The only point is at beat 0 and the range starts at beat 2, so the value must be chased from
  // before the range. The very first rendered sample already carries the automated gain.
  const WavSamples wav = render_samples(builder.model(), range(2.0, 3.0));
  // The automation value is normalized: automation_value_to_gain_db maps 0.6 to dB, and the pow
  // turns that into a linear factor.
  const float gain = std::pow(10.0f, daw::scheduler::automation_value_to_gain_db(value) / 20.0f);
  EXPECT_NEAR(wav.samples[0], 0.1f * gain * centre_pan_factor(), 1e-5);
  EXPECT_NEAR(wav.samples[2 * 12000], 0.1f * gain * centre_pan_factor(), 1e-5);
}

TEST_F(OfflineInstrumentsTest, MuteAutomationActsAsItDoesLive) {
  ProjectBuilder builder;
  const auto file = source("c.wav", constant_signal(48000, 0.1f));
  add_audio_clip(builder, "a1", audio_clip("c1", file, 0.0, 2.0));
  builder.add_automation_clip(
      "a1", make_automation_clip("m", make_target("a1", project::automation_kind::kMute), 0.0,
                                 2.0,
                                 {make_automation_point(0.0, 1.0), make_automation_point(1.0, 0.0)}));
  const WavSamples wav = render_samples(builder.model(), range(0.0, 2.0));
  // A mute value of 1.0 from beat 0 means muted, so frame 6000 (beat 0.25) is silent. The point at
  // beat 1 unmutes, so frame 40000 (about beat 1.67) plays at the centred level.
  EXPECT_EQ(wav.samples[2 * 6000], 0.0f);
  EXPECT_NEAR(wav.samples[2 * 40000], 0.1f * centre_pan_factor(), 1e-5);
}

TEST_F(OfflineInstrumentsTest, PluginBypassAutomationActsAsItDoesLive) {
  ProjectBuilder builder;
  add_instrument(builder, "i1", "synth").effects.push_back(plugin_slot("e1", "gain-half"));
  project::AutomationTarget target = make_target("i1", project::automation_kind::kPluginBypass);
  target.plugin_instance_id = "e1";
  builder.add_automation_clip(
      "i1", make_automation_clip("b", target, 0.0, 2.0,
                                 {make_automation_point(0.0, 0.0), make_automation_point(1.0, 1.0)}));
  const WavSamples wav = render_samples(builder.model(), range(0.0, 2.0));
  // Bypass 0 until beat 1 keeps gain-half active at frame 6000. From beat 1 the effect is
  // bypassed, so frame 40000 has the bare 0.25 level.
  EXPECT_NEAR(wav.samples[2 * 6000], 0.5f * 0.25f * centre_pan_factor(), 1e-5);
  EXPECT_NEAR(wav.samples[2 * 40000], 0.25f * centre_pan_factor(), 1e-5);
}

TEST_F(OfflineInstrumentsTest, ParameterAutomationReachesTheEffectEarlierByTheLatency) {
  ProjectBuilder builder;
  add_instrument(builder, "i1", "synth-latent").effects.push_back(plugin_slot("e1", "params"));
  project::AutomationTarget target = make_target("i1", project::automation_kind::kPluginParam);
  target.plugin_instance_id = "e1";
  target.param_id = 7;
  // At beat 1 (frame 24000) less the instrument's 512 samples: frame 23488, block 22.
  builder.add_automation_clip("i1", make_automation_clip("p", target, 1.0, 1.0,
                                                         {make_automation_point(0.0, 0.75)}));
  ASSERT_TRUE(render(builder.model(), range(0.0, 2.0)));
  ASSERT_EQ(params_->size(), 1u);
  // 23488 = 22 × 1024 + 960, so the change lands in block 22 at offset 960. Parameter id 7 and
  // value 0.75 arrive unchanged.
  EXPECT_EQ((*params_)[0], (ParamRecordingEffect::Change{7, 0.75f, 23488u - 22u * 1024u}));
}

TEST_F(OfflineInstrumentsTest, BounceModeIgnoresAutomationAndTrackStrips) {
  ProjectBuilder builder;
  const auto file = source("c.wav", constant_signal(48000, 0.1f));
  // Mute, -20 dB gain and gain automation of 0.1 would each change the level, but in bounce mode
  // none of them applies.
  add_audio_clip(builder, "a1", audio_clip("c1", file, 0.0, 2.0)).mute = true;
  track_of<project::AudioTrack>(builder.model(), "a1").gain_db = -20.0f;
  builder.add_automation_clip(
      "a1", make_automation_clip("g", make_target("a1", project::automation_kind::kGain), 0.0,
                                 2.0, {make_automation_point(0.0, 0.1)}));
  ASSERT_TRUE(render(builder.model(), range(0.0, 2.0), kRate, /*bounce=*/true));
  const WavSamples wav = read_float_wav(output());
  // The clip keeps the mixer's default strip: unity on both sides.
  EXPECT_NEAR(wav.samples[2 * 12000], 0.1f, 1e-5);
  EXPECT_NEAR(wav.samples[2 * 40000 + 1], 0.1f, 1e-5);
}

}  // namespace
}  // namespace korvanel::runtime::mixdown::testing
