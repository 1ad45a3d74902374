#pragma once

// Builds the audio source the mixer pulls for one clip: a warped clip whose source-time map
// can be built becomes a mapped player that plays its audio through a time stretcher; every
// other clip becomes a player fixed on the timeline at the audio's own speed. Runs off the
// audio thread and allocates everything the source will need.

#include <functional>
#include <memory>

#include "daw/audio_api/mixer_source.h"
#include "daw/audio_graph/time_stretcher.h"
#include "daw/core/tempo_map.h"
#include "korvanel/audio/clip/clip_player_setup.h"

namespace korvanel::audio::clip {

// Makes the stretcher of a mapped player; tests inject exact doubles through it.
using StretcherFactory = std::function<std::unique_ptr<daw::audio_graph::TimeStretcher>(
    const daw::audio_graph::StretchConfig& config)>;

// Live: SoundTouch, cheap enough for many clips on the audio thread. Offline: Rubber Band's
// finer engine, for mixdown.
std::unique_ptr<daw::audio_graph::TimeStretcher> make_default_stretcher(
    const daw::audio_graph::StretchConfig& config);

// Never fails: a warp that cannot be honoured plays unwarped. `high_quality` (offline
// mixdown) picks the stretcher's offline configuration, else the live one. The envelope,
// the name and the samples move into the source.
std::unique_ptr<daw::MixerSource> compile_clip_player(
    ClipPlayerSetup setup, const daw::TempoMap& tempo_map, bool high_quality,
    const StretcherFactory& make_stretcher = make_default_stretcher);

}  // namespace korvanel::audio::clip
