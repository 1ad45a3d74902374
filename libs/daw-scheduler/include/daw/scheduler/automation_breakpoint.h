#pragma once

// A compiled automation value: what it drives, the timeline sample at which it takes effect
// and the normalized value. The playback compiler produces them from automation clips; the
// automation player hands them out window by window.
//
// The target is one flat record tagged by its kind rather than a std::variant so that copying
// a breakpoint over another (the player's output slots) reuses the id text's storage instead
// of reallocating it whenever the kind changes.

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

namespace daw::scheduler {

// The code is also the sort key after the sample position.
enum class AutomationTargetKind : std::uint8_t {
  Gain = 0,
  Pan = 1,
  Send = 2,
  Mute = 3,
  GainTrim = 4,
  SendTrim = 5,
  PluginParam = 6,
  PluginBypass = 7,
};

// Where an automated plug-in sits on its track. The slot kind travels as a plain byte: a value
// outside these three still sorts (after the effects) and compares.
inline constexpr std::uint8_t kPluginSlotInstrument = 0;
inline constexpr std::uint8_t kPluginSlotMidiProcessor = 1;
inline constexpr std::uint8_t kPluginSlotEffect = 2;

struct AutomationBreakpointTarget {
  AutomationTargetKind kind = AutomationTargetKind::Gain;

  // Mixer kinds (Gain to SendTrim): the track's id text and the runtime id of its mixer node.
  std::string track_id;
  std::uint64_t node_id = 0;
  // Send and SendTrim: the return bus slot fed by the send.
  std::uint8_t return_index = 0;

  // Plug-in kinds: the runtime id of the track's instrument plug-in instance, where the plug-in
  // sits (slot kind and index in its list; index 0 for the instrument) and, for PluginParam,
  // the parameter.
  std::uint64_t instrument_id = 0;
  std::uint8_t slot_kind = kPluginSlotInstrument;
  std::uint8_t slot_index = 0;
  std::uint32_t param_id = 0;

  static AutomationBreakpointTarget mixer(AutomationTargetKind kind, std::string track_id,
                                          std::uint64_t node_id, std::uint8_t return_index = 0) {
    AutomationBreakpointTarget target;
    target.kind = kind;
    target.track_id = std::move(track_id);
    target.node_id = node_id;
    target.return_index = return_index;
    return target;
  }
  static AutomationBreakpointTarget plugin_param(std::uint64_t instrument_id,
                                                 std::uint8_t slot_kind, std::uint8_t slot_index,
                                                 std::uint32_t param_id) {
    AutomationBreakpointTarget target;
    target.kind = AutomationTargetKind::PluginParam;
    target.instrument_id = instrument_id;
    target.slot_kind = slot_kind;
    target.slot_index = slot_index;
    target.param_id = param_id;
    return target;
  }
  static AutomationBreakpointTarget plugin_bypass(std::uint64_t instrument_id,
                                                  std::uint8_t slot_kind, std::uint8_t slot_index) {
    AutomationBreakpointTarget target;
    target.kind = AutomationTargetKind::PluginBypass;
    target.instrument_id = instrument_id;
    target.slot_kind = slot_kind;
    target.slot_index = slot_index;
    return target;
  }

  constexpr bool is_plugin() const {
    return kind == AutomationTargetKind::PluginParam || kind == AutomationTargetKind::PluginBypass;
  }
  constexpr bool has_return_index() const {
    return kind == AutomationTargetKind::Send || kind == AutomationTargetKind::SendTrim;
  }

  // The mixer node or the plug-in instance the value goes to.
  constexpr std::uint64_t runtime_id() const { return is_plugin() ? instrument_id : node_id; }

  // Sort key between targets of one kind and runtime id: the send's return slot; for plug-ins
  // the instrument, then MIDI processors from 1, then effects from 17.
  constexpr std::uint32_t location_rank() const {
    if (has_return_index()) return return_index;
    if (!is_plugin()) return 0;
    if (slot_kind == kPluginSlotInstrument) return 0;
    if (slot_kind == kPluginSlotMidiProcessor) return std::uint32_t{slot_index} + 1;
    return std::uint32_t{slot_index} + 17;
  }

  // Whether two targets drive the same thing (automation write locks use it): mixer kinds by
  // their id texts (and return slots), plug-in kinds by instance, slot and parameter. The
  // instrument slot has a single plug-in, so its index is not compared.
  bool same_target(const AutomationBreakpointTarget& other) const {
    if (kind != other.kind) return false;
    if (!is_plugin()) {
      return track_id == other.track_id &&
             (!has_return_index() || return_index == other.return_index);
    }
    if (instrument_id != other.instrument_id || slot_kind != other.slot_kind) return false;
    if (slot_kind != kPluginSlotInstrument && slot_index != other.slot_index) return false;
    return kind != AutomationTargetKind::PluginParam || param_id == other.param_id;
  }

  bool operator==(const AutomationBreakpointTarget&) const = default;
};

struct AutomationBreakpoint {
  AutomationBreakpointTarget target;
  // Timeline sample at which the value applies.
  std::uint64_t sample = 0;
  // Normalized to [0, 1]; the engine maps it per target kind.
  float value = 0.0f;

  bool operator==(const AutomationBreakpoint&) const = default;
};

// The automation player's order as one comparable value: sample, kind code, runtime id,
// location rank, then the parameter (plug-in parameters only).
using AutomationSortKey =
    std::tuple<std::uint64_t, std::uint8_t, std::uint64_t, std::uint32_t, std::uint32_t>;

constexpr AutomationSortKey automation_sort_key(const AutomationBreakpoint& breakpoint) {
  const AutomationBreakpointTarget& target = breakpoint.target;
  const std::uint32_t param_id =
      target.kind == AutomationTargetKind::PluginParam ? target.param_id : 0;
  return {breakpoint.sample, static_cast<std::uint8_t>(target.kind), target.runtime_id(),
          target.location_rank(), param_id};
}

}  // namespace daw::scheduler
