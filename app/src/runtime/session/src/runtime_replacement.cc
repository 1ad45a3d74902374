/*
 * Replaces the engine thread's installed runtime playback state when a new project arrives, either
 * by building it whole or by patching clips, automation or input routing on top of the installed
 * one. A full install builds the new state and compares its compiled content with the installed
 * state. While playing, it first brings the cursor up to now. It then refits the transport to the
 * new length, installs the state only if its revision is newer, and on a content change reconciles
 * the MIDI cursor, instrument schedule and automation at the current position. Each patch compiles
 * against the installed state, passes the same revision check and then makes the project current.
 * Transport changes are queued as notices on the session's playback outputs, and the returned
 * outcome carries MIDI input routes and keys taken from the track records.
 */
#include "korvanel/runtime/session/runtime_replacement.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "korvanel/runtime/session/midi_windows.h"
#include "korvanel/runtime/session/playback_reload.h"
#include "korvanel/runtime/session/project_timing.h"

namespace korvanel::runtime {

namespace {

using daw::transport::TransportStatus;
namespace step = daw::transport::transport_step;

// Builds the outcome used when nothing was applied: the routes and keys come from the given
// records and the three boolean flags stay false.
RuntimeApplyOutcome outcome_of(std::span<const RuntimeTrackRecord> records) {
  return {midi_input_routes_from_records(records), midi_input_keys_from_records(records), false,
          false, false};
}

RuntimeApplyOutcome applied_outcome(std::span<const RuntimeTrackRecord> records,
                                    bool content_changed) {
  // Starts from the same routes and keys as an unapplied outcome, then marks it applied and
  // records whether compiled content changed.
  RuntimeApplyOutcome outcome = outcome_of(records);
  outcome.applied = true;
  outcome.content_changed = content_changed;
  return outcome;
}

// The session's project data is derived from `*project` before the pointer is moved into
// `current_project`; reversing these two lines would dereference a moved-from pointer.
void make_current(EngineThreadState& engine, std::shared_ptr<const project::Project> project) {
  engine.session.set_project_data(
      std::make_shared<const SessionProjectData>(session_project_data_of(*project)));
  engine.current_project = std::move(project);
}

// Notices collect in the session's playback outputs and are handed on later from there, so the
// order of pushes is the order they are sent in.
void queue_notice(EngineThreadState& engine, TransportNotice notice) {
  engine.session.playback().outputs.notices.push_back(std::move(notice));
}

}  // namespace

// Moves the session cursor up to the present, sending what falls due to `sink`. Reaching the end
// queues a Stop notice, and a loop wrap is followed by the session; any other step needs nothing
// more here.
void advance_to_now(EngineThreadState& engine, daw::midi::MidiOutputSink& sink) {
  const daw::transport::TransportStep moved = engine.session.advance_cursor_to_now(sink);
  if (std::holds_alternative<step::End>(moved)) {
    queue_notice(engine, TransportNotice::plain(TransportNoticeKind::Stop));
  } else if (const auto* wrap = std::get_if<step::LoopWrap>(&moved)) {
    engine.session.follow_loop_wrap(*wrap);
  }
}

namespace {

// Returns the first arrangement whose id matches the model's active id, or nullptr when none does.
const project::Arrangement* active_arrangement(const project::ProjectModel& model) {
  const auto found = std::find_if(model.arrangements.begin(), model.arrangements.end(),
                                  [&](const project::Arrangement& arrangement) {
                                    return arrangement.id == model.active_arrangement_id;
                                  });
  return found == model.arrangements.end() ? nullptr : &*found;
}

// Linear search over the model's tracks by id, returning the first match or nullptr.
const project::Track* find_track(const project::ProjectModel& model, std::string_view id) {
  const auto found =
      std::find_if(model.tracks.begin(), model.tracks.end(),
                   [&](const project::Track& t) { return project::track_id(t) == id; });
  return found == model.tracks.end() ? nullptr : &*found;
}

// Searches only the entries for `track_id` and returns a pointer into the arrangement's own
// storage, so the result is valid only while `arrangement` is.
const project::SharedRecord<project::MidiClip>* find_clip(const project::Arrangement& arrangement,
                                                          std::string_view track_id,
                                                          std::string_view clip_id) {
  for (const auto& entry : arrangement.clips_by_track) {
    if (entry->track_id != track_id) continue;
    for (const auto& clip : entry->midi_clips) {
      if (clip->id == clip_id) return &clip;
    }
  }
  return nullptr;
}

// One patch item's effect, kept until the patched state has been installed and then applied to the
// engine. `clips` holds the found clip or stays empty, and `previous_track` stays null unless the
// item named a previous track that was found.
struct ClipChange {
  const project::Track* track = nullptr;
  std::vector<project::SharedRecord<project::MidiClip>> clips;
  std::string clip_id;
  const project::Track* previous_track = nullptr;
  bool playable = false;
};

}  // namespace

// One route per record, in record order, carrying its input, arm state and input channel.
std::vector<TrackMidiInputRoute> midi_input_routes_from_records(
    std::span<const RuntimeTrackRecord> records) {
  std::vector<TrackMidiInputRoute> routes;
  routes.reserve(records.size());
  for (const RuntimeTrackRecord& record : records) {
    routes.push_back({record.track_id, record.midi_input, record.armed, record.midi_input_channel});
  }
  return routes;
}

MidiInputKeys midi_input_keys_from_records(std::span<const RuntimeTrackRecord> records) {
  MidiInputKeys keys;
  for (const RuntimeTrackRecord& record : records) {
    // Records with no input, an empty input or the "__all__" input add no key.
    if (record.midi_input && !record.midi_input->empty() && *record.midi_input != "__all__") {
      keys.insert(*record.midi_input);
    }
  }
  return keys;
}

// Only compiled playback content is compared. State revision, project pointer and track records
// are not compared, so states that differ only in those count as equal.
bool compiled_content_differs(const CompiledPlaybackSnapshot& a,
                              const CompiledPlaybackSnapshot& b) {
  return a.sample_rate != b.sample_rate || a.tempo_milli_bpm != b.tempo_milli_bpm ||
         !(a.tempo_map == b.tempo_map) || a.instrument_nodes != b.instrument_nodes ||
         a.scheduled_events != b.scheduled_events ||
         a.runtime_midi_events != b.runtime_midi_events || a.breakpoints != b.breakpoints ||
         a.automation != b.automation;
}

// NaN and negative lengths become 0. For example, with length 8, marker 10 and position 12 while
// playing, the marker becomes 8, the position moves to 8, the transport stops, and Stop and
// Seek(8) notices are queued. Returns true when the marker or the position moved.
bool fit_transport_to_length(EngineThreadState& engine, double length_quarters) {
  daw::transport::TransportState& transport = engine.session.transport();
  const double length = std::isnan(length_quarters) ? 0.0 : std::max(length_quarters, 0.0);
  transport.end_position = length;
  bool moved = false;
  if (transport.insertion_marker > length) {
    transport.insertion_marker = length;
    moved = true;
  }
  if (transport.position > length) {
    const bool was_running = transport.status != TransportStatus::Stopped;
    transport.position = transport.insertion_marker;
    transport.status = TransportStatus::Stopped;
    // The audio thread stops and stands where the transport now does.
    if (was_running) queue_notice(engine, TransportNotice::plain(TransportNoticeKind::Stop));
    queue_notice(engine, TransportNotice::seek(transport.position,
                                               transport.seconds_at(transport.position)));
    moved = true;
  }
  return moved;
}

RuntimeApplyOutcome install_project_runtime(EngineThreadState& engine,
                                            std::shared_ptr<const project::Project> project,
                                            daw::midi::MidiOutputSink& sink) {
  // Computed before anything changes, because `current_project` is replaced further down.
  const bool differs = project_timing_differs(engine.current_project.get(), *project);
  auto built = build_runtime_playback_state(project, engine.sample_rate(),
                                            next_state_revision(engine.installed));
  if (!built) {
    // With no new state, the outcome reflects the installed state's records, or is empty when
    // nothing has been installed yet.
    if (!engine.installed) return {};
    return outcome_of(engine.installed->track_records);
  }
  RuntimePlaybackState& next = *built;
  // The first install always counts as changed content.
  const bool content_changed = differs || !engine.installed ||
                               compiled_content_differs(engine.installed->compiled, next.compiled);

  EngineSession& session = engine.session;
  daw::transport::TransportState& transport = session.transport();
  // Catches the cursor up before the tempo map and events are replaced below, so the time already
  // played is consumed under the state it played under.
  if (transport.status == TransportStatus::Playing &&
      (content_changed || !(next.tempo_map == transport.tempo_map))) {
    advance_to_now(engine, sink);
  }
  transport.tempo_map = next.tempo_map;
  const bool transport_reset = fit_transport_to_length(engine, next.length_quarters);
  // A forced stop or seek silences the sink at once, marks all-notes-off as pending for later, and
  // bumps the transport revision.
  if (transport_reset) {
    sink.all_notes_off();
    engine.all_notes_off_pending = true;
    session.raise_transport_revision();
  }

  // Output ports are reconnected only when content changed.
  if (content_changed) {
    for (const RuntimeTrackRecord& record : next.track_records) {
      if (record.output.kind == TrackOutputTarget::Kind::MidiPort) {
        sink.send(daw::midi::midi_out::ConnectPort{record.output.port});
      }
    }
  }
  // Built from `next` before it is moved into the installed slot.
  RuntimeApplyOutcome outcome = applied_outcome(next.track_records, content_changed);
  outcome.transport_reset = transport_reset;

  // A state that is not newer leaves the current project as it was.
  if (install_runtime_state_if_newer(engine.installed, std::move(next)).installed()) {
    make_current(engine, std::move(project));
  }

  if (content_changed) {
    // Reads whatever `engine.installed` now holds at the position that `fit_transport_to_length`
    // may just have moved.
    const RuntimePlaybackState& installed = *engine.installed;
    const double position = transport.position;
    PlaybackSessionState& playback = session.playback();
    // The cursor takes the new events, ending only the notes they no longer hold.
    playback.cursor.replace_and_reconcile(installed.compiled.runtime_midi_events, position, sink);
    const std::uint64_t samples =
        installed.tempo_map.quarters_to_samples(position, installed.sample_rate);
    // The epoch is one past the current runtime revision, added with saturation so it cannot wrap
    // at the maximum.
    const std::uint64_t epoch = daw::saturating_add<std::uint64_t>(engine.runtime_revision(), 1);
    // Notes still held by the instrument scheduler are released against the new scheduled events
    // at the current sample position; the resulting blocks are queued before the schedule and
    // automation reload from the same position.
    append_pending_instrument_blocks(
        engine, release_instrument_notes(playback.scheduler, engine.instruments,
                                         installed.compiled.scheduled_events, epoch, samples));
    load_instrument_schedule(engine, installed, position);
    load_automation_at(engine, installed, position);
  }
  // Runs on every successful build, whether or not content changed; the runtime revision is raised
  // only on a change.
  session.rebuild_process_timeline();
  if (content_changed) raise_runtime_revision(engine);
  return outcome;
}

// After the seek, all-notes-off is also marked as pending for the engine.
void seek_after_load(EngineThreadState& engine, double position, daw::midi::MidiOutputSink& sink,
                     daw::midi::RecordingNoteTracker& recording_notes) {
  engine.session.seek(position, {sink, recording_notes});
  engine.all_notes_off_pending = true;
}

RuntimeApplyOutcome load_project_and_seek(EngineThreadState& engine,
                                          std::shared_ptr<const project::Project> project,
                                          double position, daw::midi::MidiOutputSink& sink,
                                          daw::midi::RecordingNoteTracker& recording_notes) {
  // Install runs first, so the seek is clamped against the end position the new project just set.
  RuntimeApplyOutcome outcome = install_project_runtime(engine, std::move(project), sink);
  seek_after_load(engine, position, sink, recording_notes);
  return outcome;
}

// Returns nullopt, leaving the engine untouched, when there is no active arrangement or installed
// state, when an item names a missing or audio track, when a clip that is not being removed is
// absent, or when the patched state is not newer.
std::optional<RuntimeApplyOutcome> apply_midi_clip_patch(
    EngineThreadState& engine, std::shared_ptr<const project::Project> project,
    std::span<const mirror::MidiClipPatchItem> items) {
  const project::ProjectModel& model = project->model;
  const project::Arrangement* arrangement = active_arrangement(model);
  if (arrangement == nullptr || !engine.installed) return std::nullopt;
  // Solo is checked across every track kind, so a soloed audio track also silences unsoloed MIDI
  // tracks below.
  const bool any_solo = std::any_of(model.tracks.begin(), model.tracks.end(), [](const auto& t) {
    return std::visit([](const auto& track) { return track.solo; }, t);
  });
  // All clips in the patch compile under this single revision.
  const std::uint64_t revision = next_state_revision(engine.installed);

  // Each clip compiles against the state the previous one left; the installed one stays
  // untouched until the whole patch is accepted.
  std::optional<RuntimePlaybackState> working;
  std::vector<ClipChange> changes;
  changes.reserve(items.size());
  for (const mirror::MidiClipPatchItem& item : items) {
    const project::Track* track = find_track(model, item.track_id);
    if (track == nullptr || std::holds_alternative<project::AudioTrack>(*track)) {
      return std::nullopt;
    }
    ClipChange change{track, {}, item.clip_id, nullptr, false};
    bool removed = item.removed;
    if (const auto* clip = find_clip(*arrangement, item.track_id, item.clip_id)) {
      // A clip that is still present is carried even when the item is marked removed; `playable`
      // is then false.
      change.clips.push_back(*clip);
    } else if (!item.removed) {
      return std::nullopt;
    }
    const bool mute = std::visit([](const auto& t) { return t.mute; }, *track);
    const bool solo = std::visit([](const auto& t) { return t.solo; }, *track);
    // For example, a muted track gives false, and an unsoloed track gives false whenever some
    // other track is soloed.
    change.playable = !removed && !mute && (!any_solo || solo);
    if (item.previous_track_id) change.previous_track = find_track(model, *item.previous_track_id);
    working =
        recompile_clip_in_runtime_state(working ? *working : *engine.installed, project, *track,
                                        change.clips, change.clip_id, change.playable, revision);
    changes.push_back(std::move(change));
  }
  // An empty patch still installs a copy of the installed state under the new revision and
  // project.
  if (!working) {
    working = *engine.installed;
    working->state_revision = revision;
    working->project = project;
  }
  // Track records are rebuilt from the whole project in every case.
  working->track_records = runtime_track_records_from_project(*project);
  RuntimeApplyOutcome outcome = applied_outcome(working->track_records, true);
  if (!install_runtime_state_if_newer(engine.installed, std::move(*working)).installed()) {
    return std::nullopt;
  }
  make_current(engine, project);

  // The clip is first cleared from the track it came from (empty clips, not playable), then
  // applied on its present track.
  for (const ClipChange& change : changes) {
    if (change.previous_track != nullptr) {
      apply_clip_change(engine, *change.previous_track, {}, change.clip_id, false);
    }
    apply_clip_change(engine, *change.track, change.clips, change.clip_id, change.playable);
  }
  return outcome;
}

// Recompiles only the listed automation clips. The outcome reports no content change, and after
// install the automation player is reloaded at the installed sample rate, with its result ignored.
std::optional<RuntimeApplyOutcome> apply_automation_patch(
    EngineThreadState& engine, std::shared_ptr<const project::Project> project,
    std::span<const std::string> automation_clip_ids) {
  if (!engine.installed) return std::nullopt;
  RuntimePlaybackState next = recompile_automation_in_runtime_state(
      *engine.installed, project, automation_clip_ids, next_state_revision(engine.installed));
  RuntimeApplyOutcome outcome = applied_outcome(next.track_records, false);
  if (!install_runtime_state_if_newer(engine.installed, std::move(next)).installed()) {
    return std::nullopt;
  }
  make_current(engine, std::move(project));
  (void)reload_automation_player(engine, engine.installed->sample_rate);
  return outcome;
}

// Rebuilds only the track records that drive input routing; no cursor, schedule or automation
// reload follows the install.
std::optional<RuntimeApplyOutcome> apply_input_projection_patch(
    EngineThreadState& engine, std::shared_ptr<const project::Project> project) {
  if (!engine.installed) return std::nullopt;
  RuntimePlaybackState next = rebuild_runtime_track_records(*engine.installed, project,
                                                            next_state_revision(engine.installed));
  RuntimeApplyOutcome outcome = applied_outcome(next.track_records, false);
  if (!install_runtime_state_if_newer(engine.installed, std::move(next)).installed()) {
    return std::nullopt;
  }
  make_current(engine, std::move(project));
  return outcome;
}

}  // namespace korvanel::runtime
