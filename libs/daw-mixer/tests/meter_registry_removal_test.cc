// Pruning the track cells of the meter registry, and removing one strip's cell.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "daw/mixer/meter_registry.h"

namespace daw::mixer {

// Reaches into the registry's cell map, through access the registry grants to this struct.
struct MeterRegistryTestAccess {
  static void poison(MeterRegistry& registry) {
    // The exception is thrown while the guard is alive, so the lock is released by unwinding. That
    // is the state the poisoned-registry test below relies on.
    try {
      auto held = registry.cells_.lock_ignoring_poison();
      throw std::runtime_error("fails while holding the lock");
    } catch (const std::runtime_error&) {
    }
  }
  static std::size_t size(MeterRegistry& registry) {
    // Reads through lock_ignoring_poison, so the count can still be taken after poison has run.
    return registry.cells_.lock_ignoring_poison()->size();
  }
};

namespace {

// Every strip of a small project: two tracks that differ only in case, and the fixed buses.
struct Strips {
  MeterRegistry registry;
  std::vector<SharedMeterCell> held;

  Strips() {
    // held keeps a second reference to every cell, so cells the registry drops stay alive in the
    // test.
    for (const auto& key : all())
      held.push_back(registry.meter_for(key));
  }
  // Four keys plus 16 return buses and 16 folders make 36 keys.
  static std::vector<StripMeterKey> all() {
    std::vector<StripMeterKey> keys = {StripMeterKey::track("a"), StripMeterKey::track("A"),
                                       StripMeterKey::track("b"), StripMeterKey::master()};
    for (std::uint8_t slot = 0; slot < 16; ++slot) {
      keys.push_back(StripMeterKey::return_bus(slot));
      keys.push_back(StripMeterKey::folder(slot));
    }
    return keys;
  }
  // The registry's keys, in its order.
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const MeterReading& reading : registry.take_readings())
      out.push_back(reading.key);
    return out;
  }
  static std::vector<std::string> bus_keys() {
    std::vector<std::string> out;
    for (const auto& key : all()) {
      // Every key that is not a track, formatted as the registry prints it, for example "master"
      // or "return:3".
      if (!std::holds_alternative<StripMeterKey::Track>(key.kind)) {
        out.push_back(format_strip_meter_key(key));
      }
    }
    return out;
  }
};

std::vector<std::string> sorted(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(MeterRegistryRemoval, RetainKeepsListedTracksByExactTextAndEveryBus) {
  struct Case {
    std::vector<std::string> listed;
    std::vector<std::string> tracks_kept;
  };
  const Case cases[] = {
      {{}, {}},
      {{"a"}, {"track:a"}},
      {{"A", "A", "b"}, {"track:A", "track:b"}},
      {{"a", "never-metered"}, {"track:a"}},
      {{"track:a", "master"}, {}},
  };
  for (const Case& c : cases) {
    Strips strips;
    strips.registry.retain_track_meters(c.listed);
    std::vector<std::string> expected = Strips::bus_keys();
    expected.insert(expected.end(), c.tracks_kept.begin(), c.tracks_kept.end());
    // take_readings returns keys in sorted order, so the expectation is sorted too.
    EXPECT_EQ(strips.keys(), sorted(expected)) << c.listed.size();
  }
}

TEST(MeterRegistryRemoval, ADroppedCellLivesOnWithItsOtherHolder) {
  Strips strips;
  // held[0] is track "a" because all() lists it first.
  const SharedMeterCell kept = strips.held[0];  // track "a"
  strips.registry.retain_track_meters({});
  const float samples[] = {0.5f, 0.5f};
  kept->measure(samples);
  // The strip holds on; the registry makes a new cell when asked again.
  EXPECT_NE(strips.registry.meter_for(StripMeterKey::track("a")), kept);
  // The dropped cell still records, since the strip's reference keeps it alive.
  EXPECT_GT(kept->take().peak_left, 0.0f);
}

TEST(MeterRegistryRemoval, RemoveTakesOneKeyOnly) {
  Strips strips;
  strips.registry.remove(StripMeterKey::track("a"));
  // Removing a key that was never metered is expected to change nothing.
  strips.registry.remove(StripMeterKey::track("never-metered"));
  strips.registry.remove(StripMeterKey::return_bus(3));
  std::vector<std::string> expected = {"track:A", "track:b"};
  for (const std::string& key : Strips::bus_keys()) {
    if (key != "return:3") expected.push_back(key);
  }
  EXPECT_EQ(strips.keys(), sorted(expected));
}

TEST(MeterRegistryRemoval, APoisonedRegistryKeepsEverything) {
  Strips strips;
  MeterRegistryTestAccess::poison(strips.registry);
  strips.registry.retain_track_meters({});
  strips.registry.remove(StripMeterKey::master());
  // After poisoning, neither pruning nor removal drops anything, so all 36 cells remain.
  EXPECT_EQ(MeterRegistryTestAccess::size(strips.registry), Strips::all().size());
}

}  // namespace
}  // namespace daw::mixer
