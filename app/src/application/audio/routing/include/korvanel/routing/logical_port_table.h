#pragma once

// The compiled output routes in the form the mixer's output tables read: logical port id to
// the device channels it plays on.

#include <map>
#include <string>

#include "daw/mixer/output_tables.h"
#include "korvanel/routing/device_routing.h"

namespace korvanel::routing {

// A mono endpoint plays mono on its channel (a folded stereo port too); a stereo endpoint
// plays stereo on its left and right channels, in the order given.
daw::mixer::LogicalPortTable logical_port_table(
    const std::map<std::string, CompiledOutputRoute, std::less<>>& routes);

}  // namespace korvanel::routing
