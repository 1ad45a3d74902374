#pragma once

// The test gain effect (our own VST3 bundle, its one parameter the linear gain) as the engine
// tests automate it through the real host.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "daw/plugin_vst3/bundle_scan.h"
#include "daw/plugin_vst3/vst3_plugin_instance.h"

namespace korvanel::runtime::testing {

// The gain effect, active at `rate` for blocks of up to 4096 frames, its gain at 0; null when
// the bundle cannot be made.
inline std::unique_ptr<daw::vst3::Vst3PluginInstance> active_gain_effect(std::uint32_t rate) {
  const auto classes = daw::vst3::scan_vst3_bundle(std::filesystem::path(KORVANEL_TEST_VST3_DIR) /
                                                   "KvlGainEffect.vst3");
  if (!classes || classes->empty()) return nullptr;
  auto made = daw::vst3::create_vst3_instance(daw::vst3::ModuleCache::process(), nullptr,
                                              (*classes)[0].identifier);
  if (!made || !(*made)->activate(rate, 4096) || !(*made)->set_param(0, 0.0f)) return nullptr;
  return std::move(*made);
}

}  // namespace korvanel::runtime::testing
