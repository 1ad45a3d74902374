#pragma once

// Equality of project records for the mirror's checks of its copy against the page's
// before-images. Every record compares all of its fields exactly with its `operator==`: texts
// byte for byte, floats by IEEE equality at their own width (a NaN equals nothing, itself
// included; +0 equals -0), absent optionals only with absent ones (an absent list is not an
// empty one), lists element by element in order, shared records by contents. The two
// functions here name the comparisons the mirror asks for by name.

#include <span>

#include "korvanel/project/arrangement.h"
#include "korvanel/project/bus_track.h"
#include "korvanel/project/folder_bus_track.h"
#include "korvanel/project/midi_clip.h"
#include "korvanel/project/shared_record.h"
#include "korvanel/project/track.h"

namespace korvanel::project {

// All twelve fields of the two clips are equal.
bool clip_record_eq(const MidiClip& a, const MidiClip& b);

// True when two arrangements' entry lists differ at some position in anything but their
// crossfades: the track id, the MIDI clips, the audio clips or the automation clips. The
// mirror compares the crossfades itself, to recognise a change that touches only them. Lists
// of different lengths always differ.
bool clip_lists_differ_ignoring_crossfades(
    std::span<const SharedRecord<ArrangementClipsForTrack>> a,
    std::span<const SharedRecord<ArrangementClipsForTrack>> b);

// Plug-in state ("stateBase64", "controllerStateBase64") is the one thing the mirror never
// holds and never compares: these take it out of every slot of a track (effects, MIDI
// processors, instrument) or a bus (effects); the other members of a slot stay.
void clear_plugin_state(Track& track);
void clear_plugin_state(BusTrack& bus);
void clear_plugin_state(FolderBusTrack& bus);

// True when some slot of the record still carries plug-in state: only then does a comparison
// that ignores the state need a cleared copy.
bool carries_plugin_state(const Track& track);
bool carries_plugin_state(const BusTrack& bus);
bool carries_plugin_state(const FolderBusTrack& bus);

// Equality with the plug-in state of both sides left out.
bool equal_ignoring_plugin_state(const Track& a, const Track& b);
bool equal_ignoring_plugin_state(const BusTrack& a, const BusTrack& b);
bool equal_ignoring_plugin_state(const FolderBusTrack& a, const FolderBusTrack& b);

}  // namespace korvanel::project
