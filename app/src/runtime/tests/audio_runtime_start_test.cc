// Starting the runtime from an engine configuration on the fake device: where the routing
// sends the master, what the readers give back, and the failures.

#include <gtest/gtest.h>

#include "daw/audio_device/fake_audio_backend.h"
#include "korvanel/runtime/audio_runtime.h"
#include "realtime_guard.h"
#include "runtime_test_support.h"
#include "test_time_scale.h"

namespace korvanel::runtime {
namespace {

using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::FakeAudioBackend;
using daw::audio_device::FakeDeviceOptions;
using daw::mixer::DeviceRoutingEntry;
using namespace std::chrono_literals;

// One callback's period in frames; with kChannels it sizes one interleaved period of 256 × 4 =
// 1024 samples, which is the stretch last_period_levels reads.
constexpr std::uint32_t kPeriod = 256;
constexpr std::uint16_t kChannels = 4;

// Lists a single four-channel output named Speakers that offers 44100 and 48000, and fixes the
// period at kPeriod so the opened stream matches the output formats the tests ask for.
// record_samples is 256 × 4 × 4000 = 4,096,000, room for 4000 whole periods of what the callbacks
// write.
FakeDeviceOptions four_channel_device() {
  FakeDeviceOptions options;
  options.devices = {{"Speakers", AudioDeviceDirection::Output, kChannels, {44100, 48000}, true}};
  options.periods = {kPeriod};
  options.pace = std::chrono::microseconds(200);
  options.record_samples = std::size_t{kPeriod} * kChannels * 4000;
  return options;
}

// The routing sends the master to the logical port main, and the port table maps main to output
// channels 2 and 3 of the four. That is why the first test hears the source on the last two
// channels only.
const std::vector<DeviceRoutingEntry> kRouting{{std::string("main"), DeviceRoutingEntry::Master{}}};
const daw::mixer::LogicalPortTable kPorts{{"main", daw::audio_engine::OutputMapping::stereo(2, 3)}};

// The level of each channel in the last recorded period, once a source plays.
std::vector<float> last_period_levels(const daw::audio_device::FakeStreamLog& log) {
  // Waits for eight callbacks beyond the count seen now, so that periods rendered after the
  // command was submitted reach the log. It uses EXPECT because a gtest ASSERT cannot be used in a
  // function that returns a value.
  EXPECT_TRUE(log.wait_for_callbacks(log.callbacks() + 8));
  const std::vector<float> recorded = log.recorded();
  std::vector<float> levels(kChannels, 0.0f);
  // With less than one whole period recorded, the helper returns all zeros for the caller's
  // comparison to report, instead of reading before the start of the buffer.
  if (recorded.size() < std::size_t{kPeriod} * kChannels) return levels;
  // Start of the final period: 1024 samples back from the end of the recording.
  const float* last = recorded.data() + recorded.size() - std::size_t{kPeriod} * kChannels;
  // Takes the period's first frame, one sample per channel, because the samples of a frame sit
  // side by side.
  for (std::size_t c = 0; c < kChannels; ++c)
    levels[c] = last[c];
  return levels;
}

struct Case {
  const char* name;
  // nullopt asks start for the default output instead of a named one.
  std::optional<std::string> output_id;
};

TEST(AudioRuntimeStart, TheRoutingSendsTheMasterWhereItSaysWithOrWithoutANamedOutput) {
  const std::vector<Case> cases = {{"named output", "name:v1:out:Speakers"},
                                   {"default output", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // start is handed a copy of this backend while the checks read last_stream() on the original,
    // so they count on the copy and the original sharing their stream records.
    FakeAudioBackend backend(four_channel_device());
    // The arguments are the back end, an input id (none here), the output id, the input format,
    // the output format {48000, kPeriod, kChannels}, the routing and the port table.
    auto started =
        AudioRuntime::start(std::make_unique<FakeAudioBackend>(backend), std::nullopt, c.output_id,
                            {48000, 512, 2}, {48000, kPeriod, kChannels}, kRouting, kPorts);
    ASSERT_TRUE(started) << started.error().to_string();
    AudioRuntime& runtime = **started;
    EXPECT_TRUE(runtime.stream_alive());
    // The readers return the routing and port table exactly as start was given them.
    EXPECT_EQ(runtime.compiled_device_routing(), kRouting);
    EXPECT_EQ(runtime.port_table(), kPorts);
    // Acceptance yields an empty result, so ASSERT_FALSE means the command was taken. Node 5 then
    // plays 0.25 through a complete strip.
    ASSERT_FALSE(runtime.submit_audio_command(cmd::InsertSource{
        5, std::make_unique<testing::ConstantSource>(0.25f), daw::mixer::NodeParts::complete()}));
    const std::vector<float> levels = last_period_levels(*backend.last_stream());
    // In both cases channels 0 and 1 stay silent and channels 2 and 3 carry 0.25, so the named
    // output and the default output route the same way.
    EXPECT_EQ(levels, (std::vector<float>{0.0f, 0.0f, 0.25f, 0.25f}));
    // Resetting the owning pointer destroys the runtime, and the stream it opened must be closed
    // afterwards.
    started->reset();
    EXPECT_TRUE(backend.last_stream()->closed());
  }
}

TEST(AudioRuntimeStart, TheReadersGiveWhatStartWasGivenAndWhatTheOutputOpened) {
  FakeAudioBackend backend(four_channel_device());
  // The fake lists no input device, yet start succeeds with an input id, so the readers below show
  // the input id and format as they were given.
  auto started = AudioRuntime::start(std::make_unique<FakeAudioBackend>(backend),
                                     std::string("name:v1:in:Mic"), std::nullopt, {44100, 128, 1},
                                     {44100, kPeriod, kChannels}, {}, {});
  ASSERT_TRUE(started) << started.error().to_string();
  const AudioRuntime& runtime = **started;
  EXPECT_EQ(runtime.input_device_id(), "name:v1:in:Mic");
  EXPECT_EQ(runtime.input_stream_format(), (daw::audio_device::AudioStreamFormat{44100, 128, 1}));
  // stream_format reports what the fake actually opened, and here that carries the requested
  // 44100.
  EXPECT_EQ(runtime.stream_format(), backend.last_stream()->format());
  EXPECT_EQ(runtime.stream_format().sample_rate, 44100u);
  EXPECT_EQ(runtime.sample_rate(), 44100u);
  // No output id was named, yet output_device_text names the output that opened.
  EXPECT_EQ(runtime.output_device_text(), "name:v1:out:Speakers");
  EXPECT_EQ(runtime.last_midi_epoch(), 0u);
  EXPECT_TRUE(runtime.compiled_device_routing().empty());
  EXPECT_TRUE(runtime.port_table().empty());
}

TEST(AudioRuntimeStart, WithoutARoutingTheMasterIsSilent) {
  FakeAudioBackend backend(four_channel_device());
  // Empty routing, empty port table and a default-constructed input format.
  auto started = AudioRuntime::start(std::make_unique<FakeAudioBackend>(backend), std::nullopt,
                                     std::nullopt, {}, {48000, kPeriod, kChannels}, {}, {});
  ASSERT_TRUE(started);
  ASSERT_FALSE((*started)->submit_audio_command(cmd::InsertSource{
      5, std::make_unique<testing::ConstantSource>(0.25f), daw::mixer::NodeParts::complete()}));
  // The source plays, yet every channel of the last period is zero: without a routing the master
  // reaches no output channel.
  EXPECT_EQ(last_period_levels(*backend.last_stream()), std::vector<float>(kChannels, 0.0f));
}

TEST(AudioRuntimeStart, ADeviceThatDoesNotOpenIsTheStartsError) {
  struct Row {
    const char* name;
    FakeDeviceOptions options;
    std::optional<std::string> output_id;
    std::string error;
  };
  FakeDeviceOptions refusing = four_channel_device();
  // open_error makes the fake refuse to open. start must pass that error through, and its text is
  // the string the row expects.
  refusing.open_error = daw::AudioEngineError::stream_build_failed("no device");
  const std::vector<Row> rows = {
      {"the back end refuses", refusing, std::nullopt, "audio stream build failed: no device"},
      {"an unknown output", four_channel_device(), "name:v1:out:Nowhere",
       "audio device not found: name:v1:out:Nowhere"},
  };
  // In both rows start fails before any stream is recorded, so streams() stays empty.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeAudioBackend backend(row.options);
    auto started =
        AudioRuntime::start(std::make_unique<FakeAudioBackend>(backend), std::nullopt,
                            row.output_id, {}, {48000, kPeriod, kChannels}, kRouting, kPorts);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().to_string(), row.error);
    EXPECT_TRUE(backend.streams().empty());
  }
}

TEST(AudioRuntimeStart, AFailedStartHasReleasedTheMixerItWasGiven) {
  FakeDeviceOptions refusing = four_channel_device();
  refusing.open_error = daw::AudioEngineError::stream_build_failed("busy");
  FakeAudioBackend backend(refusing);
  auto mixer = testing::routed_mixer();
  auto source = std::make_unique<testing::ConstantSource>();
  // The probe outlives the source and reports whether it was destroyed.
  const auto probe = source->probe();
  (void)mixer.insert_source(5, std::move(source), daw::mixer::NodeParts::complete());
  // This overload takes a prepared mixer and a render-plan compiler instead of routing and ports.
  // The mixer is moved in, so only the probe can show what became of its source.
  auto started = AudioRuntime::start(
      std::make_unique<FakeAudioBackend>(backend), std::nullopt, {48000, kPeriod, kChannels},
      std::move(mixer), daw::mixer::RenderPlanCompiler(daw::audio_graph::track_input_node_id));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().to_string(), "audio stream build failed: busy");
  EXPECT_TRUE(probe->destroyed);  // the owner thread took the callback's state down with it
}

TEST(AudioRuntimeStart, DrainingAnEmptyReclaimRingAllocatesNothing) {
  FakeAudioBackend backend(four_channel_device());
  auto started = AudioRuntime::start(std::make_unique<FakeAudioBackend>(backend), std::nullopt,
                                     std::nullopt, {}, {48000, kPeriod, kChannels}, {}, {});
  ASSERT_TRUE(started);
  // Without a named output, start sends the routing as a command once the stream runs, and
  // the callback that takes it hands back what it replaced. Any number of callbacks may have
  // run before the command went in, so the test drains until the hand-back has come; then two
  // more callbacks let the one that took the command finish handing back, and that is drained
  // too. Nothing else is queued, so the ring stays empty from then on.
  const auto& stream = *backend.last_stream();
  // The 10 s bound goes through scaled before use. The loop stops at that bound even if nothing is
  // handed back, and the ASSERT_GT below then reports it.
  const auto deadline = std::chrono::steady_clock::now() + korvanel::testing::scaled(10s);
  std::size_t handed_back = 0;
  while (handed_back == 0 && std::chrono::steady_clock::now() < deadline) {
    // One callback at a time, draining after each, until the first hand-back arrives.
    ASSERT_TRUE(stream.wait_for_callbacks(stream.callbacks() + 1));
    handed_back += (*started)->drain_reclaimed();
  }
  ASSERT_GT(handed_back, 0u) << "the routing command was never taken";
  ASSERT_TRUE(stream.wait_for_callbacks(stream.callbacks() + 2));
  (*started)->drain_reclaimed();
  std::vector<ReclaimItem> items;
  {
    // The guard counts allocations made while it is in scope, so it measures only the drain of the
    // now empty ring.
    korvanel::testing::RealtimeGuard guard;
    items = (*started)->drain_reclaim_ring();
    EXPECT_EQ(guard.allocations(), 0u) << guard.report();
  }
  // The drained list is empty, which confirms that nothing was queued after the routing's
  // hand-back.
  EXPECT_TRUE(items.empty());
}

}  // namespace
}  // namespace korvanel::runtime
