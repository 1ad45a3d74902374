#pragma once

// The JSON names of a controller lane's message type. Written as the name; read from the
// name (or its one-key object form) only, never from the ordinal.

#include "daw/core/json/enumeration.h"
#include "daw/midi/midi_recording_cc.h"

namespace daw::midi {

constexpr auto json_enum(CcMessageType*) {
  return daw::json::enumeration<CcMessageType>({"cc", "pitchBend", "channelAftertouch"});
}

}  // namespace daw::midi
