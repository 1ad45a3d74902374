#pragma once

// A warp element of an imported DAWproject document as a warp marker of the clip.

#include <cstdint>
#include <optional>
#include <string_view>

#include "korvanel/project/audio_clip_warp.h"

namespace korvanel::item_steps {

// `time` (beats) and `content_time` (seconds into the file) are the element's two attribute
// texts, none when absent. Both must be whole finite numbers, or there is no marker: a NaN or
// an infinity would be saved as null and refused on the next load. A negative content time
// pins frame 0; one past the 64-bit frame range pins the last frame. The marker gets a fresh
// version-4 UUID.
std::optional<project::AudioWarpMarker> read_warp_marker(
    std::uint32_t sample_rate, std::optional<std::string_view> time,
    std::optional<std::string_view> content_time);

}  // namespace korvanel::item_steps
