/*
 * Tests PluginParamThrottle::drain against a PluginParamRegistry and a recording sink. It checks
 * one change report per instance per pass however many writes, gesture marks first, a bounded
 * gesture queue, instances with no queue or no parameters, and removal during a pass. It also
 * checks the query helpers and behaviour under a poisoned registry. Instance registers a store and
 * an equal number of descriptors under the key hashed from its name.
 */
#include "korvanel/plugin_instances/plugin_param_throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "daw/core/runtime_id.h"
#include "recording_param_sink.h"
#include "registries_test_access.h"

namespace korvanel::plugin_instances {
namespace {

using daw::plugin::ParamGestureQueue;
using daw::plugin::ParamValueBuffer;
using daw::plugin::PluginParamInfo;
using Value = protocol::PluginParamValue;

// Parameter i gets param id 100 + i, so ids in the expectations map back to store slots.
std::vector<PluginParamInfo> descriptors(std::size_t count) {
  std::vector<PluginParamInfo> params;
  for (std::size_t i = 0; i < count; ++i) {
    // The descriptor's 0.5 is not what the store holds: untouched slots read 0 in the
    // expectations.
    params.push_back(
        {static_cast<std::uint32_t>(100 + i), "P" + std::to_string(i), "dB", 0.5f, 0, true});
  }
  return params;
}

// One registered instance with its own store and (optionally) gesture queue.
struct Instance {
  std::string id;
  std::shared_ptr<ParamValueBuffer> store;
  std::shared_ptr<ParamGestureQueue> gestures;

  // Registration happens in the constructor, so each Instance is live in the registry as soon as
  // it is built.
  Instance(PluginParamRegistry& registry, std::string instance_id, std::size_t params,
           bool with_gestures = true)
      : id(std::move(instance_id)),
        store(std::make_shared<ParamValueBuffer>(params)),
        gestures(with_gestures ? std::make_shared<ParamGestureQueue>() : nullptr) {
    registry.register_instance(daw::runtime_id_from_str(id), id, store, descriptors(params),
                               gestures);
  }
};

ParamReport changed(const std::string& id, std::vector<Value> values) {
  // Gesture fields are unused in a change report, so param_id is 0.
  return {ParamReport::changed, id, 0, std::move(values)};
}

TEST(PluginParamThrottle, ManyWritesInOneTickGiveOneReportOfEveryParameter) {
  PluginParamRegistry registry;
  RecordingParamSink sink;
  Instance a(registry, "a", 3);
  a.store->set_from_host(1, 0.25f);
  a.store->set_from_host(1, 0.75f);
  a.store->set_from_ui(2, 0.5f);
  PluginParamThrottle::drain(registry, sink);
  // Slot 1 keeps the last of its two writes. The flag is true for a host write, and false both for
  // the UI write and for the untouched slot 0.
  EXPECT_EQ(sink.take(), (std::vector<ParamReport>{changed(
                             "a", {{100, 0.0f, false}, {101, 0.75f, true}, {102, 0.5f, false}})}));
  // Nothing written since: nothing to say.
  PluginParamThrottle::drain(registry, sink);
  EXPECT_TRUE(sink.take().empty());
  // A write of the same value still counts.
  a.store->set_from_host(1, 0.75f);
  PluginParamThrottle::drain(registry, sink);
  EXPECT_EQ(sink.take().size(), 1u);
}

TEST(PluginParamThrottle, GesturesOfATickComeBeforeItsValues) {
  PluginParamRegistry registry;
  RecordingParamSink sink;
  Instance a(registry, "a", 2);
  a.gestures->push(101, false);
  // The value write sits between the two marks, yet its report comes after both, since drain sends
  // an instance's gestures before its values.
  a.store->set_from_ui(1, 0.5f);
  a.gestures->push(101, true);
  PluginParamThrottle::drain(registry, sink);
  EXPECT_EQ(sink.take(), (std::vector<ParamReport>{
                             {ParamReport::started, "a", 101, {}},
                             {ParamReport::ended, "a", 101, {}},
                             changed("a", {{100, 0.0f, false}, {101, 0.5f, false}}),
                         }));
}

TEST(PluginParamThrottle, AFullGestureQueueDropsAtTheProducer) {
  PluginParamRegistry registry;
  RecordingParamSink sink;
  Instance a(registry, "a", 1);
  // Fills the queue to kParamGestureRoom. push returns false once the queue is full, and the extra
  // mark is lost.
  for (std::size_t i = 0; i < daw::plugin::kParamGestureRoom; ++i) {
    ASSERT_TRUE(a.gestures->push(static_cast<std::uint32_t>(i), i % 2 == 1));
  }
  EXPECT_FALSE(a.gestures->push(5000, false));
  PluginParamThrottle::drain(registry, sink);
  const auto reports = sink.take();
  ASSERT_EQ(reports.size(), daw::plugin::kParamGestureRoom);
  // Ids 0 to room-1 went in order, so the last report is the last mark that fit.
  EXPECT_EQ(reports.back().param_id, daw::plugin::kParamGestureRoom - 1);
  // Room again once the tick took them.
  EXPECT_TRUE(a.gestures->push(5000, false));
}

TEST(PluginParamThrottle, InstancesWithoutQueueOrParametersSayOnlyWhatTheyHave) {
  PluginParamRegistry registry;
  RecordingParamSink sink;
  Instance bare(registry, "bare", 1, false);
  Instance empty(registry, "empty", 0);
  bare.store->set_from_host(0, 1.0f);
  // empty has no parameters, so its gesture is reported but its value step sends nothing. bare has
  // no queue, so only its value change appears.
  empty.gestures->push(7, false);
  PluginParamThrottle::drain(registry, sink);
  auto reports = sink.take();
  // Sorted by instance id so the check does not depend on the order the registry lists its
  // entries.
  std::sort(reports.begin(), reports.end(), [](const ParamReport& x, const ParamReport& y) {
    return x.instance_id < y.instance_id;
  });
  EXPECT_EQ(reports, (std::vector<ParamReport>{changed("bare", {{100, 1.0f, true}}),
                                               {ParamReport::started, "empty", 7, {}}}));
}

TEST(PluginParamThrottle, AFreshInstanceSaysNothingUntilWritten) {
  PluginParamRegistry registry;
  RecordingParamSink sink;
  auto store = std::make_shared<ParamValueBuffer>(2);
  store->set_from_host(0, 0.3f);  // before registration: the initial read
  registry.register_instance(daw::runtime_id_from_str("a"), "a", store, descriptors(2), nullptr);
  // The entry's snapshot was taken at registration, after the 0.3 write, so this pass reports
  // nothing.
  PluginParamThrottle::drain(registry, sink);
  EXPECT_TRUE(sink.take().empty());
  store->set_from_host(1, 0.6f);
  PluginParamThrottle::drain(registry, sink);
  // The later write reports every value, including the earlier 0.3, still flagged as from the
  // host.
  EXPECT_EQ(sink.take(),
            (std::vector<ParamReport>{changed("a", {{100, 0.3f, true}, {101, 0.6f, true}})}));
}

TEST(PluginParamThrottle, AnInstanceRemovedDuringATickIsReportedAtMostOnceMore) {
  PluginParamRegistry registry;
  RecordingParamSink sink;
  Instance a(registry, "a", 1);
  Instance b(registry, "b", 1);
  // Whichever instance the tick reaches first removes the other.
  std::string removed;
  // The first report removes the other instance while drain is still iterating.
  sink.on_report = [&registry, &removed](const ParamReport& report) {
    if (!removed.empty()) return;
    removed = report.instance_id == "a" ? "b" : "a";
    registry.unregister(daw::runtime_id_from_str(removed));
  };
  a.store->set_from_host(0, 1.0f);
  b.store->set_from_host(0, 1.0f);
  // drain walks a copy of the shared entries, so the removed instance is still reported in this
  // pass.
  PluginParamThrottle::drain(registry, sink);
  sink.on_report = nullptr;
  EXPECT_EQ(sink.take().size(), 2u);  // the removed one still had its report in this tick
  a.store->set_from_host(0, 0.0f);
  b.store->set_from_host(0, 0.0f);
  PluginParamThrottle::drain(registry, sink);
  const auto reports = sink.take();
  ASSERT_EQ(reports.size(), 1u);  // only the one left
  EXPECT_NE(reports[0].instance_id, removed);
}

TEST(PluginParamThrottle, PoisonedRegistryTicksQuietlyAndClearStillWorks) {
  PluginParamRegistry registry;
  RecordingParamSink sink;
  Instance a(registry, "a", 1);
  a.store->set_from_host(0, 1.0f);
  // From here every read sees an empty registry and every write is dropped.
  PluginRegistriesTestAccess::poison(registry);
  PluginParamThrottle::drain(registry, sink);
  EXPECT_TRUE(sink.take().empty());
  EXPECT_TRUE(list_plugin_params(registry, "a").empty());
  EXPECT_TRUE(get_plugin_param_values(registry, "a").empty());
  EXPECT_EQ(registry.unregister(daw::runtime_id_from_str("a")), std::nullopt);
  Instance b(registry, "b", 1);  // dropped
  EXPECT_EQ(registry.entry(daw::runtime_id_from_str("b")), nullptr);
  // clear ignores poison, so it still runs.
  registry.clear();
}

TEST(PluginParamQueries, ListAndValuesOfAnInstanceAndNothingForOthers) {
  PluginParamRegistry registry;
  Instance a(registry, "a", 3);
  a.store->set_from_host(0, 0.25f);
  a.store->set_from_ui(2, 0.5f);
  EXPECT_EQ(list_plugin_params(registry, "a"), descriptors(3));
  // Every value marked as the host's, whichever side wrote it.
  EXPECT_EQ(get_plugin_param_values(registry, "a"),
            (std::vector<Value>{{100, 0.25f, true}, {101, 0.0f, true}, {102, 0.5f, true}}));
  // The change event's list keeps the store's own flags.
  EXPECT_EQ(current_param_values(*registry.entry(daw::runtime_id_from_str("a"))),
            (std::vector<Value>{{100, 0.25f, true}, {101, 0.0f, false}, {102, 0.5f, false}}));
  // Lookup is by the exact id text, so "A" finds nothing.
  EXPECT_TRUE(list_plugin_params(registry, "A").empty());
  EXPECT_TRUE(get_plugin_param_values(registry, "nobody").empty());

  // Descriptors past the store's end read 0 (and false in the store's own flags).
  auto short_store = std::make_shared<ParamValueBuffer>(1);
  short_store->set_from_host(0, 1.0f);
  registry.register_instance(daw::runtime_id_from_str("short"), "short", short_store,
                             descriptors(2), nullptr);
  // get_plugin_param_values still marks the missing slot as from the host.
  EXPECT_EQ(get_plugin_param_values(registry, "short"),
            (std::vector<Value>{{100, 1.0f, true}, {101, 0.0f, true}}));
  EXPECT_EQ(current_param_values(*registry.entry(daw::runtime_id_from_str("short"))),
            (std::vector<Value>{{100, 1.0f, true}, {101, 0.0f, false}}));

  // unregister returns the id it removed, then nothing once that id is gone.
  EXPECT_EQ(registry.unregister(daw::runtime_id_from_str("a")), "a");
  EXPECT_EQ(registry.unregister(daw::runtime_id_from_str("a")), std::nullopt);
  registry.clear();
  // After clear, both queries return empty.
  EXPECT_TRUE(list_plugin_params(registry, "short").empty());
  EXPECT_TRUE(get_plugin_param_values(registry, "short").empty());
}

// The throttle's thread drains while the audio side keeps writing; a tick on that thread
// reports what the store collected.
TEST(PluginParamThrottle, TicksOnAnotherThreadReportWhatTheStoreCollected) {
  auto registry = std::make_shared<PluginParamRegistry>();
  RecordingParamSink sink;
  Instance a(*registry, "a", 1);
  std::atomic<bool> stop{false};
  // Drains about every millisecond until stop is set.
  std::thread thread([&] {
    while (!stop.load()) {
      PluginParamThrottle::drain(*registry, sink);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  a.store->set_from_host(0, 0.5f);
  // Waits in 5 ms steps, up to about 5 s, for the first report.
  for (int waited = 0; sink.size() == 0 && waited < 5000; waited += 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  thread.join();
  // One write moves the change count once, so later passes add nothing and exactly one report is
  // taken.
  EXPECT_EQ(sink.take(), (std::vector<ParamReport>{changed("a", {{100, 0.5f, true}})}));
}

}  // namespace
}  // namespace korvanel::plugin_instances
