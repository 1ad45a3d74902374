#include "korvanel/runtime/mixdown/offline_plugins.h"

#include <string>
#include <utility>

#include "daw/engine/plugin_instrument_node.h"

namespace korvanel::runtime::mixdown {

daw::Result<daw::engine::PluginInstancePtr> activate_offline_instance(
    daw::engine::PluginInstancePtr instance, const project::TrackPlugin& slot,
    std::uint32_t sample_rate) {
  auto activated = instance->activate_offline(sample_rate, kOfflineBlockFrames);
  if (!activated) {
    (void)instance->destroy();  // its own failure adds nothing to the activation's
    return daw::fail("activate plugin " + slot.id + ": " +
                     daw::plugin::plugin_error_debug_text(activated.error()));
  }
  return instance;
}

daw::Result<daw::engine::PluginInstancePtr> create_offline_effect_instance(
    daw::plugin::PluginHost* host, const project::TrackPlugin& slot, std::uint32_t sample_rate) {
  if (host == nullptr) {
    return daw::fail("instantiate plugin " + slot.id + ": " +
                     daw::plugin::plugin_error_debug_text({"no plug-in host",
                                              daw::plugin::PluginErrorKind::NotFound}));
  }
  auto instance = host->instantiate(slot.identifier);
  if (!instance) {
    return daw::fail("instantiate plugin " + slot.id + ": " +
                     daw::plugin::plugin_error_debug_text(instance.error()));
  }
  return activate_offline_instance(std::move(*instance), slot, sample_rate);
}

daw::Status append_offline_effects(daw::engine::EffectProcessor& chain,
                                   std::span<const project::TrackPlugin> slots,
                                   daw::plugin::PluginHost* host, std::uint32_t sample_rate) {
  for (const project::TrackPlugin& slot : slots) {
    auto instance = create_offline_effect_instance(host, slot, sample_rate);
    if (!instance) return daw::fail(std::move(instance).error());
    const std::size_t index =
        chain.append(daw::engine::EffectSlotParts::make(std::move(*instance)));
    chain.set_slot_bypassed(index, slot.bypassed);
  }
  return {};
}

daw::Result<std::optional<std::uint64_t>> build_offline_instrument(
    daw::mixer::Mixer& mixer, const project::InstrumentTrack& track, daw::plugin::PluginHost* host,
    std::uint32_t sample_rate, const playback::InstrumentTable& instruments,
    const ReturnSlots& returns, OutputSlot output, bool bounce) {
  if (!track.instrument) return std::optional<std::uint64_t>();
  const auto entry = instruments.find(track.id);
  if (entry == instruments.end()) return std::optional<std::uint64_t>();
  const std::uint64_t node_id = entry->second;

  auto instrument = create_offline_effect_instance(host, *track.instrument, sample_rate);
  if (!instrument) return daw::fail(std::move(instrument).error());
  auto node = std::make_unique<daw::engine::PluginInstrumentNode>(
      std::move(*instrument), kOfflineBlockFrames, "mixdown / " + track.name);
  node->set_instrument_bypassed(track.instrument->bypassed);
  // The node tears its plug-ins down when a later step fails and it is dropped here.
  if (auto effects = append_offline_effects(node->effects(), track.effects, host, sample_rate);
      !effects) {
    node->teardown();
    return daw::fail(std::move(effects).error());
  }

  (void)mixer.insert_source(node_id, std::move(node), daw::mixer::NodeParts::complete());
  (void)mixer.link_node_key(daw::mixer::make_shared_text(track.id), node_id);
  if (!bounce) {
    const auto sends = collect_offline_sends(track.sends, returns);
    apply_offline_strip_settings(mixer, node_id, track.gain_db, track.pan, track.mute, track.solo,
                                 sends);
    mixer.set_node_output(node_id, output.found ? 1 : 0, output.slot);
  }
  return std::optional<std::uint64_t>(node_id);
}

}  // namespace korvanel::runtime::mixdown
