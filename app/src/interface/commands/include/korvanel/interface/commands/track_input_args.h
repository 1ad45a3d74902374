#pragma once

// The argument of remove_track_input_runtime and destroy_track_runtime_owner: which track's
// input runtime to take down, and whether it is an audio or an instrument track.

#include <cstdint>
#include <string>

#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"

namespace korvanel::interface::commands {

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

}  // namespace korvanel::interface::commands
