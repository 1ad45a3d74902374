/*
 * Tests that mirror mixer changes become audio engine commands in a fixed order, and that applying
 * them needs a started engine only when there is something to send. The fixture gives the input
 * nodes of tracks A, B and C readable keys, so the expected texts name tracks rather than raw node
 * ids. `push` turns a projection, an optional master update and track updates into command text,
 * and any failure to build commands fails the test. The runtime tests use either the fixture's
 * engine, which is never started, or a fake backend started with one output device.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_command_text.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "fake_backend_factory.h"
#include "korvanel/interface/mirror_commands/mirror_runtime_apply.h"
#include "korvanel/mirror/mirror_apply_outcome.h"
#include "mirror_state_support.h"

namespace korvanel::interface::mirror_commands {
namespace {

using daw::audio_graph::track_input_node_id;
using mirror::MasterStripUpdate;
using mirror::TrackStripUpdate;
using Texts = std::vector<std::string>;

// Negative infinity dB is the master's silent setting; it must map to a factor of exactly 0.
constexpr float kInf = std::numeric_limits<float>::infinity();

class MirrorStripPushTest : public ::testing::Test {
 protected:
  MirrorStripPushTest() {
    text_.name(track_input_node_id("A"), "A:key");
    text_.name(track_input_node_id("B"), "B:key");
    text_.name(track_input_node_id("C"), "C:key");
  }

  // Checks that building succeeded and renders the commands through the fixture's key names; on
  // failure it returns an empty list, so the text comparison also fails.
  Texts push(const std::optional<mirror::MirrorMixerProjection>& projection,
             const std::optional<MasterStripUpdate>& master,
             const std::vector<TrackStripUpdate>& tracks = {}) {
    auto commands = mirror_strip_push_commands(projection, master, tracks);
    EXPECT_TRUE(commands) << commands.error();
    return commands ? text_(*commands) : Texts{};
  }

  // Built from a default factory and never started, so any apply that has commands to send fails
  // on this engine.
  runtime::AudioEngineState audio_{runtime::AudioBackendFactory{}};
  korvanel::testing::CommandText text_;
};

// The factor is 10^(dB/20), clamped to 0..4: 6 dB gives 10^0.3, about 1.995, and 20 dB would give
// 10 but is clamped to 4.
TEST_F(MirrorStripPushTest, MasterGainIsALinearFactorWithinZeroToFour) {
  struct Case {
    float db;
    float factor;
  } cases[] = {{-kInf, 0.0f},
               {20.0f, 4.0f},
               {6.0f, std::pow(10.0f, 0.3f)},
               {0.0f, 1.0f},
               {-6.0f, std::pow(10.0f, -0.3f)}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(master_gain_factor(c.db), c.factor) << c.db;
  }
  EXPECT_NEAR(master_gain_factor(6.0f), 1.995f, 1e-3f);
  // A master update carrying only a gain sends only the gain command; -inf gives factor 0.
  EXPECT_EQ(push(std::nullopt, MasterStripUpdate{-kInf, std::nullopt}), Texts{"master gain 0"});
  // A master update carrying only mute sends only the mute command.
  EXPECT_EQ(push(std::nullopt, MasterStripUpdate{std::nullopt, true}), Texts{"mute master on"});
  // A master change that touched neither gain nor mute pushes nothing for the master.
  EXPECT_EQ(push(std::nullopt, MasterStripUpdate{}), Texts{});
}

// Each track by its own id, whatever plays it: the engine keeps one record a track.
TEST_F(MirrorStripPushTest, ASnapshotPushesMasterTracksBusesAndRoutesInOrder) {
  project::Project project = mirror::testing::fixture_project();
  project.model.master_bus.gain_db = -6.0f;
  // A copy of the fixture's return bus with a new id and return index 16; the expected text has no
  // strip for it.
  project::BusTrack second = project.model.return_buses.front();
  second.id = "ret-2";
  std::get<project::BusRoleReturn>(second.role).return_index = 16;  // no slot
  project.model.return_buses.push_back(second);
  // The snapshot's outcome carries the whole mixer, so every strip is pushed, not just what
  // changed.
  const mirror::ProjectMirror held = mirror::ProjectMirror::from_snapshot("s", 1, project);
  const mirror::MirrorApplyOutcome outcome = mirror::snapshot_outcome(held);
  // Expected order: master gain then mute, then volume, pan, mute and solo for each track, then
  // each return, then every output and sends line; -6 dB appears as the factor 10^-0.3 printed
  // with six decimals.
  EXPECT_EQ(
      push(outcome.mixer_projection, outcome.master_strip_update, outcome.track_strip_updates),
      (Texts{"master gain " + std::to_string(std::pow(10.0f, -0.3f)).substr(0, 8),
             "mute master off",
             "volume key=A 0",
             "pan key=A 0",
             "mute key=A off",
             "solo key=A off",
             "volume key=B -3.5",
             "pan key=B 0",
             "mute key=B off",
             "solo key=B off",
             "volume key=C 0",
             "pan key=C 0",
             "mute key=C off",
             "solo key=C off",
             "volume return0 0",
             "pan return0 0",
             "mute return0 off",
             "sends return0 []",
             "output A:key master",  // a midi track has no sends
             "output B:key master",
             "sends B:key []",
             "output C:key master",
             "sends C:key []"}));
}

// Removed return and folder slots are reset to neutral (volume 0, pan 0, mute off, no sends)
// before any remaining strip is written, so a reused slot never keeps stale settings.
TEST_F(MirrorStripPushTest, ARemovedReturnSlotIsResetBeforeTheRemainingStrips) {
  mirror::MirrorMixerProjection projection;
  projection.removed_return_indices = {3};
  projection.removed_folder_indices = {1};
  // A return strip at -2 dB, pan 0.5 and muted, with one send of -6 dB that the text shows as the
  // linear factor 10^-0.3.
  projection.return_strips.push_back({0, -2.0f, 0.5f, true, {{-6.0f, 0, true}}});
  // A folder strip with no parent, volume 1 and solo on; its route text is "top", the same as the
  // reset folder.
  projection.folder_strips.push_back({0, std::nullopt, 1.0f, 0.0f, false, true, {}});
  EXPECT_EQ(push(projection, std::nullopt),
            (Texts{"volume return3 0",
                   "pan return3 0",
                   "mute return3 off",
                   "sends return3 []",
                   "volume folder1 0",
                   "pan folder1 0",
                   "mute folder1 off",
                   "solo folder1 off",
                   "route folder1 top",
                   "sends folder1 []",
                   "volume return0 -2",
                   "pan return0 0.5",
                   "mute return0 on",
                   "sends return0 [" + std::to_string(std::pow(10.0f, -0.3f)).substr(0, 8) +
                       "/1/r0/post]",
                   "volume folder0 1",
                   "pan folder0 0",
                   "mute folder0 off",
                   "solo folder0 on",
                   "route folder0 top",
                   "sends folder0 []"}));
  // Pins the node id of return slot 3 to the wrapped value of -5 in 64 bits.
  EXPECT_EQ(daw::audio_graph::return_bus_node_id(3), static_cast<std::uint64_t>(-5));
}

// Empty input, or updates that carry no field, succeed against an engine that was never started;
// any real change needs the engine.
TEST_F(MirrorStripPushTest, NothingToPushNeedsNoAudioEngineAndAnythingElseDoes) {
  EXPECT_TRUE(apply_mirror_change_to_runtime(std::nullopt, std::nullopt, {}, audio_));
  // Both the empty master update and the track update with all fields absent produce no commands.
  EXPECT_TRUE(apply_mirror_change_to_runtime(mirror::MirrorMixerProjection{}, MasterStripUpdate{},
                                             {{"nobody", {}, {}, {}, {}}}, audio_));
  EXPECT_EQ(apply_mirror_change_to_runtime(std::nullopt, MasterStripUpdate{std::nullopt, true}, {},
                                           audio_)
                .error(),
            "audio engine not started");
  EXPECT_EQ(apply_mirror_change_to_runtime(std::nullopt, std::nullopt,
                                           {{"nobody", 1.0f, {}, {}, {}}}, audio_)
                .error(),
            "audio engine not started");
}

// Runs a fake output device at 48000 Hz, paced at 500 µs per callback, and pushes 100 track
// updates through a single apply call.
TEST_F(MirrorStripPushTest, ThePushIsOneBatchCommandOnARunningEngine) {
  daw::audio_device::FakeDeviceOptions options;
  options.devices = {daw::audio_device::FakeDevice{
      "Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {48000}, true}};
  options.pace = std::chrono::microseconds(500);
  daw::audio_device::FakeAudioBackend backend(std::move(options));
  runtime::AudioEngineState audio(korvanel::testing::fake_backend_factory(backend));
  ASSERT_TRUE(audio.start());
  // More strips than the audio command queue holds commands: one batch takes them all.
  std::vector<TrackStripUpdate> tracks;
  for (int i = 0; i < 100; ++i) {
    // Registers each track "tN" under the source "clip-N" with node id 1000+N, so every update
    // finds a target.
    audio.source_registry().insert("clip-" + std::to_string(i), "t" + std::to_string(i),
                                   1000 + static_cast<std::uint64_t>(i));
    tracks.push_back({"t" + std::to_string(i), -1.0f, 0.0f, false, false});
  }
  EXPECT_TRUE(
      apply_mirror_change_to_runtime(std::nullopt, MasterStripUpdate{-6.0f, false}, tracks, audio));
}

}  // namespace
}  // namespace korvanel::interface::mirror_commands
