/*
 * Tests StateRegistry, which holds one object per type, found by type as a raw pointer or a
 * shared_ptr. After freeze only types announced beforehand with expect_late may be added. Managing
 * a type twice, or an unannounced type after freezing, ends the process, which the death tests
 * check in a child process.
 */
#include <gtest/gtest.h>

#include <memory>

#include "korvanel/interface/dispatch/state_registry.h"

namespace korvanel::interface::dispatch {
namespace {

struct Mixer {
  int level = 0;
};
struct Writer {};
struct Menu {};

TEST(StateRegistry, FindsObjectsByTypeAsReferencesOrSharedHandles) {
  StateRegistry states;
  auto mixer = std::make_shared<Mixer>();
  states.manage(mixer);
  EXPECT_EQ(states.find<Mixer>(), mixer.get());
  EXPECT_EQ(states.find<Writer>(), nullptr);
  EXPECT_EQ(states.find_shared<Writer>(), nullptr);
  const std::shared_ptr<Mixer> kept = states.find_shared<Mixer>();
  EXPECT_EQ(kept.get(), mixer.get());
  // find_shared hands out a new owning handle rather than a borrowed pointer.
  EXPECT_EQ(mixer.use_count(), 3);  // the test, the registry and `kept`
}

TEST(StateRegistry, AnnouncedTypesMayComeAfterFreezing) {
  StateRegistry states;
  states.manage(std::make_shared<Mixer>());
  states.expect_late<Writer>();
  // From here on only announced types such as Writer may be managed.
  states.freeze();
  states.manage(std::make_shared<Writer>());
  EXPECT_NE(states.find<Writer>(), nullptr);
}

using StateRegistryDeathTest = ::testing::Test;

TEST(StateRegistryDeathTest, RegisteringATypeTwiceStopsTheProgram) {
  StateRegistry states;
  states.manage(std::make_shared<Mixer>());
  EXPECT_DEATH(states.manage(std::make_shared<Mixer>()), "already managed");
}

TEST(StateRegistryDeathTest, AnUnannouncedTypeAfterFreezingStopsTheProgram) {
  StateRegistry states;
  states.expect_late<Writer>();
  states.freeze();
  EXPECT_DEATH(states.manage(std::make_shared<Menu>()), "without being announced");
  // The death test's statement ran in a child process, so Writer is still unmanaged in this
  // registry and may be added once.
  states.manage(std::make_shared<Writer>());
  EXPECT_DEATH(states.manage(std::make_shared<Writer>()), "already managed");
}

}  // namespace
}  // namespace korvanel::interface::dispatch
