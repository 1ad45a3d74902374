#pragma once

// What the loop wrap tests share: the project they loop (an instrument track "i" whose node is
// plug-in "synth"'s, a short note on the loop start and one inside the loop), the frames where
// every note and metronome click must sound on the device, and how far off the instrument and
// the output found them.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "daw/core/tempo_map.h"
#include "daw/midi/midi_message.h"
#include "project_builders.h"
#include "test_plugins.h"

namespace korvanel::runtime::testing {

inline constexpr std::uint32_t kLoopRate = 48000;
inline constexpr double kLoopBpm = 120.0;  // 24000 frames a quarter
inline constexpr std::uint8_t kLoopStartKey = 60;
inline constexpr std::uint8_t kInsideKey = 64;

// A loop, where playback starts, and how many note-ons of the loop start's key to check. The
// loop lengths are no multiple of any period, so the wraps fall at many offsets in a block.
struct LoopCase {
  std::string name;
  double loop_start = 0.0;
  double loop_end = 0.0;
  double play_from = 0.0;
  std::size_t passes = 0;
};

inline std::vector<LoopCase> loop_cases() {
  return {{"PlayFromTheLoopStart", 0.0, 0.73, 0.0, 6},
          {"LoopAfterTheStart", 0.5, 1.17, 0.25, 6}};
}

inline std::uint64_t loop_samples(double quarters) {
  return daw::TempoMap::constant(kLoopBpm).quarters_to_samples(quarters, kLoopRate);
}

// A note on the loop start and one a third of the way in, both over well before the loop end.
inline playback::testing::ProjectBuilder loop_project(const LoopCase& loop) {
  playback::testing::ProjectBuilder builder;
  builder.model().length_bars = 8;
  builder.model().bpm = static_cast<float>(kLoopBpm);
  builder.model().tempo_map = {{"", 0.0, kLoopBpm, daw::TempoCurve::step}};
  builder.add_track(playback::testing::make_instrument_track("i"));
  const double length = loop.loop_end - loop.loop_start;
  builder.add_midi_clip(
      "i", playback::testing::make_midi_clip(
               "ic", 0.0, 8.0,
               {playback::testing::make_note(kLoopStartKey, loop.loop_start, length / 8.0),
                playback::testing::make_note(kInsideKey, loop.loop_start + length / 3.0,
                                             length / 8.0)}));
  return builder;
}

// Frames from the play start at which a note starting at `beat` sounds, for its first `count`
// occurrences: once on the way into the loop when it lies there, then once every pass.
inline std::vector<std::uint64_t> expected_frames(const LoopCase& loop, double beat,
                                                  std::size_t count) {
  const std::uint64_t from = loop_samples(loop.play_from);
  const std::uint64_t start = loop_samples(loop.loop_start);
  const std::uint64_t end = loop_samples(loop.loop_end);
  const std::uint64_t at = loop_samples(beat);
  std::vector<std::uint64_t> frames;
  std::uint64_t pass_begins = 0;  // frames from the play start to the pass's first frame
  std::uint64_t first = from;     // the transport position of that frame
  while (frames.size() < count) {
    if (at >= first && at < end) frames.push_back(pass_begins + (at - first));
    pass_begins += end - first;
    first = start;
  }
  return frames;
}

// The frames, counted from the first one played with the transport running, where the
// instrument received a note-on of `key`.
inline std::vector<std::uint64_t> note_on_frames(
    const korvanel::testing::NoteRecordingInstrument::Log& log, std::uint8_t key) {
  std::vector<std::uint64_t> frames;
  const std::uint64_t playing = log.first_playing_frame.load();
  for (const auto& entry : log.delivered) {
    const daw::midi::MidiMessage& message = entry.event.message;
    if (message.kind != daw::midi::MidiMessageKind::NoteOn || message.data1 != key ||
        message.data2 == 0 || entry.rendered_frame() < playing) {
      continue;
    }
    frames.push_back(entry.rendered_frame() - playing);
  }
  return frames;
}

// How late each one came against where it belongs (negative: early); the first `count`.
inline std::vector<std::int64_t> errors(const std::vector<std::uint64_t>& found,
                                        const std::vector<std::uint64_t>& expected) {
  std::vector<std::int64_t> late;
  for (std::size_t i = 0; i < expected.size() && i < found.size(); ++i) {
    late.push_back(static_cast<std::int64_t>(found[i]) - static_cast<std::int64_t>(expected[i]));
  }
  return late;
}

inline std::string frames_text(const std::vector<std::int64_t>& values) {
  std::string text;
  for (const std::int64_t value : values) text += (text.empty() ? "" : " ") + std::to_string(value);
  return text;
}

// The note on the loop start and the one inside the loop sound at their frames on every pass.
inline void expect_loop_notes_on_their_frames(
    const LoopCase& loop, const korvanel::testing::NoteRecordingInstrument::Log& log) {
  for (const std::uint8_t key : {kLoopStartKey, kInsideKey}) {
    const double beat = key == kLoopStartKey
                            ? loop.loop_start
                            : loop.loop_start + (loop.loop_end - loop.loop_start) / 3.0;
    const std::vector<std::uint64_t> expected = expected_frames(loop, beat, loop.passes);
    const std::vector<std::int64_t> late = errors(note_on_frames(log, key), expected);
    EXPECT_EQ(late, std::vector<std::int64_t>(expected.size(), 0))
        << "note " << int{key} << " frames late, pass by pass: " << frames_text(late);
  }
}

// The frames where `channel` of interleaved output of `channels` channels sounds (rises above
// `threshold`) after at least `quiet` frames at or below it.
inline std::vector<std::uint64_t> sound_onsets(const std::vector<float>& samples,
                                               std::size_t channels, std::size_t channel,
                                               float threshold, std::uint64_t quiet = 2400) {
  std::vector<std::uint64_t> onsets;
  std::uint64_t silent = quiet;
  for (std::size_t frame = 0; channels * frame + channel < samples.size(); ++frame) {
    if (std::abs(samples[channels * frame + channel]) > threshold) {
      if (silent >= quiet) onsets.push_back(frame);
      silent = 0;
    } else {
      ++silent;
    }
  }
  return onsets;
}

// Metronome clicks: onsets in the left channel of interleaved stereo output, a click being
// sound after at least `quiet` silent frames. A click's sine and envelope both start at 0, so
// it begins one frame before its first sound; any sound counts, since the fade the mixer gives
// a transport source over a wrap leaves only traces in the click's first frames.
inline std::vector<std::uint64_t> click_onsets(const std::vector<float>& stereo,
                                               std::uint64_t quiet = 2400) {
  std::vector<std::uint64_t> onsets = sound_onsets(stereo, 2, 0, 0.0f, quiet);
  for (std::uint64_t& onset : onsets) onset = onset == 0 ? 0 : onset - 1;
  return onsets;
}

// --- Automation at the wrap --------------------------------------------------------------
// Track "i" (plug-in "synth", a constant level) is panned hard left; its fader is automated
// to full on the loop start and to silence halfway through the loop, so on every pass its
// sound comes back where the loop goes back. Track "r" (plug-in "gate", sounding while a note
// is held), panned hard right, holds a short note on the loop start: its sound marks the
// frame of the wrap, since notes there are delivered at that frame.

inline constexpr std::string_view kGateTrack = "r";
inline constexpr std::string_view kGatePlugin = "gate";
// Above the traces a hard pan leaves on the other side, below the first frame of a rise.
inline constexpr float kOnsetThreshold = 1e-4f;

// The effect on track "i" whose gain (parameter 0) the plug-in case automates instead of the
// fader.
inline constexpr std::string_view kGainEffect = "fx";

// What the loop's lane on track "i" drives: the fader, the effect's gain, or the mute.
enum class LoopLane { kFader, kEffectGain, kMute };

inline const char* loop_lane_name(LoopLane lane) {
  return lane == LoopLane::kFader ? "fader" : lane == LoopLane::kEffectGain ? "effect's gain" : "mute";
}

// Where the lane's sounding value starts: on the loop start, or on the project's start, before
// the loop, so that at a wrap only the lane's value on the loop start brings the sound back.
enum class LaneFrom { kLoopStart, kProjectStart };

// Track "i" sounding from the loop start (or from the project's start) and silenced halfway
// through the loop by its lane, and the gate track marking the loop start.
inline playback::testing::ProjectBuilder loop_automation_project(
    const LoopCase& loop, LoopLane lane = LoopLane::kFader, LaneFrom from = LaneFrom::kLoopStart) {
  playback::testing::ProjectBuilder builder = loop_project(loop);
  const double length = loop.loop_end - loop.loop_start;
  project::AutomationTarget target = playback::testing::make_target("i", "gain");
  if (lane == LoopLane::kEffectGain) {
    auto& track = std::get<project::InstrumentTrack>(builder.model().tracks.front());
    track.effects.emplace_back().id = std::string(kGainEffect);
    target = playback::testing::make_target("i", project::automation_kind::kPluginParam);
    target.plugin_instance_id = std::string(kGainEffect);
    target.param_id = 0;
  } else if (lane == LoopLane::kMute) {
    target = playback::testing::make_target("i", project::automation_kind::kMute);
  }
  // Sounding is 1 for the fader and the gain, 0 for the mute.
  const double sounding = lane == LoopLane::kMute ? 0.0 : 1.0;
  const double clip_start = from == LaneFrom::kLoopStart ? loop.loop_start : 0.0;
  const double silenced = loop.loop_start - clip_start + length / 2.0;
  builder.add_automation_clip(
      "i", playback::testing::make_automation_clip(
               "i-lane", std::move(target), clip_start, loop.loop_end - clip_start,
               {playback::testing::make_automation_point(0.0, sounding),
                playback::testing::make_automation_point(silenced, 1.0 - sounding, "hold")}));
  builder.add_track(playback::testing::make_instrument_track(std::string(kGateTrack),
                                                             std::string(kGatePlugin)));
  builder.add_midi_clip(
      kGateTrack,
      playback::testing::make_midi_clip(
          "rc", 0.0, 8.0,
          {playback::testing::make_note(kLoopStartKey, loop.loop_start, length / 8.0)}));
  return builder;
}

// Per pass from the first wrap on, how many frames after the wrap the automated track's sound
// came back (negative: before it). `left` and `right` are the onsets on the two sides.
inline std::vector<std::int64_t> automation_frames_after_wraps(
    const std::vector<std::uint64_t>& left, const std::vector<std::uint64_t>& right) {
  std::vector<std::int64_t> after;
  for (const std::uint64_t onset : left) {
    std::int64_t nearest = 0;
    bool found = false;
    for (const std::uint64_t wrap : right) {
      const std::int64_t gap = static_cast<std::int64_t>(onset) - static_cast<std::int64_t>(wrap);
      if (!found || std::abs(gap) < std::abs(nearest)) nearest = gap;
      found = true;
    }
    if (found) after.push_back(nearest);
  }
  return after;
}

}  // namespace korvanel::runtime::testing
