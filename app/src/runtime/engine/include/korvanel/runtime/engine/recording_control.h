#pragma once

// The recording commands on the engine thread: a start builds the capture requests from the
// installed project, starts the transport (with its pre-roll) when it stands, starts the
// capture and then sets the punch and loop settings; a stop finalizes the takes.

#include "korvanel/runtime/engine/command_dispatch.h"
#include "korvanel/runtime/engine/engine_command.h"

namespace korvanel::runtime {

void start_recording(const engine_command::RecordingStart& request, EngineDispatchContext& context);

// Nothing while no capture runs.
void stop_recording(EngineDispatchContext& context);

}  // namespace korvanel::runtime
