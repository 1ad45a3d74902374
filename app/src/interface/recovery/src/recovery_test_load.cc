/*
 * Tests the plug-in slots of a reopened project for a recovery session. Each slot goes through
 * instantiate, activate, strict Base64 decoding of its saved states and a state restore, and its
 * instance is destroyed before the next slot starts. A failure becomes a BrokenPlugin, and the
 * slot and its owner are changed as the outcome demands. The crash marker of the RecoveryTestLoad
 * wraps each load, so a slot that takes the process down is skipped by the next session. Tracks
 * are visited in project order, then the master, return and folder buses, which fixes the order of
 * both labels and failures.
 */
#include "korvanel/interface/recovery/recovery_test_load.h"

#include <memory>
#include <utility>
#include <variant>

#include "daw/core/base64.h"
#include "daw/core/utf8.h"

namespace korvanel::interface::recovery {

namespace {

using daw::plugin::PluginErrorKind;
using project::TrackPlugin;

// Empty text is blank too, because find_first_not_of then finds nothing.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// The slot's identifier must hold the VST3 alternative; otherwise std::get throws
// std::bad_variant_access.
const std::string& bundle_path(const TrackPlugin& slot) {
  return std::get<daw::plugin::Vst3PluginIdentifier>(slot.identifier).path;
}

// The path's last component as a path reader names it: trailing separators do not count,
// and a path that ends in ".." or has nothing after its last separator has none.
std::optional<std::string_view> last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Examples: "/no/such/folder/Trailing.vst3/" loses its trailing slash and gives "Trailing.vst3";
  // "Comp.vst3" without any slash is its own name; a lone "/" is kept at size 1 and gives an empty
  // name.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "/no/such/folder/.." has ".." as its last component, so it has no name and the caller falls
  // back to the whole path.
  if (name.empty() || name == "..") return std::nullopt;
  return name;
}

// Both texts are cleared together even when only one of them was bad, so a half-restorable pair is
// never left behind.
void clear_states(TrackPlugin& slot) {
  slot.state_base64.reset();
  slot.controller_state_base64.reset();
}

// Every failure path builds its BrokenPlugin from the slot as it stands at that moment, with the
// same owner and label.
SlotTestResult failed(SlotTestOutcome outcome, const TrackPlugin& slot, std::string_view owner_id,
                      std::string_view label, BrokenPluginFailureKind kind, std::string message) {
  return {outcome, make_broken_plugin(slot, owner_id, label, kind, std::move(message))};
}

}  // namespace

// InvalidIdentifier and ClassIdMismatch both map to class_id_mismatch. A class id "xyz" therefore
// carries an "InvalidIdentifier: " message but the class_id_mismatch kind.
BrokenPluginFailureKind broken_plugin_failure_kind(PluginErrorKind kind) {
  switch (kind) {
    case PluginErrorKind::NotFound:
      return BrokenPluginFailureKind::not_found;
    case PluginErrorKind::InvalidIdentifier:
    case PluginErrorKind::ClassIdMismatch:
      return BrokenPluginFailureKind::class_id_mismatch;
    case PluginErrorKind::FactoryFailed:
      return BrokenPluginFailureKind::factory_failed;
    case PluginErrorKind::ActivateFailed:
      return BrokenPluginFailureKind::activate_failed;
    default:
      return BrokenPluginFailureKind::other;
  }
}

std::string slot_display_name(const TrackPlugin& slot) {
  // A display name that is not blank is kept untrimmed: "  Grand " stays "  Grand ", while " \t "
  // falls through to the bundle path.
  if (slot.display_name && !is_blank(*slot.display_name)) return *slot.display_name;
  const std::string& path = bundle_path(slot);
  const std::optional<std::string_view> name = last_component(path);
  // A last component that is not valid UTF-8 is dropped in favour of the raw path.
  if (name && daw::is_valid_utf8(*name)) return std::string(*name);
  return path;
}

BrokenPlugin make_broken_plugin(const TrackPlugin& slot, std::string_view owner_id,
                                std::string_view slot_label, BrokenPluginFailureKind kind,
                                std::string message) {
  // The label reads "{slot_label}: {name}", for example "fx-1: Trailing.vst3" or "master-fx-0:
  // Brick".
  return BrokenPlugin{slot.id,
                      std::string(owner_id),
                      slot.identifier,
                      std::string(slot_label) + ": " + slot_display_name(slot),
                      kind,
                      std::move(message)};
}

SlotTestResult restore_plugin_state_bundle(daw::plugin::PluginHost& host,
                                           std::uint32_t sample_rate,
                                           std::uint32_t max_block_frames,
                                           std::string_view owner_id, std::string_view slot_label,
                                           TrackPlugin& slot) {
  // If instantiation fails there is no instance to release; the kind comes from the error kind and
  // the message from the error's text.
  auto created = host.instantiate(slot.identifier);
  if (!created) {
    return failed(SlotTestOutcome::failed_and_bypass, slot, owner_id, slot_label,
                  broken_plugin_failure_kind(created.error().kind), created.error().to_string());
  }
  std::unique_ptr<daw::plugin::PluginInstance> instance = std::move(created).value();
  // Every way out releases the instance after ending its lifecycle; a failing destroy
  // changes nothing about the outcome.
  const auto release = [&instance] {
    (void)instance->destroy();
    // Resetting here deletes the instance at the point of release, not when the function returns.
    instance.reset();
  };

  // Activation uses the session's format; a failure here bypasses the slot just like a failed
  // instantiation.
  if (auto active = instance->activate(sample_rate, max_block_frames); !active) {
    release();
    return failed(SlotTestOutcome::failed_and_bypass, slot, owner_id, slot_label,
                  BrokenPluginFailureKind::activate_failed, active.error().to_string());
  }

  // Both texts are decoded before any state reaches the instance. A bad component text fails
  // before the controller text is even looked at.
  std::optional<std::vector<std::uint8_t>> component;
  if (slot.state_base64) {
    auto decoded = daw::base64_decode_strict(*slot.state_base64);
    if (!decoded) {
      clear_states(slot);
      release();
      return failed(SlotTestOutcome::failed, slot, owner_id, slot_label,
                    BrokenPluginFailureKind::other,
                    "plugin state chunk is invalid base64: " + decoded.error());
    }
    component = std::move(decoded).value();
  }
  std::optional<std::vector<std::uint8_t>> controller;
  if (slot.controller_state_base64) {
    auto decoded = daw::base64_decode_strict(*slot.controller_state_base64);
    if (!decoded) {
      clear_states(slot);
      release();
      return failed(SlotTestOutcome::failed, slot, owner_id, slot_label,
                    BrokenPluginFailureKind::other,
                    "plugin controller state chunk is invalid base64: " + decoded.error());
    }
    controller = std::move(decoded).value();
  }

  // If the slot has neither state, no restore call is made: the slot is only created and
  // activated, and it passes.
  daw::Expected<void, daw::plugin::PluginError> restored;
  // A component state travels as a bundle together with the optional controller state. A
  // controller state on its own reaches only set_controller_state, so the component is never given
  // an empty state.
  if (component) {
    restored = instance->restore_state_bundle(
        daw::plugin::PluginStateBundle{std::move(*component), std::move(controller)});
  } else if (controller) {
    restored = instance->set_controller_state(*controller);
  }
  // The instance is released before the result is checked, so both the success path and the
  // failure path release it exactly once.
  release();
  if (!restored) {
    clear_states(slot);
    return failed(SlotTestOutcome::failed, slot, owner_id, slot_label,
                  BrokenPluginFailureKind::other,
                  "plugin state bundle restore failed: " + restored.error().to_string());
  }
  return {};
}

SlotTestResult test_slot_for_recovery(const RecoveryTestLoad& load, std::string_view owner_id,
                                      std::string_view slot_label, TrackPlugin& slot) {
  // The marker names a slot by its owner id and slot id, not by its label, so reordering the slots
  // does not lose a crash.
  const RecoveryMarkerSlot marked{std::string(owner_id), slot.id};
  SlotTestResult result;
  // A slot that crashed before is never loaded again, and the marker is not rewritten for it.
  if (load.marker != nullptr && load.marker->crashed_before(marked)) {
    result = failed(SlotTestOutcome::failed_and_bypass, slot, owner_id, slot_label,
                    BrokenPluginFailureKind::other, std::string(kCrashedEarlierMessage));
  } else {
    // begin_test is written to disk before the load and end_test after it. If the process dies
    // inside the load, the file still names the slot when the next session reads it.
    if (load.marker != nullptr) load.marker->begin_test(marked);
    result = restore_plugin_state_bundle(load.host, load.sample_rate, load.max_block_frames,
                                         owner_id, slot_label, slot);
    if (load.marker != nullptr) load.marker->end_test();
  }
  // The bypass is set for both paths, the remembered crash and a real load failure. A "failed"
  // outcome leaves bypassed as it was, and a slot that was already bypassed is tested anyway.
  if (result.outcome == SlotTestOutcome::failed_and_bypass) slot.bypassed = true;
  return result;
}

bool test_effect_chain_for_recovery(const RecoveryTestLoad& load, std::string_view owner_id,
                                    std::string_view label_stem, std::vector<TrackPlugin>& slots,
                                    std::vector<BrokenPlugin>& broken) {
  bool any_bypassed = false;
  // Labels count from 0 within each list; for example, the third effect of a return bus is
  // "return-fx-2".
  for (std::size_t index = 0; index < slots.size(); ++index) {
    const std::string label = std::string(label_stem) + "-" + std::to_string(index);
    SlotTestResult result = test_slot_for_recovery(load, owner_id, label, slots[index]);
    // Every slot is tested even after an earlier slot was bypassed, so all failures of the list
    // are reported.
    any_bypassed = any_bypassed || result.outcome == SlotTestOutcome::failed_and_bypass;
    if (result.broken) broken.push_back(std::move(*result.broken));
  }
  return any_bypassed;
}

namespace {

// A visitor over the track variant that tests the slots of each kind of track; a MidiTrack has no
// slots and is left unmuted.
struct TrackTester {
  const RecoveryTestLoad& load;
  std::vector<BrokenPlugin>& broken;

  void operator()(project::MidiTrack&) const {}
  void operator()(project::AudioTrack& track) const {
    // An audio track is muted only when one of its effects was bypassed; "failed" outcomes leave
    // it as it was.
    if (test_effect_chain_for_recovery(load, track.id, "fx", track.effects, broken)) {
      track.mute = true;
    }
  }
  void operator()(project::InstrumentTrack& track) const {
    bool mute = false;
    // A track without an instrument skips straight to its MIDI processors.
    if (track.instrument) {
      SlotTestResult result = test_slot_for_recovery(load, track.id, "instrument", *track.instrument);
      mute = result.outcome == SlotTestOutcome::failed_and_bypass;
      if (result.broken) broken.push_back(std::move(*result.broken));
    }
    for (std::size_t index = 0; index < track.midi_processors.size(); ++index) {
      const std::string label = "midi-fx-" + std::to_string(index);
      SlotTestResult result =
          test_slot_for_recovery(load, track.id, label, track.midi_processors[index]);
      // A MIDI processor that is not there lets the notes through unchanged: the track can
      // still be heard as it was meant to.
      mute = mute || (result.outcome == SlotTestOutcome::failed_and_bypass &&
                      result.broken->failure_kind != BrokenPluginFailureKind::not_found);
      if (result.broken) broken.push_back(std::move(*result.broken));
    }
    // The chain call comes before the || so the effects are tested even when mute is already true;
    // the other order would short-circuit and skip them.
    mute = test_effect_chain_for_recovery(load, track.id, "fx", track.effects, broken) || mute;
    // Mute is only ever set to true, so a track muted in the autosave stays muted.
    if (mute) track.mute = true;
  }
};

// Serves the master, return and folder buses alike: any type with id, effects and mute fits.
template <typename Bus>
void test_bus(const RecoveryTestLoad& load, Bus& bus, std::string_view stem,
              std::vector<BrokenPlugin>& broken) {
  if (test_effect_chain_for_recovery(load, bus.id, stem, bus.effects, broken)) bus.mute = true;
}

}  // namespace

std::vector<BrokenPlugin> test_project_plugins_for_recovery(const RecoveryTestLoad& load,
                                                            project::Project& project) {
  std::vector<BrokenPlugin> broken;
  project::ProjectModel& model = project.model;
  // Tracks come first in project order; the buses are tested after every track, in the order
  // master, returns, folders.
  for (project::Track& track : model.tracks) std::visit(TrackTester{load, broken}, track);
  test_bus(load, model.master_bus, "master-fx", broken);
  for (project::BusTrack& bus : model.return_buses) test_bus(load, bus, "return-fx", broken);
  for (project::FolderBusTrack& bus : model.folder_buses) test_bus(load, bus, "folder-fx", broken);
  return broken;
}

}  // namespace korvanel::interface::recovery
