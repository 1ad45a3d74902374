#pragma once

// Under which key the engine holds its side of an ARA runtime: 16 bytes, so the engine's
// command for it needs nothing else of the ARA layer.

#include <cstdint>

namespace korvanel::ara {

struct AraEngineKey {
  std::uint64_t effect_runtime_id = 0;
  std::uint64_t generation = 0;
  bool operator==(const AraEngineKey&) const = default;
};

}  // namespace korvanel::ara
