#include "korvanel/plugin_instances/bus_track_ids.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvanel::plugin_instances {
namespace {

// 2^64 - 1: return bus n is 2^64 - 2 - n, folder bus n 2^64 - 18 - n.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct BusIdCase {
  const char* track_id;
  std::optional<std::uint64_t> node_id;
};

TEST(BusTrackIds, NamesOnlyTheSixteenSlotsOfEachFamily) {
  const BusIdCase cases[] = {
      {"__master__", kMax},
      {"__return_0__", kMax - 1},
      {"__return_15__", kMax - 16},
      {"__folder_0__", kMax - 17},
      {"__folder_15__", kMax - 32},
      // "+" in front and zeros in front are the same slot.
      {"__return_+3__", kMax - 4},
      {"__folder_007__", kMax - 24},
      {"__return_+0000000000000000000000000000012__", kMax - 13},
      // Past the sixteen slots, a sign, or no digits: ordinary track ids.
      {"__return_16__", std::nullopt},
      {"__folder_255__", std::nullopt},
      {"__folder_256__", std::nullopt},
      {"__return_99999999999999999999999__", std::nullopt},
      {"__return_-1__", std::nullopt},
      {"__return_-0__", std::nullopt},
      {"__return_+__", std::nullopt},
      {"__return_-__", std::nullopt},
      {"__return_++1__", std::nullopt},
      {"__return___", std::nullopt},
      {"__return_1a__", std::nullopt},
      {"__return_ 1__", std::nullopt},
      {"__return_1_", std::nullopt},
      {"__Return_1__", std::nullopt},
      {"__master", std::nullopt},
      {"__master___", std::nullopt},
      {"__send_1__", std::nullopt},
      {"", std::nullopt},
      {"track-1", std::nullopt},
  };
  for (const BusIdCase& c : cases) {
    EXPECT_EQ(bus_node_id_for_track_id(c.track_id), c.node_id) << c.track_id;
  }
}

}  // namespace
}  // namespace korvanel::plugin_instances
