#pragma once

// Circles of audio and instrument tracks feeding each other through their mixer inputs. Such
// a circle cannot be built into a mixer graph; the routing checks report each one and the
// loader breaks them.

#include <string>
#include <vector>

#include "korvanel/project/project.h"

namespace korvanel::project {

// One circle: the ids of its tracks, each once, every id followed by the id it takes its
// input from, starting at the smallest id (by bytes). A track feeding itself gives its id
// alone.
using RoutingCycleTracks = std::vector<std::string>;

// Every circle among the tracks' mixer inputs, in the order a walk in track order enters
// them. Only audio and instrument tracks whose input is the mixer output of a track lead
// anywhere; a walk ends at a MIDI track, a bus or an id no track has. Tracks feeding into a
// circle from outside are not part of it.
std::vector<RoutingCycleTracks> collect_routing_issues(const ProjectModel& model);

}  // namespace korvanel::project
