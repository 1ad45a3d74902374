#pragma once

// What the loop wrap tests share: the project they loop (an instrument track "i" whose node is
// plug-in "synth"'s, a short note on the loop start and one inside the loop), the frames where
// every note and metronome click must sound on the device, and how far off the instrument and
// the output found them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

std::vector<LoopCase> loop_cases();

std::uint64_t loop_samples(double quarters);

// A note on the loop start and one a third of the way in, both over well before the loop end.
playback::testing::ProjectBuilder loop_project(const LoopCase& loop);

// Frames from the play start at which a note starting at `beat` sounds, for its first `count`
// occurrences: once on the way into the loop when it lies there, then once every pass.
std::vector<std::uint64_t> expected_frames(const LoopCase& loop, double beat, std::size_t count);

// The frames, counted from the first one played with the transport running, where the
// instrument received a note-on of `key`.
std::vector<std::uint64_t> note_on_frames(
    const korvanel::testing::NoteRecordingInstrument::Log& log, std::uint8_t key);

// How late each one came against where it belongs (negative: early); the first `count`.
std::vector<std::int64_t> errors(const std::vector<std::uint64_t>& found,
                                 const std::vector<std::uint64_t>& expected);

std::string frames_text(const std::vector<std::int64_t>& values);

// The note on the loop start and the one inside the loop sound at their frames on every pass.
void expect_loop_notes_on_their_frames(
    const LoopCase& loop, const korvanel::testing::NoteRecordingInstrument::Log& log);

// The frames where `channel` of interleaved output of `channels` channels sounds (rises above
// `threshold`) after at least `quiet` frames at or below it.
std::vector<std::uint64_t> sound_onsets(const std::vector<float>& samples, std::size_t channels,
                                        std::size_t channel, float threshold,
                                        std::uint64_t quiet = 2400);

// Metronome clicks: onsets in the left channel of interleaved stereo output, a click being
// sound after at least `quiet` silent frames. A click's sine and envelope both start at 0, so
// it begins one frame before its first sound; any sound counts, since the fade the mixer gives
// a transport source over a wrap leaves only traces in the click's first frames.
std::vector<std::uint64_t> click_onsets(const std::vector<float>& stereo,
                                        std::uint64_t quiet = 2400);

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

playback::testing::ProjectBuilder loop_automation_project(const LoopCase& loop,
                                                          bool through_effect = false);

// Per pass from the first wrap on, how many frames after the wrap the automated track's sound
// came back (negative: before it). `left` and `right` are the onsets on the two sides.
std::vector<std::int64_t> automation_frames_after_wraps(
    const std::vector<std::uint64_t>& left, const std::vector<std::uint64_t>& right);

}  // namespace korvanel::runtime::testing
