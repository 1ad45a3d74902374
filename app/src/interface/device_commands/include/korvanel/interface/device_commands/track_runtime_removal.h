#pragma once

// The steps that take a deleted track's runtime apart, in the order the track teardown runs
// them: the track's node out of the running engine, then its sources and input, then the
// per-instance registries of the plug-ins the removal gave back. A failure of the sources
// step does not fail the teardown; the caller writes it as a warning line
// ("[mixer] post-remove cleanup warning: ...").

#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/infra/plugin/plugin_window_registry.h"
#include "korvanel/panic_monitor/panic_monitor_registry.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/plugin_instances/plugin_latency_registry.h"
#include "korvanel/plugin_instances/plugin_param_registry.h"
#include "korvanel/protocol/track_input_args.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/input_hub.h"

namespace korvanel::interface::device_commands {

// Under the "engine state" lock: an instrument track's owner node removed (none: nothing), an
// audio track's input node detached. No engine running is not an error. "engine state
// poisoned" or the submission's text.
daw::Status remove_track_from_engine(const protocol::RemoveTrackInputRuntimeArgs& args,
                                     runtime::AudioEngineState& audio,
                                     plugin_instances::PluginInstanceMap& instances);

// An audio track leaves the source registry (input entry, then the registered tracks); every
// track's input is released. The first failure: "source registry poisoned", else the
// release's text.
daw::Status remove_track_sources(const protocol::RemoveTrackInputRuntimeArgs& args,
                                 runtime::AudioEngineState& audio,
                                 runtime::RealMixerInputSourceFactory& factory);

// Per removed instance, in order: its window entry forgotten unless a view is still open on
// it, its parameter entry removed, its page id (from the window entry, else the parameter
// entry) unregistered from the panic monitor, its latency record removed. Poisoned
// registries are skipped for the instance.
void cleanup_removed_instances(const plugin_instances::RuntimeIds& removed,
                               infra::plugin::PluginWindowRegistry& windows,
                               plugin_instances::PluginParamRegistry& params,
                               panic_monitor::PanicMonitorRegistry& panic,
                               plugin_instances::PluginLatencyRegistry& latencies);

}  // namespace korvanel::interface::device_commands
