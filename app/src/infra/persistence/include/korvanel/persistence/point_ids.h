#pragma once

// Unique ids for the point lists of a project document: audio clip gain envelopes,
// automation clip points, the tempo map and the time-signature map. Documents edited by hand
// or written by other programs may leave ids out or repeat them. A missing or repeated id is
// replaced by one derived only from the list's owner, the point's position and an attempt
// number, so that loading the same document twice gives the same ids.

#include <cstdint>
#include <string>
#include <string_view>

#include "korvanel/project/project.h"

namespace korvanel::persistence {

// The id generated for the point at `position` of the list owned by `owner` (a clip id,
// "tempoMap" or "timeSignatureMap"): the first 16 bytes of
// SHA-256("korvanel.point-id/v19" \0 owner \0 position \0 attempt), numbers in decimal, as a
// lower-case hyphenated UUID text. No version or variant bits are set.
std::string stable_point_id(std::string_view owner, std::uint64_t position, std::uint32_t attempt);

// Makes the ids of every point list of the project unique, list by list: a point keeps a
// non-empty id that no earlier point of its list holds; any other point gets the first
// generated id (attempts 0, 1, ...) that no earlier point holds. Points are neither sorted nor
// removed. Lists: per arrangement and clip-list entry the gain envelopes of the audio clips,
// then the points of the automation clips; then the tempo map; then the time-signature map.
// A clip-list entry shared with another document is copied only when one of its ids changes.
void normalize_tempo_and_meter_points(project::Project& project);

}  // namespace korvanel::persistence
