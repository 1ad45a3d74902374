#pragma once

// The instrument's node: the live instance activated and restored, wrapped in the node the
// audio thread plays (its chains empty, its buffers sized for the maximum block and touched
// here), and installed as the track's source under the instance's runtime id.

#include <optional>
#include <string>
#include <string_view>

#include "daw/engine/plugin_slot.h"
#include "korvanel/interface/plugin_creation/creation_commit.h"

namespace korvanel::interface::plugin_creation {

struct InstrumentNodeBuild {
  InstanceShares shares;
  // Raised by the node's audio-thread code when the plug-in's processing fails.
  daw::engine::SharedFailureCounter panic_counter;
};

// Everything before and including the commit point of the instrument branch. Failures: the
// instance's "audio io error: …", or the submit's text; nothing outlives a failure.
daw::Result<InstrumentNodeBuild> build_instrument_node(
    CreationCommit& commit, std::string source_label);

// The last component of the bundle path when it has one, else the plug-in id text.
std::string plugin_panic_display_name(const daw::plugin::PluginIdentifier& identifier,
                                      std::string_view plugin_id);

}  // namespace korvanel::interface::plugin_creation
