/*
 * Forwards the engine status commands to the engine config bodies or, for the epoch and transport
 * position, straight to the engine state. Only the status command is a task, and it returns its
 * body's result with no awaited step.
 */
#include "korvanel/interface/device_commands/engine_status_commands.h"

#include "korvanel/engine_config/engine_status.h"

namespace korvanel::interface::device_commands {

dispatch::Task<daw::Result<routing::AudioEngineStatus>> audio_engine_status_command(
    AudioEngineState& state) {
  co_return engine_config::audio_engine_status_body(state);
}

daw::Result<routing::AudioClockState> audio_clock_state_command(AudioEngineState& state) {
  return engine_config::audio_clock_state_body(state);
}

daw::Result<std::uint64_t> audio_engine_epoch_command(AudioEngineState& state) {
  return state.engine_epoch();
}

daw::Result<std::uint64_t> audio_position_samples_command(AudioEngineState& state) {
  return state.transport_position_samples();
}

}  // namespace korvanel::interface::device_commands
