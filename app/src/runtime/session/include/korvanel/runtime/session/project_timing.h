#pragma once

// Whether a new project changes what the running transport depends on: tempo, meter, length,
// the active arrangement, or the tracks' structure (order, kinds, outputs, plug-in chains, mute
// and solo). Names, colours and clip contents do not count.

#include "korvanel/project/project.h"

namespace korvanel::runtime {

// True without a current project.
bool project_timing_differs(const project::Project* current, const project::Project& next);

}  // namespace korvanel::runtime
