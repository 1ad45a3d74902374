#pragma once

// The two engine-side steps of an applied batch or snapshot that are not clip jobs: the bounded
// wait for the engine thread's answer to the runtime patch, and the push of the mixer strips
// to the audio engine as one batch command, so every strip of one edit changes in the same
// audio block.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/interface/strip_commands/strip_builders.h"
#include "korvanel/mirror/mixer_projection.h"
#include "korvanel/mirror/strip_updates.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/channel.h"
#include "korvanel/runtime/engine/engine_command.h"

namespace korvanel::interface::mirror_commands {

inline constexpr std::chrono::seconds kMirrorRuntimeApplyLimit{2};
inline constexpr std::string_view kMirrorRuntimeApplyTimedOut =
    "project mirror runtime apply timed out";
inline constexpr std::string_view kEngineDisconnectedBeforeMirrorApply =
    "engine disconnected before mirror runtime apply";

// Blocks a worker until the engine answers (its answer unchanged), the engine drops the
// channel, or `limit` passes. The engine command is not withdrawn on a time-out.
daw::Status mirror_runtime_apply_job(runtime::ReplyReceiver<runtime::EngineReply>& receiver,
                                     std::chrono::nanoseconds limit = kMirrorRuntimeApplyLimit);

// The master's linear gain: 0 for minus infinity (and NaN), else 10^(dB/20) within 0..4.
float master_gain_factor(float gain_db);

// The strip push in order: master gain, master mute, each track strip, then with a projection
// the removed return and folder slots reset to neutral, the return strips, the folder strips
// and the track routes. Bus slots past 16 never reach here (the projection drops them).
daw::Result<strip_commands::AudioCommands> mirror_strip_push_commands(
    const std::optional<mirror::MirrorMixerProjection>& projection,
    const std::optional<mirror::MasterStripUpdate>& master,
    const std::vector<mirror::TrackStripUpdate>& tracks);

// Submits the push as one batch command; nothing to push is success without touching the
// audio engine. "engine state poisoned", "audio engine not started" or the audio engine's text.
daw::Status apply_mirror_change_to_runtime(
    const std::optional<mirror::MirrorMixerProjection>& projection,
    const std::optional<mirror::MasterStripUpdate>& master,
    const std::vector<mirror::TrackStripUpdate>& tracks, runtime::AudioEngineState& audio);

}  // namespace korvanel::interface::mirror_commands
