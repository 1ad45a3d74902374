#pragma once

// The plug-in delay compensation the engine applies: per instrument, the latency of the
// instrument and of every plug-in in its chains (MIDI processors, then effects), a bypassed
// plug-in or a slot without a plug-in counting 0. Effects of audio tracks and buses never
// enter the table; an instrument whose total is 0 is left out.

#include "daw/scheduler/delay_compensation_table.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/plugin_instances/plugin_latency_registry.h"
#include "korvanel/runtime/engine/engine.h"

namespace korvanel::interface::plugin_chain_commands {

daw::scheduler::DelayCompensationTable delay_compensation_table(
    plugin_instances::PluginInstanceMap& instances,
    const plugin_instances::PluginLatencyRegistry& latencies);

// Sends the table to the engine thread, which replaces the one it held. Never fails towards
// the caller: a refused send writes "[pdc] set_delay_compensation skipped: <text>".
void publish_delay_compensation(runtime::Engine& engine,
                                plugin_instances::PluginInstanceMap& instances,
                                const plugin_instances::PluginLatencyRegistry& latencies);

}  // namespace korvanel::interface::plugin_chain_commands
