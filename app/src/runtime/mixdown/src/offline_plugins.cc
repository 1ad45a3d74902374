/*
 * Builds offline plug-in instances from project slots and wires them into the mixdown graph. The
 * host creates each instance, which is then activated for offline processing at the render rate
 * with kOfflineBlockFrames and given its decoded component and controller state. Any failure along
 * that path destroys the instance before the error is returned. Effect chains, MIDI-processor
 * chains and instrument tracks are assembled from these instances. An instrument track's node
 * enters the mixer only after every plug-in on it was built.
 */
#include "korvanel/runtime/mixdown/offline_plugins.h"

#include <string>
#include <utility>
#include <vector>

#include "daw/core/base64.h"
#include "daw/engine/plugin_instrument_node.h"
#include "daw/plugin_api/plugin_error_text.h"
#include "daw/plugin_api/plugin_state_blobs.h"

namespace korvanel::runtime::mixdown {
namespace {

using daw::plugin::plugin_error_debug_text;
using Blob = std::optional<std::vector<std::uint8_t>>;

// A null host yields a NotFound error, the same kind the host reports for an uninstalled plug-in,
// so callers treat both alike.
daw::Expected<daw::engine::PluginInstancePtr, daw::plugin::PluginError> instantiate(
    daw::plugin::PluginHost* host, const project::TrackPlugin& slot) {
  if (host == nullptr) {
    return daw::Unexpected(
        daw::plugin::PluginError{"no plug-in host", daw::plugin::PluginErrorKind::NotFound});
  }
  return host->instantiate(slot.identifier);
}

// An absent or empty text is no state.
daw::Result<Blob> decode_state(const std::optional<std::string>& text) {
  // Decoding is strict: malformed text becomes an error carrying the decoder's message rather than
  // being read as no state.
  if (!text || text->empty()) return Blob();
  auto bytes = daw::base64_decode_strict(*text);
  if (!bytes) return daw::fail(std::move(bytes).error());
  return Blob(std::move(*bytes));
}

// Destroys and releases an instance that will not join the graph.
daw::Result<daw::engine::PluginInstancePtr> drop_with(daw::engine::PluginInstancePtr instance,
                                                      std::string error) {
  (void)instance->destroy();  // its own failure adds nothing to the error reported
  // Releasing the pointer after destroy means the caller never receives the destroyed instance;
  // the returned Result always holds the error.
  instance.reset();
  return daw::fail(std::move(error));
}

// Slot index i is both the chain position and the index later used for bypass. A missing plug-in
// reserves its position instead of failing, and with a null host that applies to every slot. Other
// instantiation, activation or insertion failures stop the loop, leaving already inserted
// processors in the node for the caller to tear down.
daw::Status append_midi_processors(daw::engine::PluginInstrumentNode& node,
                                   std::span<const project::TrackPlugin> slots,
                                   daw::plugin::PluginHost* host, std::uint32_t sample_rate) {
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const project::TrackPlugin& slot = slots[i];
    const std::string position = std::to_string(i);
    auto made = instantiate(host, slot);
    // Only NotFound is tolerated here; instruments and effects built through
    // create_offline_effect_instance fail on it instead.
    if (!made && made.error().kind == daw::plugin::PluginErrorKind::NotFound) {
      // An uninstalled processor keeps its place, so later processors keep theirs.
      if (!node.reserve_midi_processor_slot(i)) {
        return daw::fail("append missing MIDI processor " + slot.id + ": expected exact slot " +
                         position);
      }
    } else if (!made) {
      return daw::fail("instantiate MIDI processor " + slot.id + ": " +
                       plugin_error_debug_text(made.error()));
    } else {
      auto active = activate_offline_instance(std::move(*made), slot, sample_rate);
      if (!active) return daw::fail(std::move(active).error());
      auto inserted = node.insert_midi_processor(std::move(*active));
      if (!inserted) {
        (void)drop_with(std::move(inserted).error(), {});
        return daw::fail("append MIDI processor " + slot.id + " at slot " + position +
                         ": chain is full");
      }
    }
    // Runs for reserved slots as well as filled ones, so a bypassed missing processor still needs
    // its reserved slot to accept the flag.
    if (slot.bypassed && !node.set_midi_processor_bypassed(i, true)) {
      return daw::fail("set MIDI processor " + slot.id + " bypass at slot " + position +
                       ": slot unavailable");
    }
  }
  return {};
}

}  // namespace

// State is applied only after activation succeeded, and both texts are decoded before either is
// applied, so a bad controller text leaves the component state unapplied too. An absent or empty
// text reaches apply_plugin_state_blobs as an empty optional.
daw::Result<daw::engine::PluginInstancePtr> activate_offline_instance(
    daw::engine::PluginInstancePtr instance, const project::TrackPlugin& slot,
    std::uint32_t sample_rate) {
  if (auto activated = instance->activate_offline(sample_rate, kOfflineBlockFrames); !activated) {
    return drop_with(std::move(instance), "activate plugin " + slot.id + ": " +
                                              plugin_error_debug_text(activated.error()));
  }
  auto component = decode_state(slot.state_base64);
  if (!component) {
    return drop_with(std::move(instance),
                     "decode plugin state " + slot.id + ": " + component.error());
  }
  auto controller = decode_state(slot.controller_state_base64);
  if (!controller) {
    return drop_with(std::move(instance),
                     "decode controller state " + slot.id + ": " + controller.error());
  }
  if (auto restored = daw::plugin::apply_plugin_state_blobs(*instance, *component, *controller);
      !restored) {
    return drop_with(std::move(instance), "restore plugin state bundle " + slot.id + ": " +
                                              plugin_error_debug_text(restored.error()));
  }
  return instance;
}

// Unlike for MIDI processors, a plug-in the host cannot find is an error here.
daw::Result<daw::engine::PluginInstancePtr> create_offline_effect_instance(
    daw::plugin::PluginHost* host, const project::TrackPlugin& slot, std::uint32_t sample_rate) {
  auto instance = instantiate(host, slot);
  if (!instance) {
    return daw::fail("instantiate plugin " + slot.id + ": " +
                     daw::plugin::plugin_error_debug_text(instance.error()));
  }
  return activate_offline_instance(std::move(*instance), slot, sample_rate);
}

// Effects are appended in slot order, and each appended slot's bypass is set from the project,
// false as well as true. The first failure returns at once, leaving earlier effects in the chain.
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

// Returns an empty optional, not an error, when the track has no instrument or has no node id in
// the instruments table. Otherwise it returns the node id the instrument now occupies in the
// mixer.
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
  // The node takes ownership of the instrument instance.
  auto node = std::make_unique<daw::engine::PluginInstrumentNode>(
      std::move(*instrument), kOfflineBlockFrames, "mixdown / " + track.name);
  // A quiesced node: no instrument output and no latency to compensate.
  node->set_instrument_bypassed(track.instrument->bypassed);
  // The node tears its plug-ins down here when a later step fails, on this thread.
  if (auto processors = append_midi_processors(*node, track.midi_processors, host, sample_rate);
      !processors) {
    node->teardown();
    return daw::fail(std::move(processors).error());
  }
  if (auto effects = append_offline_effects(node->effects(), track.effects, host, sample_rate);
      !effects) {
    node->teardown();
    return daw::fail(std::move(effects).error());
  }

  (void)mixer.insert_source(node_id, std::move(node), daw::mixer::NodeParts::complete());
  (void)mixer.link_node_key(daw::mixer::make_shared_text(track.id), node_id);
  // A bounce skips the track's gain, pan, mute, solo, sends and output routing.
  if (!bounce) {
    const auto sends = collect_offline_sends(track.sends, returns);
    apply_offline_strip_settings(mixer, node_id, track.gain_db, track.pan, track.mute, track.solo,
                                 sends);
    // The second argument is 1 when an output slot was found and 0 otherwise.
    mixer.set_node_output(node_id, output.found ? 1 : 0, output.slot);
  }
  return std::optional<std::uint64_t>(node_id);
}

}  // namespace korvanel::runtime::mixdown
