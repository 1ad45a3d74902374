#pragma once

// What tearing down one track's runtime must first retire: the plug-in instances whose
// editor views go before the track's runtime does. The runner keeps the second copy to
// compare against a later re-planning.

#include <cstdint>
#include <optional>
#include <string>

#include "daw/core/expected.h"
#include "korvanel/engine_config/plugin_instance_map.h"
#include "korvanel/protocol/track_input_args.h"

namespace korvanel::engine_config {

struct RetirementSet {
  PluginInstanceIds instances;
  PluginInstanceIds planned;  // the same list, kept by the runner
  bool operator==(const RetirementSet&) const = default;
};

// An instrument track retires its owner's chains (MIDI processors first); an audio track the
// effect chain of its audio owner id, which the caller always supplies for one. A registry
// error comes back unchanged.
daw::Result<RetirementSet> collect_track_owner_plugin_instances(
    protocol::InputTrackKind kind, const std::string& track_id,
    std::optional<std::uint64_t> audio_owner_id, PluginInstanceMap& registry);

}  // namespace korvanel::engine_config
