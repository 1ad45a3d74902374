#pragma once

// What the page sends the native side for a project it holds, besides the project itself:
// the plug-in runtime reset before it loads, each audio clip's registration with its track's
// strip as the project has it, and a track's sends as the send commands take them.

#include <string_view>
#include <vector>

#include "korvanel/project/project.h"
#include "korvanel/protocol/audio_clip_records.h"
#include "korvanel/protocol/runtime_reset_records.h"
#include "korvanel/protocol/track_send_input.h"

namespace korvanel::testing {

protocol::ProjectRuntimeResetArgs runtime_reset_args(const project::ProjectModel& project);

// The registrations of the active arrangement's audio clips on `track_id`, or on every audio
// track when it is empty.
std::vector<protocol::RegisterAudioClipInput> clip_registrations(
    const project::ProjectModel& project, std::string_view track_id = {});

// `track_id`'s sends by their return slots; sends to a bus that is no return are left out.
std::vector<protocol::TrackSendInput> track_send_inputs(const project::ProjectModel& project,
                                                        std::string_view track_id);

}  // namespace korvanel::testing
