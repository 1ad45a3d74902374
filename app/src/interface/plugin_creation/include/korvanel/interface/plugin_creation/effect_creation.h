#pragma once

// The effect branch in its two halves, so that the ARA variant (which makes and prepares its
// instance its own way) shares the owner rule and everything from the capability write-back
// to the last registration.

#include <cstdint>

#include "korvanel/interface/plugin_creation/creation_commit.h"

namespace korvanel::interface::plugin_creation {

// The owner of the track's effect chain (the bus, the track's instrument, or the mixer input
// node of a registered audio track), or "cannot insert effect for track <id>: no instrument
// or registered audio source owner".
daw::Result<std::uint64_t> effect_creation_owner(CreationCommit& commit);

// A ready instance appended to the owner's chain: its shares taken, its capabilities written
// back, the audio command sent (the commit point; a refusal answers its text and the instance
// goes with the command), then the retired editors released and the window, parameter,
// instance map and latency entries made.
daw::Status install_effect(CreationCommit& commit, std::uint64_t owner, LiveInstance instance);

}  // namespace korvanel::interface::plugin_creation
