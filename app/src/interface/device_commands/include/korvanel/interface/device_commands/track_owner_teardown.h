#pragma once

// The teardown of one track's runtime owner (destroy_track_runtime_owner): under the view
// retirement runner with the runtime transition lock shared, the editors of the track's
// plug-ins close on the main thread first; then the commit takes the track's node out of the
// engine (the one step that can fail it) and cleans up after it: the retired editors'
// factories, the ARA runtimes, the sources and input, the instance map, the per-instance
// registries, the track's meter and the delay compensation. A failed clean-up step writes
// one line "[mixer] post-remove cleanup warning: <first failure>".

#include <cstdint>
#include <memory>
#include <optional>

#include "daw/core/expected.h"
#include "korvanel/infra/plugin/plugin_view_retirement.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/interface/plugin_retirement/plugin_runtime_change.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/protocol/track_input_args.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/input_hub.h"

namespace korvanel::interface::device_commands {

struct TrackOwnerTeardown {
  protocol::RemoveTrackInputRuntimeArgs args;
  std::optional<std::uint64_t> audio_owner;  // an audio track's mixer input node
  runtime::AudioEngineState& audio;
  plugin_instances::PluginInstanceMap& instances;
  runtime::RealMixerInputSourceFactory& factory;
  const plugin_retirement::PluginRuntimeServices& services;
};

// The plan: the track's instances (an instrument track's instrument, MIDI processors and
// effects; an audio track's effect chain), each one's editors to retire.
daw::Result<infra::plugin::RetirementPlanDestroyOwner> plan_track_owner_teardown(
    const TrackOwnerTeardown& teardown);

daw::Status apply_track_runtime_owner_teardown(const TrackOwnerTeardown& teardown,
                                               infra::plugin::RetirementPlanDestroyOwner plan,
                                               infra::plugin::RetiredWindowEntries retired);

// The runner with the plan and commit above; blocks while the main thread closes editors.
daw::Status retire_track_plugin_views(protocol::RemoveTrackInputRuntimeArgs args,
                                      runtime::AudioEngineState& audio,
                                      plugin_instances::PluginInstanceMap& instances,
                                      runtime::RealMixerInputSourceFactory& factory,
                                      const plugin_retirement::PluginRuntimeServices& services);

}  // namespace korvanel::interface::device_commands
