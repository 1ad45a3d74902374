#pragma once

// Fresh plug-in instances for an offline render, never the live engine's: each is created
// from its slot through the shared host and activated for offline processing at the render
// rate in blocks of 1024 frames.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daw/core/expected.h"
#include "daw/engine/plugin_slot.h"
#include "daw/mixer/mixer.h"
#include "daw/plugin_api/plugin_error.h"
#include "daw/plugin_api/plugin_host.h"
#include "korvanel/playback/playback_view.h"
#include "korvanel/project/track.h"
#include "korvanel/project/track_plugin.h"
#include "korvanel/runtime/mixdown/offline_graph.h"

namespace korvanel::runtime::mixdown {

inline constexpr std::uint32_t kOfflineBlockFrames = 1024;

// An instance of the slot's plug-in, activated offline. "instantiate plugin {id}: {error}"
// or the activation's text.
daw::Result<daw::engine::PluginInstancePtr> create_offline_effect_instance(
    daw::plugin::PluginHost* host, const project::TrackPlugin& slot, std::uint32_t sample_rate);

// Activation of a fresh instance; on failure the instance is destroyed and released.
// "activate plugin {id}: {error}".
daw::Result<daw::engine::PluginInstancePtr> activate_offline_instance(
    daw::engine::PluginInstancePtr instance, const project::TrackPlugin& slot,
    std::uint32_t sample_rate);

// The instrument node of an instrument track, inserted into the mixer under its node id and
// linked to the track. None when the track has no instrument or no table entry.
daw::Result<std::optional<std::uint64_t>> build_offline_instrument(
    daw::mixer::Mixer& mixer, const project::InstrumentTrack& track, daw::plugin::PluginHost* host,
    std::uint32_t sample_rate, const playback::InstrumentTable& instruments,
    const ReturnSlots& returns, OutputSlot output, bool bounce);

// Appends the effects of `slots` to `chain` in order with their bypass flags.
daw::Status append_offline_effects(daw::engine::EffectProcessor& chain,
                                   std::span<const project::TrackPlugin> slots,
                                   daw::plugin::PluginHost* host, std::uint32_t sample_rate);

}  // namespace korvanel::runtime::mixdown
