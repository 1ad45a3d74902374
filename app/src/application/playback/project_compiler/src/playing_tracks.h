#pragma once

// Which tracks play: mute and solo as every playback compile applies them, and the output name
// that switches a MIDI track's playback off.

#include <algorithm>
#include <span>
#include <string_view>
#include <variant>

#include "korvanel/project/track.h"

namespace korvanel::playback {

inline constexpr std::string_view kMidiOutputOff = "__off__";

// Whether any track of any kind is soloed; then only soloed tracks play. Solo-safe plays no
// part here.
inline bool any_track_solo(std::span<const project::Track> tracks) {
  return std::any_of(tracks.begin(), tracks.end(), [](const project::Track& track) {
    return std::visit([](const auto& kind) { return kind.solo; }, track);
  });
}

inline bool track_plays(bool mute, bool solo, bool any_solo) {
  return !mute && (solo || !any_solo);
}

}  // namespace korvanel::playback
