/*
 * Builds a RuntimePlaybackState from a project at a sample rate: mix values, output targets and
 * source nodes per track, plugin slot locations, runtime track records, and the compiled scheduled
 * events, runtime MIDI events and automation breakpoints. A build fails on a zero sample rate or a
 * repeated track or plugin instance id. The incremental functions copy an existing state and
 * replace one clip's events, the track records, or chosen automation clips, each stamping the new
 * project and revision. install_runtime_state_if_newer and next_state_revision together let a
 * state in only when its revision is strictly higher than the installed one.
 */
#include "korvanel/runtime/session/runtime_playback_state.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/runtime_id.h"
#include "daw/core/saturating.h"

namespace korvanel::runtime {

namespace {

using daw::scheduler::RuntimeMidiEvent;
using daw::scheduler::ScheduledEvent;
using Error = RuntimeBuildError;

// Slot indexes are stored in a byte, so positions past 255 all become 255; index 300 gives 255.
std::uint8_t capped_index(std::size_t position) {
  return static_cast<std::uint8_t>(std::min<std::size_t>(position, 255));
}

TrackOutputTarget midi_output_target(const std::optional<std::string>& midi_output) {
  // A missing or empty output means the default port; the exact string "__off__" turns output off;
  // anything else names a port.
  if (!midi_output.has_value() || midi_output->empty()) return TrackOutputTarget::default_port();
  if (*midi_output == "__off__") return TrackOutputTarget::off();
  return TrackOutputTarget::midi_port(*midi_output);
}

std::uint32_t milli_bpm_of(double bpm) {
  // Negative bpm becomes 0, the value is rounded to thousandths, and the cast saturates; 120.5 bpm
  // gives 120500.
  return daw::saturating_cast<std::uint32_t>(std::round(std::max(bpm, 0.0) * 1000.0));
}

template <typename TrackKind>
RuntimeTrackRecord record_of(const TrackKind& track, TrackOutputTarget output,
                             std::uint8_t midi_channel) {
  RuntimeTrackRecord record;
  record.track_id = track.id;
  for (const project::AutomationLane& lane : track.automation_lanes) {
    // Only controller lanes that carry a controller number are listed.
    if (lane.target.kind == project::automation_kind::kMidiCc && lane.target.cc_number) {
      record.automated_controllers.push_back(*lane.target.cc_number);
    }
  }
  record.midi_input = track.midi_input;
  record.output = std::move(output);
  record.midi_channel = midi_channel;
  record.midi_input_channel = track.midi_input_channel;
  record.armed = track.armed;
  record.mute = track.mute;
  record.solo = track.solo;
  // A track records automation when it has a mode and that mode is anything but read.
  record.automation_recording =
      track.automation_mode.has_value() && *track.automation_mode != project::AutomationMode::read;
  return record;
}

std::optional<std::uint64_t> instrument_node_of(const project::InstrumentTrack& track) {
  if (!track.instrument) return std::nullopt;
  // The node id is derived from the instrument plugin's id string; a track without an instrument
  // has no node.
  return daw::runtime_id_from_str(track.instrument->id);
}

// Only the events of `clip_id`: a one-track compile also yields the track's controller
// automation, which has no clip and stays in the state as it is.
template <typename Event>
std::vector<Event> events_of_clip(std::vector<Event> events, std::string_view clip_id) {
  // Events without a clip id are removed too, not only those of other clips.
  std::erase_if(events, [clip_id](const Event& event) {
    return !event.clip_id.has_value() || *event.clip_id != clip_id;
  });
  return events;
}

}  // namespace

std::optional<RuntimeTrackRecord> runtime_track_record_from_track(const project::Track& track) {
  if (const auto* midi = std::get_if<project::MidiTrack>(&track)) {
    return record_of(*midi, midi_output_target(midi->midi_output), midi->midi_channel);
  }
  if (const auto* instrument = std::get_if<project::InstrumentTrack>(&track)) {
    // Instrument tracks always use channel 0, and their output is the instrument node, possibly
    // empty.
    return record_of(*instrument, TrackOutputTarget::instrument(instrument_node_of(*instrument)),
                     0);
  }
  // Audio tracks and any other kind give no record.
  return std::nullopt;
}

std::vector<RuntimeTrackRecord> runtime_track_records_from_project(
    const project::Project& project) {
  std::vector<RuntimeTrackRecord> records;
  for (const project::Track& track : project.model.tracks) {
    if (auto record = runtime_track_record_from_track(track)) records.push_back(std::move(*record));
  }
  return records;
}

daw::Expected<RuntimePlaybackState, RuntimeBuildError> build_runtime_playback_state(
    std::shared_ptr<const project::Project> project, std::uint32_t sample_rate,
    std::uint64_t revision) {
  // A zero rate is rejected before anything is compiled, since every time conversion below depends
  // on it.
  if (sample_rate == 0) return daw::Unexpected(Error{Error::Kind::ZeroSampleRate, {}});
  const project::ProjectModel& model = project->model;

  RuntimePlaybackState state;
  state.instrument_nodes = playback::instrument_table_of(model.tracks);

  for (const project::Track& track : model.tracks) {
    const std::string& id = project::track_id(track);
    // The mix map doubles as the duplicate check: a second track with the same id fails the whole
    // build.
    const auto [mix, fresh] = state.track_mix.try_emplace(id);
    if (!fresh) return daw::Unexpected(Error{Error::Kind::DuplicateTrackId, id});
    std::visit([&entry = mix](const auto& kind) { entry->second = TrackMix{kind.gain_db, kind.pan}; },
               track);

    // Audio tracks get a mixer input node as their source and no runtime record, output or plugin
    // slots.
    if (std::holds_alternative<project::AudioTrack>(track)) {
      state.track_source_nodes.emplace(id, daw::audio_graph::track_input_node_id(id));
      continue;
    }
    RuntimeTrackRecord record = *runtime_track_record_from_track(track);
    state.track_outputs.emplace(id, TrackOutput{record.output, record.midi_channel});
    state.track_records.push_back(std::move(record));

    const auto* instrument = std::get_if<project::InstrumentTrack>(&track);
    if (instrument == nullptr) continue;
    const auto node = state.instrument_nodes.find(id);
    const bool has_node = node != state.instrument_nodes.end();
    // An instrument track's source node and plugin slots are recorded only when the instrument
    // table has an entry for it.
    if (has_node) state.track_source_nodes.emplace(id, node->second);
    auto add_slot = [&](const project::TrackPlugin& plugin, std::uint8_t kind,
                        std::uint8_t index) -> bool {
      // Plugin instance ids must be unique across the whole project, not just within one track; a
      // duplicate fails even when no slot is recorded.
      if (!state.plugin_instance_ids.insert(plugin.id).second) return false;
      if (has_node) {
        state.plugin_slots.emplace(plugin.id, PluginSlotLocation{id, node->second, kind, index});
      }
      return true;
    };
    // Slot kinds are 0 for the instrument, 1 for MIDI processors and 2 for effects, each list
    // indexed from 0.
    if (instrument->instrument && !add_slot(*instrument->instrument, 0, 0)) {
      return daw::Unexpected(
          Error{Error::Kind::DuplicatePluginInstanceId, instrument->instrument->id});
    }
    for (std::size_t i = 0; i < instrument->midi_processors.size(); ++i) {
      const project::TrackPlugin& plugin = instrument->midi_processors[i];
      if (!add_slot(plugin, 1, capped_index(i))) {
        return daw::Unexpected(Error{Error::Kind::DuplicatePluginInstanceId, plugin.id});
      }
    }
    for (std::size_t i = 0; i < instrument->effects.size(); ++i) {
      const project::TrackPlugin& plugin = instrument->effects[i];
      if (!add_slot(plugin, 2, capped_index(i))) {
        return daw::Unexpected(Error{Error::Kind::DuplicatePluginInstanceId, plugin.id});
      }
    }
  }

  CompiledPlaybackSnapshot& compiled = state.compiled;
  compiled.tempo_map = playback::tempo_map_of(model);
  compiled.sample_rate = sample_rate;
  compiled.tempo_milli_bpm = milli_bpm_of(static_cast<double>(model.bpm));
  compiled.instrument_nodes = state.instrument_nodes;
  const playback::ProjectPlaybackView view = playback::ProjectPlaybackView::of(model);
  compiled.scheduled_events = playback::compile_scheduled_events(
      view, compiled.tempo_map, sample_rate, compiled.instrument_nodes);
  compiled.runtime_midi_events =
      playback::compile_project_for_runtime(view, playback::standard_note_source());
  // Automation is compiled per clip first; the sorted breakpoint list below is gathered from it.
  compiled.automation = playback::compile_automation_for_render(
      model, playback::AutomationCompileContext(compiled.tempo_map, sample_rate,
                                                compiled.instrument_nodes));
  compiled.breakpoints = playback::collect_sorted_breakpoints(compiled.automation);

  state.time_signatures = daw::TimeSignatureMap(
      model.time_signature_map, model.time_signature.numerator, model.time_signature.denominator);
  // The project length in quarters is the start of bar length_bars under the time signature map.
  state.length_quarters = state.time_signatures.bar_start_quarters(model.length_bars);
  state.tempo_map = compiled.tempo_map;
  state.milli_bpm = compiled.tempo_milli_bpm;
  state.bar_count = model.length_bars;
  state.project = std::move(project);
  state.state_revision = revision;
  state.sample_rate = sample_rate;
  return state;
}

project::Arrangement one_track_arrangement(
    std::string_view arrangement_id, std::string_view track_id,
    std::span<const project::SharedRecord<project::MidiClip>> clips) {
  project::Arrangement arrangement;
  arrangement.id = std::string(arrangement_id);
  // The arrangement keeps the given id but holds a single entry, this track with exactly the given
  // clips.
  project::ArrangementClipsForTrack entry;
  entry.track_id = std::string(track_id);
  entry.midi_clips.assign(clips.begin(), clips.end());
  arrangement.clips_by_track.emplace_back(std::move(entry));
  return arrangement;
}

RuntimePlaybackState recompile_clip_in_runtime_state(
    const RuntimePlaybackState& state, std::shared_ptr<const project::Project> project,
    const project::Track& track, std::span<const project::SharedRecord<project::MidiClip>> clips,
    std::string_view clip_id, bool playable, std::uint64_t revision) {
  // The event lists are shared, not copied: the copy costs the maps of tracks and automation.
  RuntimePlaybackState next = state;
  const project::ProjectModel& model = project->model;
  std::vector<ScheduledEvent> scheduled;
  std::vector<RuntimeMidiEvent> runtime_midi;
  // When the clip is not playable both lists stay empty, so with_clip below leaves the clip with
  // no events.
  if (playable) {
    const std::string_view track_id = project::track_id(track);
    project::Arrangement arrangement =
        one_track_arrangement(model.active_arrangement_id, track_id, clips);
    // The track's controller automation drops the clip lanes' control changes it overrides,
    // as in a full compile.
    if (const project::Arrangement* active =
            project::find_active_arrangement(model.arrangements, model.active_arrangement_id)) {
      for (const project::AutomationClip* automation :
           project::track_midi_cc_automation_clips(*active, track_id)) {
        arrangement.clips_by_track.front().mutate().automation_clips.push_back(*automation);
      }
    }
    playback::ProjectPlaybackView view = playback::ProjectPlaybackView::of(model);
    view.tracks = std::span(&track, 1);
    view.arrangements = std::span(&arrangement, 1);
    const playback::InstrumentTable instruments = next.compiled.instrument_nodes;
    // The compile covers every clip of the track, so the result is cut down to the events of
    // clip_id before it is swapped in.
    scheduled = events_of_clip(
        playback::compile_scheduled_events(view, next.tempo_map, next.sample_rate, instruments),
        clip_id);
    runtime_midi = events_of_clip(
        playback::compile_project_for_runtime(view, playback::standard_note_source()), clip_id);
  }
  // Only this clip's entries are replaced; every other clip keeps its events from the old state.
  next.compiled.scheduled_events =
      state.compiled.scheduled_events.with_clip(std::string(clip_id), std::move(scheduled));
  next.compiled.runtime_midi_events =
      state.compiled.runtime_midi_events.with_clip(std::string(clip_id), std::move(runtime_midi));
  next.state_revision = revision;
  next.project = std::move(project);
  return next;
}

RuntimePlaybackState rebuild_runtime_track_records(const RuntimePlaybackState& state,
                                                   std::shared_ptr<const project::Project> project,
                                                   std::uint64_t revision) {
  // Only the records are rebuilt; track outputs, mix, plugin slots and compiled events stay as
  // they were in the old state.
  RuntimePlaybackState next = state;
  next.track_records = runtime_track_records_from_project(*project);
  next.state_revision = revision;
  next.project = std::move(project);
  return next;
}

RuntimePlaybackState recompile_automation_in_runtime_state(
    const RuntimePlaybackState& state, std::shared_ptr<const project::Project> project,
    std::span<const std::string> automation_clip_ids, std::uint64_t revision) {
  RuntimePlaybackState next = state;
  CompiledPlaybackSnapshot& compiled = next.compiled;
  const playback::AutomationCompileContext context(compiled.tempo_map, compiled.sample_rate,
                                                   compiled.instrument_nodes);
  for (const std::string& clip_id : automation_clip_ids) {
    // Each listed clip is recompiled; one that yields no breakpoints, for example one that no
    // longer exists, is removed from the map.
    auto breakpoints = playback::compile_automation_for_playback(project->model, clip_id, context);
    if (breakpoints) {
      compiled.automation.insert_or_assign(clip_id, std::move(*breakpoints));
    } else {
      compiled.automation.erase(clip_id);
    }
  }
  // The sorted list is rebuilt from all clips, not just the recompiled ones.
  compiled.breakpoints = playback::collect_sorted_breakpoints(compiled.automation);
  next.state_revision = revision;
  next.project = std::move(project);
  return next;
}

InstallOutcome install_runtime_state_if_newer(std::optional<RuntimePlaybackState>& slot,
                                              RuntimePlaybackState state) {
  const std::uint64_t offered = state.state_revision;
  // An equal revision counts as stale as well, so a state is only installed over a strictly older
  // one.
  if (slot && slot->state_revision >= offered) {
    return {InstallOutcome::Stale{slot->state_revision, offered}};
  }
  slot = std::move(state);
  return {InstallOutcome::Installed{offered}};
}

std::uint64_t next_state_revision(const std::optional<RuntimePlaybackState>& slot) {
  // An empty slot starts at revision 1; otherwise the next revision is one more than the installed
  // one, with saturating addition.
  return slot ? daw::saturating_add<std::uint64_t>(slot->state_revision, 1) : 1;
}

}  // namespace korvanel::runtime
