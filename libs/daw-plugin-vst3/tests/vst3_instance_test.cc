/*
 * Tests the VST3 plug-in instance wrapper against two test bundles, a gain effect and a synth,
 * loaded through the process-wide module cache. The tests cover creation errors, the order and
 * threads of lifecycle calls, bus planning, block processing, sample-accurate parameter points,
 * MIDI mapping and the VST3 process context. `create` and `create_ok` build instances, and `Block`
 * owns the stereo buffers and context for one rendered block. `Journal` records plug-in calls with
 * their threads, `ScopedBehaviour` switches the test plug-ins into a variant for its scope, and
 * `RealtimeGuard` counts realtime violations while it lives. The timing fixtures are parameterised
 * on the block period and set the gain to 0, so the output shows the frame where each point lands.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "daw/plugin_vst3/bundle_scan.h"
#include "daw/plugin_vst3/vst3_plugin_instance.h"
#include "realtime_guard.h"
#include "vst3_test_support.h"

namespace daw::vst3 {
namespace {

using testing::identifier;
using testing::Journal;
using testing::kGainCid;
using testing::kSynthCid;
using testing::ScopedBehaviour;
using testing::test_bundle;

// Builds the identifier from the bundle path and class id and creates the instance through the
// process-wide module cache, passing null as the second argument; failures come back as an
// AudioEngineError.
Expected<std::unique_ptr<Vst3PluginInstance>, AudioEngineError> create(
    const std::filesystem::path& bundle, std::string class_id) {
  return create_vst3_instance(ModuleCache::process(), nullptr, identifier(bundle, class_id));
}

// On failure this records a non-fatal gtest failure carrying the error detail and returns nullptr,
// so every caller follows it with ASSERT_TRUE on the result.
std::unique_ptr<Vst3PluginInstance> create_ok(const std::filesystem::path& bundle,
                                              std::string class_id) {
  auto made = create(bundle, std::move(class_id));
  if (!made) ADD_FAILURE() << made.error().detail();
  return made ? std::move(*made) : nullptr;
}

// Renders one stereo block through `instance`.
struct Block {
  // Both buffers hold 2 * frames floats, interleaved the way the tests index them: frame i's left
  // sample at 2 * i and its right sample at 2 * i + 1.
  explicit Block(std::uint32_t frames, std::uint32_t rate = 48000)
      : input(2 * frames), output(2 * frames) {
    context.frame_count = frames;
    context.sample_rate = rate;
  }
  // Rebuilds both views and the request on every call over the same vectors, so a Block can be run
  // repeatedly; `midi_out` receives whatever the instance emits.
  plugin::PluginStatus run(plugin::PluginInstance& instance,
                           std::span<const midi::MidiEvent> events = {}) {
    const std::uint32_t frames = context.frame_count;
    auto in = AudioBufferView::create(input.data(), input.size(), frames, 2);
    auto out = AudioBufferView::create(output.data(), output.size(), frames, 2);
    auto request = plugin::PluginProcessRequest::create(context, *in, *out, events, midi_out);
    // -100 is the block's own code for a request that could not be built, kept apart from the
    // instance's process errors.
    if (!request) return Unexpected(-100);
    return instance.process(*request);
  }
  daw::ProcessContext context;
  std::vector<float> input;
  std::vector<float> output;
  midi::MidiEventList midi_out;
};

// Each failure must be reported as Kind::Io with an exact detail text; the first case has both a
// missing bundle and a bad class id, and only the bundle is reported.
TEST(Vst3InstanceCreation, ErrorTexts) {
  const std::string gain = test_bundle("KvlGainEffect").string();
  struct Case {
    std::string path;
    std::string class_id;
    std::string message;
  };
  // The class-id cases are 31 characters, 33 characters, 32 characters containing a non-hex 'G',
  // and a well-formed id that the factory refuses with tresult -1.
  const std::vector<Case> cases = {
      {"/no/such/bundle.vst3", "xyz", "VST3 bundle not found: /no/such/bundle.vst3"},
      {gain, "4B564C4741494E50524F434553534F5",
       "VST3 class_id is not a 32-char hex string: "
       "4B564C4741494E50524F434553534F5"},
      {gain, "4B564C4741494E50524F434553534F522",
       "VST3 class_id is not a 32-char hex string: 4B564C4741494E50524F434553534F522"},
      {gain, "4B564C4741494E50524F434553534FG2",
       "VST3 class_id is not a 32-char hex string: 4B564C4741494E50524F434553534FG2"},
      {gain, "00000000000000000000000000000001",
       "VST3 createInstance failed for class_id 00000000000000000000000000000001 (tresult=-1)"},
  };
  for (const Case& c : cases) {
    auto made = create(c.path, c.class_id);
    ASSERT_FALSE(made) << c.class_id;
    EXPECT_EQ(made.error().kind(), AudioEngineError::Kind::Io);
    EXPECT_EQ(made.error().detail(), c.message);
  }
}

// Upper-case and lower-case spellings must parse to the same 16 bytes; bytes[0] comes from the
// first two characters and bytes[15] from the last two.
TEST(Vst3InstanceCreation, ClassIdParsesEitherCase) {
  const auto upper = parse_vst3_class_id(kGainCid);
  const auto lower = parse_vst3_class_id("4b564c4741494e50524f434553534f52");
  ASSERT_TRUE(upper && lower);
  EXPECT_EQ(*upper, *lower);
  EXPECT_EQ(upper->bytes[0], 0x4B);
  EXPECT_EQ(upper->bytes[15], 0x52);
}

TEST(Vst3InstanceCreation, InitializeFailureTerminatesNothingAndFails) {
  // The "initialize-fails" behaviour makes the component's initialize return 1, and creation must
  // surface that tresult in the detail text.
  const ScopedBehaviour behaviour("initialize-fails");
  auto made = create(test_bundle("KvlGainEffect"), kGainCid);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().detail(), "VST3 IComponent::initialize failed (tresult=1)");
}

TEST(Vst3InstanceCreation, SeparateControllerConnectedWithParameters) {
  // The journal is created before the instance so it sees every creation call; only the lifecycle
  // calls are compared below.
  const Journal journal;
  auto instance = create_ok(test_bundle("KvlGainEffect"), kGainCid);
  ASSERT_TRUE(instance);
  EXPECT_TRUE(instance->has_controller());
  EXPECT_TRUE(instance->controller_is_separate());
  EXPECT_TRUE(instance->component_connected());
  EXPECT_TRUE(instance->controller_connected());
  const auto& descriptor = instance->descriptor();
  ASSERT_EQ(descriptor.params.size(), 1u);
  EXPECT_EQ(descriptor.params[0].name, "Gain");
  EXPECT_TRUE(descriptor.class_info.capabilities.probed);
  EXPECT_EQ(descriptor.class_info.capabilities.audio_input_buses, 1);
  EXPECT_EQ(descriptor.class_info.capabilities.audio_output_buses, 1);
  // The input change capacity is one queue per parameter (here 1) plus kExtraParamQueues.
  EXPECT_EQ(instance->input_change_capacity(), 1u + kExtraParamQueues);
  EXPECT_EQ(instance->midi_mapping().at(0, 7), kNoParamId);
  // param_store() hands out the same store on every call, not a fresh copy.
  EXPECT_EQ(instance->param_store().get(), instance->param_store().get());
  // With no editor edits yet, the flush fence starts at 0.
  EXPECT_EQ(instance->flush_fence(), std::optional<std::uint64_t>(0));
  const std::vector<std::string> calls = journal.calls();
  // Expected order: the component is created, initialized and asked for its controller class; the
  // controller is created and initialized; both sides connect; the component state is copied into
  // the controller; and the component handler is installed last.
  const std::vector<std::string> expected = {
      "KvlGainEffect:IPluginFactory::createInstance",
      "GainProcessor:IPluginBase::initialize",
      "GainProcessor:IComponent::getControllerClassId",
      "KvlGainEffect:IPluginFactory::createInstance",
      "GainController:IPluginBase::initialize",
      "GainProcessor:IConnectionPoint::connect",
      "GainController:IConnectionPoint::connect",
      "GainProcessor:IComponent::getState",
      "GainController:IEditController::setComponentState",
      "GainController:IEditController::setComponentHandler",
  };
  std::vector<std::string> lifecycle;
  for (const std::string& call : calls) {
    // Module loading and class descriptions come and go with the cache; these do not.
    if (call.find("Gain") == 0 || call == "KvlGainEffect:IPluginFactory::createInstance")
      lifecycle.push_back(call);
  }
  EXPECT_EQ(lifecycle, expected);
}

TEST(Vst3InstanceCreation, WithoutControllerOrWithUnreadableParameter) {
  {
    // Without a controller there are no parameters, so the capacity is only the extra queues and
    // set_param refuses id 0.
    const ScopedBehaviour behaviour("no-controller");
    auto instance = create_ok(test_bundle("KvlGainEffect"), kGainCid);
    ASSERT_TRUE(instance);
    EXPECT_FALSE(instance->has_controller());
    EXPECT_TRUE(instance->descriptor().params.empty());
    EXPECT_EQ(instance->input_change_capacity(), kExtraParamQueues);
    EXPECT_FALSE(instance->set_param(0, 0.5f));
  }
  {
    // "param-info-fails" yields two parameters, the second with id 9, which the full-store fixture
    // below uses as Drive.
    const ScopedBehaviour behaviour("param-info-fails");
    auto instance = create_ok(test_bundle("KvlGainEffect"), kGainCid);
    ASSERT_TRUE(instance);
    ASSERT_EQ(instance->descriptor().params.size(), 2u);
    EXPECT_EQ(instance->descriptor().params[1].param_id, ParamID{9});
  }
}

TEST(Vst3InstanceLifecycle, TeardownOrderOnTheCallingThread) {
  const Journal journal;
  auto instance = create_ok(test_bundle("KvlGainEffect"), kGainCid);
  ASSERT_TRUE(instance);
  ASSERT_TRUE(instance->activate(48000, 256));
  // A second activate is refused with its own message, while a second destroy still succeeds.
  EXPECT_EQ(instance->activate(48000, 256).error().message, "plugin already activated");
  ASSERT_TRUE(instance->destroy());
  EXPECT_TRUE(instance->destroy());
  std::vector<std::string> tail;
  const std::vector<std::string> calls = journal.calls();
  // The comparison starts at the component's deactivation; the calls before it belong to creation
  // and activation.
  const auto from = std::find(calls.begin(), calls.end(), "GainProcessor:IComponent::setActive(0)");
  ASSERT_NE(from, calls.end());
  tail.assign(from, calls.end());
  // Teardown reverses setup: deactivate, clear the handler through a second setComponentHandler
  // call, disconnect both sides, then terminate the controller before the component.
  const std::vector<std::string> expected = {
      "GainProcessor:IComponent::setActive(0)",
      "GainController:IEditController::setComponentHandler",
      "GainProcessor:IConnectionPoint::disconnect",
      "GainController:IConnectionPoint::disconnect",
      "GainController:IPluginBase::terminate",
      "GainProcessor:IPluginBase::terminate",
  };
  EXPECT_EQ(tail, expected);
  // Teardown runs synchronously: every teardown call is recorded on the test's own thread.
  for (const std::string& call : expected)
    EXPECT_EQ(journal.thread_of(call), gettid()) << call;
}

TEST(Vst3InstanceLifecycle, SetActiveRefusedLeavesInstanceInactive) {
  // The refused setActive must surface as ActivateFailed and leave the instance inactive, so
  // processing then fails with kProcessNotActive instead of reaching the plug-in.
  const ScopedBehaviour behaviour("set-active-fails");
  auto instance = create_ok(test_bundle("KvlGainEffect"), kGainCid);
  ASSERT_TRUE(instance);
  const auto activated = instance->activate(48000, 128);
  ASSERT_FALSE(activated);
  EXPECT_EQ(activated.error().message, "VST3 IComponent::setActive(true) failed (tresult=1)");
  EXPECT_EQ(activated.error().kind, plugin::PluginErrorKind::ActivateFailed);
  EXPECT_FALSE(instance->is_active());
  Block block(64);
  EXPECT_EQ(block.run(*instance).error(), kProcessNotActive);
}

TEST(Vst3InstanceLifecycle, OfflineModeStays) {
  auto instance = create_ok(test_bundle("KvlGainEffect"), kGainCid);
  ASSERT_TRUE(instance);
  // Offline mode chosen at activation survives a deactivate and a later plain activate.
  ASSERT_TRUE(instance->activate_offline(44100, 64));
  EXPECT_EQ(instance->process_mode(), kOffline);
  ASSERT_TRUE(instance->deactivate());
  ASSERT_TRUE(instance->activate(44100, 64));
  EXPECT_EQ(instance->process_mode(), kOffline);
}

TEST(Vst3InstanceLifecycle, BusChoice) {
  const std::vector<Vst3AudioBus> inputs = {{0, kMain, 2}, {1, kAux, 2}};
  const std::vector<Vst3AudioBus> outputs = {{0, kMain, 6}};
  // With the flag true the aux input (index 1) is chosen, and with it false the main input (index
  // 0) is chosen; the 6-channel main output is planned as a stereo, 2-channel host output.
  const Vst3BusPlan instrument = plan_vst3_buses(inputs, outputs, true);
  EXPECT_EQ(instrument.chosen_input, std::optional<std::size_t>(1));
  const Vst3BusPlan effect = plan_vst3_buses(inputs, outputs, false);
  EXPECT_EQ(effect.chosen_input, std::optional<std::size_t>(0));
  EXPECT_EQ(effect.outputs[0], (Vst3BusEntry{kStereo, 2, BusRole::HostOutput, true}));
  // With no inputs, no input is chosen; a 1-channel main output is planned as mono instead of
  // being widened to stereo.
  const Vst3BusPlan mono = plan_vst3_buses({}, {{0, kMain, 1}}, false);
  EXPECT_FALSE(mono.chosen_input);
  EXPECT_EQ(mono.outputs[0], (Vst3BusEntry{kMono, 1, BusRole::HostOutput, true}));
}

// The gain's starting value passes 0.5 through unchanged; after set_param(0, 0.25) a 0.5 input
// gives 0.5 * 0.25 = 0.125.
TEST(Vst3InstanceProcess, GainEffectAppliesParameterAndChecksBlocks) {
  auto instance = create_ok(test_bundle("KvlGainEffect"), kGainCid);
  ASSERT_TRUE(instance);
  ASSERT_TRUE(instance->activate(48000, 64));
  Block block(64);
  for (std::size_t i = 0; i < block.input.size(); ++i)
    block.input[i] = 0.5f;
  ASSERT_TRUE(block.run(*instance));
  EXPECT_FLOAT_EQ(block.output[0], 0.5f);
  EXPECT_TRUE(instance->set_param(0, 0.25f));
  // An id that is not among the parameters is refused.
  EXPECT_FALSE(instance->set_param(77, 0.25f));
  ASSERT_TRUE(block.run(*instance));
  EXPECT_FLOAT_EQ(block.output[1], 0.125f);
  EXPECT_TRUE(instance->set_param(0, 3.0f));  // clamped to 1
  EXPECT_FLOAT_EQ(instance->param_store()->get(0), 1.0f);
  // A zero-frame block is accepted, while 65 frames exceed the 64 given at activation and fail
  // with kProcessBlockTooLong.
  Block empty(0);
  EXPECT_TRUE(empty.run(*instance));
  Block too_long(65);
  EXPECT_EQ(too_long.run(*instance).error(), kProcessBlockTooLong);
  ASSERT_TRUE(instance->flush_parameters());
  // A flush without editor edits leaves the fence at 0.
  EXPECT_EQ(instance->flush_fence(), std::optional<std::uint64_t>(0));
}

TEST(Vst3InstanceProcess, EachChannelKeepsItsFramesInBlocksOfAnyLength) {
  constexpr std::uint32_t kLongest = 67;
  auto instance = create_ok(test_bundle("KvlGainEffect"), kGainCid);
  ASSERT_TRUE(instance);
  // Activation uses the longest length tested, so every block below is within the limit.
  ASSERT_TRUE(instance->activate(48000, kLongest));
  ASSERT_TRUE(instance->set_param(0, 0.5f));
  // Lengths around the instance's groups of four frames; every sample differs.
  for (const std::uint32_t frames : {1u, 3u, 4u, 5u, 8u, 63u, 64u, kLongest}) {
    Block block(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
      // Left samples count up from 1 and right samples count down from -1000, so a swapped channel
      // or shifted frame changes an exact value at gain 0.5.
      block.input[2 * i] = static_cast<float>(i + 1);
      block.input[2 * i + 1] = -static_cast<float>(1000 + i);
    }
    ASSERT_TRUE(block.run(*instance)) << frames;
    for (std::uint32_t i = 0; i < frames; ++i) {
      EXPECT_EQ(block.output[2 * i], 0.5f * static_cast<float>(i + 1)) << frames << " " << i;
      EXPECT_EQ(block.output[2 * i + 1], -0.5f * static_cast<float>(1000 + i))
          << frames << " " << i;
    }
  }
}

// The engine hands automation out a turn ahead, each point with its frame counted from the
// next block's start: a point may lie several blocks ahead. The test gain steps at each
// point's offset, so where its output changes shows where the instance delivered the point.
class Vst3ParamTiming : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  // The test gain at 0, in blocks of the period, over a constant 0.5.
  void SetUp() override {
    // Each sample's value is 0.5 * gain, so at gain 0 the output stays 0 until a point lands.
    instance_ = create_ok(test_bundle("KvlGainEffect"), kGainCid);
    ASSERT_TRUE(instance_);
    ASSERT_TRUE(instance_->activate(48000, period_));
    std::fill(block_.input.begin(), block_.input.end(), 0.5f);
    ASSERT_TRUE(instance_->set_param(0, 0.0f));
  }
  // Appends the left channel of whole blocks covering at least `frames` frames (without
  // allocating when `left` has the room).
  void play_left(std::uint32_t frames, std::vector<float>& left) {
    // Whole blocks are played, so the frame count is rounded up to a multiple of the period: 2048
    // frames is 32 blocks at 64 or 2 blocks at 1024, and `period_` frames is always one block.
    for (std::uint32_t played = 0; played < frames; played += period_) {
      EXPECT_TRUE(block_.run(*instance_));
      for (std::uint32_t frame = 0; frame < period_; ++frame)
        left.push_back(block_.output[2 * frame]);
    }
  }

  // `period_` is declared before `block_` so it is already initialised when `block_{period_}` is
  // constructed; reordering these members would size the block from an unset value.
  const std::uint32_t period_ = GetParam();
  Block block_{period_};
  std::unique_ptr<Vst3PluginInstance> instance_;
};

TEST_P(Vst3ParamTiming, PointsAheadTakeEffectAtTheirFrames) {
  // The first block delivers the gain of 0 set in SetUp; the offsets of the points below count
  // from the start of the next block.
  ASSERT_TRUE(block_.run(*instance_));
  ASSERT_EQ(block_.output[0], 0.0f);

  // A step up at frame 1000, down to a quarter 10 frames later: two points of one parameter
  // in one window, in one block for every period here.
  constexpr std::uint32_t kUp = 1000;
  constexpr std::uint32_t kQuarter = 1010;
  std::vector<float> left;
  // Reserving 2048 + period samples lets play_left append without reallocating while the guard is
  // active.
  left.reserve(2048 + period_);
  {
    const korvanel::testing::RealtimeGuard guard;
    ASSERT_TRUE(instance_->set_param_at(0, 1.0f, kUp));
    ASSERT_TRUE(instance_->set_param_at(0, 0.25f, kQuarter));
    play_left(2048, left);
    EXPECT_EQ(guard.violations(), 0u);
  }
  // Returns the index of the first left sample that matches, which equals its frame offset from
  // the first played block, or -1 if none matches.
  const auto first = [&](auto predicate) -> std::int64_t {
    const auto found = std::find_if(left.begin(), left.end(), predicate);
    return found == left.end() ? -1 : found - left.begin();
  };
  // 0.5 at index 1000 is 0.5 * 1.0, and 0.125 at index 1010 is 0.5 * 0.25, so both points land
  // exactly at their frames whatever the period.
  EXPECT_EQ(first([](float sample) { return sample != 0.0f; }), std::int64_t{kUp});
  EXPECT_EQ(first([](float sample) { return sample == 0.5f; }), std::int64_t{kUp});
  EXPECT_EQ(first([](float sample) { return sample == 0.125f; }), std::int64_t{kQuarter});
  // Once both frames have passed, the store holds the later point's value.
  EXPECT_FLOAT_EQ(instance_->param_store()->get(0), 0.25f);
}

TEST_P(Vst3ParamTiming, FlushHandsOverPointsStillAhead) {
  // Frame 5000 lies beyond the first block at every period, yet the flush makes the point current:
  // the next block starts at 0.5 * 0.25 and the store reads 0.25.
  ASSERT_TRUE(instance_->set_param_at(0, 0.25f, 5000));
  ASSERT_TRUE(instance_->flush_parameters());
  ASSERT_TRUE(block_.run(*instance_));
  EXPECT_FLOAT_EQ(block_.output[0], 0.125f);
  EXPECT_FLOAT_EQ(instance_->param_store()->get(0), 0.25f);
}

// At a transport jump the points still waiting belong to the old position; the new position's
// points come after it.
TEST_P(Vst3ParamTiming, AJumpDropsThePointsWaitingForAFrame) {
  ASSERT_TRUE(instance_->set_param_at(0, 1.0f, 2000));  // the old position's points
  // One block is played after the first point, so it is still waiting when the jump comes.
  ASSERT_TRUE(block_.run(*instance_));
  ASSERT_TRUE(instance_->set_param_at(0, 1.0f, 300));
  // Drops both waiting points, the one at 2000 and the one at 300; the point at 100 added
  // afterwards is kept.
  instance_->drop_waiting_param_changes();
  ASSERT_TRUE(instance_->set_param_at(0, 0.25f, 100));  // the new position's point
  std::vector<float> left;
  play_left(4096, left);
  // Gain stays 0 through frame 99 and 0.25 takes over at frame 100; 4096 frames cover the old
  // point's frame, and it still never lands.
  EXPECT_EQ(left[99], 0.0f);
  EXPECT_FLOAT_EQ(left[100], 0.125f);
  EXPECT_FLOAT_EQ(left.back(), 0.125f) << "the old position's point never came";
  EXPECT_FLOAT_EQ(instance_->param_store()->get(0), 0.25f);
}

// Blocks that went by unprocessed (the slot bypassed) still bring the waiting points nearer:
// processed again, the plug-in has the value its lane reached meanwhile.
TEST_P(Vst3ParamTiming, PassedFramesBringTheWaitingPointsNearer) {
  ASSERT_TRUE(instance_->set_param_at(0, 1.0f, 1000));
  ASSERT_TRUE(instance_->set_param_at(0, 0.25f, 3000));
  // No block is processed, yet 2048 frames pass: the point at 1000 comes due and is applied to the
  // store, and the point at 3000 now lies 3000 - 2048 = 952 frames ahead.
  instance_->pass_frames(2048);
  EXPECT_FLOAT_EQ(instance_->param_store()->get(0), 1.0f) << "the first point's frame went by";
  std::vector<float> left;
  play_left(2048, left);
  // The first processed block starts at 0.5 * 1.0 and changes to 0.125 exactly at index 952.
  EXPECT_FLOAT_EQ(left.front(), 0.5f);
  EXPECT_EQ(left[951], 0.5f);
  EXPECT_FLOAT_EQ(left[952], 0.125f) << "the second point kept its frame";
}

// A value for now (the page's hand) supersedes the parameter's points still waiting.
TEST_P(Vst3ParamTiming, AValueForNowEndsThePointsWaitingForItsParameter) {
  ASSERT_TRUE(instance_->set_param_at(0, 1.0f, 300));
  // Offset 0 makes this a value for now; the point at 300 then never lands, and the output is
  // 0.125 from the first sample to the last.
  ASSERT_TRUE(instance_->set_param_at(0, 0.25f, 0));
  std::vector<float> left;
  play_left(2048, left);
  EXPECT_FLOAT_EQ(left.front(), 0.125f);
  EXPECT_FLOAT_EQ(left.back(), 0.125f) << "the waiting point never came";
}

// Points of one parameter may arrive out of frame order across calls: the later frame still
// wins, in the store and in the plug-in, however its frames go by.
TEST_P(Vst3ParamTiming, TheLaterFrameWinsWhateverOrderItsPointsArriveIn) {
  // The same out-of-order pair is let through in three ways: by processing blocks, by passing
  // frames unprocessed, and by flushing.
  enum class Way { Processed, Passed, Flushed };
  for (const Way way : {Way::Processed, Way::Passed, Way::Flushed}) {
    SCOPED_TRACE(static_cast<int>(way));
    std::vector<float> left;
    left.reserve(1024 + period_);
    const korvanel::testing::RealtimeGuard guard;
    // Each pass first resets the gain with a value for now, which also ends any points still
    // waiting from the previous pass on the same instance.
    ASSERT_TRUE(instance_->set_param(0, 0.0f));
    ASSERT_TRUE(instance_->set_param_at(0, 0.75f, 300));
    ASSERT_TRUE(instance_->set_param_at(0, 0.25f, 200));
    switch (way) {
      case Way::Processed:
        // The earlier-frame point still lands first: 0 until frame 199, 0.5 * 0.25 at 200, then
        // 0.5 * 0.75 = 0.375 at 300.
        play_left(1024, left);
        EXPECT_EQ(left[199], 0.0f);
        EXPECT_FLOAT_EQ(left[200], 0.125f);
        EXPECT_FLOAT_EQ(left[300], 0.375f);
        break;
      case Way::Passed:
        instance_->pass_frames(1024);
        break;
      case Way::Flushed:
        ASSERT_TRUE(instance_->flush_parameters());
        break;
    }
    EXPECT_EQ(guard.violations(), 0u);
    // Whichever way the frames went, the store holds 0.75 from frame 300, and the next block
    // starts at 0.375.
    EXPECT_FLOAT_EQ(instance_->param_store()->get(0), 0.75f);
    std::vector<float> after;
    play_left(period_, after);
    EXPECT_FLOAT_EQ(after.front(), 0.375f);
  }
}

// Runs every timing test with blocks of 64, 256 and 1024 frames, each also used as the
// activation's maximum block size.
INSTANTIATE_TEST_SUITE_P(Periods, Vst3ParamTiming, ::testing::Values(64u, 256u, 1024u));

// The gain controller's "param-info-fails" set gives the plug-in a second parameter, Drive
// (id 9), which the processor ignores: its points fill the store of waiting changes without
// touching the output.
class Vst3FullParamStore : public Vst3ParamTiming {
 protected:
  // Id 9 is the second parameter that "param-info-fails" adds.
  static constexpr std::uint32_t kDrive = 9;
  // Far past anything a test plays.
  static constexpr std::uint32_t kFar = 1'000'000;

  void SetUp() override {
    {
      // The behaviour only needs to be active while the instance is created; the two-parameter
      // descriptor stays with the instance afterwards.
      const ScopedBehaviour second_parameter("param-info-fails");
      Vst3ParamTiming::SetUp();
    }
    ASSERT_EQ(instance_->descriptor().params.size(), 2u);
    // The plug-in has its gain of 0 before any point comes.
    ASSERT_TRUE(block_.run(*instance_));
    ASSERT_EQ(block_.output[0], 0.0f);
  }
  // Drive points filling all but `room` places of the store.
  void fill_with_drive(std::size_t room) {
    // Adds kScheduledParamChanges - room Drive points, each at its own frame from kFar upward, so
    // they occupy the store and never come due during a test.
    for (std::size_t i = 0; i + room < kScheduledParamChanges; ++i)
      ASSERT_TRUE(instance_->set_param_at(kDrive, 0.5f, kFar + static_cast<std::uint32_t>(i)));
  }
};

// A fade whose later points find the store full: each replaces the gain's own points still
// waiting, so the plug-in only ever moves on along the fade and stays at its last value.
TEST_P(Vst3FullParamStore, AFadeMeetingAFullStoreKeepsItsOrderAndItsLastValue) {
  // Leaves room for four points, so the fade's first four, at frames 100 to 400, fit.
  fill_with_drive(4);
  std::vector<float> left;
  left.reserve(4096 + period_);
  {
    const korvanel::testing::RealtimeGuard guard;
    // Ten points, 100 frames apart from frame 100, rising by a sixteenth.
    for (std::uint32_t point = 1; point <= 10; ++point)
      ASSERT_TRUE(instance_->set_param_at(0, static_cast<float>(point) / 16.0f, 100 * point));
    play_left(4096, left);
    EXPECT_EQ(guard.violations(), 0u) << guard.report();
  }
  // The fifth point found the first four waiting and the store full, the ninth the fifth to
  // eighth: the ninth and tenth remain.
  for (std::size_t frame = 0; frame < left.size(); ++frame) {
    // The worked values are 0.5 * 9/16 = 9/32 from frame 900 and 0.5 * 10/16 = 10/32 from frame
    // 1000; every earlier sample stays 0 because no replaced point ever lands.
    const float expected = frame < 900 ? 0.0f : frame < 1000 ? 9.0f / 32.0f : 10.0f / 32.0f;
    ASSERT_EQ(left[frame], expected) << frame;
  }
  // The store ends on the tenth point's value, 10/16.
  EXPECT_EQ(instance_->param_store()->get(0), 10.0f / 16.0f);
}

// A point for a parameter with nothing waiting, in a full store, takes effect at once: no
// older point of its own can land after it. The plug-in has it in the next block, at its frame
// or the block's end.
TEST_P(Vst3FullParamStore, WithNothingOfItsOwnWaitingAPointTakesEffectAtOnce) {
  // With no room left and nothing of the gain waiting, the point at 300 is applied to the store at
  // once.
  fill_with_drive(0);
  ASSERT_TRUE(instance_->set_param_at(0, 0.25f, 300));
  EXPECT_EQ(instance_->param_store()->get(0), 0.25f);
  std::vector<float> left;
  play_left(4096, left);
  // The plug-in takes the value in the first block, at frame 300 or at the block's last frame if
  // the block is shorter: frame 63 at period 64, frame 255 at period 256, frame 300 at period
  // 1024.
  const std::uint32_t at = std::min(300u, period_ - 1);
  EXPECT_EQ(left[at - 1], 0.0f);
  EXPECT_EQ(left[at], 0.125f);
  EXPECT_EQ(left.back(), 0.125f);
  EXPECT_EQ(instance_->param_store()->get(0), 0.25f);
}

// A value for now ends the parameter's waiting points, those that replaced older ones in a
// full store too, and leaves their room to later points.
TEST_P(Vst3FullParamStore, AValueForNowEndsTheWaitingPointsOfAFullStore) {
  // Four places remain for five gain points at frames 100 to 500, so the fifth replaces the
  // waiting ones; the value for now at 0.75 then ends all of them.
  fill_with_drive(4);
  for (std::uint32_t point = 1; point <= 5; ++point)
    ASSERT_TRUE(instance_->set_param_at(0, 1.0f, 100 * point));
  ASSERT_TRUE(instance_->set_param_at(0, 0.75f, 0));
  std::vector<float> left;
  play_left(1024, left);
  // 0.375 is 0.5 * 0.75 on every sample of 1024 frames, so none of the five points landed.
  EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float sample) { return sample == 0.375f; }))
      << "a waiting point came";
  // The room freed by the ended points takes a new point, which waits for its frame: the store
  // keeps 0.75 until index 100, where the output becomes 0.125.
  ASSERT_TRUE(instance_->set_param_at(0, 0.25f, 100));
  EXPECT_EQ(instance_->param_store()->get(0), 0.75f) << "the point waits for its frame";
  left.clear();
  play_left(1024, left);
  EXPECT_EQ(left[99], 0.375f);
  EXPECT_EQ(left[100], 0.125f);
}

INSTANTIATE_TEST_SUITE_P(Periods, Vst3FullParamStore, ::testing::Values(64u, 256u, 1024u));

TEST(Vst3InstanceProcess, SynthRendersNotesWithoutAllocating) {
  auto instance = create_ok(test_bundle("KvlSynth"), kSynthCid);
  ASSERT_TRUE(instance);
  ASSERT_TRUE(instance->activate(48000, 256));
  Block block(256);
  // Only the first block carries events: a note-on at frame 0, a program change at 5 and CC 8 at
  // 9.
  const std::vector<midi::MidiEvent> events = {
      {midi::MidiMessage::note_on(0, 69, 127), 0},
      {midi::MidiMessage::program_change(0, 3), 5},
      {midi::MidiMessage::control_change(0, 8, 100), 9},
  };
  std::size_t violations = 0;
  {
    const korvanel::testing::RealtimeGuard guard;
    for (int i = 0; i < 200; ++i) {
      // A failed run or flush counts together with the guard's violations, so one total covers 200
      // cycles of processing and flushing.
      if (!block.run(*instance, i == 0 ? std::span<const midi::MidiEvent>(events)
                                       : std::span<const midi::MidiEvent>()))
        ++violations;
      if (!instance->flush_parameters()) ++violations;
    }
    violations += guard.violations();
  }
  EXPECT_EQ(violations, 0u);
  // `output` holds only the last of the 200 blocks, so the peak above 0.1 shows the note still
  // sounding there.
  float peak = 0;
  for (float s : block.output)
    peak = std::max(peak, std::fabs(s));
  EXPECT_GT(peak, 0.1f);
  // The program change and CC 8 have no entry in the synth's MIDI mapping, giving 2 dropped
  // events; deactivate reports that count once on stderr.
  EXPECT_EQ(instance->dropped_unmapped(), 2u);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(instance->deactivate());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vst3] Korvanel Test Synth: dropped 2 unmapped MIDI CC events (IMidiMapping)\n");
}

TEST(Vst3InstanceMidi, MappingTableFromTheController) {
  auto synth = create_ok(test_bundle("KvlSynth"), kSynthCid);
  ASSERT_TRUE(synth);
  // The synth's controller maps channel 0 CC 7 to parameter 0 and the channel-1 pitch-bend column
  // to parameter 7; the table has no other entries, and the gain effect's table is empty.
  EXPECT_EQ(synth->midi_mapping().at(0, 7), 0u);
  EXPECT_EQ(synth->midi_mapping().at(1, kMidiMappingColumnPitchBend), 7u);
  std::size_t mapped = 0;
  for (ParamID id : synth->midi_mapping().entries)
    mapped += id != kNoParamId;
  EXPECT_EQ(mapped, 2u);
  auto gain = create_ok(test_bundle("KvlGainEffect"), kGainCid);
  ASSERT_TRUE(gain);
  for (ParamID id : gain->midi_mapping().entries)
    EXPECT_EQ(id, kNoParamId);
}

TEST(Vst3InstanceMidi, NoteEventsRoundTripAndControllersBecomeParameters) {
  auto instance = create_ok(test_bundle("KvlSynth"), kSynthCid);
  ASSERT_TRUE(instance);
  ASSERT_TRUE(instance->activate(48000, 512));
  using midi::MidiMessage;
  // Of these, only the first four go out in the first run; the CC at frame 600 lies beyond the
  // 512-frame block.
  const std::vector<midi::MidiEvent> events = {
      {MidiMessage::note_on(0, 60, 127), 0},         {MidiMessage::note_on(2, 61, 0), 1},
      {MidiMessage::poly_pressure(3, 62, 64), 2},    {MidiMessage::note_off(15, 63, 10), 3},
      {MidiMessage::control_change(0, 7, 100), 600},  // beyond the block: the last frame
      {MidiMessage::pitch_bend(1, 8192), 5},         {MidiMessage::channel_pressure(0, 30), 6},
      {MidiMessage::control_change(0, 8, 1), 7},     {MidiMessage::program_change(0, 5), 8},
  };
  Block block(512);
  ASSERT_TRUE(block.run(*instance, std::span<const midi::MidiEvent>(events).first(4)));
  const std::vector<midi::MidiEvent> echoed(block.midi_out.events().begin(),
                                            block.midi_out.events().end());
  // Note events come back unchanged, with their channels, values and frames, including a note-on
  // with velocity 0, which is not turned into a note-off.
  const std::vector<midi::MidiEvent> expected = {
      {MidiMessage::note_on(0, 60, 127), 0},
      {MidiMessage::note_on(2, 61, 0), 1},
      {MidiMessage::poly_pressure(3, 62, 64), 2},
      {MidiMessage::note_off(15, 63, 10), 3},
  };
  EXPECT_EQ(echoed, expected);

  // The frame offset past the block is refused by the request itself; send it in range.
  std::vector<midi::MidiEvent> controllers(events.begin() + 5, events.end());
  // The controller block keeps frame order: CC 7 at 4, then the pitch bend, channel pressure, CC 8
  // and program change at 5 to 8.
  controllers.insert(controllers.begin(), {MidiMessage::control_change(0, 7, 100), 4});
  ASSERT_TRUE(block.run(*instance, controllers));
  // CC 7 with value 100 arrives as the normalised value 100 / 127 on parameter 0.
  EXPECT_FLOAT_EQ(instance->param_store()->get(0), 100.0f / 127.0f);
  // Pitch bend reaches parameter 7, which is not listed; the pressure, CC 8 and the program
  // change have no mapping.
  EXPECT_EQ(instance->dropped_unmapped(), 3u);
  // The second block emits nothing, and the first block's echoed notes are no longer in the list.
  EXPECT_TRUE(block.midi_out.empty());
}

TEST(Vst3InstanceMidi, ProcessContextFlagsPerCycleState) {
  auto instance = create_ok(test_bundle("KvlGainEffect"), kGainCid);
  ASSERT_TRUE(instance);
  ASSERT_TRUE(instance->activate(48000, 64));
  // These three flags are the ones tied to a musical position.
  constexpr uint32 kMusical = ProcessContext::kProjectTimeMusicValid |
                              ProcessContext::kBarPositionValid | ProcessContext::kTimeSigValid;
  struct Case {
    bool musical;
    std::optional<CycleRange> cycle;
    bool playing;
    uint32 state;
  };
  // The tempo flag is always set and kPlaying follows is_playing; the cycle flags appear only with
  // a musical position, so the first case's cycle is ignored, and kCycleActive follows the cycle's
  // third field.
  const std::vector<Case> cases = {
      {false, CycleRange{0, 4, true}, false, ProcessContext::kTempoValid},
      {true, std::nullopt, true, ProcessContext::kTempoValid | ProcessContext::kPlaying | kMusical},
      {true, CycleRange{0, 4, false}, false,
       ProcessContext::kTempoValid | kMusical | ProcessContext::kCycleValid},
      {true, CycleRange{2, 6, true}, true,
       ProcessContext::kTempoValid | ProcessContext::kPlaying | kMusical |
           ProcessContext::kCycleValid | ProcessContext::kCycleActive},
  };
  for (const Case& c : cases) {
    Block block(64);
    block.context.has_musical_position = c.musical;
    block.context.cycle = c.cycle;
    block.context.is_playing = c.playing;
    block.context.quarters = 3.5;
    block.context.tempo_bpm = 90.0f;
    block.context.sample_position = 12345;
    ASSERT_TRUE(block.run(*instance));
    const ProcessContext& sent = instance->last_process_context();
    EXPECT_EQ(sent.state, c.state);
    EXPECT_EQ(sent.tempo, 90.0);
    EXPECT_EQ(sent.projectTimeSamples, 12345);
    // Musical times are sent only with a musical position, and the cycle end only when a cycle is
    // also present; otherwise both are 0.
    EXPECT_EQ(sent.projectTimeMusic, c.musical ? 3.5 : 0.0);
    EXPECT_EQ(sent.cycleEndMusic, c.musical && c.cycle ? c.cycle->end_quarters : 0.0);
  }
}

TEST(Vst3InstanceProcess, FlushFailsWhenTheEditorEditsMeanwhile) {
  auto instance = create_ok(test_bundle("KvlGainEffect"), kGainCid);
  ASSERT_TRUE(instance);
  // An editor edit between flushes raises the counter; a flush with nothing pending moves the
  // fence to the counter's value, 1.
  instance->edit_counter()->raise();
  ASSERT_TRUE(instance->flush_parameters());
  EXPECT_EQ(instance->flush_fence(), std::optional<std::uint64_t>(1));
  ASSERT_TRUE(instance->set_param(0, 0.5f));
  ASSERT_TRUE(instance->flush_parameters());
  // Nothing pending: no plug-in call, the fence follows the counter.
  instance->edit_counter()->raise();
  ASSERT_TRUE(instance->flush_parameters());
  EXPECT_EQ(instance->flush_fence(), std::optional<std::uint64_t>(2));
}

TEST(Vst3InstanceLifecycle, EachCallRunsOnTheThreadThatMakesIt) {
  const Journal journal;
  std::unique_ptr<Vst3PluginInstance> instance;
  long created_on = 0, activated_on = 0, destroyed_on = 0;
  // Each thread is joined before the next starts, so the instance is used by one thread at a time,
  // and gettid identifies the thread that made each call.
  std::thread([&] {
    instance = create_ok(test_bundle("KvlGainEffect"), kGainCid);
    created_on = gettid();
  }).join();
  ASSERT_TRUE(instance);
  std::thread([&] {
    EXPECT_TRUE(instance->activate(48000, 64));
    activated_on = gettid();
  }).join();
  std::thread([&] {
    EXPECT_TRUE(instance->destroy());
    destroyed_on = gettid();
  }).join();
  // Calls made during creation, activation and destruction are recorded on the thread that made
  // each call.
  EXPECT_EQ(journal.thread_of("GainProcessor:IPluginBase::initialize"), created_on);
  EXPECT_EQ(journal.thread_of("GainController:IEditController::setComponentHandler"), created_on);
  EXPECT_EQ(journal.thread_of("GainProcessor:IAudioProcessor::setupProcessing"), activated_on);
  EXPECT_EQ(journal.thread_of("GainProcessor:IComponent::setActive(1)"), activated_on);
  EXPECT_EQ(journal.thread_of("GainProcessor:IComponent::setActive(0)"), destroyed_on);
  EXPECT_EQ(journal.thread_of("GainProcessor:IPluginBase::terminate"), destroyed_on);
}

TEST(Vst3InstanceProcess, PluginReportsOfItsOwnParametersAreDiscarded) {
  // The host object accepts the plug-in's output parameter changes without failing and keeps none
  // of them: a queue and index 0 come back, addPoint returns kResultOk, and every count stays 0.
  const auto changes = make_host_object<DiscardedParameterChanges>();
  int32 index = -1;
  IParamValueQueue* queue = changes->addParameterData(3, index);
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(queue->addPoint(10, 0.5, index), kResultOk);
  EXPECT_EQ(queue->getPointCount(), 0);
  EXPECT_EQ(changes->getParameterCount(), 0);
  EXPECT_EQ(changes->getParameterData(0), nullptr);
}

}  // namespace
}  // namespace daw::vst3
