// One parameter throttle tick over 500 registered instances of 64 parameters, a tenth of them
// written since the last tick, into an event sink that writes each payload and counts it,
// against a hand loop over the same stores writing the same payloads with the JSON writer.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "daw/core/json/writer.h"
#include "daw/core/runtime_id.h"
#include "korvanel/plugin_instances/plugin_param_throttle.h"
#include "korvanel/runtime/engine/backend_event_sink.h"
#include "korvanel/runtime/engine/plugin_param_events.h"

namespace {

namespace pi = korvanel::plugin_instances;
using daw::plugin::ParamValueBuffer;

constexpr std::size_t kInstances = 500;
constexpr std::size_t kParams = 64;
// Each write touches the instances whose index has the same remainder as the round modulo 10, so
// 50 of the 500 change per tick; round 3, for example, writes instances 3, 13, ..., 493.
constexpr std::size_t kWrittenEvery = 10;  // a tenth of the instances

// These are parallel vectors indexed by instance: ids[i], stores[i] and gestures[i] describe one
// instance, while all instances share the same params list.
struct Instances {
  std::vector<std::string> ids;
  std::vector<std::shared_ptr<ParamValueBuffer>> stores;
  std::vector<std::shared_ptr<daw::plugin::ParamGestureQueue>> gestures;
  std::vector<daw::plugin::PluginParamInfo> params;

  Instances() {
    for (std::size_t p = 0; p < kParams; ++p) {
      // Parameter ids run from 1000 to 1063, one per store slot.
      params.push_back({static_cast<std::uint32_t>(1000 + p), "Param " + std::to_string(p), "dB",
                        0.5f, 0, true});
    }
    for (std::size_t i = 0; i < kInstances; ++i) {
      // Adding 100000000000 keeps the tail twelve digits long and distinct, so instance 7 ends in
      // 100000000007.
      ids.push_back("3f0c2a4e-9b1d-4c8e-a5f7-" + std::to_string(100000000000 + i));
      stores.push_back(std::make_shared<ParamValueBuffer>(kParams));
      gestures.push_back(std::make_shared<daw::plugin::ParamGestureQueue>());
      for (std::size_t p = 0; p < kParams; ++p) {
        stores.back()->set_from_host(p, static_cast<float>(p) / kParams);
      }
    }
  }

  // One value written in every tenth instance.
  void write(std::size_t round) {
    // Both the value and the slot follow the round: round 1234 writes 0.234 into slot 1234 % 64 =
    // 18.
    const float value = static_cast<float>(round % 1000) / 1000.0f;
    // The starting index rotates with the round, so ten consecutive rounds write every instance
    // once.
    for (std::size_t i = round % kWrittenEvery; i < kInstances; i += kWrittenEvery) {
      stores[i]->set_from_host(round % kParams, value);
    }
  }
};

// The engine's own payload writer, without a page to emit to.
struct CountingSink {
  std::size_t events = 0;
  std::size_t bytes = 0;
  korvanel::runtime::BackendEventSink sink() {
    // The callback keeps this, so the CountingSink must outlive every sink built from it.
    return [this](korvanel::runtime::BackendEvent event) {
      auto message = korvanel::runtime::write_backend_event(event);
      if (!message) return;
      ++events;
      bytes += message->payload.size();
    };
  }
};

void BM_ParamThrottleTick_korvanel(benchmark::State& state) {
  Instances instances;
  pi::PluginParamRegistry registry;
  for (std::size_t i = 0; i < kInstances; ++i) {
    registry.register_instance(daw::runtime_id_from_str(instances.ids[i]), instances.ids[i],
                               instances.stores[i], instances.params, instances.gestures[i]);
  }
  CountingSink counting;
  // The counting callback is wrapped by the engine's parameter event sink, and drain writes into
  // that wrapper.
  const auto sink = korvanel::runtime::plugin_param_event_sink(counting.sink());
  std::size_t round = 0;
  // Twenty untimed ticks run first; their events still reach counting, and the events_per_tick
  // divisor accounts for them.
  for (int warm = 0; warm < 20; ++warm) {
    instances.write(++round);
    pi::PluginParamThrottle::drain(registry, *sink);
  }
  for (auto _ : state) {
    instances.write(++round);
    pi::PluginParamThrottle::drain(registry, *sink);
  }
  benchmark::DoNotOptimize(counting.bytes);
  // Items are the instances visited per tick, all 500, not only the ones written.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kInstances));
  // Dividing by the iterations plus the 20 warm-up ticks averages over every event that was
  // counted.
  state.counters["events_per_tick"] =
      static_cast<double>(counting.events) / static_cast<double>(state.iterations() + 20);
}
BENCHMARK(BM_ParamThrottleTick_korvanel)->Name("BM_ParamThrottleTick/korvanel");

// The limit: the stores' counters and values read straight into payload texts.
void BM_ParamThrottleTick_direct(benchmark::State& state) {
  Instances instances;
  // Each store's change count is recorded first, so the first tick reports only stores written
  // after construction.
  std::vector<std::uint32_t> seen(kInstances);
  for (std::size_t i = 0; i < kInstances; ++i)
    seen[i] = instances.stores[i]->change_count();
  std::size_t round = 0;
  std::size_t bytes = 0;
  auto tick = [&] {
    for (std::size_t i = 0; i < kInstances; ++i) {
      // Each instance's gesture marks are taken every tick, whether or not it changed, and kept
      // from being optimized away.
      for (const auto& mark : instances.gestures[i]->drain())
        benchmark::DoNotOptimize(mark);
      const ParamValueBuffer& store = *instances.stores[i];
      const std::uint32_t count = store.change_count();
      // An unchanged count means no write since the last tick, so no payload is built; about 50
      // instances get past this check.
      if (count == seen[i]) continue;
      seen[i] = count;
      std::string payload;
      daw::json::Writer writer(payload);
      writer.begin_object();
      writer.key("instanceId");
      writer.string_value(instances.ids[i]);
      writer.key("params");
      writer.begin_array();
      // Every parameter goes into the payload, not only the one written, so each payload lists 64
      // objects.
      for (std::size_t p = 0; p < kParams; ++p) {
        writer.begin_object();
        writer.key("paramId");
        writer.unsigned_value(instances.params[p].param_id);
        writer.key("normalizedValue");
        writer.f32_value(store.get(p));
        writer.key("fromHost");
        writer.bool_value(store.is_changed(p));
        writer.end_object();
      }
      writer.end_array();
      writer.end_object();
      bytes += payload.size();
    }
  };
  for (int warm = 0; warm < 20; ++warm) {
    instances.write(++round);
    tick();
  }
  for (auto _ : state) {
    instances.write(++round);
    tick();
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kInstances));
}
BENCHMARK(BM_ParamThrottleTick_direct)->Name("BM_ParamThrottleTick/direct");

}  // namespace
