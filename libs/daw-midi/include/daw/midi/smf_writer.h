#pragma once

// Standard MIDI File encoder: a format, 480 ticks per quarter and the tracks -> the file's bytes.
// Channel messages use running status within a track; a meta event cancels it. The encoder adds
// no event of its own (each track's end of track is the caller's).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "daw/core/expected.h"
#include "daw/midi/smf_event.h"

namespace daw::midi {

// Fails, writing nothing, with "track count exceeds 16 bit range", "midi chunk size exceeds 32
// bit range" or "varlen slice exceeds 28 bits" (a meta event's data or a delta beyond 28 bits).
// Data bytes are masked to 7 bits, channels to 4; a tempo above 24 bits is clamped.
Expected<std::vector<std::uint8_t>> encode_standard_midi_file(std::uint16_t format,
                                                              std::span<const SmfTrack> tracks,
                                                              std::size_t reserve_bytes = 0);

// Appends the shortest variable-length form of `value` (at most kSmfMaxVarlen).
void append_smf_varlen(std::vector<std::uint8_t>& out, std::uint32_t value);

}  // namespace daw::midi
