#pragma once

// The playback compiler: a project in, what the engine plays out. Every function is pure and
// keeps no state; the engine thread and offline mixdown call them with read-only inputs.

#include "korvanel/playback/automation_breakpoints.h"  // IWYU pragma: export
#include "korvanel/playback/midi_events.h"             // IWYU pragma: export
#include "korvanel/playback/note_events.h"             // IWYU pragma: export
#include "korvanel/playback/playback_view.h"           // IWYU pragma: export
