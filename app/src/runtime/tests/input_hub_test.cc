/*
 * Exercises the factory that turns a track's resolved mixer input into a render source plus tap
 * requests, over a fake backend with one 2-channel and one 8-channel input device. Track and
 * return outputs become taps, while hardware ports subscribe through a shared hub whose
 * registrations and device streams the tests count after each call. Keys are kept in two maps,
 * active input keys per track and capture keys. Registrations go either at once on removal or on a
 * sync_fanout that finds nothing still wanting them, and streams close on a sync once their
 * consumers are gone.
 */
#include "korvanel/runtime/input_hub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/mixer/output_taps.h"

namespace korvanel::runtime {
namespace {

using daw::audio_device::audio_device_id;
using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::FakeAudioBackend;
using daw::audio_device::FakeDeviceOptions;
using routing::ResolvedInputPort;
using HardwarePort = ResolvedInputPortSource<std::optional<ResolvedInputPort>>;

// Input-direction device ids for the two fake devices declared in fake_inputs, with 2 and 8
// channels.
const std::string kStereoBox = audio_device_id(AudioDeviceDirection::Input, "Stereo Box");
const std::string kEightIn = audio_device_id(AudioDeviceDirection::Input, "Eight In");

// Builds a hardware port named "in-<left>" on the stereo pair left, left + 1; pair_on(kStereoBox,
// 1) asks for channels 1 and 2, which a 2-channel device does not have.
ResolvedMixerInput pair_on(const std::string& device, std::uint16_t left) {
  return MixerInputRuntime<std::optional<ResolvedInputPort>>(HardwarePort{
      "in-" + std::to_string(left),
      ResolvedInputPort{
          device, routing::StereoPairInputEndpoint{left, static_cast<std::uint16_t>(left + 1)}}});
}
// A hardware port whose resolution found no device port, so it carries std::nullopt.
ResolvedMixerInput unresolved_port() {
  return MixerInputRuntime<std::optional<ResolvedInputPort>>(HardwarePort{"gone", std::nullopt});
}
// Source that reads another track's output; the factory answers it with a track tap rather than a
// device stream.
ResolvedMixerInput track_output(std::string track) {
  return MixerInputRuntime<std::optional<ResolvedInputPort>>(TrackOutputSource{std::move(track)});
}
// Source that reads a return; the trailing number of the id picks the tap index.
ResolvedMixerInput return_output(std::string id) {
  return MixerInputRuntime<std::optional<ResolvedInputPort>>(ReturnOutputSource{std::move(id)});
}

// Locks the mutex and throws while the guard is held, so the lock is released during unwinding;
// the later tests expect the mutex to report poisoning afterwards.
template <typename T>
void poison(daw::PoisonMutex<T>& mutex) {
  try {
    auto held = mutex.lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
}

// Renders until the source adds something (the device feeds it), for at most two seconds.
bool source_sounds(daw::MixerSource& source) {
  // 1024 floats hold 512 interleaved stereo frames, which is why the position advances by 512 per
  // render.
  std::vector<float> block(1024);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::uint64_t position = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    std::fill(block.begin(), block.end(), 0.0f);
    source.render_at(position, 48000, block);
    position += 512;
    if (std::any_of(block.begin(), block.end(), [](float s) { return s != 0.0f; })) return true;
    // The short sleep gives the fake backend, which feeds every 500 microseconds, time to fill the
    // stream before the next render.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Each test gets a fresh backend and factory at 48 kHz, so registrations and streams start at
// zero.
class InputHubTest : public ::testing::Test {
 protected:
  InputHubTest() : backend_(fake_inputs()), factory_(make_input_hub(backend_, 48000)) {}

  static std::shared_ptr<FakeAudioBackend> fake_inputs() {
    FakeDeviceOptions options;
    options.devices = {{"Stereo Box", AudioDeviceDirection::Input, 2, {}, true},
                       {"Eight In", AudioDeviceDirection::Input, 8, {}, false}};
    options.pace = std::chrono::microseconds(500);
    return std::make_shared<FakeAudioBackend>(std::move(options));
  }

  // Counts hub registrations; the hub is locked and dereferenced twice to reach the hub object
  // itself.
  std::size_t registrations() { return (**factory_.hub()->lock()).iter_entries().size(); }
  std::size_t streams() { return (**factory_.hub()->lock()).stream_count(); }
  // Reads through lock_ignoring_poison so a test can still inspect the map after poisoning it.
  std::optional<InputKey> active_key(const std::string& track) {
    auto keys = factory_.active_input_keys().lock_ignoring_poison();
    const auto found = keys->find(track);
    return found == keys->end() ? std::nullopt : std::optional(found->second);
  }
  // Plants a key that no build in these tests produces, so its disappearance shows the build
  // dropped it.
  void give_active_key(const std::string& track) {
    (**factory_.active_input_keys().lock())[track] = InputKey{kEightIn, 6, 2};
  }

  // Declared before factory_ on purpose: members initialise in declaration order and the factory's
  // constructor reads backend_.
  std::shared_ptr<FakeAudioBackend> backend_;
  RealMixerInputSourceFactory factory_;
};

TEST_F(InputHubTest, TrackOutputBecomesATapOfTheUpstreamTrackAndDropsTheActiveKey) {
  give_active_key("t1");
  auto build = factory_.build_with_taps("t1", track_output("track-2"));
  ASSERT_TRUE(build) << build.error().to_string();
  ASSERT_NE(build->source, nullptr);
  EXPECT_EQ(build->source->name(), "TrackOutputTap(upstream=track-2)");
  EXPECT_EQ(build->source->track_tap_source(), "track-2");
  EXPECT_EQ(build->taps, (std::vector<MixerTapRequest>{
                             TrackTapRequest{daw::audio_graph::track_input_node_id("track-2")}}));
  // A tap source does not read the device, so the track's earlier hardware key is removed.
  EXPECT_FALSE(active_key("t1"));
}

TEST_F(InputHubTest, ReturnOutputTakesTheTrailingNumberOfItsSourceId) {
  const struct {
    const char* source_id;
    std::uint8_t index;
  } cases[] = {{"return-3", 3}, {"return-300", 0}, {"return", 0}, {"bus-255", 255}};
  for (const auto& c : cases) {
    give_active_key("t1");
    auto build = factory_.build_with_taps("t1", return_output(c.source_id));
    ASSERT_TRUE(build) << c.source_id;
    EXPECT_EQ(build->source->name(), "ReturnOutputTap(index=" + std::to_string(c.index) + ")")
        << c.source_id;
    EXPECT_EQ(build->source->return_tap_index(), c.index) << c.source_id;
    EXPECT_EQ(build->taps, (std::vector<MixerTapRequest>{ReturnTapRequest{c.index}}))
        << c.source_id;
    EXPECT_FALSE(active_key("t1")) << c.source_id;
  }
}

// Covers an unresolved port given twice in a row and a default ResolvedMixerInput; each yields no
// source and no taps, and each drops the planted key.
TEST_F(InputHubTest, NoneAndAnUnresolvedPortGiveNothingAndDropTheActiveKeyTwiceOver) {
  for (const ResolvedMixerInput& input :
       {unresolved_port(), unresolved_port(), ResolvedMixerInput{}}) {
    give_active_key("t1");
    auto build = factory_.build_with_taps("t1", input);
    ASSERT_TRUE(build);
    EXPECT_EQ(build->source, nullptr);
    EXPECT_TRUE(build->taps.empty());
    EXPECT_FALSE(active_key("t1"));
  }
  // Neither kind of input may open a device stream on the backend.
  EXPECT_TRUE(backend_->streams().empty());
}

// The pair needs channel 2, but the device's channels are 0 and 1, so the build fails before any
// key is recorded.
TEST_F(InputHubTest, APairPastTheDeviceChannelsFailsAndLeavesNoKeyBehind) {
  auto build = factory_.build_with_taps("t1", pair_on(kStereoBox, 1));
  ASSERT_FALSE(build);
  EXPECT_EQ(build.error().to_string(),
            "unsupported audio config: input port range (1, 2) exceeds native 2ch");
  EXPECT_FALSE(active_key("t1"));
  EXPECT_EQ(registrations(), 0u);
  // The failed build's consumer is gone now: the next sync closes the stream.
  EXPECT_EQ(factory_.sync_fanout(), 0u);
  EXPECT_EQ(streams(), 0u);
}

TEST_F(InputHubTest, HardwarePortBuildsAnInputSourceWithoutTaps) {
  auto build = factory_.build_with_taps("t1", pair_on(kEightIn, 2));
  ASSERT_TRUE(build) << build.error().to_string();
  ASSERT_NE(build->source, nullptr);
  EXPECT_TRUE(build->taps.empty());
  // The key is device, first channel and channel count: pair_on(kEightIn, 2) gives {kEightIn, 2,
  // 2}.
  EXPECT_EQ(active_key("t1"), (InputKey{kEightIn, 2, 2}));
  EXPECT_EQ(backend_->last_stream()->format().sample_rate, 48000u);
  EXPECT_TRUE(source_sounds(*build->source));
}

// Both tracks resolve to the same key, so the hub keeps one registration and sync_fanout has
// nothing to drop while both consumers live.
TEST_F(InputHubTest, TwoTracksOnOnePortShareARegistrationAndOneKeepsSoundingAfterTheOtherGoes) {
  auto first = factory_.build_with_taps("t1", pair_on(kEightIn, 0));
  auto second = factory_.build_with_taps("t2", pair_on(kEightIn, 0));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(active_key("t1"), active_key("t2"));
  EXPECT_EQ(registrations(), 1u);
  EXPECT_EQ(factory_.sync_fanout(), 0u);
  EXPECT_EQ(registrations(), 1u);

  // The removal takes the shared registration at once; the other track's consumer keeps the
  // device's stream, and the sync does not register the key again.
  first->source.reset();
  ASSERT_TRUE(factory_.remove_track_input_runtime_state("t1"));
  EXPECT_EQ(registrations(), 0u);
  EXPECT_EQ(factory_.sync_fanout(), 0u);
  EXPECT_EQ(registrations(), 0u);
  // Across these tests sync_fanout answers with registrations it drops, not streams it closes, so
  // it can answer 0 while a stream stays or closes.
  EXPECT_EQ(streams(), 1u);
  EXPECT_TRUE(source_sounds(*second->source));

  second->source.reset();
  EXPECT_EQ(factory_.sync_fanout(), 0u);
  EXPECT_EQ(streams(), 0u);
}

TEST_F(InputHubTest, ATrackSwitchedToItsOwnContentKeepsItsKeyUntilItsInputIsRemoved) {
  auto build = factory_.build_with_taps("t1", pair_on(kEightIn, 4));
  ASSERT_TRUE(build);
  // The switch does not reach the factory; the hardware source is simply dropped.
  build->source.reset();
  EXPECT_EQ(factory_.sync_fanout(), 0u);
  EXPECT_EQ(registrations(), 1u);
  EXPECT_EQ(streams(), 1u);

  ASSERT_TRUE(factory_.remove_track_input_runtime_state("t1"));
  EXPECT_EQ(registrations(), 0u);
  EXPECT_EQ(factory_.sync_fanout(), 0u);
  EXPECT_EQ(streams(), 0u);
}

// A capture key keeps its registration even after the consumer from capture_input_keys_prepare is
// dropped at the end of the block.
TEST_F(InputHubTest, ACaptureKeyAloneKeepsItsRegistrationUntilTheCaptureKeysAreCleared) {
  const InputKey key{kEightIn, 0, 1};
  {
    auto consumer = factory_.capture_input_keys_prepare("t1", key);
    ASSERT_TRUE(consumer) << consumer.error().to_string();
  }
  EXPECT_EQ(factory_.sync_fanout(), 0u);
  EXPECT_EQ(registrations(), 1u);
  // Removing a capture entry for a track that has none changes nothing, so the following sync
  // drops nothing.
  factory_.capture_input_keys_remove("other");
  EXPECT_EQ(factory_.sync_fanout(), 0u);

  factory_.capture_input_keys_clear();
  EXPECT_EQ(registrations(), 1u);  // the clear leaves the fan-out to the sync
  EXPECT_EQ(factory_.sync_fanout(), 1u);
  EXPECT_EQ(registrations(), 0u);
  EXPECT_EQ(streams(), 0u);
}

// After one track build and two capture keys, release_all_inputs empties both maps and the hub at
// once, with no sync needed.
TEST_F(InputHubTest, ReleaseAllInputsForgetsTracksAndCaptures) {
  ASSERT_TRUE(factory_.build_with_taps("t1", pair_on(kEightIn, 0)));
  ASSERT_TRUE(factory_.capture_input_keys_prepare("t1", InputKey{kEightIn, 0, 2}));
  ASSERT_TRUE(factory_.capture_input_keys_prepare("t2", InputKey{kEightIn, 2, 1}));
  ASSERT_TRUE(factory_.release_all_inputs());
  EXPECT_FALSE(active_key("t1"));
  EXPECT_TRUE(factory_.capture_input_keys().lock_ignoring_poison()->empty());
  EXPECT_EQ(registrations(), 0u);
}

// A different rate clears the active key, every registration and every stream; the next build
// opens a second backend stream at 44.1 kHz.
TEST_F(InputHubTest, ANewGenerationForgetsEveryKeyAndStreamAndReopensAtItsRate) {
  auto build = factory_.build_with_taps("t1", pair_on(kEightIn, 0));
  ASSERT_TRUE(build);
  factory_.set_fanout_generation(44100);
  EXPECT_FALSE(active_key("t1"));
  EXPECT_EQ(registrations(), 0u);
  EXPECT_EQ(streams(), 0u);

  auto again = factory_.build_with_taps("t1", pair_on(kEightIn, 0));
  ASSERT_TRUE(again);
  EXPECT_EQ(backend_->streams().size(), 2u);
  EXPECT_EQ(backend_->last_stream()->format().sample_rate, 44100u);
}

// Asking for the rate the fan-out already runs at is a no-op.
TEST_F(InputHubTest, TheRateTheStreamsAlreadyHaveKeepsKeysStreamsAndTheirReaders) {
  auto build = factory_.build_with_taps("t1", pair_on(kEightIn, 0));
  ASSERT_TRUE(build);
  factory_.set_fanout_generation(48000);
  EXPECT_TRUE(active_key("t1"));
  EXPECT_EQ(registrations(), 1u);
  EXPECT_EQ(streams(), 1u);
  EXPECT_EQ(backend_->streams().size(), 1u) << "nothing reopened";
}

// The capture key is prepared and then cleared so that one registration is left unwanted; with the
// active map poisoned, sync_fanout does not drop it.
TEST_F(InputHubTest, PoisonedActiveKeys) {
  ASSERT_TRUE(factory_.capture_input_keys_prepare("c", InputKey{kEightIn, 7, 1}));
  factory_.capture_input_keys_clear();  // the registration is now unwanted
  poison(factory_.active_input_keys());

  EXPECT_EQ(factory_.sync_fanout(), 0u);
  EXPECT_EQ(registrations(), 1u);
  auto removed = factory_.remove_track_input_runtime_state("t1");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().to_string(), "audio io error: active input keys mutex poisoned");
  auto released = factory_.release_all_inputs();
  ASSERT_FALSE(released);
  EXPECT_EQ(released.error().to_string(), "audio io error: active input keys mutex poisoned");

  // The build goes on without recording the key.
  auto build = factory_.build_with_taps("t1", pair_on(kEightIn, 0));
  ASSERT_TRUE(build) << build.error().to_string();
  EXPECT_NE(build->source, nullptr);
  EXPECT_FALSE(active_key("t1"));
  // With the map poisoned the key set is not cleared, yet the fan-out reset still removes the
  // hub's registration.
  factory_.set_fanout_generation(44100);  // skips the map, still resets the fan-out
  EXPECT_EQ(registrations(), 0u);
}

// Each poisoned mutex gives its own error text; the capture map gives two different wordings,
// depending on whether removal or prepare hit it.
TEST_F(InputHubTest, PoisonedCaptureKeysAndHubKeepTheirOwnTexts) {
  poison(factory_.capture_input_keys());
  auto removed = factory_.remove_track_input_runtime_state("t1");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().to_string(), "audio io error: capture input keys mutex poisoned");
  auto prepared = factory_.capture_input_keys_prepare("t1", InputKey{kEightIn, 0, 1});
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().to_string(), "audio io error: capture keys mutex poisoned");
  factory_.capture_input_keys_clear();  // skipped

  // A second factory on the same backend gets its own hub, so poisoning that hub leaves the first
  // factory untouched.
  RealMixerInputSourceFactory other(make_input_hub(backend_, 48000));
  poison(*other.hub());
  auto build = other.build_with_taps("t1", pair_on(kEightIn, 0));
  ASSERT_FALSE(build);
  EXPECT_EQ(build.error().to_string(), "audio io error: input_hub mutex poisoned");
  // The failed build still recorded the track's key, so the key is written before the hub lock
  // fails.
  EXPECT_EQ(other.active_input_keys().lock_ignoring_poison()->at("t1"), (InputKey{kEightIn, 0, 2}));
  auto removed_other = other.remove_track_input_runtime_state("t1");
  ASSERT_FALSE(removed_other);
  EXPECT_EQ(removed_other.error().to_string(), "audio io error: input hub mutex poisoned");
  // With the hub poisoned the sync drops nothing and answers 0.
  EXPECT_EQ(other.sync_fanout(), 0u);
}

}  // namespace
}  // namespace korvanel::runtime
