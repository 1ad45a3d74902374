// A bypass lane on an instrument track's effect that has latency keeps the track on time, as
// the page's bypass does. Played through the real engine thread and audio runtime on the
// stepped fake device as a real device plays (48 kHz, 120 bpm: a beat is 24000 frames).
//
// Track "i" is a note gate (0.5 while a note holds, panned hard left) through the test gain
// effect at unity, which delays its output by 1000 frames and reports it. The engine holds the
// compensation the page publishes for it, 1000 frames for "i", and so sends "i"'s notes that
// much early: each sounds on its own frame.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korvanel/project/automation_target.h"
#include "timed_play_rig.h"

namespace korvanel::runtime {
namespace {

using namespace timed;
namespace kind = project::automation_kind;

constexpr std::uint32_t kLatency = 1000;
constexpr std::uint64_t kNotes[] = {24000, 72000, 84000};
constexpr std::uint64_t kSwitchAt = 2 * kBeat;
constexpr std::uint64_t kEnd = 90000;

// The page's table while the effect counts: "i"'s instrument owns the chain.
daw::scheduler::DelayCompensationTable compensation_with_effect() {
  return daw::scheduler::DelayCompensationTable(
      std::unordered_map<std::uint64_t, std::uint32_t>{{PlayRig::node(), kLatency}});
}

// Track "i" with the effect "fx" and its notes, each 2400 frames long; its bypass lane through
// (beat, value) steps when given.
ProjectBuilder notes_project(const std::vector<std::pair<double, double>>& bypass_lane) {
  ProjectBuilder project = timed_project();
  project::InstrumentTrack track = make_instrument_track("i", std::string(kSynth));
  track.effects.emplace_back().id = std::string(kEffect);
  project.add_track(std::move(track));
  std::vector<project::MidiNote> notes;
  for (const std::uint64_t at : kNotes) notes.push_back(make_note(kNoteKey, beats(at), 0.1));
  project.add_midi_clip("i", make_midi_clip("ic", 0.0, 4.0, std::move(notes)));
  if (!bypass_lane.empty()) {
    project::AutomationTarget target = make_target("i", kind::kPluginBypass);
    target.plugin_instance_id = std::string(kEffect);
    std::vector<project::AutomationPoint> points;
    for (const auto& [beat, value] : bypass_lane) {
      points.push_back(make_automation_point(beat, value, "hold"));
    }
    project.add_automation_clip(
        "i", make_automation_clip("i-bypass", std::move(target), 0.0, 4.0, std::move(points)));
  }
  return project;
}

// The first sample of each note: the first frame within 6000 of its own that sounds.
std::vector<std::optional<std::uint64_t>> note_starts(const std::vector<float>& left) {
  std::vector<std::optional<std::uint64_t>> starts;
  for (const std::uint64_t at : kNotes) {
    std::optional<std::uint64_t> start;
    for (std::uint64_t frame = at - 6000; frame < at + 6000 && frame < left.size(); ++frame) {
      if (std::fabs(left[frame]) > 1e-4f) {
        start = frame;
        break;
      }
    }
    starts.push_back(start);
  }
  return starts;
}

std::string starts_text(const std::vector<std::optional<std::uint64_t>>& starts) {
  std::string text;
  for (const auto& start : starts) {
    text += (text.empty() ? "" : ", ") + (start ? std::to_string(*start) : std::string("none"));
  }
  return text;
}

// The control sends the page's bypass at beat 2, then the compensation without the effect; a
// lane switches the effect off at beat 2, or holds it bypassed until then. Every note sounds
// on its frame.
TEST(LatentBypassLane, NotesStayOnTheirFramesAcrossTheLanesSwitch) {
  struct Row {
    const char* name;
    std::vector<std::pair<double, double>> lane;
  };
  const Row rows[] = {
      {"control: the page's bypass after beat 2", {}},
      {"a lane switching the effect off at beat 2", {{0.0, 0.0}, {2.0, 1.0}}},
      {"a lane holding the effect bypassed until beat 2", {{0.0, 1.0}, {2.0, 0.0}}},
  };
  const std::vector<std::optional<std::uint64_t>> on_time(std::begin(kNotes), std::end(kNotes));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PlayRig rig;
    std::unique_ptr<daw::vst3::Vst3PluginInstance> effect =
        testing::active_gain_effect(kRate, kLatency);
    ASSERT_TRUE(effect && effect->set_param(0, 1.0f));
    AudioEngineState& audio = rig.audio();
    ASSERT_TRUE(audio.start());
    ASSERT_NO_FATAL_FAILURE(testing::insert_instrument(
        audio, std::string(kSynth), "i",
        std::make_unique<korvanel::testing::NoteGateInstrument>(0.5f)));
    ASSERT_TRUE(audio.send_audio_command(cmd::SetPan{-1.0f, 0, PlayRig::node()}));
    ASSERT_TRUE(audio.send_audio_command(
        insert_plugin(InsertChainKind::kEffect, 0, PlayRig::node(),
                      daw::engine::EffectSlotParts::make(std::move(effect)))));
    rig.compensate(compensation_with_effect());
    rig.start(notes_project(row.lane), 0.0);
    if (row.lane.empty()) {
      rig.play_in_step_to(kSwitchAt);
      ASSERT_TRUE(audio.send_audio_command(
          set_plugin_bypass(PluginTarget::kEffect, 0, PlayRig::node(), true)));
      ASSERT_TRUE(rig.engine().send(
          engine_command::SetDelayCompensation{daw::scheduler::DelayCompensationTable{}}));
    }
    rig.play_in_step_to(kEnd);
    const std::vector<float> left = rig.left();
    rig.finish();
    const auto starts = note_starts(left);
    EXPECT_EQ(starts, on_time) << "the notes began at " << starts_text(starts);
  }
}

}  // namespace
}  // namespace korvanel::runtime
