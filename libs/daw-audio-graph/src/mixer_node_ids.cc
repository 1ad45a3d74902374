#include "daw/audio_graph/mixer_node_ids.h"

#include "daw/core/runtime_id.h"

namespace daw::audio_graph {

std::uint64_t track_input_node_id(std::string_view track_id) noexcept {
  SipHasher13 hasher(0, 0);
  hasher.write("__korvanel_track_input__:");
  hasher.write_u8(0xFF);
  hasher.write(track_id);
  hasher.write_u8(0xFF);
  // Unsigned arithmetic wraps, which is the intended add.
  return hasher.finish() + 0x80000000ULL;
}

}  // namespace daw::audio_graph
