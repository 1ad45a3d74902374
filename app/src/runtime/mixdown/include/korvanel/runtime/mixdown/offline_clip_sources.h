#pragma once

// One mixer source per audio clip of an audio track in the offline graph: the clip's audio at
// the render rate, placed, faded and shaped by its gain envelope, stretched with the finer
// offline engine when warped, under the clip's own node id and joined to its track.

#include <span>

#include "daw/core/expected.h"
#include "daw/mixer/mixer.h"
#include "korvanel/project/audio_clip.h"
#include "korvanel/project/track.h"
#include "korvanel/runtime/mixdown/offline_graph.h"

namespace korvanel::runtime::mixdown {

// Fails with "load audio clip {id} ({path}): {error}" on the first clip whose audio cannot
// be loaded. Clips on take lanes are left out.
daw::Status build_offline_clip_sources(const OfflineBuildContext& context,
                                       daw::mixer::Mixer& mixer, const project::AudioTrack& track,
                                       std::span<const project::AudioClip> clips,
                                       std::span<const project::AudioClipCrossfade> crossfades,
                                       const ReturnSlots& returns, OutputSlot output);

}  // namespace korvanel::runtime::mixdown
