#include "korvanel/routing/input_port.h"

#include <functional>

namespace korvanel::routing {

std::size_t InputKeyHash::operator()(const InputKey& key) const noexcept {
  std::size_t seed = key.device_id ? std::hash<std::string>{}(*key.device_id) : 0x9e3779b9u;
  seed ^= (static_cast<std::size_t>(key.first_channel) << 16 | key.channel_count) +
          0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
  return seed;
}

}  // namespace korvanel::routing
