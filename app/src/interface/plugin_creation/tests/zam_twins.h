#pragma once

// Instances of Debian's zam-plugins made directly, outside any engine: twins with chosen
// parameters whose saved state a creation takes as Base64, and an offline render of a chain
// of them that predicts what the engine's chain plays.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "daw/core/base64.h"
#include "daw/plugin_vst3/bundle_scan.h"
#include "daw/plugin_vst3/module_cache.h"
#include "daw/plugin_vst3/vst3_plugin_instance.h"

namespace korvanel::testing {

inline std::string zam_bundle(const std::string& name) {
  return "/usr/lib/vst3/" + name + ".vst3";
}

inline daw::plugin::PluginIdentifier zam_identifier(const std::string& name) {
  auto classes = daw::vst3::scan_vst3_bundle(zam_bundle(name));
  if (!classes || classes->empty()) throw std::runtime_error(name + " is not installed");
  return (*classes)[0].identifier;
}

// As the page names it: bundle path "|" class id.
inline std::string zam_plugin_id(const std::string& name) {
  return zam_bundle(name) + "|" +
         std::get<daw::plugin::Vst3PluginIdentifier>(zam_identifier(name)).class_id;
}

using ZamInstance = std::unique_ptr<daw::vst3::Vst3PluginInstance>;

// Processes one stereo block, interleaved in place.
inline void process_block(daw::vst3::Vst3PluginInstance& instance, std::vector<float>& block,
                          std::uint32_t rate) {
  const auto frames = static_cast<std::uint32_t>(block.size() / 2);
  std::vector<float> out(block.size());
  daw::midi::MidiEventList midi_out;
  daw::ProcessContext context;
  context.frame_count = frames;
  context.sample_rate = rate;
  auto in_view = daw::AudioBufferView::create(block.data(), block.size(), frames, 2);
  auto out_view = daw::AudioBufferView::create(out.data(), out.size(), frames, 2);
  auto request = daw::plugin::PluginProcessRequest::create(context, *in_view, *out_view, {}, midi_out);
  EXPECT_TRUE(request && instance.process(*request));
  block = std::move(out);
}

// An activated instance with the named parameters set (normalized values), handed to the
// processor by one silent block.
inline ZamInstance zam_twin(const std::string& name,
                            std::initializer_list<std::pair<const char*, float>> params,
                            std::uint32_t rate = 48000, std::uint32_t block = 256) {
  auto made =
      daw::vst3::create_vst3_instance(daw::vst3::ModuleCache::process(), nullptr, zam_identifier(name));
  if (!made || !(*made)->activate(rate, 4096)) throw std::runtime_error("no twin of " + name);
  for (const auto& [param_name, value] : params) {
    bool set = false;
    for (const auto& param : (*made)->descriptor().params) {
      if (param.name == param_name) set = (*made)->set_param(param.param_id, value);
    }
    EXPECT_TRUE(set) << name << " has no parameter " << param_name;
  }
  std::vector<float> silence(2 * block, 0.0f);
  process_block(**made, silence, rate);
  EXPECT_TRUE((*made)->flush_parameters());
  return std::move(*made);
}

// The state members of a creation's arguments: ,"stateBase64":"…"[,"controllerStateBase64":"…"]
inline std::string state_members(daw::vst3::Vst3PluginInstance& twin) {
  const auto bundle = twin.capture_state_bundle();
  EXPECT_TRUE(bundle);
  if (!bundle) return {};
  std::string members = R"(,"stateBase64":")" + daw::base64_encode(bundle->component) + "\"";
  if (bundle->controller && !bundle->controller->empty()) {
    members += R"(,"controllerStateBase64":")" + daw::base64_encode(*bundle->controller) + "\"";
  }
  return members;
}

// Mono `input` (both channels alike) through the chain in order, block by block; the left
// channel out.
inline std::vector<float> render_chain(std::vector<daw::vst3::Vst3PluginInstance*> chain,
                                       const std::vector<float>& input, std::uint32_t rate = 48000,
                                       std::size_t block = 256) {
  std::vector<float> left;
  left.reserve(input.size());
  for (std::size_t start = 0; start + block <= input.size(); start += block) {
    std::vector<float> stereo(2 * block);
    for (std::size_t i = 0; i < block; ++i) stereo[2 * i] = stereo[2 * i + 1] = input[start + i];
    for (auto* instance : chain) process_block(*instance, stereo, rate);
    for (std::size_t i = 0; i < block; ++i) left.push_back(stereo[2 * i]);
  }
  return left;
}

}  // namespace korvanel::testing
