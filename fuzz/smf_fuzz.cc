// A Standard MIDI File's bytes through the reader: chunks, running status, meta and system
// exclusive events, all with their length limits.

#include <cstddef>
#include <cstdint>
#include <span>

#include "daw/midi/smf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)daw::midi::parse_smf_bytes(std::span<const std::uint8_t>(data, size));
  return 0;
}
