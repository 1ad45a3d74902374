/*
 * Turns automation clips aimed at mixer strips and plug-ins into sample-timed breakpoints.
 * resolve_target maps a clip's target kind to a mixer or plug-in address through find_track_by_id,
 * resolve_return_index and resolve_plugin_slot. compile_automation then converts each selected
 * point's beat to samples through the context's tempo map and fills each segment with grid
 * samples. The two compile entry points walk the active arrangement and give compile_automation a
 * fresh vector per clip. collect_sorted_breakpoints flattens a table into one stable-sorted list,
 * and no state is kept between calls.
 */
#include "korvanel/playback/automation_breakpoints.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <variant>

#include "controller_points.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/huge_pages.h"
#include "korvanel/project/arrangement.h"
#include "korvanel/project/bus_track.h"
#include "korvanel/project/clip_cc_lane.h"

namespace korvanel::playback {

namespace {

using project::AutomationClip;
using project::AutomationPoint;
using project::AutomationTarget;
using project::Track;

namespace kind = project::automation_kind;

// How finely a curve is sampled and how far a value must move before it is worth a breakpoint:
// mixer strips react smoothly, plug-in parameters are costlier to change.
struct SamplingRule {
  // Grid spacing in samples; compile_automation widens it for a very long segment.
  std::uint64_t step;
  // Smallest difference from the last emitted value that earns an intermediate breakpoint; the
  // segment's own end points are emitted regardless of it.
  double min_change;
};
constexpr SamplingRule kMixerSampling{256, 1.0 / 8192.0};
constexpr SamplingRule kPluginSampling{1024, 1.0 / 1024.0};

// A damaged project (a curve spanning years of samples) must not stall the engine thread: past
// this many grid positions in one segment the step widens instead.
constexpr std::uint64_t kMaxGridPositionsPerSegment = std::uint64_t{1} << 24;

// Clamps into [0, 1]; NaN counts as 0, as a NaN gain would poison the mix.
double clamp_unit(double value) {
  // Negative values and NaN both fail this test, so both become 0.
  if (!(value >= 0.0)) return 0.0;
  return value > 1.0 ? 1.0 : value;
}

// Where a plug-in sits: the instrument's runtime id, which of its chains, and the position in that
// chain; the defaults address the instrument plug-in itself.
struct PluginSlot {
  std::uint64_t instrument_id = 0;
  std::uint8_t slot_kind = daw::scheduler::kPluginSlotInstrument;
  std::uint8_t slot_index = 0;
};

// Chain positions past 255 saturate, so a plug-in at index 300 is addressed as slot 255.
std::uint8_t capped_slot_index(std::size_t index) {
  return static_cast<std::uint8_t>(std::min<std::size_t>(index, 255));
}

// The plug-in named by the target on its instrument track: the instrument first, then the MIDI
// processors, then the effects.
std::optional<PluginSlot> resolve_plugin_slot(std::span<const Track> tracks,
                                              const AutomationTarget& target,
                                              const InstrumentTable& instruments) {
  // Without any instrument entry no track can resolve, so the search is skipped.
  if (instruments.empty()) return std::nullopt;
  const project::InstrumentTrack* track = nullptr;
  // Only instrument tracks are matched; an audio or MIDI track with the same id is passed over,
  // and the first instrument track with the id wins.
  for (const Track& candidate : tracks) {
    const auto* instrument_track = std::get_if<project::InstrumentTrack>(&candidate);
    if (instrument_track != nullptr && instrument_track->id == target.track_id) {
      track = instrument_track;
      break;
    }
  }
  if (track == nullptr) return std::nullopt;
  const auto entry = instruments.find(track->id);
  // Both an instrument entry for the track and a plug-in instance id are required.
  if (entry == instruments.end() || !target.plugin_instance_id.has_value()) return std::nullopt;
  const std::string& instance_id = *target.plugin_instance_id;

  PluginSlot slot{.instrument_id = entry->second};
  // The instrument is checked before the chains, so an id it shares with a MIDI processor or
  // effect resolves to the instrument; within a chain the first match wins.
  if (track->instrument.has_value() && track->instrument->id == instance_id) return slot;
  for (std::size_t j = 0; j < track->midi_processors.size(); ++j) {
    if (track->midi_processors[j].id != instance_id) continue;
    slot.slot_kind = daw::scheduler::kPluginSlotMidiProcessor;
    slot.slot_index = capped_slot_index(j);
    return slot;
  }
  for (std::size_t j = 0; j < track->effects.size(); ++j) {
    if (track->effects[j].id != instance_id) continue;
    slot.slot_kind = daw::scheduler::kPluginSlotEffect;
    slot.slot_index = capped_slot_index(j);
    return slot;
  }
  return std::nullopt;
}

std::optional<AutomationBreakpointTarget> resolve_target(const project::ProjectModel& project,
                                                         const AutomationTarget& target,
                                                         const AutomationCompileContext& context) {
  // Send kinds pass the return slot they resolved; the other mixer kinds use slot 0.
  const auto mixer = [&](AutomationTargetKind target_kind,
                         std::uint8_t return_index =
                             0) -> std::optional<AutomationBreakpointTarget> {
    const std::optional<std::uint64_t> node_id = find_track_by_id(
        project.tracks, target.track_id, context.instruments, context.track_node_id);
    if (!node_id.has_value()) return std::nullopt;
    return AutomationBreakpointTarget::mixer(target_kind, target.track_id, *node_id, return_index);
  };
  // A send needs both a return bus for the target and a resolvable track; the bus is looked up
  // first.
  const auto send =
      [&](AutomationTargetKind target_kind) -> std::optional<AutomationBreakpointTarget> {
    const std::optional<std::uint8_t> return_index =
        resolve_return_index(project.return_buses, target);
    if (!return_index.has_value()) return std::nullopt;
    return mixer(target_kind, *return_index);
  };

  // The kind text is compared against each known kind in turn; any other text, "midiCc" included,
  // resolves to nothing and the clip is dropped.
  const std::string_view name = target.kind;
  if (name == kind::kGain) return mixer(AutomationTargetKind::Gain);
  if (name == kind::kPan) return mixer(AutomationTargetKind::Pan);
  if (name == kind::kMute) return mixer(AutomationTargetKind::Mute);
  if (name == kind::kGainTrim) return mixer(AutomationTargetKind::GainTrim);
  if (name == kind::kSend) return send(AutomationTargetKind::Send);
  if (name == kind::kSendTrim) return send(AutomationTargetKind::SendTrim);
  if (name == kind::kPluginParam) {
    // A parameter target without a parameter id is dropped before any plug-in lookup.
    if (!target.param_id.has_value()) return std::nullopt;
    const std::optional<PluginSlot> slot =
        resolve_plugin_slot(project.tracks, target, context.instruments);
    if (!slot.has_value()) return std::nullopt;
    return AutomationBreakpointTarget::plugin_param(slot->instrument_id, slot->slot_kind,
                                                    slot->slot_index, *target.param_id);
  }
  if (name == kind::kPluginBypass) {
    const std::optional<PluginSlot> slot =
        resolve_plugin_slot(project.tracks, target, context.instruments);
    if (!slot.has_value()) return std::nullopt;
    return AutomationBreakpointTarget::plugin_bypass(slot->instrument_id, slot->slot_kind,
                                                     slot->slot_index);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint8_t> resolve_return_index(std::span<const project::BusTrack> buses,
                                                 const AutomationTarget& target) {
  if (!target.send_target_bus_id.has_value()) return std::nullopt;
  for (const project::BusTrack& bus : buses) {
    // Only buses with the return role match; a bus of another role with the same id is passed
    // over.
    const auto* role = std::get_if<project::BusRoleReturn>(&bus.role);
    if (role != nullptr && bus.id == *target.send_target_bus_id) return role->return_index;
  }
  return std::nullopt;
}

AutomationCompileContext::AutomationCompileContext(const daw::TempoMap& map, std::uint32_t rate,
                                                   const InstrumentTable& table)
    : AutomationCompileContext(map, rate, table, &daw::audio_graph::track_input_node_id) {}

std::optional<std::uint64_t> find_track_by_id(std::span<const project::Track> tracks,
                                              std::string_view track_id,
                                              const InstrumentTable& instruments,
                                              TrackNodeIdFn track_node_id) {
  // The first track with the id is taken whatever its kind, so a MIDI track listed first hides a
  // later track that shares its id.
  const auto track = std::find_if(tracks.begin(), tracks.end(), [&](const Track& candidate) {
    return project::track_id(candidate) == track_id;
  });
  if (track == tracks.end()) return std::nullopt;
  if (const auto* audio = std::get_if<project::AudioTrack>(&*track)) {
    return track_node_id(audio->id);
  }
  if (const auto* instrument = std::get_if<project::InstrumentTrack>(&*track)) {
    const auto entry = instruments.find(instrument->id);
    if (entry == instruments.end()) return std::nullopt;
    return entry->second;
  }
  // A MIDI track has no mixer strip.
  return std::nullopt;
}

void compile_automation(const project::ProjectModel& project, const project::AutomationClip& clip,
                        const AutomationCompileContext& context,
                        std::vector<AutomationBreakpoint>& out) {
  // A clip on a bypassed lane compiles to nothing, before any target resolution.
  if (project::automation_clip_lane_bypassed(clip, std::span<const Track>(project.tracks))) return;
  const std::optional<AutomationBreakpointTarget> target =
      resolve_target(project, clip.target, context);
  if (!target.has_value()) return;
  const std::vector<const AutomationPoint*> points = project::select_automation_points(clip);
  if (points.empty()) return;

  const SamplingRule rule = target->is_plugin() ? kPluginSampling : kMixerSampling;
  // Switches only flip: values between the points mean nothing to them.
  const bool switched = target->kind == AutomationTargetKind::Mute ||
                        target->kind == AutomationTargetKind::PluginBypass;
  // Point beats are offsets from the clip's start; the tempo map turns the absolute beat into a
  // sample at the context's rate.
  const auto sample_at = [&](double beat) {
    return context.tempo_map.quarters_to_samples(clip.start_beat + beat, context.sample_rate);
  };
  // Values are narrowed to float only here; every comparison before this uses doubles.
  const auto emit = [&](std::uint64_t sample, double value) {
    out.push_back(AutomationBreakpoint{*target, sample, static_cast<float>(value)});
  };

  // Each segment starts where the previous one ended: its sample and value carry over.
  std::uint64_t from_sample = sample_at(points.front()->beat);
  double from_value = clamp_unit(points.front()->value);
  // The value most recently emitted, which the min-change test compares against; each segment's
  // end value resets it.
  double last = from_value;
  // The first point is always emitted, even when it is the only one.
  emit(from_sample, last);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const AutomationPoint& to = *points[i];
    const std::uint64_t to_sample = sample_at(to.beat);
    const double to_value = clamp_unit(to.value);
    const CcCurveShape shape = curve_shape(project::automation_curve_of(to));

    // Intermediates are skipped for switches, for Hold segments (the value jumps at the next
    // point), for segments with no forward length in samples and for flat segments.
    if (!switched && shape != CcCurveShape::Hold && from_sample < to_sample &&
        from_value != to_value) {
      // Grid offsets step, 2 * step, ... below the span. The step widens so that one segment
      // has at most 2^24 positions, and the loop leaves before an addition could wrap, so a
      // span near the largest sample still ends.
      const std::uint64_t span = to_sample - from_sample;
      // Example: a mixer segment of 2^34 samples gives (2^34 - 1) / 2^24 + 1 = 1024, which beats
      // 256, so the segment gets at most 2^24 grid positions.
      const std::uint64_t step = std::max(rule.step, (span - 1) / kMaxGridPositionsPerSegment + 1);
      for (std::uint64_t offset = step; offset < span; offset += step) {
        // The fraction comes from the sample offset, not the beat, so under a tempo change the
        // shape follows time in samples.
        const double f = static_cast<double>(offset) / static_cast<double>(span);
        const double value = clamp_unit(
            from_value + daw::scheduler::shape_curve_fraction(shape, f) * (to_value - from_value));
        if (std::abs(value - last) >= rule.min_change) {
          emit(from_sample + offset, value);
          last = value;
        }
        // Example: span 1000 with step 256 gives offsets 256, 512 and 768; 1000 - 768 = 232 <= 256
        // stops the loop without forming 1024.
        if (span - offset <= step) break;
      }
    }
    // The end point is always emitted, even when an intermediate just emitted the same value or
    // when to_sample is not after from_sample.
    emit(to_sample, to_value);
    last = to_value;
    from_sample = to_sample;
    from_value = to_value;
  }
}

std::optional<std::vector<AutomationBreakpoint>> compile_automation_for_playback(
    const project::ProjectModel& project, std::string_view clip_id,
    const AutomationCompileContext& context) {
  // No active arrangement, no clip with the id, and a clip that yields nothing all give none, so a
  // caller cannot tell these apart.
  const project::Arrangement* arrangement =
      project::find_active_arrangement(project.arrangements, project.active_arrangement_id);
  if (arrangement == nullptr) return std::nullopt;
  const AutomationClip* clip = project::find_automation_clip(*arrangement, clip_id);
  if (clip == nullptr) return std::nullopt;
  std::vector<AutomationBreakpoint> breakpoints;
  compile_automation(project, *clip, context, breakpoints);
  if (breakpoints.empty()) return std::nullopt;
  return breakpoints;
}

AutomationTable compile_automation_for_render(const project::ProjectModel& project,
                                              const AutomationCompileContext& context) {
  AutomationTable table;
  for (const project::Arrangement& arrangement : project.arrangements) {
    // Every arrangement carrying the active id is walked, not only the first.
    if (arrangement.id != project.active_arrangement_id) continue;
    for (const auto& entry : arrangement.clips_by_track) {
      for (const AutomationClip& clip : entry->automation_clips) {
        // Each clip compiles into its own vector, so a clip yielding nothing adds no entry and
        // leaves an earlier clip's list with the same id in place.
        std::vector<AutomationBreakpoint> breakpoints;
        compile_automation(project, clip, context, breakpoints);
        if (!breakpoints.empty()) table.insert_or_assign(clip.id, std::move(breakpoints));
      }
    }
  }
  return table;
}

std::vector<AutomationBreakpoint> collect_sorted_breakpoints(const AutomationTable& table) {
  // Sorting small keys and copying each breakpoint once into its place is much cheaper than
  // sorting the breakpoints, which carry their track's id text.
  struct Keyed {
    daw::scheduler::AutomationSortKey key;
    const AutomationBreakpoint* breakpoint;
  };
  std::size_t count = 0;
  for (const auto& entry : table)
    count += entry.second.size();
  std::vector<Keyed> keyed;
  keyed.reserve(count);
  // Pointers into the table stay valid because the const table is not touched until the copy
  // below.
  for (const auto& [id, breakpoints] : table) {
    for (const AutomationBreakpoint& breakpoint : breakpoints) {
      keyed.push_back(Keyed{daw::scheduler::automation_sort_key(breakpoint), &breakpoint});
    }
  }
  // Stable, so equal keys keep table order: clip ids ascending, then each clip's emission order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<AutomationBreakpoint> sorted;
  // Reserved once for the exact total before copying.
  daw::reserve_with_huge_pages(sorted, count);
  for (const Keyed& entry : keyed)
    sorted.push_back(*entry.breakpoint);
  return sorted;
}

}  // namespace korvanel::playback
