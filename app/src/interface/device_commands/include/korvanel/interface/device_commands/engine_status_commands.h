#pragma once

// The page's read-only audio engine commands, each taking the managed `AudioEngineState`
// (state "state") and never failing:
//   audio_engine_status {}   async -> AudioEngineStatus (a poisoned lock reads as no engine)
//   audio_clock_state {}           -> AudioClockState {status, positionSamples, sampleRate}
//   audio_engine_epoch {}          -> the engine epoch, a number; takes no lock
//   audio_position_samples {}      -> the running transport's position in samples; 0 without
//                                     an engine or behind a poisoned lock

#include <cstdint>

#include "daw/core/expected.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/interface/dispatch/task.h"
#include "korvanel/routing/routing_replies.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::interface::device_commands {

using runtime::AudioEngineState;

dispatch::Task<daw::Result<routing::AudioEngineStatus>> audio_engine_status_command(
    AudioEngineState& state);
daw::Result<routing::AudioClockState> audio_clock_state_command(AudioEngineState& state);
daw::Result<std::uint64_t> audio_engine_epoch_command(AudioEngineState& state);
daw::Result<std::uint64_t> audio_position_samples_command(AudioEngineState& state);

namespace detail {
inline constexpr auto kEngineState = dispatch::state<AudioEngineState>("state");
}  // namespace detail

inline constexpr auto kAudioEngineStatus = dispatch::async_command(
    "audio_engine_status", &audio_engine_status_command, detail::kEngineState);
inline constexpr auto kAudioClockState =
    dispatch::sync_command("audio_clock_state", &audio_clock_state_command, detail::kEngineState);
inline constexpr auto kAudioEngineEpoch =
    dispatch::sync_command("audio_engine_epoch", &audio_engine_epoch_command, detail::kEngineState);
inline constexpr auto kAudioPositionSamples = dispatch::sync_command(
    "audio_position_samples", &audio_position_samples_command, detail::kEngineState);

}  // namespace korvanel::interface::device_commands
