#pragma once

// What a plug-in creation works on: the request as the page sent it, and the managed objects
// it reads and registers into. The command looks the objects up once per call; tests and
// benchmarks build the services from their own objects.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "daw/core/expected.h"
#include "daw/core/page_event_emitter.h"
#include "daw/mixer/meter_registry.h"
#include "korvanel/ara/bridge_factory.h"
#include "korvanel/ara/bridge_registry.h"
#include "korvanel/infra/plugin/plugin_bundle_admission.h"
#include "korvanel/infra/plugin/plugin_cache_state.h"
#include "korvanel/infra/plugin/plugin_host_state.h"
#include "korvanel/infra/plugin/plugin_window_registry.h"
#include "korvanel/panic_monitor/panic_monitor_registry.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/plugin_instances/plugin_latency_registry.h"
#include "korvanel/plugin_instances/plugin_param_registry.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/input_hub.h"

namespace korvanel::runtime {
class Engine;
}

namespace korvanel::interface::plugin_creation {

// The slot kinds, compared as exact texts.
inline constexpr std::string_view kSlotInstrument = "instrument";
inline constexpr std::string_view kSlotInsert = "insert";
inline constexpr std::string_view kSlotMidiProcessor = "midiProcessor";

struct PluginCreateRequest {
  std::string track_id;
  std::string plugin_id;  // bundle path "|" class id
  std::string slot;
  std::optional<std::uint8_t> index;  // the MIDI processor slot the page expects
  std::optional<std::string> state_base64;
  std::optional<std::string> instance_id;  // absent, null or blank: generated
  std::optional<std::string> controller_state_base64;
};

struct PluginCreationServices {
  runtime::AudioEngineState& audio;
  infra::plugin::PluginHostState& host_state;
  plugin_instances::PluginInstanceMap& instances;
  infra::plugin::PluginWindowRegistry& windows;
  // The main thread the retired editors close and release on.
  infra::plugin::PluginWindowApp window_app;
  plugin_instances::PluginParamRegistry& params;
  daw::mixer::MeterRegistry& meters;
  panic_monitor::PanicMonitorRegistry& panic;
  plugin_instances::PluginLatencyRegistry& latencies;
  infra::plugin::PluginCacheState& cache;
  ara::AraBridgeRuntimeRegistry& ara;
  runtime::RealMixerInputSourceFactory& inputs;
  // The page: "ara:bridge-status".
  daw::PageEventEmitter& events;
  // The plug-in cache file the capabilities are written back to; its error skips the file.
  daw::Result<std::filesystem::path> cache_path;
  // Which bundles may load into this process, and the probe of the others.
  infra::plugin::BundleAdmissionOptions admission;
  // The engine that takes the delay compensation; none skips it.
  runtime::Engine* engine = nullptr;
  // The ARA bridge factory; none: the platform's, over the creation's plug-in host.
  ara::AraBridgeHostState* ara_host = nullptr;
};

}  // namespace korvanel::interface::plugin_creation
