// Offline renders through real VST3 plug-ins and the real host: our test gain bundle with its
// saved state on audio tracks, instrument tracks and buses, our test synth playing a note,
// and Debian's ZamComp compressing a loud track, its level read by sox.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "daw/core/base64.h"
#include "daw/plugin_vst3/bundle_scan.h"
#include "daw/plugin_vst3/vst3_host.h"
#include "mixdown_fixture.h"
#include "sox_tools.h"

namespace korvanel::runtime::mixdown::testing {
namespace {

using korvanel::playback::testing::make_automation_clip;
using korvanel::playback::testing::make_automation_point;
using korvanel::playback::testing::make_instrument_track;
using korvanel::playback::testing::make_midi_clip;
using korvanel::playback::testing::make_note;
using korvanel::playback::testing::make_target;

// KORVANEL_TEST_VST3_DIR is a compile-time definition naming the folder of the test bundles.
std::filesystem::path test_bundle(const std::string& name) {
  return std::filesystem::path(KORVANEL_TEST_VST3_DIR) / (name + ".vst3");
}

// The first class of a bundle as a slot of the project.
project::TrackPlugin bundle_slot(std::string id, const std::filesystem::path& bundle) {
  project::TrackPlugin slot;
  slot.id = std::move(id);
  auto classes = daw::vst3::scan_vst3_bundle(bundle);
  // A failed or empty scan records a test failure but returns the slot with no identifier, so the
  // calling test keeps running.
  if (!classes || classes->empty()) {
    ADD_FAILURE() << "no class in " << bundle;
    return slot;
  }
  slot.identifier = (*classes)[0].identifier;
  return slot;
}

// Our gain effect and synth keep one little-endian double as their state.
std::string double_state(double value) {
  // The bytes are copied in the host's own byte order and then base64-encoded, the form slot
  // states use.
  std::vector<std::uint8_t> bytes(sizeof(value));
  std::memcpy(bytes.data(), &value, sizeof(value));
  return daw::base64_encode(bytes);
}

project::TrackPlugin gain_slot(std::string id, double gain) {
  project::TrackPlugin slot = bundle_slot(std::move(id), test_bundle("KvlGainEffect"));
  slot.state_base64 = double_state(gain);
  return slot;
}

// Samples are interleaved stereo, so frames [from_frame, to_frame) cover samples 2·from to 2·to,
// and both channels count. to_frame must be greater than from_frame and no more than the file's
// frame count.
double rms(const WavSamples& wav, std::size_t from_frame, std::size_t to_frame) {
  double sum = 0.0;
  for (std::size_t i = 2 * from_frame; i < 2 * to_frame; ++i) {
    sum += static_cast<double>(wav.samples[i]) * wav.samples[i];
  }
  return std::sqrt(sum / static_cast<double>(2 * (to_frame - from_frame)));
}

class OfflineVst3Test : public MixdownTest {
 protected:
  // Renders with zero tail through the real VST3 host. A failed render is recorded as a test
  // failure, and the file at output() is read regardless.
  WavSamples render_vst3(const project::ProjectModel& model, double start, double end,
                         double warmup_seconds = 0.0) {
    MixdownRenderOptions options;
    options.range = MixdownBeatRange{start, end};
    options.tail_seconds = 0.0;
    options.warmup_seconds = warmup_seconds;
    const OfflineRenderRequest request{model,    vst3_host_, folders_, kRate, options,
                                       output(), cancel_,    {},       false, loader()};
    const auto outcome = render_offline_mix(request);
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error());
    return read_float_wav(output());
  }

  std::shared_ptr<daw::vst3::Vst3Host> vst3_host_ = std::make_shared<daw::vst3::Vst3Host>();
};

// A gain of 0.25 must already apply at frame 0, and still at the right channel of the last frame,
// 23999.
TEST_F(OfflineVst3Test, TheSavedGainIsHeardOnAnAudioTrackFromTheFirstSample) {
  ProjectBuilder builder;
  const auto file = source("c.wav", constant_signal(24000, 0.4f));
  add_audio_clip(builder, "a1", audio_clip("c1", file, 0.0, 1.0))
      .effects.push_back(gain_slot("g1", 0.25));
  const WavSamples wav = render_vst3(builder.model(), 0.0, 1.0);
  ASSERT_EQ(wav.frames(), 24000u);
  EXPECT_NEAR(wav.samples[0], 0.4f * 0.25f * centre_pan_factor(), 1e-6);
  EXPECT_NEAR(wav.samples[2 * 23999 + 1], 0.4f * 0.25f * centre_pan_factor(), 1e-6);
}

TEST_F(OfflineVst3Test, TheSynthPlaysItsNoteAndTheGainFollowsIt) {
  const auto with_effect = [&](std::optional<double> gain) {
    ProjectBuilder builder;
    project::InstrumentTrack track = make_instrument_track("i1", std::nullopt);
    track.instrument = bundle_slot("synth", test_bundle("KvlSynth"));
    if (gain) track.effects.push_back(gain_slot("g1", *gain));
    builder.add_track(track);
    // 1.5 beats is 36000 frames. The note covers beats 0.5 to 1.0, which is frames 12000 to 24000,
    // and the measured windows keep a margin on each side.
    builder.add_midi_clip("i1", make_midi_clip("m1", 0.0, 2.0, {make_note(69, 0.5, 0.5)}));
    return render_vst3(builder.model(), 0.0, 1.5);
  };
  const WavSamples plain = with_effect(std::nullopt);
  ASSERT_EQ(plain.frames(), 36000u);
  // Silence before the note (beat 0.5 = frame 12000), a tone while it is held.
  EXPECT_EQ(rms(plain, 0, 11900), 0.0);
  const double tone = rms(plain, 12500, 23500);
  EXPECT_GT(tone, 0.01);
  const WavSamples quieter = with_effect(0.25);
  // A gain of 0.25 scales the tone's RMS by the same factor.
  EXPECT_NEAR(rms(quieter, 12500, 23500) / tone, 0.25, 1e-4);
}

TEST_F(OfflineVst3Test, EffectsOnTheMasterAndAFolderBus) {
  struct Case {
    std::string what;
    std::function<void(project::ProjectModel&)> change;
    float factor;
  };
  // The sample read is the left channel of frame 1000. A bypassed master effect leaves a factor of
  // 1. The folder's 0.125 applies because the track is routed to "f0".
  const Case cases[] = {
      {"master",
       [](project::ProjectModel& m) { m.master_bus.effects.push_back(gain_slot("m", 0.5)); }, 0.5f},
      {"bypassed on the master",
       [](project::ProjectModel& m) {
         m.master_bus.effects.push_back(gain_slot("m", 0.5));
         m.master_bus.effects.back().bypassed = true;
       },
       1.0f},
      {"folder",
       [](project::ProjectModel& m) {
         project::FolderBusTrack folder;
         folder.id = "f0";
         folder.effects.push_back(gain_slot("f", 0.125));
         m.folder_buses.push_back(folder);
         track_of<project::AudioTrack>(m, "a1").folder_bus_id = "f0";
       },
       0.125f},
  };
  for (const Case& c : cases) {
    ProjectBuilder builder;
    const auto file = source("c.wav", constant_signal(24000, 0.4f));
    add_audio_clip(builder, "a1", audio_clip("c1", file, 0.0, 1.0));
    c.change(builder.model());
    const WavSamples wav = render_vst3(builder.model(), 0.0, 1.0);
    ASSERT_EQ(wav.frames(), 24000u) << c.what;
    EXPECT_NEAR(wav.samples[2 * 1000], c.factor * 0.4f * centre_pan_factor(), 1e-6) << c.what;
  }
}

TEST_F(OfflineVst3Test, AReturnBusEffectScalesWhatTheSendBrings) {
  const auto level = [&](double gain) {
    ProjectBuilder builder;
    const auto file = source("c.wav", constant_signal(24000, 0.4f));
    add_audio_clip(builder, "a1", audio_clip("c1", file, 0.0, 1.0))
        .sends.push_back({"r1", -6.0f, true});
    project::BusTrack bus;
    bus.id = "r1";
    bus.role = project::BusRoleReturn{0};
    bus.effects.push_back(gain_slot("r", gain));
    builder.model().return_buses.push_back(bus);
    return render_vst3(builder.model(), 0.0, 1.0).samples[2 * 1000];
  };
  // A return-bus gain of 0 silences the send, leaving only the direct signal. Because the effect
  // scales the send linearly, a gain of 0.5 lands halfway between that direct level and the level
  // at full gain.
  const float direct = level(0.0);
  const float full = level(1.0);
  EXPECT_GT(full, direct + 0.05f);
  EXPECT_NEAR(level(0.5), direct + 0.5f * (full - direct), 1e-6);
}

TEST_F(OfflineVst3Test, ZamCompTurnsALoudTrackDownAsSoxMeasures) {
  const std::filesystem::path zam = "/usr/lib/vst3/ZamComp.vst3";
  if (!std::filesystem::exists(zam)) GTEST_SKIP() << "scripts/setup.sh installs zam-plugins";
  // The compressor's state as the plug-in saves it, with the values a user would have set:
  // threshold -40 dB, ratio 20, attack 1 ms. Its parameters are NUL-separated name and value
  // texts.
  project::TrackPlugin slot = bundle_slot("comp", zam);
  {
    // The instance is activated and its parameters flushed before capture, so the bundle holds the
    // plug-in's own layout, which is then edited and stored in the slot.
    auto made = vst3_host_->instantiate(slot.identifier);
    ASSERT_TRUE(made) << made.error().to_string();
    daw::plugin::PluginInstance& instance = **made;
    ASSERT_TRUE(instance.activate_offline(kRate, 1024));
    ASSERT_TRUE(instance.flush_parameters());
    auto bundle = instance.capture_state_bundle();
    ASSERT_TRUE(bundle) << bundle.error().to_string();
    ASSERT_TRUE(instance.destroy());
    std::vector<std::string> words;
    std::string word;
    for (const std::uint8_t byte : bundle->component) {
      if (byte == 0) {
        words.push_back(word);
        word.clear();
      } else {
        word.push_back(static_cast<char>(byte));
      }
    }
    const std::map<std::string, std::string> settings{{"thr", "-40"}, {"rat", "20"}, {"att", "1"}};
    std::size_t changed = 0;
    // The value is the word following a matching name, so the last word is never treated as a
    // name.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (const auto found = settings.find(words[i]); found != settings.end()) {
        words[i + 1] = found->second;
        ++changed;
      }
    }
    // If not every setting was found and replaced, the edited state would not hold the values this
    // test relies on.
    ASSERT_EQ(changed, settings.size()) << "the plug-in's state has another layout";
    std::vector<std::uint8_t> state;
    for (const std::string& w : words) {
      state.insert(state.end(), w.begin(), w.end());
      state.push_back(0);
    }
    // word still holds the bytes after the last NUL, if there are any, so the rebuilt state ends
    // exactly as the captured one did.
    state.insert(state.end(), word.begin(), word.end());
    slot.state_base64 = daw::base64_encode(state);
    if (bundle->controller) slot.controller_state_base64 = daw::base64_encode(*bundle->controller);
  }

  // A 1 kHz sine at 0.9 for two seconds.
  std::vector<float> loud(2 * 96000);
  // 96000 frames at 48000 Hz is 2 s, the same length as the 4 beats rendered at 120 bpm.
  for (std::size_t i = 0; i < 96000; ++i) {
    loud[2 * i] = loud[2 * i + 1] =
        static_cast<float>(0.9 * std::sin(2 * 3.14159265358979 * 1000.0 * i / 48000.0));
  }
  const auto file = source("loud.wav", loud);
  const auto render_level = [&](bool compressed) {
    ProjectBuilder builder;
    project::AudioTrack& track = add_audio_clip(builder, "a1", audio_clip("c1", file, 0.0, 4.0));
    if (compressed) track.effects.push_back(slot);
    (void)render_vst3(builder.model(), 0.0, 4.0);
    const auto stats = korvanel::testing::sox_stat(output());
    // The key is the label, spacing included, that sox prints for the RMS in its statistics.
    return stats.at("RMS     amplitude");
  };
  const double plain = render_level(false);
  const double compressed = render_level(true);
  // A sine of peak 0.9 has an RMS of 0.9 / √2, which is then scaled by the centre pan.
  EXPECT_NEAR(plain, 0.9 / std::sqrt(2.0) * centre_pan_factor(), 1e-3);
  // At least 12 dB down.
  EXPECT_LT(compressed, plain / 4) << "plain " << plain << ", compressed " << compressed;
}

// Each effect's render with a 0.1 s warm-up is compared against a render without one.
TEST_F(OfflineVst3Test, TheWarmUpLeavesNothingInTheFile) {
  // A sine that starts at 0 on the first frame: the mix starts in silence. An effect on the
  // master makes the render warm its plug-ins up first; the file must not hear it.
  std::vector<float> sine(2 * 48000);
  for (std::size_t i = 0; i < 48000; ++i) {
    sine[2 * i] = sine[2 * i + 1] =
        static_cast<float>(0.5 * std::sin(2 * 3.14159265358979 * 440.0 * i / 48000.0));
  }
  const auto file = source("sine.wav", sine);
  struct Case {
    std::string what;
    std::filesystem::path bundle;
  };
  const Case cases[] = {
      {"our gain", test_bundle("KvlGainEffect")},
      {"ZaMaximX2", "/usr/lib/vst3/ZaMaximX2.vst3"},
      {"ZamVerb", "/usr/lib/vst3/ZamVerb.vst3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!std::filesystem::exists(c.bundle)) {
      ADD_FAILURE() << "scripts/setup.sh installs " << c.bundle;
      continue;
    }
    ProjectBuilder builder;
    add_audio_clip(builder, "a1", audio_clip("c1", file, 0.0, 2.0));
    // The track's level is automated: the strip starts the file at the chased value.
    builder.add_automation_clip(
        "a1", make_automation_clip("g", make_target("a1", project::automation_kind::kGain), 0.0,
                                   2.0, {make_automation_point(0.0, 0.6)}));
    builder.model().master_bus.effects.push_back(bundle_slot("m", c.bundle));
    // The latency comes from a fresh instance, so the comparison skips the frames where the warmed
    // plug-in may still play what it held.
    std::uint32_t latency = 0;
    {
      auto made = vst3_host_->instantiate(builder.model().master_bus.effects.back().identifier);
      ASSERT_TRUE(made) << made.error().to_string();
      latency = (*made)->descriptor().latency_samples;
      ASSERT_TRUE((*made)->destroy());
    }
    const WavSamples cold = render_vst3(builder.model(), 0.0, 2.0);
    const WavSamples warm = render_vst3(builder.model(), 0.0, 2.0, 0.1);
    ASSERT_EQ(warm.frames(), 48000u);
    ASSERT_EQ(cold.frames(), warm.frames());
    // ZamVerb's own noise floor is about 5e-10 with or without a warm-up.
    EXPECT_NEAR(warm.samples[0], 0.0f, 1e-6);
    EXPECT_NEAR(warm.samples[1], 0.0f, 1e-6);
    // Before its latency a plug-in plays what it held; after it, the same mix.
    double worst = 0.0;
    std::size_t worst_at = 0;
    // Starting at 2 × latency skips both channels of the first latency frames.
    for (std::size_t i = 2 * std::size_t{latency}; i < warm.samples.size(); ++i) {
      const double d = std::abs(static_cast<double>(warm.samples[i]) - cold.samples[i]);
      if (d > worst) {
        worst = d;
        worst_at = i / 2;
      }
    }
    EXPECT_LT(worst, 1e-6) << "at frame " << worst_at;
  }
}

// An instrument track's gain effect at unity delays its output by 1000 frames and reports it,
// so the render sends the synth's notes that much early. A bypass lane switching it off, or
// holding it bypassed until beat 1.5, leaves every sample where the render without the lane
// puts it: the bypassed effect's dry signal comes as late as its output would.
TEST_F(OfflineVst3Test, ABypassLaneOnALatentEffectKeepsTheMixsTiming) {
  // The variable is set only around the render and removed right after, so it does not affect
  // other tests. Per the comment above the test, it adds 1000 frames of latency to the gain
  // effect.
  const auto render_with_lane = [&](std::vector<project::AutomationPoint> lane) {
    ProjectBuilder builder;
    project::InstrumentTrack track = make_instrument_track("i1", std::nullopt);
    track.instrument = bundle_slot("synth", test_bundle("KvlSynth"));
    track.effects.push_back(gain_slot("g1", 1.0));
    builder.add_track(track);
    builder.add_midi_clip("i1", make_midi_clip("m1", 0.0, 3.0,
                                               {make_note(69, 0.5, 0.5), make_note(72, 2.0, 0.5)}));
    if (!lane.empty()) {
      project::AutomationTarget target = make_target("i1", project::automation_kind::kPluginBypass);
      target.plugin_instance_id = "g1";
      builder.add_automation_clip("i1",
                                  make_automation_clip("b", target, 0.0, 3.0, std::move(lane)));
    }
    setenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR", "latency-1000", 1);
    WavSamples wav = render_vst3(builder.model(), 0.0, 3.0);
    unsetenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR");
    return wav;
  };
  const WavSamples reference = render_with_lane({});
  ASSERT_EQ(reference.frames(), 72000u);
  EXPECT_EQ(rms(reference, 0, 11900), 0.0) << "silence before the first note";
  ASSERT_GT(rms(reference, 12500, 23500), 0.01);
  struct Row {
    const char* name;
    std::vector<project::AutomationPoint> lane;
  };
  // With hold points, a value of 1 bypasses the effect from that point on and 0 turns it back on.
  const Row rows[] = {
      {"switched off at beat 1.5",
       {make_automation_point(0.0, 0.0, "hold"), make_automation_point(1.5, 1.0, "hold")}},
      {"bypassed until beat 1.5",
       {make_automation_point(0.0, 1.0, "hold"), make_automation_point(1.5, 0.0, "hold")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const WavSamples wav = render_with_lane(row.lane);
    ASSERT_EQ(wav.samples.size(), reference.samples.size());
    std::optional<std::size_t> differs;
    // Stops at the first frame that differs and reports it.
    for (std::size_t i = 0; i < wav.samples.size() && !differs; ++i) {
      if (std::fabs(wav.samples[i] - reference.samples[i]) > 1e-6f) differs = i / 2;
    }
    EXPECT_EQ(differs, std::nullopt) << "the lane's render leaves the reference at frame "
                                     << differs.value_or(0);
  }
}

}  // namespace
}  // namespace korvanel::runtime::mixdown::testing
