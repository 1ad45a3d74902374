#pragma once

// The arguments of the track input commands: set_track_input routes an input into a track;
// remove_track_input_runtime and destroy_track_runtime_owner take a track's input runtime
// down, naming whether it is an audio or an instrument track.

#include <cstdint>
#include <optional>
#include <string>

#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "korvanel/project/mixer_input.h"

namespace korvanel::protocol {

// `track_kind` is free text: the body takes "instrument" (exactly) as an instrument track and
// anything else, or none, as an audio track. `folder_index` is the folder bus the track feeds.
// The array form holds 2 to 4 elements; the ones left off are none.
struct SetTrackInputArgs {
  std::string track_id;
  project::MixerInput input;
  std::optional<std::string> track_kind;
  std::optional<std::uint8_t> folder_index;
  bool operator==(const SetTrackInputArgs&) const = default;
};
constexpr auto json_record(SetTrackInputArgs*) {
  using daw::json::field;
  using A = SetTrackInputArgs;
  return daw::json::record<A>("SetTrackInputArgs", field("trackId", &A::track_id),
                              field("input", &A::input),
                              field("trackKind", &A::track_kind).or_default(),
                              field("folderIndex", &A::folder_index).or_default());
}

// Unlike the free-text kind of set_track_input, only these two names are taken.
enum class InputTrackKind : std::uint8_t { audio, instrument };
constexpr auto json_enum(InputTrackKind*) {
  return daw::json::enumeration<InputTrackKind>({"audio", "instrument"});
}

struct RemoveTrackInputRuntimeArgs {
  std::string track_id;
  InputTrackKind track_kind = InputTrackKind::audio;
  bool operator==(const RemoveTrackInputRuntimeArgs&) const = default;
};
constexpr auto json_record(RemoveTrackInputRuntimeArgs*) {
  using daw::json::field;
  using A = RemoveTrackInputRuntimeArgs;
  return daw::json::record<A>("RemoveTrackInputRuntimeArgs", field("trackId", &A::track_id),
                              field("trackKind", &A::track_kind));
}

}  // namespace korvanel::protocol
