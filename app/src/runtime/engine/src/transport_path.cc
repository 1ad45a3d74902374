/*
 * Applies transport commands to the engine thread's state and then carries out their consequences.
 * apply_transport_to_state handles each command arm on the state alone and reports an outcome;
 * apply_transport_command passes that outcome's program sends, runtime install results and
 * snapshot flag into the dispatch context. apply_transport_with_side_effects also ends a running
 * capture once the transport is not playing and updates the automation write locks. The write-lock
 * effect is read from the command before the command is moved away.
 */
#include "korvanel/runtime/engine/transport_path.h"

#include <memory>
#include <type_traits>
#include <utility>

#include "korvanel/runtime/engine/recording_control.h"
#include "korvanel/runtime/engine/write_lock_pass.h"

namespace korvanel::runtime {

namespace tc = transport_command;
using daw::transport::TransportStatus;

namespace {

// A seek leaves every instrument note behind: the next turn ends them all.
void engine_seek(EngineThreadState& state, double beats, SessionIo io) {
  state.session.seek(beats, io);
  state.all_notes_off_pending = true;
}

// Pause and Stop clear write locks, a loop range change keeps them, any other command rearms them.
WriteLockEffect write_lock_effect(const TransportCommand& command) {
  if (std::holds_alternative<tc::Pause>(command) || std::holds_alternative<tc::Stop>(command)) {
    return WriteLockEffect::Clear;
  }
  if (std::holds_alternative<tc::SetLoopRange>(command)) return WriteLockEffect::Keep;
  return WriteLockEffect::Rearm;
}

bool playing(const EngineThreadState& state) {
  return state.session.transport().status == TransportStatus::Playing;
}

}  // namespace

TransportOutcome apply_transport_to_state(EngineThreadState& state, TransportCommand command,
                                          daw::midi::MidiOutputSink& midi,
                                          daw::midi::RecordingNoteTracker& recording_notes) {
  const SessionIo io{midi, recording_notes};
  return std::visit(
      [&](auto&& arm) -> TransportOutcome {
        using Arm = std::decay_t<decltype(arm)>;
        TransportOutcome outcome;
        if constexpr (std::is_same_v<Arm, tc::Play>) {
          outcome.initial_programs = engine_play(state, io);
          outcome.snapshot_dirty = true;
        } else if constexpr (std::is_same_v<Arm, tc::PlayFromPosition>) {
          // Seeking first makes play start at the new position, with all notes off flagged for the
          // next turn.
          engine_seek(state, arm.beats, io);
          outcome.initial_programs = engine_play(state, io);
          outcome.snapshot_dirty = true;
        } else if constexpr (std::is_same_v<Arm, tc::Pause>) {
          state.session.pause(io);
          outcome.snapshot_dirty = true;
        } else if constexpr (std::is_same_v<Arm, tc::Stop>) {
          state.session.stop(io);
          outcome.snapshot_dirty = true;
        } else if constexpr (std::is_same_v<Arm, tc::Seek>) {
          engine_seek(state, arm.beats, io);
          outcome.snapshot_dirty = true;
        } else if constexpr (std::is_same_v<Arm, tc::SetLoopRange>) {
          // The process timeline is rebuilt and the revision raised after the loop changes, so
          // both reflect the new range.
          state.session.set_loop(arm.enabled, arm.start, arm.end);
          state.session.rebuild_process_timeline();
          state.session.raise_transport_revision();
          // The page reads the loop range from the snapshot, also while stopped.
          outcome.snapshot_dirty = true;
        } else if constexpr (std::is_same_v<Arm, tc::SetProject>) {
          // A project install reports through apply, whose handling marks the snapshot dirty.
          outcome.apply = install_project_runtime(
              state, std::make_shared<const project::Project>(std::move(arm.project)), midi);
        } else {
          // Any new command arm fails to compile here until it has a branch of its own.
          static_assert(std::is_same_v<Arm, tc::LoadProjectAndSeek>);
          outcome.apply = load_project_and_seek(
              state, std::make_shared<const project::Project>(std::move(arm.project)),
              arm.position_beats, midi, recording_notes);
        }
        return outcome;
      },
      std::move(command));
}

void apply_runtime_outcome(RuntimeApplyOutcome outcome, EngineDispatchContext& context) {
  if (outcome.transport_reset) context.snapshot_dirty = true;
  // The routing change result is ignored: the snapshot is marked dirty either way.
  apply_midi_input_routes_if_changed(context.midi_input, std::move(outcome.routes),
                                     std::move(outcome.keys), context.recording_notes,
                                     context.own_sender);
  context.snapshot_dirty = true;
}

void apply_transport_command(TransportCommand command, EngineDispatchContext& context) {
  TransportOutcome outcome = apply_transport_to_state(context.state, std::move(command),
                                                      context.midi_out, context.recording_notes);
  // Initial programs are dropped when no event sink is set.
  if (outcome.initial_programs && context.events) {
    context.events(backend_event::InitialProgramsSent{std::move(*outcome.initial_programs)});
  }
  if (outcome.apply) apply_runtime_outcome(std::move(*outcome.apply), context);
  if (outcome.snapshot_dirty) context.snapshot_dirty = true;
}

void apply_transport_with_side_effects(TransportCommand command, EngineDispatchContext& context) {
  // Read before the command is moved into apply_transport_command.
  const WriteLockEffect effect = write_lock_effect(command);
  apply_transport_command(std::move(command), context);
  const bool now_playing = playing(context.state);
  // Checked after the command, so any command that leaves the transport not playing ends the
  // capture.
  if (context.capture.capturing() && !now_playing) stop_recording(context);
  // The revision is read after the command, so it includes a project install the command made.
  apply_transport_to_write_locks(context.write_locks, effect, now_playing,
                                 context.state.runtime_revision());
}

}  // namespace korvanel::runtime
