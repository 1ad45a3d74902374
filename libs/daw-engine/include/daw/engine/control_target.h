#pragma once

// Where one plug-in instance sits in the engine: the node that owns it (an instrument node
// keyed by the instrument's runtime id, or the owner of an effect chain), which of the
// node's places it fills, and the slot there. The kind numbers are the target byte the
// audio thread's bypass command carries.

#include <cstdint>

namespace daw::engine {

struct ControlTarget {
  enum Kind : std::uint8_t { kInstrument = 0, kMidiProcessor = 1, kEffect = 2 };

  std::uint64_t runtime_id = 0;  // the instrument node, or the effect chain's owner
  std::uint8_t kind = kInstrument;
  std::uint8_t slot = 0;  // unused for the instrument

  bool operator==(const ControlTarget&) const = default;
};

}  // namespace daw::engine
