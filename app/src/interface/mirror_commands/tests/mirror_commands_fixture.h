#pragma once

// The mirror commands through the command harness: the four commands, the managed mirror,
// engine, audio engine (a fake device) and instance map, and the page's own copy of the
// mirror from which the test builds its batches the way the page does.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "command_harness.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "derivation_support.h"
#include "korvanel/mirror/mirror_apply_outcome.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::runtime {
class Engine;
}

namespace korvanel::plugin_instances {
class PluginInstanceMap;
}

namespace korvanel::interface::mirror_commands::testing_support {

class MirrorCommandsFixture : public ::testing::Test {
 protected:
  MirrorCommandsFixture();
  ~MirrorCommandsFixture() override;

  // The engine thread over the managed audio engine state.
  void start_engine();

  std::string snapshot_arguments(std::string_view session = mirror::testing::kSession,
                                 std::uint64_t revision = 0) const;

  // The page's next batch holding `changes` (a JSON array), committed to the page's copy; the
  // reply the page expects is kept in `expected_`.
  std::string next_batch(const std::string& changes);
  static std::string arguments_of(const mirror::ProjectDeltaBatch& batch);
  std::string expected_reply() const;
  std::size_t expected_patch_kind() const;

  std::string checksum();
  std::string page_checksum() const;

  korvanel::testing::CommandHarness harness_;
  daw::audio_device::FakeAudioBackend backend_;
  runtime::AudioEngineState audio_;
  std::shared_ptr<mirror::ProjectMirrorState> state_;
  std::shared_ptr<runtime::Engine> engine_;
  std::shared_ptr<plugin_instances::PluginInstanceMap> instances_;
  mirror::ProjectMirror page_ = mirror::testing::fixture_mirror();
  mirror::MirrorApplyOutcome expected_;
};

}  // namespace korvanel::interface::mirror_commands::testing_support
