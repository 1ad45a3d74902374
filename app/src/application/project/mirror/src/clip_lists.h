#pragma once

// The three clip lists of a track's entry in an arrangement, addressed by the clip type that a
// clip change carries, and the lookups by id that validation and application share.

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "korvanel/mirror/delta_change.h"
#include "korvanel/project/arrangement.h"

namespace korvanel::mirror::detail {

template <typename Clip>
auto& clip_list(project::ArrangementClipsForTrack& entry) {
  if constexpr (std::is_same_v<Clip, project::MidiClip>) {
    return entry.midi_clips;
  } else if constexpr (std::is_same_v<Clip, project::AudioClip>) {
    return entry.audio_clips;
  } else {
    return entry.automation_clips;
  }
}

template <typename Clip>
const auto& clip_list(const project::ArrangementClipsForTrack& entry) {
  return clip_list<Clip>(const_cast<project::ArrangementClipsForTrack&>(entry));
}

// A list element as its clip: MIDI clips are held shared.
inline const project::MidiClip& clip_of(const project::SharedRecord<project::MidiClip>& clip) {
  return clip.get();
}
inline const project::AudioClip& clip_of(const project::AudioClip& clip) {
  return clip;
}
inline const project::AutomationClip& clip_of(const project::AutomationClip& clip) {
  return clip;
}

template <typename T>
T* find_by_id(std::vector<T>& items, std::string_view id) {
  auto it = std::find_if(items.begin(), items.end(), [&](const T& item) { return item.id == id; });
  return it == items.end() ? nullptr : &*it;
}

template <typename T>
const T* find_by_id(const std::vector<T>& items, std::string_view id) {
  return find_by_id(const_cast<std::vector<T>&>(items), id);
}

// The first entry of the arrangement for the track, as its shared handle.
inline project::SharedRecord<project::ArrangementClipsForTrack>* find_lane(
    project::Arrangement& arrangement, std::string_view track_id) {
  for (auto& lane : arrangement.clips_by_track) {
    if (lane->track_id == track_id) return &lane;
  }
  return nullptr;
}

inline const project::ArrangementClipsForTrack* find_lane(const project::Arrangement& arrangement,
                                                          std::string_view track_id) {
  for (const auto& lane : arrangement.clips_by_track) {
    if (lane->track_id == track_id) return &lane.get();
  }
  return nullptr;
}

// Inserts so that the element lands at min(index, size); none appends.
template <typename T>
void insert_clamped(std::vector<T>& items, std::optional<std::size_t> index, T value) {
  const std::size_t at = std::min(index.value_or(items.size()), items.size());
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), std::move(value));
}

// Orders by an optional index, none after every index; ties keep their order.
inline bool index_before(const std::optional<std::size_t>& a, const std::optional<std::size_t>& b) {
  if (!a) return false;
  if (!b) return true;
  return *a < *b;
}

}  // namespace korvanel::mirror::detail
