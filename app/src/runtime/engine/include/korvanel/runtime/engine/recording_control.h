#pragma once

// The recording commands on the engine thread: a start builds the capture requests from the
// installed project, puts their captures in place, starts the transport (with its pre-roll)
// when it stands, starts the capture workers and then sets the punch and loop settings; a
// stop finalizes the takes.

#include "korvanel/runtime/engine/command_dispatch.h"
#include "korvanel/runtime/engine/engine_command.h"

namespace korvanel::runtime {

// Fails, with every track's reason, when audio tracks were armed and none of them can be
// captured: record mode, the transport and the punch settings are then left as they were.
EngineReply start_recording(const engine_command::RecordingStart& request,
                            EngineDispatchContext& context);

// Nothing while no capture runs.
void stop_recording(EngineDispatchContext& context);

}  // namespace korvanel::runtime
