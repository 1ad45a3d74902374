#include "korvanel/bootstrap/managed_state.h"

#include <gtest/gtest.h>

#include <memory>

#include "daw/mixer/meter_registry.h"
#include "korvanel/interface/project_files/project_file_commands.h"
#include "korvanel/mirror/project_mirror.h"

namespace korvanel::bootstrap {
namespace {

using interface::dispatch::StateRegistry;

TEST(ManagedState, TheBuiltRowsAreRegisteredEmpty) {
  StateRegistry registry;
  register_managed_state(registry);
  registry.freeze();
  auto* mirror = registry.find<mirror::ProjectMirrorState>();
  ASSERT_NE(mirror, nullptr);
  EXPECT_FALSE(mirror::lock_initialized_mirror(*mirror).has_value());
  auto meters = registry.find_shared<daw::mixer::MeterRegistry>();
  ASSERT_NE(meters, nullptr);
  EXPECT_TRUE(meters->take_readings().empty());
}

TEST(ManagedState, TheSetUpHookMayStillAddItsTypes) {
  StateRegistry registry;
  register_managed_state(registry);
  registry.freeze();
  registry.manage(std::make_shared<interface::project_files::AutosaveWriter>());
  EXPECT_NE(registry.find<interface::project_files::AutosaveWriter>(), nullptr);
}

TEST(ManagedState, ATypeTwiceStopsTheProgram) {
  EXPECT_DEATH(
      {
        StateRegistry registry;
        register_managed_state(registry);
        registry.manage(std::make_shared<mirror::ProjectMirrorState>());
      },
      "");
}

}  // namespace
}  // namespace korvanel::bootstrap
