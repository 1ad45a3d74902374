#pragma once

// What the tests of every automation kind share, on the timed play rig: track "i" (a constant
// 0.5 panned hard left, with the effect "fx" and a send to return 1 when a scenario wants
// them), track "o" (a constant 0.25 panned hard right: the left channel never hears it), a
// lane of any kind on track "i", and each kind with two values whose effects the left channel
// tells apart.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daw/core/runtime_id.h"
#include "daw/mixer/mixer_parts.h"
#include "korvanel/project/bus_track.h"
#include "timed_play_rig.h"

namespace korvanel::runtime::timed {

namespace kind = project::automation_kind;

inline constexpr std::uint8_t kReturn = 1;
inline constexpr std::string_view kReturnBus = "r1";
inline constexpr std::string_view kOtherSynth = "other";  // track "o"'s instrument

inline NodeId other_node() {
  return daw::runtime_id_from_str(kOtherSynth);
}

// The test gain effect at `gain`, with a latency of `latency` frames; null when the bundle
// cannot be made.
inline std::unique_ptr<daw::vst3::Vst3PluginInstance> gain_effect(float gain,
                                                                  std::uint32_t latency = 0) {
  auto effect = testing::active_gain_effect(kRate, latency);
  if (!effect || !effect->set_param(0, gain)) return nullptr;
  return effect;
}

// What track "i" holds besides its instrument, set up before playing.
struct Strip {
  std::optional<daw::mixer::SendEntry> send;  // its one send, set by the page's command
  std::optional<float> effect_gain;           // the gain effect in its first slot
  std::uint32_t effect_latency = 0;
};

inline Strip sending(daw::mixer::SendEntry send) {
  Strip strip;
  strip.send = send;
  return strip;
}

inline Strip through_effect(float gain, std::uint32_t latency = 0) {
  Strip strip;
  strip.effect_gain = gain;
  strip.effect_latency = latency;
  return strip;
}

// Track "o", its pan set by the page's strip batch, then track "i" as `strip` says, its pan
// set by its own command: the order in which a track added to a project whose
// strips the page has set gets its first values.
inline void prepare(PlayRig& rig, const Strip& strip) {
  std::unique_ptr<daw::vst3::Vst3PluginInstance> effect;
  if (strip.effect_gain) {
    // Made before the audio runs: the latency travels through the environment.
    effect = gain_effect(*strip.effect_gain, strip.effect_latency);
    ASSERT_TRUE(effect);
  }
  AudioEngineState& audio = rig.audio();
  ASSERT_TRUE(audio.start());
  ASSERT_NO_FATAL_FAILURE(testing::insert_instrument(
      audio, std::string(kOtherSynth), "o",
      std::make_unique<korvanel::testing::NoteRecordingInstrument>(0.25f, 0, 64)));
  std::vector<AudioCommand> batch;
  batch.emplace_back(cmd::SetPan{1.0f, 0, other_node()});
  ASSERT_TRUE(audio.send_audio_command(cmd::Batch{std::move(batch)}));

  testing::insert_note_recorder(audio, 0.5f, 64);
  ASSERT_TRUE(audio.send_audio_command(cmd::SetPan{-1.0f, 0, PlayRig::node()}));
  if (effect) {
    ASSERT_TRUE(audio.send_audio_command(
        insert_plugin(InsertChainKind::kEffect, 0, PlayRig::node(),
                      daw::engine::EffectSlotParts::make(std::move(effect)))));
  }
  if (strip.send) {
    ASSERT_TRUE(audio.send_audio_command(
        cmd::SetTrackSends{PlayRig::node(), daw::mixer::SendList{*strip.send}}));
  }
}

// Track "i" with the effect "fx", track "o", and return bus "r1" at return 1.
inline ProjectBuilder kinds_project() {
  ProjectBuilder project = timed_project();
  project::InstrumentTrack track = make_instrument_track("i", std::string(kSynth));
  track.effects.emplace_back().id = std::string(kEffect);
  project.add_track(std::move(track));
  project.add_track(make_instrument_track("o", std::string(kOtherSynth)));
  project::BusTrack bus;
  bus.id = std::string(kReturnBus);
  bus.name = bus.id;
  bus.role = project::BusRoleReturn{kReturn};
  project.model().return_buses.push_back(std::move(bus));
  return project;
}

// A lane of track "i" of `target_kind` through (beat, value) points: steps when `hold`, a ramp
// between the points otherwise.
inline void add_lane(ProjectBuilder& project, std::string_view target_kind,
                     const std::vector<std::pair<double, double>>& points, bool hold) {
  project::AutomationTarget target = make_target("i", target_kind);
  if (target_kind == kind::kSend || target_kind == kind::kSendTrim) {
    target.send_target_bus_id = std::string(kReturnBus);
  }
  if (target_kind == kind::kPluginParam || target_kind == kind::kPluginBypass) {
    target.plugin_instance_id = std::string(kEffect);
  }
  if (target_kind == kind::kPluginParam) target.param_id = 0;
  std::vector<project::AutomationPoint> lane;
  for (const auto& [beat, value] : points) {
    lane.push_back(hold ? make_automation_point(beat, value, "hold")
                        : make_automation_point(beat, value));
  }
  project.add_automation_clip(
      "i", make_automation_clip("i-" + std::string(target_kind), std::move(target), 0.0, 16.0,
                                std::move(lane)));
}

// A kind of lane on track "i" and two of its values, with the strip that lets the left channel
// hear the difference: the fader, the trim and the effect's gain at 0 dB and then -20 dB, the
// pan hard left and then centred, the mute off and then on, the send and its trim at -20 dB
// and then 0 dB, the effect active at -20 dB and then bypassed.
struct KindLane {
  const char* name;
  std::string_view target_kind;
  double from;
  double to;
  Strip strip;
};

inline std::vector<KindLane> every_kind_lane() {
  using daw::mixer::SendEntry;
  const Strip plain{};
  return {
      {"fader", kind::kGain, fader(0.0), fader(-20.0), plain},
      {"pan", kind::kPan, 0.0, 0.5, plain},
      {"trim", kind::kGainTrim, fader(0.0), fader(-20.0), plain},
      {"mute", kind::kMute, 0.0, 1.0, plain},
      {"send level", kind::kSend, fader(-20.0), fader(0.0),
       sending(SendEntry{0.1f, 1.0f, kReturn, true})},
      {"send trim", kind::kSendTrim, fader(-20.0), fader(0.0),
       sending(SendEntry{1.0f, 0.1f, kReturn, true})},
      {"plug-in parameter", kind::kPluginParam, 1.0, 0.1, through_effect(1.0f)},
      {"plug-in bypass", kind::kPluginBypass, 0.0, 1.0, through_effect(0.1f)},
  };
}

}  // namespace korvanel::runtime::timed
