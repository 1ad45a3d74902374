#pragma once

// The test gain effect (our own VST3 bundle, its one parameter the linear gain) as the engine
// tests automate it through the real host.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "daw/plugin_vst3/bundle_scan.h"
#include "daw/plugin_vst3/vst3_plugin_instance.h"

namespace korvanel::runtime::testing {

// The gain effect, active at `rate` for blocks of up to 4096 frames, its gain at 0; with a
// `latency`, it reports that many frames and delays its output by as much (the processor reads
// it when it is initialized). Null when the bundle cannot be made.
inline std::unique_ptr<daw::vst3::Vst3PluginInstance> active_gain_effect(
    std::uint32_t rate, std::uint32_t latency = 0) {
  const auto classes = daw::vst3::scan_vst3_bundle(std::filesystem::path(KORVANEL_TEST_VST3_DIR) /
                                                   "KvlGainEffect.vst3");
  if (!classes || classes->empty()) return nullptr;
  constexpr const char* kBehaviour = "KORVANEL_TEST_PLUGIN_BEHAVIOUR";
  if (latency != 0) setenv(kBehaviour, ("latency-" + std::to_string(latency)).c_str(), 1);
  auto made = daw::vst3::create_vst3_instance(daw::vst3::ModuleCache::process(), nullptr,
                                              (*classes)[0].identifier);
  if (latency != 0) unsetenv(kBehaviour);
  if (!made || !(*made)->activate(rate, 4096) || !(*made)->set_param(0, 0.0f)) return nullptr;
  return std::move(*made);
}

}  // namespace korvanel::runtime::testing
