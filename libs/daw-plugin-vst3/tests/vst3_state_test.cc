// State capture and restore with the test gain effect, whose processor and controller each
// keep the gain as 8 bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "daw/plugin_vst3/vst3_plugin_instance.h"
#include "vst3_test_support.h"

namespace daw::vst3 {
namespace {

using plugin::PluginErrorKind;
using plugin::PluginStateBundle;
using testing::identifier;
using testing::Journal;
using testing::kGainCid;
using testing::ScopedBehaviour;
using testing::test_bundle;
using Bytes = std::vector<std::uint8_t>;

// The 8 raw bytes of a double in host order, which is the state layout of the gain effect;
// gain_bytes(0.5) is 8 bytes long.
Bytes gain_bytes(double gain) {
  Bytes bytes(sizeof(gain));
  std::memcpy(bytes.data(), &gain, sizeof(gain));
  return bytes;
}

// Stands in for a main thread: every job runs at once inside execute, between two hooks.
class HookedExecutor final : public MainThreadExecutor {
 public:
  // Returning false makes every caller look off the main thread, so these tests expect controller
  // work to pass through execute.
  bool is_main_thread() const override { return false; }
  Status execute(MainThreadJob job) override {
    // A non-empty refusal returns an error built from its text, without running the job or either
    // hook; the tests expect that text after "dispatch failed: ".
    if (!refusal.empty()) return fail(refusal);
    // The before hook runs after the caller has dispatched but before the job starts, which lets a
    // test place an edit between those two checks.
    if (before) before();
    job.run();
    if (after) after();
    return {};
  }
  // These fields are public and set directly by the tests; because one executor is shared by
  // several instances, each hook is reset to nullptr after use.
  std::function<void()> before;
  std::function<void()> after;
  std::string refusal;
};

// Creates the instance through the process-wide module cache. On failure it records a test failure
// and returns null, so callers that go on to dereference it must assert first.
std::unique_ptr<Vst3PluginInstance> gain(std::shared_ptr<MainThreadExecutor> executor = nullptr) {
  auto made = create_vst3_instance(ModuleCache::process(), std::move(executor),
                                   identifier(test_bundle("KvlGainEffect"), kGainCid));
  if (!made) ADD_FAILURE() << made.error().detail();
  return made ? std::move(*made) : nullptr;
}

// The gain the processor applies, measured on one block of ones.
float applied_gain(Vst3PluginInstance& instance) {
  constexpr std::uint32_t kFrames = 16;
  // The output is prefilled with -9 so that a block the plug-in never wrote cannot pass for a
  // gain. With every input at 1, the output equals the gain.
  std::vector<float> input(2 * kFrames, 1.0f), output(2 * kFrames, -9.0f);
  daw::ProcessContext context;
  context.frame_count = kFrames;
  context.sample_rate = 48000;
  midi::MidiEventList midi_out;
  auto in = AudioBufferView::create(input.data(), input.size(), kFrames, 2);
  auto out = AudioBufferView::create(output.data(), output.size(), kFrames, 2);
  auto request = plugin::PluginProcessRequest::create(context, *in, *out, {}, midi_out);
  EXPECT_TRUE(request);
  EXPECT_TRUE(instance.process(*request));
  // This is the last of the 32 interleaved samples, the final frame of the second channel.
  return output[2 * kFrames - 1];
}

// One set_state(0.5) must reach both halves. The component returns the bytes it was given, the
// controller returns the same 8 bytes, and the parameter store reads 0.5.
TEST(Vst3State, ComponentAndControllerStatesTravelToAFreshInstance) {
  auto original = gain();
  ASSERT_TRUE(original);
  ASSERT_TRUE(original->set_state(gain_bytes(0.5)));
  EXPECT_EQ(original->get_state().value(), gain_bytes(0.5));
  EXPECT_EQ(original->get_controller_state().value(), gain_bytes(0.5));
  // The controller took the component's state and the store was read back from it.
  EXPECT_FLOAT_EQ(original->param_store()->get(0), 0.5f);

  const auto bundle = original->capture_state_bundle();
  ASSERT_TRUE(bundle) << bundle.error().message;
  EXPECT_EQ(bundle->component, gain_bytes(0.5));
  EXPECT_EQ(bundle->controller, gain_bytes(0.5));

  // Not asserted; a failed creation here already recorded a failure through gain().
  auto restored = gain();
  ASSERT_TRUE(restored->restore_state_bundle(*bundle));
  EXPECT_EQ(restored->capture_state_bundle().value(), *bundle);
  EXPECT_FLOAT_EQ(restored->param_store()->get(0), 0.5f);
  // The instance has to be activated before process can be called, so this comes before the gain
  // is measured.
  ASSERT_TRUE(restored->activate(48000, 64));
  EXPECT_FLOAT_EQ(applied_gain(*restored), 0.5f);
}

// Under this behaviour the controller keeps no state, and the capture must still succeed: the
// component holds its default gain of 1 and the controller half is nullopt.
TEST(Vst3State, ControllerWithoutStateOfItsOwnGivesNone) {
  const ScopedBehaviour behaviour("controller-state-not-implemented");
  auto instance = gain();
  EXPECT_EQ(instance->get_controller_state().value(), std::nullopt);
  const auto bundle = instance->capture_state_bundle();
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->component, gain_bytes(1.0));
  EXPECT_EQ(bundle->controller, std::nullopt);
}

TEST(Vst3State, RefusedRestoreReportsAndTheLastStateKeepsWorking) {
  auto instance = gain();
  ASSERT_TRUE(instance->set_state(gain_bytes(0.25)));
  ASSERT_TRUE(instance->activate(48000, 64));

  // Three bytes where the processor reads eight.
  const PluginStateBundle broken{{1, 2, 3}, gain_bytes(0.75)};
  const auto restored = instance->restore_state_bundle(broken);
  ASSERT_FALSE(restored);
  // tresult=1 is the text for kResultFalse, as the text tests show.
  EXPECT_EQ(restored.error().message, "VST3 IComponent::setState failed (tresult=1)");
  EXPECT_EQ(restored.error().kind, PluginErrorKind::StateFailed);
  EXPECT_FLOAT_EQ(applied_gain(*instance), 0.25f);
  EXPECT_EQ(instance->get_state().value(), gain_bytes(0.25));

  // A one-byte state is refused in the same way, and the gain from before still applies.
  const auto set = instance->set_state(Bytes{9});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "VST3 IComponent::setState failed (tresult=1)");
  EXPECT_FLOAT_EQ(applied_gain(*instance), 0.25f);
}

TEST(Vst3State, WriteAndReadFailuresCarryTheirTexts) {
  {
    // The behaviour is set before gain() so that the plug-in sees it from the moment it is
    // created.
    const ScopedBehaviour behaviour("controller-set-state-false");
    auto instance = gain();
    const auto set = instance->set_controller_state(gain_bytes(0.5));
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message, "VST3 IEditController::setState failed (tresult=1)");
    // The restore writes the component first and then the controller, so the reported error is the
    // controller's.
    const auto restored = instance->restore_state_bundle({gain_bytes(0.5), gain_bytes(0.5)});
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message, "VST3 IEditController::setState failed (tresult=1)");
    // Nothing is rolled back: the processor already has the new state.
    EXPECT_EQ(instance->get_state().value(), gain_bytes(0.5));
  }
  {
    // A failing getState makes the capture fail with the same text, so no bundle is returned with
    // a missing component.
    const ScopedBehaviour behaviour("get-state-fails");
    auto instance = gain();
    EXPECT_EQ(instance->get_state().error().message,
              "VST3 IComponent::getState failed (tresult=1)");
    EXPECT_EQ(instance->capture_state_bundle().error().message,
              "VST3 IComponent::getState failed (tresult=1)");
  }
}

TEST(Vst3State, ControllerIgnoringTheComponentStateStillHasTheStoreReadBack) {
  const ScopedBehaviour behaviour("controller-ignores-component");
  // Created before gain() so that calls made during creation are journaled as well. The search
  // below only needs setComponentState to appear somewhere.
  const Journal journal;
  auto instance = gain();
  // This 0.3 edit ends up overridden: the store reads back the controller's gain, not the edit or
  // the component state.
  ASSERT_TRUE(instance->set_param(0, 0.3f));
  ASSERT_TRUE(instance->set_state(gain_bytes(0.5)));
  // The controller kept its own gain (1) and the store follows the controller.
  EXPECT_FLOAT_EQ(instance->param_store()->get(0), 1.0f);
  const auto calls = journal.calls();
  EXPECT_NE(
      std::find(calls.begin(), calls.end(), "GainController:IEditController::setComponentState"),
      calls.end());
}

TEST(Vst3State, BundleWithoutControllerBytesSkipsTheControllerStateWrite) {
  auto instance = gain();
  // Created after gain(), so only the restore's own calls are counted.
  const Journal journal;
  ASSERT_TRUE(instance->restore_state_bundle({gain_bytes(0.125), std::nullopt}));
  EXPECT_FLOAT_EQ(instance->param_store()->get(0), 0.125f);
  const auto calls = journal.calls();
  // With no controller bytes, the controller is fed only through setComponentState, exactly once,
  // and the store follows it to 0.125.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "GainController:IEditController::setState"), 0);
  EXPECT_EQ(
      std::count(calls.begin(), calls.end(), "GainController:IEditController::setComponentState"),
      1);
}

TEST(Vst3State, CaptureNeedsACompletedFlushFence) {
  auto instance = gain();
  ASSERT_TRUE(instance->activate(48000, 64));
  ASSERT_TRUE(instance->set_param(0, 0.5f));
  {
    const ScopedBehaviour behaviour("process-fails");
    // The failed flush leaves no completed fence, so the capture below is refused.
    ASSERT_FALSE(instance->flush_parameters());
  }
  const auto refused = instance->capture_state_bundle();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "VST3 state capture has no completed parameter flush fence");
  EXPECT_EQ(refused.error().kind, PluginErrorKind::StateFailed);
  ASSERT_TRUE(instance->set_param(0, 0.5f));
  ASSERT_TRUE(instance->flush_parameters());
  // Once a flush completes, the capture succeeds and the component carries the edited 0.5.
  EXPECT_EQ(instance->capture_state_bundle().value().component, gain_bytes(0.5));
}

// A controller edit after the fence, at each of the four places the capture looks.
TEST(Vst3State, CaptureCrossingAControllerEditFailsWhereItWasSeen) {
  // One executor is shared by the four blocks. In every expected text, fence=0 and observed=1
  // means one raise since creation with no flush after it.
  auto executor = std::make_shared<HookedExecutor>();
  {
    auto instance = gain(executor);
    // The counter is raised before any dispatch, so the caller's first check catches it.
    instance->edit_counter()->raise();
    EXPECT_EQ(instance->capture_state_bundle().error().message,
              "VST3 state capture crossed a controller edit at caller pre-dispatch check "
              "(flush fence=0, observed=1)");
    // A new flush moves the fence up to the edit.
    ASSERT_TRUE(instance->flush_parameters());
    EXPECT_TRUE(instance->capture_state_bundle());
  }
  {
    auto instance = gain(executor);
    // The raise happens inside execute, after the caller's check has passed, so the task's
    // pre-check is the first to see it.
    executor->before = [counter = instance->edit_counter()] { counter->raise(); };
    EXPECT_EQ(instance->capture_state_bundle().error().message,
              "VST3 state capture crossed a controller edit at main-thread task pre-check "
              "(flush fence=0, observed=1)");
    // Cleared while the instance is still alive, so that later instances on this executor are not
    // edited by it.
    executor->before = nullptr;
  }
  {
    // Here the plug-in itself raises the counter during getState, which only the task's post-check
    // can see.
    const ScopedBehaviour behaviour("controller-edits-in-get-state");
    auto instance = gain(executor);
    EXPECT_EQ(instance->capture_state_bundle().error().message,
              "VST3 state capture crossed a controller edit at main-thread task post-check "
              "(flush fence=0, observed=1)");
  }
  {
    auto instance = gain(executor);
    // The raise comes after the job has finished, leaving only the caller's final check to catch
    // it.
    executor->after = [counter = instance->edit_counter()] { counter->raise(); };
    const auto captured = instance->capture_state_bundle();
    // Cleared before the assertion, because a failing ASSERT would return early and leave the hook
    // set.
    executor->after = nullptr;
    ASSERT_FALSE(captured);
    EXPECT_EQ(captured.error().message,
              "VST3 state capture crossed a controller edit at caller post-dispatch check "
              "(flush fence=0, observed=1)");
    EXPECT_EQ(captured.error().kind, PluginErrorKind::StateFailed);
  }
}

TEST(Vst3State, ControllerCallsFailWithTheDispatchTextWhenTheMainThreadRefuses) {
  auto executor = std::make_shared<HookedExecutor>();
  auto instance = gain(executor);
  // From here on every dispatch fails. Each controller-facing call must then report the dispatch
  // text, including capture and restore.
  executor->refusal = "loop is gone";
  const std::string text = "VST3 controller main-thread dispatch failed: loop is gone";
  EXPECT_EQ(instance->get_controller_state().error().message, text);
  EXPECT_EQ(instance->set_controller_state(gain_bytes(0.5)).error().message, text);
  EXPECT_EQ(instance->capture_state_bundle().error().message, text);
  EXPECT_EQ(instance->restore_state_bundle({gain_bytes(0.5), std::nullopt}).error().message, text);
  // The component half of set_state runs on the caller's thread before the refusal.
  EXPECT_EQ(instance->set_state(gain_bytes(0.5)).error().message, text);
  // The component really took the 0.5 state, even though set_state as a whole failed.
  EXPECT_EQ(instance->get_state().value(), gain_bytes(0.5));
  // A refused dispatch is reported as a state failure, not as a separate kind of error.
  EXPECT_EQ(instance->set_state(gain_bytes(0.5)).error().kind, PluginErrorKind::StateFailed);
  // Cleared so the instance's teardown at scope end is not refused.
  executor->refusal.clear();
}

}  // namespace
}  // namespace daw::vst3
