/*
 * Loads a compiled runtime playback state into the engine session's players: the MIDI event
 * cursor, the instrument scheduler and the automation player. Positions arrive in quarter notes,
 * and the state's tempo map and sample rate turn them into samples where a player needs that.
 * reload_playback_at resets all three players at one position. apply_clip_change recompiles a
 * single clip and swaps its events into the running players, ending any MIDI notes the change cuts
 * off. rebuild_runtime_at_sample_rate builds and installs a fresh state from the current project,
 * and reload_automation_player and set_delay_compensation fall back to it when the installed rate
 * does not match.
 */
#include "korvanel/runtime/session/playback_reload.h"

#include <algorithm>
#include <utility>

#include "daw/midi/midi_short_message.h"
#include "daw/scheduler/automation_player.h"
#include "korvanel/playback/compile.h"

namespace korvanel::runtime {

namespace {

using daw::scheduler::ScheduledEvent;

// The clip's events on this track alone, at the state's tempo and rate.
std::vector<ScheduledEvent> compile_clip_events(
    const RuntimePlaybackState& state, const project::Track& track,
    std::span<const project::SharedRecord<project::MidiClip>> clips) {
  // The view keeps the whole model, but its tracks and arrangements are narrowed to this one track
  // and an arrangement holding only the given clips, so the compile yields events for those clips
  // alone.
  const project::ProjectModel& model = state.project->model;
  const project::Arrangement arrangement =
      one_track_arrangement(model.active_arrangement_id, project::track_id(track), clips);
  playback::ProjectPlaybackView view = playback::ProjectPlaybackView::of(model);
  // The spans point at the caller's track and the local arrangement, so the view is only valid
  // inside this function.
  view.tracks = std::span(&track, 1);
  view.arrangements = std::span(&arrangement, 1);
  return playback::compile_scheduled_events(view, state.tempo_map, state.sample_rate,
                                            state.compiled.instrument_nodes);
}

// Note-offs, queued for the MIDI output, for the held notes the cursor no longer sounds.
void queue_stopped_notes(EngineThreadState& engine, const daw::scheduler::HeldNoteSet& before,
                         const daw::scheduler::HeldNoteSet& after) {
  // The cursor is read after the new clip is loaded, so the held counts come from the updated
  // cursor.
  const daw::scheduler::EventCursor& cursor = engine.session.playback().cursor;
  auto& messages = engine.session.playback().outputs.midi_messages;
  for (const daw::scheduler::HeldNoteKey& note : before) {
    if (after.contains(note)) continue;
    // The cursor can hold the same key more than once, for example two overlapping notes, so one
    // note-off is sent per count; a count of 2 queues two messages.
    const std::uint32_t held = cursor.held_count(note);
    for (std::uint32_t i = 0; i < held; ++i) {
      // The status byte is 0x80 ORed with the channel's low four bits, so channel 2 gives 0x82 and
      // channel 18 also gives 0x82; the velocity is 0.
      messages.emplace_back(daw::midi::midi_out::ShortMessage{
          daw::midi::PackedMidiMessage::from_bytes(
              static_cast<std::uint8_t>(0x80 | (note.channel & 0x0F)), note.key, 0, 3),
          note.port});
    }
  }
}

}  // namespace

std::vector<daw::scheduler::InstrumentBinding> instrument_bindings_of(
    const playback::InstrumentTable& nodes) {
  // One binding per table entry, sorted by track id, so the result does not depend on the table's
  // iteration order.
  std::vector<daw::scheduler::InstrumentBinding> bindings;
  bindings.reserve(nodes.size());
  for (const auto& [track_id, node] : nodes)
    bindings.push_back({track_id, node});
  std::sort(bindings.begin(), bindings.end(),
            [](const auto& a, const auto& b) { return a.track_id < b.track_id; });
  return bindings;
}

void load_automation_at(EngineThreadState& engine, const RuntimePlaybackState& state,
                        double position) {
  engine.session.playback().automation_past_loop_end = false;
  // The compiled breakpoints are re-sorted with the engine's current delay compensation table, and
  // the start point is converted from quarters to samples; at a constant 120 bpm and 48000 Hz,
  // position 4 becomes 96000.
  engine.session.playback().automation.load(
      daw::scheduler::sort_automation_breakpoints(
          std::span<const daw::scheduler::AutomationBreakpoint>(state.compiled.breakpoints),
          engine.latency),
      state.tempo_map.quarters_to_samples(position, state.sample_rate));
}

void load_instrument_schedule(EngineThreadState& engine, const RuntimePlaybackState& state,
                              double position) {
  // engine.instruments is replaced on every load, not merged, so bindings for tracks missing from
  // the new table disappear.
  engine.instruments = instrument_bindings_of(state.compiled.instrument_nodes);
  engine.session.playback().instruments_past_loop_end = false;
  engine.session.playback().scheduler.load_schedule(state.compiled.scheduled_events, position,
                                                    state.tempo_map, state.sample_rate);
}

// All three players are reset to the same position, so the cursor, the scheduler and the
// automation start from one point.
void reload_playback_at(EngineThreadState& engine, const RuntimePlaybackState& state,
                        double position) {
  engine.session.playback().cursor.rebuild(state.compiled.runtime_midi_events, position);
  load_instrument_schedule(engine, state, position);
  load_automation_at(engine, state, position);
}

void apply_clip_change(EngineThreadState& engine, const project::Track& track,
                       std::span<const project::SharedRecord<project::MidiClip>> clips,
                       std::string_view clip_id, bool playable) {
  // With no installed state, or one without a project, the change is ignored and the revision is
  // not raised.
  if (!engine.installed || !engine.installed->project) return;
  const RuntimePlaybackState& state = *engine.installed;
  std::vector<ScheduledEvent> events;
  // A clip that is not playable leaves the list empty, so loading it below clears the clip's
  // events from the player.
  if (playable) events = compile_clip_events(state, track, clips);
  const double position = engine.session.transport().position;
  PlaybackSessionState& playback = engine.session.playback();
  if (std::holds_alternative<project::InstrumentTrack>(track)) {
    // Where the scheduler is: a window may have taken it on to the next loop pass already.
    playback.scheduler.replace_track_events(
        project::track_id(track), clip_id, events,
        state.tempo_map.quarters_to_samples(engine.session.schedule_position(), state.sample_rate));
  } else if (std::holds_alternative<project::MidiTrack>(track)) {
    // The cursor keeps counting the clip's held notes; those that no longer sound are ended
    // here, so a removed or moved clip leaves nothing hanging on its output. Only a playing
    // cursor holds notes.
    const bool playing =
        engine.session.transport().status == daw::transport::TransportStatus::Playing;
    // The set taken before the load is compared with the one after it; notes present in both keep
    // sounding.
    daw::scheduler::HeldNoteSet before;
    if (playing) before = playback.cursor.notes_sounding_at(position);
    playback.cursor.load(clip_id, events, position, state.tempo_map, state.sample_rate);
    if (playing) queue_stopped_notes(engine, before, playback.cursor.notes_sounding_at(position));
  }
  // The revision is raised for every track kind, including tracks that neither branch touches.
  raise_runtime_revision(engine);
}

// Returns false when there is no current project or the build fails, for example at a zero sample
// rate; the installed state is then left alone.
bool rebuild_runtime_at_sample_rate(EngineThreadState& engine, std::uint32_t sample_rate) {
  if (!engine.current_project) return false;
  auto built = build_runtime_playback_state(engine.current_project, sample_rate,
                                            next_state_revision(engine.installed));
  if (!built) return false;
  (void)install_runtime_state_if_newer(engine.installed, std::move(*built));
  // Only the scheduler and the automation are reloaded here; the MIDI cursor is not rebuilt.
  const double position = engine.session.transport().position;
  load_instrument_schedule(engine, *engine.installed, position);
  load_automation_at(engine, *engine.installed, position);
  // A notice goes out only once the runtime revision is nonzero.
  if (engine.runtime_revision() != 0) {
    engine.session.playback().outputs.notices.push_back(
        TransportNotice::project_revision(engine.runtime_revision()));
  }
  return true;
}

bool reload_automation_player(EngineThreadState& engine, std::uint32_t sample_rate) {
  // When the installed state already matches the rate, only the automation is reloaded at the
  // transport position and nothing is rebuilt.
  if (engine.installed && engine.installed->sample_rate == sample_rate) {
    load_automation_at(engine, *engine.installed, engine.session.transport().position);
    return true;
  }
  return rebuild_runtime_at_sample_rate(engine, sample_rate);
}

void set_delay_compensation(EngineThreadState& engine, daw::scheduler::DelayCompensationTable table,
                            bool reload, std::uint32_t sample_rate) {
  // The table is stored before the reload because load_automation_at sorts breakpoints with
  // engine.latency.
  engine.latency = std::move(table);
  if (reload) (void)reload_automation_player(engine, sample_rate);
}

}  // namespace korvanel::runtime
