/*
 * The fixture is defined entirely inline here. Members are built in declaration order, and the
 * constructor depends on that order. harness_ exists before state_ and engine_ are registered
 * through it, and backend_ exists before audio_'s factory refers to it. page_ starts from the same
 * fixture project that snapshot_arguments sends, so after an install the mirror's checksum and the
 * page's match. Each next_batch then moves page_ forward and records in expected_ what the command
 * should answer.
 */
#pragma once

// The mirror commands through the command harness: the four commands, the managed mirror,
// engine, audio engine (a fake device) and instance map, and the page's own copy of the
// mirror from which the test builds its batches the way the page does.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "command_harness.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "daw/core/json/io.h"
#include "derivation_support.h"
#include "fake_backend_factory.h"
#include "korvanel/interface/mirror_commands/mirror_commands.h"
#include "korvanel/interface/mirror_commands/mirror_debug_commands.h"
#include "korvanel/mirror/mirror_apply_outcome.h"
#include "korvanel/persistence/project_checksum.h"
#include "offline_midi_inputs.h"
#include "recording_midi_output_backend.h"

namespace korvanel::interface::mirror_commands::testing_support {

// The variable is inline, so each test file that includes this header shares one table instead of
// defining its own.
inline const auto kMirrorRows = korvanel::testing::test_table<4>({
    dispatch::declared<kProjectMirrorApplyDelta>("mirror"),
    dispatch::declared<kProjectMirrorInstallSnapshot>("mirror"),
    dispatch::declared<kProjectMirrorDebugChecksum>("project"),
    dispatch::declared<kProjectMirrorDebugCompare>("project"),
});

inline daw::audio_device::FakeAudioBackend speakers() {
  daw::audio_device::FakeDeviceOptions options;
  options.devices = {daw::audio_device::FakeDevice{
      "Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {48000}, true}};
  options.pace = std::chrono::microseconds(500);
  return daw::audio_device::FakeAudioBackend(std::move(options));
}

class MirrorCommandsFixture : public ::testing::Test {
 protected:
  // Only members that depend on others are initialised here; the rest use their defaults below,
  // and the declaration order decides which exist first.
  MirrorCommandsFixture()
      : audio_(korvanel::testing::fake_backend_factory(backend_)),
        state_(harness_.manage(std::make_shared<mirror::ProjectMirrorState>())),
        engine_(harness_.manage(std::make_shared<runtime::Engine>())) {
    harness_.manage(std::make_shared<runtime::AudioEngineState>(audio_));
    engine_->set_midi_input_opener(korvanel::testing::offline_midi_inputs());
  }
  // The engine is stopped on every teardown, started or not.
  ~MirrorCommandsFixture() override { engine_->take_and_stop(); }

  // The engine thread over the managed audio engine state.
  void start_engine() {
    engine_->start(
        {[](runtime::BackendEvent) {}, std::nullopt, audio_,
         [] { return std::make_unique<daw::midi::testing::RecordingMidiOutputBackend>(); }});
  }

  // With the defaults, the install is for the fixture session at revision 0.
  std::string snapshot_arguments(std::string_view session = mirror::testing::kSession,
                                 std::uint64_t revision = 0) const {
    return R"({"protocolVersion":2,"projectSessionId":")" + std::string(session) +
           R"(","revision":)" + std::to_string(revision) + R"(,"project":)" +
           mirror::testing::fixture_text() + "}";
  }

  // The page's next batch holding `changes` (a JSON array), committed to the page's copy; the
  // reply the page expects is kept in `expected_`.
  std::string next_batch(const std::string& changes) {
    const mirror::ProjectDeltaBatch batch = mirror::testing::batch_of(
        changes, page_.revision(), "tx-" + std::to_string(page_.revision()));
    mirror::MirrorApplyOutcome outcome = mirror::apply_batch_to_mirror(page_, batch);
    EXPECT_TRUE(std::holds_alternative<mirror::MirrorApplied>(outcome.reply)) << changes;
    expected_ = std::move(outcome);
    return arguments_of(batch);
  }
  // The method is static because it also wraps batches the page never committed, such as a
  // batch_of at a mismatched revision.
  static std::string arguments_of(const mirror::ProjectDeltaBatch& batch) {
    return R"({"batch":)" + daw::json::to_compact(batch) + "}";
  }
  std::string expected_reply() const {
    return mirror::serialize_mirror_apply_reply(expected_.reply);
  }
  // Valid only after a next_batch, since a default expected_ may hold no patch.
  std::size_t expected_patch_kind() const { return expected_.runtime_patch->index(); }

  std::string checksum() {
    const korvanel::testing::CallAnswer answer =
        harness_.call("project_mirror_debug_checksum", "{}");
    EXPECT_TRUE(answer.resolved()) << answer.error();
    return answer.json();
  }
  std::string page_checksum() const {
    return "\"" + persistence::project_checksum(page_.project().get()) + "\"";
  }

  // Declared first because state_ and engine_ are registered through it in the constructor.
  korvanel::testing::CommandHarness harness_{kMirrorRows};
  // Declared before audio_ because audio_'s backend factory refers to it.
  daw::audio_device::FakeAudioBackend backend_ = speakers();
  runtime::AudioEngineState audio_;
  std::shared_ptr<mirror::ProjectMirrorState> state_;
  std::shared_ptr<runtime::Engine> engine_;
  // This is the page's side: next_batch commits to it, and page_checksum digests it.
  mirror::ProjectMirror page_ = mirror::testing::fixture_mirror();
  // Outcome of the latest next_batch; expected_reply and expected_patch_kind read it.
  mirror::MirrorApplyOutcome expected_;
};

}  // namespace korvanel::interface::mirror_commands::testing_support
