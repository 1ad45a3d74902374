#pragma once

// The body of audio_set_engine_config: validate the configuration, then plan and apply it
// inside the plug-in view retirement runner, and answer the published routing diagnostics.

#include "daw/core/expected.h"
#include "korvanel/engine_config/engine_config_apply.h"
#include "korvanel/engine_config/view_retirement.h"
#include "korvanel/protocol/engine_config_records.h"
#include "korvanel/routing/routing_replies.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::engine_config {

daw::Result<routing::EngineConfigReply> prepare_engine_config(
    runtime::AudioEngineState& state, const protocol::EngineConfigInput& config,
    const RestartServices& services, PluginViewEntrySource& views);

}  // namespace korvanel::engine_config
