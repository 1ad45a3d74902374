#pragma once

// The smallest engine-thread recompile that covers a committed batch. Changes of impact none
// are left out; of the rest, the first of these that covers them all wins: nothing, the input
// projection (inputs, arming, automation mode), the automation of the edited automation clips,
// the notes of MIDI clips (mute and solo changes recompile the clips of the tracks they touch),
// else a full runtime compile of a copy of the project.

#include <span>

#include "korvanel/mirror/delta_change.h"
#include "korvanel/mirror/mirror_runtime_patch.h"
#include "korvanel/mirror/project_mirror.h"

namespace korvanel::mirror {

// Reads the committed mirror only; never fails.
MirrorRuntimePatch build_mirror_runtime_patch(const ProjectMirror& mirror,
                                              std::span<const ProjectDeltaChange> changes);

}  // namespace korvanel::mirror
