/*
 * Tests InputFanout, which opens one capture stream per input device and fans each callback's
 * block out to per-subscriber rings, against a fake audio backend. subscribe resolves an
 * InputKey's device (or the default device when none is given), opens or reuses that device's
 * stream, and returns a consumer that holds a slot, a ring and the stream's format. Registrations
 * listed by iter_entries and live consumers both keep a stream open: remove_endpoint drops
 * registrations, close_idle_streams closes streams that have neither, and set_engine_sample_rate
 * closes every stream. The capture thread only try-locks the shared consumer list, and a block it
 * skips shows up as dropped frames.
 */
#include "korvanel/runtime/input_fanout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <thread>
#include <vector>

#include "daw/audio_device/fake_audio_backend.h"
#include "realtime_guard.h"

namespace korvanel::runtime {
namespace {

using daw::audio_device::audio_device_id;
using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::FakeAudioBackend;
using daw::audio_device::FakeDevice;
using daw::audio_device::FakeDeviceOptions;

const std::string kInterface = audio_device_id(AudioDeviceDirection::Input, "Interface");
const std::string kOther = audio_device_id(AudioDeviceDirection::Input, "Other");

// Two fake input devices: "Interface" with 2 channels, 44100 as its only rate and the true flag,
// which the default-device test resolves to, and "Other" with 8 channels and no rate list, which
// the tests open at the engine rate.
std::shared_ptr<FakeAudioBackend> fake_inputs(FakeDeviceOptions options = {}) {
  options.devices = {
      {"Interface", AudioDeviceDirection::Input, 2, {44100}, true},
      {"Other", AudioDeviceDirection::Input, 8, {}, false},
  };
  options.pace = std::chrono::microseconds(500);
  return std::make_shared<FakeAudioBackend>(std::move(options));
}

InputKey key(std::optional<std::string> device, std::uint16_t first, std::uint16_t count) {
  return InputKey{std::move(device), first, count};
}

// The ring holds the larger of four periods and 40 ms of frames, times the channel count, rounded
// up to a power of two; at 48 kHz, 40 ms is 1920 frames.
TEST(InputRingCapacityTest, FourPeriodsOrFortyMillisecondsRoundedUpToAPowerOfTwo) {
  struct Case {
    std::uint32_t rate, frames;
    std::uint16_t channels;
    std::size_t samples;
  };
  // Traces: 96000 Hz gives 3840 frames for 40 ms against 4 x 64 = 256, and 3840 x 3 = 11520 rounds
  // up to 16384; with the all-zero row each value counts as 1, so 4 periods of 1 frame on 1
  // channel gives 4.
  const Case cases[] = {
      {48000, 512, 2, 4096},    // max(2048, 1920) x 2
      {48000, 128, 2, 4096},    // max(512, 1920) x 2 = 3840
      {44100, 512, 1, 2048},    // max(2048, 1764)
      {48000, 8192, 2, 32768},  // periods counted up to 4096 frames
      {0, 0, 0, 4},             // zeros taken as 1
      {96000, 64, 3, 16384},    // 3840 x 3 = 11520
  };
  for (const Case& c : cases) {
    EXPECT_EQ(input_ring_capacity(c.rate, c.frames, c.channels), c.samples)
        << c.rate << " Hz, " << c.frames << " frames, " << c.channels << " channels";
  }
}

// The stream opens with every device channel (8), not just the two the key asks for, so the ring
// is sized for 8 channels.
TEST(InputFanoutTest, OpensTheStreamAtTheEngineRateWithTheChannelsTheKeyReaches) {
  auto backend = fake_inputs();
  InputFanout fanout(backend, 48000);
  auto consumer = fanout.subscribe(key(kOther, 3, 2));
  ASSERT_TRUE(consumer) << consumer.error().to_string();
  const auto log = backend->last_stream();
  // The fake opens at the requested rate and buffer, with the device's own channel count.
  EXPECT_EQ(log->format(), (daw::audio_device::AudioStreamFormat{48000, 512, 8}));
  EXPECT_EQ((*consumer)->stream_sample_rate(), 48000u);
  EXPECT_EQ((*consumer)->stream_buffer_frames(), 512u);
  EXPECT_EQ((*consumer)->channel_count(), 8u);
  // max(4 x 512, 1920) = 2048 frames x 8 channels = 16384, already a power of two.
  EXPECT_EQ((*consumer)->ring_capacity(), 16384u);  // max(2048, 1920) x 8
  EXPECT_EQ(fanout.iter_entries(),
            (std::vector<std::pair<InputKey, std::string>>{{key(kOther, 3, 2), kOther}}));
}

// A recorder asks for a longer ring than a live listener; a shorter wish changes nothing.
TEST(InputFanoutTest, ASubscriberMayAskForALongerRing) {
  auto backend = fake_inputs();
  InputFanout fanout(backend, 48000);
  // The second argument is a ring length in seconds: 0.2 s at 48 kHz is 9600 frames, x 8 = 76800,
  // which rounds up to 131072. 0.01 s is only 480 frames, below the 1920-frame floor, so the
  // listener keeps the default 16384.
  auto recorder = fanout.subscribe(key(kOther, 0, 2), 0.2);
  auto listener = fanout.subscribe(key(kOther, 0, 2), 0.01);
  ASSERT_TRUE(recorder && listener);
  EXPECT_EQ((*recorder)->ring_capacity(), 131072u);  // 9600 frames x 8 channels, rounded up
  EXPECT_EQ((*listener)->ring_capacity(), 16384u);
}

TEST(InputFanoutTest, AKeyWithoutDeviceListensToTheDefaultInputDevice) {
  auto backend = fake_inputs();
  InputFanout fanout(backend, 48000);
  // A key with no device resolves to Interface, and the stream opens at 44100 even though the
  // engine runs at 48000.
  auto first = fanout.subscribe(key(std::nullopt, 0, 2));
  ASSERT_TRUE(first);
  // 44.1 kHz is all the default device runs at.
  EXPECT_EQ((*first)->stream_sample_rate(), 44100u);
  // Naming Interface explicitly after the default key reuses the same stream, so one stream
  // carries two consumers.
  auto second = fanout.subscribe(key(kInterface, 1, 1));
  ASSERT_TRUE(second);
  EXPECT_EQ(fanout.stream_count(), 1u);
  EXPECT_EQ(backend->streams().size(), 1u);
  EXPECT_EQ(fanout.live_consumers(kInterface), 2u);
}

TEST(InputFanoutTest, TwoKeysOnOneDeviceShareItsStreamAndEachGetsEveryBlock) {
  auto backend = fake_inputs();
  InputFanout fanout(backend, 48000);
  auto a = fanout.subscribe(key(kOther, 0, 2));
  auto b = fanout.subscribe(key(kOther, 2, 1));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(backend->streams().size(), 1u);
  // Consumers on one stream get distinct slots, and each ring can be taken once: a second
  // take_ring returns nothing.
  EXPECT_NE((*a)->slot(), (*b)->slot());
  auto ring_a = (*a)->take_ring();
  auto ring_b = (*b)->take_ring();
  ASSERT_TRUE(ring_a && ring_b);
  EXPECT_FALSE((*a)->take_ring());
  const auto log = backend->last_stream();
  // Waiting for three more callbacks means each ring holds at least one full 8-channel period of
  // 512 frames before it is read.
  ASSERT_TRUE(log->wait_for_callbacks(log->callbacks() + 3));
  // The fake device captures 1e9 in every sample; both rings fill with whole periods.
  for (auto* ring : {&*ring_a, &*ring_b}) {
    std::vector<float> out(512 * 8);
    const std::size_t got = ring->read(out);
    EXPECT_GE(got, out.size());
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got),
                            [](float s) { return s == 1.0e9f; }));
  }
}

TEST(InputFanoutTest, ADroppedConsumerFreesItsSlotForTheNextSubscription) {
  auto backend = fake_inputs();
  InputFanout fanout(backend, 48000);
  auto a = fanout.subscribe(key(kOther, 0, 2));
  auto b = fanout.subscribe(key(kOther, 2, 2));
  auto c = fanout.subscribe(key(kOther, 4, 2));
  ASSERT_TRUE(a && b && c);
  const std::size_t freed = (*b)->slot();
  // Overwriting the expected value destroys the consumer it held, which frees slot b; the next
  // subscription reuses that slot.
  b = daw::Unexpected(daw::AudioEngineError::not_started());
  EXPECT_EQ(fanout.live_consumers(kOther), 2u);
  auto d = fanout.subscribe(key(kOther, 6, 2));
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)->slot(), freed);
  EXPECT_EQ(fanout.live_consumers(kOther), 3u);
}

TEST(InputFanoutTest, AStreamStaysOpenWhileAConsumerLivesAfterItsKeyWasRemoved) {
  auto backend = fake_inputs();
  InputFanout fanout(backend, 48000);
  auto kept = fanout.subscribe(key(kOther, 0, 2));
  ASSERT_TRUE(kept);
  {
    auto dropped = fanout.subscribe(key(kInterface, 0, 2));
    ASSERT_TRUE(dropped);
  }
  // Streams are listed in opening order: index 0 is Other and index 1 is Interface.
  const auto streams = backend->streams();
  ASSERT_EQ(streams.size(), 2u);
  fanout.remove_endpoint(key(kOther, 0, 2));
  fanout.remove_endpoint(key(kInterface, 0, 2));
  // With both registrations removed, only a live consumer can keep a stream open, so Interface
  // closes and Other stays open even though iter_entries is now empty.
  fanout.close_idle_streams();
  // The interface's only consumer is gone; the other device's one still reads.
  EXPECT_FALSE(streams[0]->closed());
  EXPECT_TRUE(streams[1]->closed());
  EXPECT_EQ(fanout.stream_count(), 1u);
  EXPECT_TRUE(fanout.iter_entries().empty());
  // Dropping the last consumer lets the next close_idle_streams close Other too.
  kept = daw::Unexpected(daw::AudioEngineError::not_started());
  fanout.close_idle_streams();
  EXPECT_TRUE(streams[0]->closed());
  EXPECT_EQ(fanout.stream_count(), 0u);
}

TEST(InputFanoutTest, AStreamARegistrationNamesStaysOpenWithoutConsumers) {
  auto backend = fake_inputs();
  InputFanout fanout(backend, 48000);
  // The consumer is discarded right away, but the registration still names the stream, so
  // close_idle_streams leaves it open.
  ASSERT_TRUE(fanout.subscribe(key(kOther, 0, 1)));  // the consumer is dropped at once
  fanout.close_idle_streams();
  EXPECT_EQ(fanout.stream_count(), 1u);
  EXPECT_FALSE(backend->last_stream()->closed());
}

TEST(InputFanoutTest, ANewEngineRateClosesEveryStreamEvenWhenUnchanged) {
  auto backend = fake_inputs();
  InputFanout fanout(backend, 48000);
  auto a = fanout.subscribe(key(kOther, 0, 2));
  auto b = fanout.subscribe(key(kInterface, 0, 2));
  ASSERT_TRUE(a && b);
  // Setting the same rate still closes every stream and clears every registration.
  fanout.set_engine_sample_rate(48000);
  for (const auto& log : backend->streams())
    EXPECT_TRUE(log->closed());
  EXPECT_EQ(fanout.stream_count(), 0u);
  EXPECT_TRUE(fanout.iter_entries().empty());
  EXPECT_EQ(fanout.engine_sample_rate(), 48000u);
  // Subscribers come back at the new rate.
  fanout.set_engine_sample_rate(96000);
  auto again = fanout.subscribe(key(kOther, 0, 2));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->stream_sample_rate(), 96000u);
}

TEST(InputFanoutTest, ADeadStreamIsReplacedByANewOne) {
  auto backend = fake_inputs();
  InputFanout fanout(backend, 48000);
  auto a = fanout.subscribe(key(kOther, 0, 2));
  ASSERT_TRUE(a);
  const auto dead = backend->last_stream();
  // After the fake reports an error, the next subscribe to that device closes the dead stream and
  // opens a new one, so the stream count stays at 1 while the backend has logged two streams.
  dead->raise_error("device unplugged");
  auto b = fanout.subscribe(key(kOther, 0, 2));
  ASSERT_TRUE(b);
  EXPECT_TRUE(dead->closed());
  EXPECT_EQ(backend->streams().size(), 2u);
  EXPECT_FALSE(backend->last_stream()->closed());
  EXPECT_EQ(fanout.stream_count(), 1u);
}

TEST(InputFanoutTest, AnOpeningErrorComesBackUnchangedAndLeavesNothingBehind) {
  FakeDeviceOptions options;
  // The backend's open error reaches the caller as it was, and neither a stream nor a registration
  // is recorded.
  options.open_error = daw::AudioEngineError::stream_build_failed("busy");
  auto backend = fake_inputs(options);
  InputFanout fanout(backend, 48000);
  auto failed = fanout.subscribe(key(kOther, 0, 2));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), daw::AudioEngineError::stream_build_failed("busy"));
  EXPECT_EQ(fanout.stream_count(), 0u);
  EXPECT_TRUE(fanout.iter_entries().empty());

  InputFanout missing(fake_inputs(), 48000);
  // A device id that no fake device has yields device_not_found carrying that id.
  auto unknown = missing.subscribe(key("name:v1:in:Nowhere", 0, 2));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), daw::AudioEngineError::device_not_found("name:v1:in:Nowhere"));
}

TEST(InputFanoutTest, TheCaptureThreadOnlyTriesTheListWhileConsumersComeAndGo) {
  // The device thread runs under a real-time guard; the test thread adds and drops
  // consumers meanwhile, so the writer meets a held list now and then and drops that block.
  std::unique_ptr<korvanel::testing::RealtimeGuard> guard;
  struct Seen {
    // The counters start at 99 so that if on_thread_end never reports, the zero checks fail;
    // try_locks starts at 0 so the greater-than check fails as well.
    std::size_t allocations = 99, deallocations = 99, waits = 99, locks = 99, try_locks = 0;
  };
  Seen seen;
  std::atomic<bool> ended{false};
  FakeDeviceOptions options;
  // The capture thread stops after 400 callbacks, which sets ended and ends the loop below.
  options.max_callbacks = 400;
  // The guard is created and read on the device thread itself, so it counts only the calls that
  // thread makes.
  options.on_thread_start = [&] { guard = std::make_unique<korvanel::testing::RealtimeGuard>(); };
  options.on_thread_end = [&] {
    seen = {guard->allocations(), guard->deallocations(), guard->waits(), guard->locks(),
            guard->calls(korvanel::testing::RealtimeCall::pthread_mutex_trylock)};
    guard.reset();
    ended = true;
  };
  auto backend = fake_inputs(options);
  InputFanout fanout(backend, 48000);
  auto kept = fanout.subscribe(key(kOther, 0, 2));
  ASSERT_TRUE(kept);
  auto ring = (*kept)->take_ring();
  std::vector<float> drain(4096 * 8);
  while (!ended) {
    // Each pass subscribes a consumer and drops it at the end of the loop body, so the list is
    // taken and changed over and over while the device writes.
    auto churn = fanout.subscribe(key(kOther, 2, 2));
    ASSERT_TRUE(churn);
    // Draining the kept ring keeps it from filling while the loop runs.
    ring->read(drain);
  }
  EXPECT_EQ(seen.allocations, 0u);
  EXPECT_EQ(seen.deallocations, 0u);
  EXPECT_EQ(seen.waits, 0u);
  // Every lock the capture thread took was a try-lock, and at least one was tried.
  EXPECT_EQ(seen.locks, seen.try_locks);
  EXPECT_GT(seen.try_locks, 0u);
  // Every churned consumer has been dropped, so only the kept one is counted.
  EXPECT_EQ(fanout.live_consumers(kOther), 1u);
}

TEST(InputFanoutTest, ADetachedConsumerCarriesTheFiguresAndARingOfTheSameSize) {
  // At 48 kHz, 128 frames and 2 channels the ring size matches the table: max(512, 1920) x 2 =
  // 3840, which rounds up to 4096. The consumer and the producer see the same capacity.
  auto [consumer, producer] = InputConsumer::detached(48000, 128, 2);
  EXPECT_EQ(consumer->ring_capacity(), 4096u);
  EXPECT_EQ(producer.capacity(), 4096u);
  EXPECT_EQ(consumer->channel_count(), 2u);
  auto ring = consumer->take_ring();
  ASSERT_TRUE(ring);
  const std::vector<float> block{1, 2, 3, 4};
  producer.write(block, 2);
  std::vector<float> out(4);
  EXPECT_EQ(ring->read(out), 4u);
  EXPECT_EQ(out, block);
}

// Listeners coming and going lock the list the capture callback only tries: a block that
// finds it held reaches a listener as dropped frames, so its frames still add up to the
// stream's.
TEST(InputFanoutTest, ABlockSkippedWhileTheListWasHeldCountsAsDroppedFrames) {
  using namespace std::chrono_literals;
  // The steps hook runs before each period, so the device only advances when the test releases
  // periods; each period is 64 frames.
  auto steps = std::make_shared<daw::audio_device::FakeDeviceSteps>();
  FakeDeviceOptions options;
  options.before_period = daw::audio_device::FakeDeviceSteps::hook(steps);
  options.periods = {64};
  auto backend = fake_inputs(std::move(options));
  InputFanout fanout(backend, 48000);
  // A 2 s ring is far larger than the 401 x 64 = 25664 frames this test produces, so the ring
  // itself never fills.
  auto recorder = fanout.subscribe(key(kInterface, 0, 2), 2.0);
  ASSERT_TRUE(recorder);
  auto ring = (*recorder)->take_ring();
  ASSERT_TRUE(ring);
  const auto log = backend->last_stream();

  std::atomic<bool> churning{true};
  // The churn thread subscribes and drops a one-channel listener over and over, holding the list
  // while the capture callback tries to take it.
  std::thread churn([&] {
    while (churning.load()) {
      auto listener = fanout.subscribe(key(kInterface, 0, 1));
      ASSERT_TRUE(listener);
    }
  });
  constexpr std::uint32_t kPeriods = 400;
  // release lets kPeriods more periods run, and its result is the callback count to wait for.
  ASSERT_TRUE(log->wait_for_callbacks(steps->release(kPeriods), 10s));
  churning = false;
  churn.join();
  // One more block with the list free delivers what was missed before it.
  ASSERT_TRUE(log->wait_for_callbacks(steps->release(1), 10s));

  std::vector<float> scratch(4096);
  std::uint64_t samples = 0;
  for (std::size_t n = ring->read(scratch); n != 0; n = ring->read(scratch))
    samples += n;
  // Two channels per frame, so samples / 2 is frames delivered; together with the dropped frames
  // they must equal the 401 x 64 = 25664 frames the stream produced.
  EXPECT_EQ(samples / 2 + ring->take_dropped_frames(), (kPeriods + 1) * 64u);
  // Opens the steps gate so the device is no longer held back period by period.
  steps->open();
}

}  // namespace
}  // namespace korvanel::runtime
