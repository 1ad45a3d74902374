// The host object and the main-thread wrapper it hands out, with the test gain effect. The
// test's thread is the main thread; a pumped executor runs what workers post to it.

#include "daw/plugin_vst3/vst3_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "daw/core/log.h"
#include "daw/plugin_vst3/main_thread_instance.h"
#include "daw/plugin_vst3/pumped_main_thread_executor.h"
#include "daw/plugin_vst3/vst3_plugin_instance.h"
#include "vst3_test_support.h"

namespace daw::vst3 {
namespace {

using plugin::PluginErrorKind;
using plugin::PluginInstance;
using testing::copy_bundle;
using testing::identifier;
using testing::Journal;
using testing::kGainCid;
using testing::ScopedBehaviour;
using testing::TempFolder;
using testing::test_bundle;

// The gain bundle's processor class, named by its class id constant.
plugin::PluginIdentifier gain_id() {
  return identifier(test_bundle("KvlGainEffect"), kGainCid);
}

// Runs `work` on a worker while this (main) thread pumps the executor until it is done.
void on_worker(PumpedMainThreadExecutor& executor, const std::function<void()>& work) {
  // Atomic because the worker writes it while this thread polls it.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
  });
  while (!done)
    executor.pump_within(std::chrono::milliseconds(5));
  worker.join();
  // One last pump runs anything posted after the final slice.
  executor.pump();
}

// Engine error text is classified by the phrases it contains, tried in a fixed order; text
// matching none, or an error that is not an io error, becomes InstantiateFailed.
TEST(Vst3HostErrors, CreationTextsChooseTheKindByWhatTheyContain) {
  struct Case {
    AudioEngineError error;
    PluginErrorKind kind;
  };
  const Case cases[] = {
      {AudioEngineError::io("VST3 bundle not found: /x.vst3"), PluginErrorKind::NotFound},
      {AudioEngineError::io("VST3 class_id is not a 32-char hex string: 12"),
       PluginErrorKind::InvalidIdentifier},
      {AudioEngineError::io("VST3 factory failed: no GetPluginFactory"),
       PluginErrorKind::FactoryFailed},
      // A createInstance failure names the class id, so it reads as a mismatch.
      {AudioEngineError::io("VST3 createInstance failed for class_id 00 (tresult=-1)"),
       PluginErrorKind::ClassIdMismatch},
      {AudioEngineError::io("VST3 IComponent::initialize failed (tresult=1)"),
       PluginErrorKind::InstantiateFailed},
      // The first row in table order wins, wherever the words stand in the text: a bundle
      // path that mentions a factory is still a missing bundle, and a factory message that
      // mentions a class id is a factory failure.
      {AudioEngineError::io("VST3 bundle not found: /factory failed/class_id.vst3"),
       PluginErrorKind::NotFound},
      {AudioEngineError::io("VST3 factory failed: class_id table unreadable"),
       PluginErrorKind::FactoryFailed},
      {AudioEngineError::io("VST3 module operation lock poisoned"),
       PluginErrorKind::InstantiateFailed},
      {AudioEngineError::not_started(), PluginErrorKind::InstantiateFailed},
  };
  // Only the kind is derived; the message is the engine error's to_string unchanged.
  for (const Case& c : cases) {
    const plugin::PluginError converted = plugin_error_from_engine_error(c.error);
    EXPECT_EQ(converted.kind, c.kind) << c.error.to_string();
    EXPECT_EQ(converted.message, c.error.to_string());
  }
}

// Real failures from instantiate carry the kind and the engine error text with its audio io error
// prefix.
TEST(Vst3HostErrors, RealCreationFailuresArriveWithTheirKinds) {
  Vst3Host host;
  const std::string gain = test_bundle("KvlGainEffect").string();
  struct Case {
    plugin::PluginIdentifier id;
    PluginErrorKind kind;
    std::string message;
  };
  // The second id is 31 characters, failing the length check; the third is well formed but names
  // no class, so createInstance fails.
  const Case cases[] = {
      {identifier("/no/such/folder/Missing.vst3", kGainCid), PluginErrorKind::NotFound,
       "audio io error: VST3 bundle not found: /no/such/folder/Missing.vst3"},
      {identifier(gain, "4B564C4741494E50524F434553534F5"), PluginErrorKind::InvalidIdentifier,
       "audio io error: VST3 class_id is not a 32-char hex string: "
       "4B564C4741494E50524F434553534F5"},
      {identifier(gain, "00000000000000000000000000000001"), PluginErrorKind::ClassIdMismatch,
       "audio io error: VST3 createInstance failed for class_id "
       "00000000000000000000000000000001 (tresult=-1)"},
  };
  for (const Case& c : cases) {
    auto made = host.instantiate(c.id);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, c.kind) << made.error().message;
    EXPECT_EQ(made.error().message, c.message);
  }
  // A bundle without a factory entry point is reported as FactoryFailed.
  auto no_factory = host.instantiate(identifier(test_bundle("KvlNoFactory"), kGainCid));
  ASSERT_FALSE(no_factory);
  EXPECT_EQ(no_factory.error().kind, PluginErrorKind::FactoryFailed) << no_factory.error().message;
  // For the rest of this scope the test plug-in's initialize fails with tresult 1.
  const ScopedBehaviour behaviour("initialize-fails");
  auto refused = host.instantiate(gain_id());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, PluginErrorKind::InstantiateFailed);
  EXPECT_EQ(refused.error().message,
            "audio io error: VST3 IComponent::initialize failed (tresult=1)");
}

// The first executor stays installed; the refused second one is not kept, so the test's pointer is
// its only owner.
TEST(Vst3HostExecutor, InstalledOnceAndTheFirstStays) {
  Vst3Host host;
  auto first = std::make_shared<PumpedMainThreadExecutor>();
  auto second = std::make_shared<PumpedMainThreadExecutor>();
  EXPECT_TRUE(host.install_main_thread_executor(first));
  const Status again = host.install_main_thread_executor(second);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "VST3 main-thread executor is already installed");
  EXPECT_EQ(host.main_thread_executor(), first);
  EXPECT_EQ(second.use_count(), 1);
}

// Without an executor the instance is created on the calling thread and returned unwrapped:
// initialize runs on the worker.
TEST(Vst3HostInstantiate, WithoutExecutorABareInstanceOnTheCallingThread) {
  Vst3Host host;
  const Journal journal;
  long worker_tid = 0;
  std::unique_ptr<PluginInstance> instance;
  std::thread([&] {
    worker_tid = gettid();
    instance = std::move(host.instantiate(gain_id()).value());
  }).join();
  EXPECT_NE(dynamic_cast<Vst3PluginInstance*>(instance.get()), nullptr);
  EXPECT_FALSE(instance->is_main_thread_owned());
  EXPECT_EQ(journal.thread_of("GainProcessor:IPluginBase::initialize"), worker_tid);
}

// Called on the main thread with an executor installed, the instance is wrapped but lifecycle
// calls run inline, so no job is queued.
TEST(Vst3HostInstantiate, OnTheMainThreadCreatesAtOnceAndWraps) {
  Vst3Host host;
  auto executor = std::make_shared<PumpedMainThreadExecutor>();
  ASSERT_TRUE(host.install_main_thread_executor(executor));
  auto instance = host.instantiate(gain_id());
  ASSERT_TRUE(instance);
  EXPECT_TRUE((*instance)->is_main_thread_owned());
  EXPECT_NE(dynamic_cast<MainThreadPluginInstance*>(instance->get()), nullptr);
  // Lifecycle calls made here run at once, without a job.
  EXPECT_TRUE((*instance)->activate(48000, 64));
  EXPECT_EQ(executor->pending(), 0u);
  EXPECT_TRUE((*instance)->destroy());
}

// Creation, activation, deactivation and teardown asked for by a worker all happen on the
// main thread; the state operations reach the controller there too.
TEST(Vst3HostInstantiate, FromAWorkerEveryLifecycleCallRunsOnTheMainThread) {
  Vst3Host host;
  auto executor = std::make_shared<PumpedMainThreadExecutor>();
  ASSERT_TRUE(host.install_main_thread_executor(executor));
  const Journal journal;
  long worker_tid = 0;
  // Each call below blocks the worker until on_worker's pumping runs its job on this thread.
  on_worker(*executor, [&] {
    worker_tid = gettid();
    auto made = host.instantiate(gain_id());
    ASSERT_TRUE(made);
    PluginInstance& instance = **made;
    EXPECT_TRUE(instance.is_main_thread_owned());
    EXPECT_TRUE(instance.activate(48000, 64));
    EXPECT_TRUE(instance.deactivate());
    EXPECT_TRUE(instance.activate_offline(44100, 32));
    EXPECT_TRUE(instance.get_controller_state());
    EXPECT_TRUE(instance.destroy());
    // A second destroy also succeeds.
    EXPECT_TRUE(instance.destroy());
  });
  const long main_tid = gettid();
  EXPECT_NE(worker_tid, main_tid);
  for (const char* call :
       {"GainProcessor:IPluginBase::initialize", "GainProcessor:IAudioProcessor::setupProcessing",
        "GainProcessor:IComponent::setActive(1)", "GainProcessor:IComponent::setActive(0)",
        "GainController:IEditController::getState", "GainController:IPluginBase::terminate",
        "GainProcessor:IPluginBase::terminate"}) {
    // Every listed call, processor and controller alike, ran on the main thread, none on the
    // worker.
    EXPECT_EQ(journal.thread_of(call), main_tid) << call;
  }
}

// Dropping a wrapper off the main thread posts one teardown job instead of tearing down there;
// deactivation and termination run only when the main thread pumps.
TEST(Vst3HostInstantiate, DroppedOffTheMainThreadTheTeardownIsPosted) {
  Vst3Host host;
  auto executor = std::make_shared<PumpedMainThreadExecutor>();
  ASSERT_TRUE(host.install_main_thread_executor(executor));
  std::unique_ptr<PluginInstance> instance;
  on_worker(*executor, [&] {
    instance = std::move(host.instantiate(gain_id()).value());
    EXPECT_TRUE(instance->activate(48000, 64));
  });
  const Journal journal;
  std::thread([&] { instance.reset(); }).join();
  // -1 means the journal holds no such call since it was created.
  EXPECT_EQ(journal.thread_of("GainProcessor:IPluginBase::terminate"), -1);
  EXPECT_EQ(executor->pending(), 1u);
  executor->pump();
  EXPECT_EQ(journal.thread_of("GainProcessor:IComponent::setActive(0)"), gettid());
  EXPECT_EQ(journal.thread_of("GainProcessor:IPluginBase::terminate"), gettid());
}

// With the executor closed, every dispatch from a worker fails with StateFailed and the
// closed-executor text; wrappers dropped while their teardown cannot be posted are counted as
// abandoned and logged.
TEST(Vst3HostInstantiate, RefusingMainThreadFailsCallsAndQuarantinesTheInstance) {
  Vst3Host host;
  auto executor = std::make_shared<PumpedMainThreadExecutor>();
  ASSERT_TRUE(host.install_main_thread_executor(executor));
  std::unique_ptr<PluginInstance> dropped, destroyed;
  on_worker(*executor, [&] {
    dropped = std::move(host.instantiate(gain_id()).value());
    destroyed = std::move(host.instantiate(gain_id()).value());
  });
  // Closing makes later posts fail at once instead of waiting.
  executor->close();
  const Journal journal;
  const LogCapture log;
  const std::uint64_t abandoned_before = abandoned_instance_count();
  std::thread([&] {
    const std::string refused =
        "VST3 controller main-thread dispatch failed: main-thread executor is closed";
    auto made = host.instantiate(gain_id());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, PluginErrorKind::InstantiateFailed);
    EXPECT_EQ(made.error().message,
              "VST3 main-thread instantiate dispatch failed: StateFailed: " + refused);

    // A refused lifecycle call keeps the instance in the wrapper.
    const auto activated = destroyed->activate(48000, 64);
    ASSERT_FALSE(activated);
    EXPECT_EQ(activated.error().message, refused);
    EXPECT_EQ(activated.error().kind, PluginErrorKind::StateFailed);
    // The descriptor is still answered after the refusal, showing the wrapper kept its instance.
    EXPECT_FALSE(destroyed->descriptor().params.empty());

    const auto torn_down = destroyed->destroy();
    ASSERT_FALSE(torn_down);
    EXPECT_EQ(torn_down.error().kind, PluginErrorKind::DestroyFailed);
    EXPECT_EQ(torn_down.error().message,
              "VST3 main-thread destroy dispatch failed: StateFailed: " + refused);
    // After a refused destroy a second call reports success, yet no teardown ran: terminate is
    // never journaled and the count below still rises by two.
    EXPECT_TRUE(destroyed->destroy());
    destroyed.reset();
    dropped.reset();
  }).join();
  // Neither instance was torn down anywhere: both are left behind on purpose.
  EXPECT_EQ(abandoned_instance_count(), abandoned_before + 2);
  // terminate ran on no thread at all.
  EXPECT_EQ(journal.thread_of("GainProcessor:IPluginBase::terminate"), -1);
  EXPECT_TRUE(log.contains("[vst3] dropped instance could not be posted to the main thread"));
}

// Takes the full 30 seconds of the dispatch wait, once for both callers.
TEST(Vst3HostTimeouts, AMainThreadSilentForThirtySecondsFailsBothCallers) {
  // This thread never pumps while the two workers wait, so both dispatches give up after the
  // 30-second wait; pumping afterwards runs the two late jobs.
  Vst3Host host;
  auto executor = std::make_shared<PumpedMainThreadExecutor>();
  ASSERT_TRUE(host.install_main_thread_executor(executor));
  auto wrapper = std::move(host.instantiate(gain_id()).value());
  const Journal journal;
  const LogCapture log;
  // Starts as an error so the check below fails if the thread never assigns it.
  Expected<std::unique_ptr<PluginInstance>, plugin::PluginError> made =
      Unexpected(plugin::PluginError{});
  Expected<void, plugin::PluginError> activated;
  // This thread does not pump while they wait.
  std::thread creating([&] { made = host.instantiate(gain_id()); });
  std::thread activating([&] { activated = wrapper->activate(48000, 64); });
  creating.join();
  activating.join();

  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, PluginErrorKind::InstantiateFailed);
  EXPECT_TRUE(made.error().message.starts_with(
      "VST3 main-thread instantiate dispatch failed: StateFailed: VST3 controller main-thread "
      "controller lifecycle timed out after 30."))
      << made.error().message;
  ASSERT_FALSE(activated);
  EXPECT_EQ(activated.error().kind, PluginErrorKind::StateFailed);
  EXPECT_TRUE(activated.error().message.starts_with(
      "VST3 controller main-thread activation lifecycle timed out after 30."))
      << activated.error().message;
  EXPECT_TRUE(log.contains("[vst3] main-thread activation lifecycle did not complete within 30."));
  EXPECT_TRUE(log.contains("[vst3] main-thread controller lifecycle did not complete within 30."));
  // The wrapper kept its instance.
  EXPECT_NE(static_cast<MainThreadPluginInstance&>(*wrapper).inner(), nullptr);

  // The late jobs: the creation makes an instance nobody waits for and tears it down at
  // once; the activation finds its owner empty and does nothing.
  EXPECT_EQ(executor->pump(), 2u);
  const auto calls = journal.calls();
  // The late creation made one instance and tore it down again; the activation journaled no
  // setActive(1).
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "GainProcessor:IPluginBase::initialize"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "GainProcessor:IPluginBase::terminate"), 1);
  EXPECT_EQ(journal.thread_of("GainProcessor:IComponent::setActive(1)"), -1);
  // Called on the main thread, so this runs inline and works once nothing is stuck.
  EXPECT_TRUE(wrapper->activate(48000, 64));
  EXPECT_TRUE(wrapper->destroy());
}

// After destroy, further calls stop the program with the given message; each death runs in a
// child, so the instance here still answers is_main_thread_owned.
TEST(Vst3HostInstantiateDeathTest, OperationsAfterDestroyStopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Vst3Host host;
  auto executor = std::make_shared<PumpedMainThreadExecutor>();
  ASSERT_TRUE(host.install_main_thread_executor(executor));
  auto instance = std::move(host.instantiate(gain_id()).value());
  ASSERT_TRUE(instance->destroy());
  EXPECT_DEATH(static_cast<void>(instance->get_state()),
               "VST3 instance methods are not called after destroy");
  EXPECT_DEATH(static_cast<void>(instance->activate(48000, 64)),
               "VST3 instance methods are not called after destroy");
  EXPECT_TRUE(instance->is_main_thread_owned());
}

// scan reports one entry per bundle found, counting completed from 0, then a final entry with an
// empty path and completed equal to total; an empty folder gives only that final entry, and a
// missing folder adds no bundles.
TEST(Vst3HostScan, ReportsEachBundleThenTheEnd) {
  Vst3Host host;
  std::vector<plugin::HostScanProgress> reports;
  const auto record = [&](plugin::HostScanProgress progress) { reports.push_back(progress); };
  {
    const TempFolder empty;
    const auto found = host.scan({empty.path()}, record);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
    EXPECT_EQ(reports, (std::vector<plugin::HostScanProgress>{{"", 0, 0}}));
  }
  reports.clear();
  const TempFolder folder;
  const auto a = copy_bundle("KvlGainEffect", folder, "A");
  const auto b = copy_bundle("KvlGarbage", folder, "B");
  const auto c = copy_bundle("KvlSynth", folder, "C");
  const auto found = host.scan({folder.path(), folder / "missing"}, record);
  ASSERT_TRUE(found);
  ASSERT_EQ(reports.size(), 4u);
  std::vector<std::string> paths;
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reports[i].completed, i);
    EXPECT_EQ(reports[i].total, 3u);
    paths.push_back(reports[i].current_path);
  }
  // Sort only the three bundle reports, since the test does not rely on their order; the end
  // report stays last.
  std::sort(paths.begin(), paths.begin() + 3);
  EXPECT_EQ(paths, (std::vector<std::string>{a.string(), b.string(), c.string(), ""}));
  // The gain effect's processor and the synth; the garbage bundle gives nothing.
  std::vector<std::string> names;
  for (const auto& info : *found)
    names.push_back(info.name);
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  // After sorting, the gain effect's processor comes first.
  EXPECT_EQ(names[0], "Korvanel Test Gain");
}

}  // namespace
}  // namespace daw::vst3
