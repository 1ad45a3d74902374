/*
 * Applies one EngineCommand on the engine thread by visiting its arm and changing the thread
 * state, the session and the context it reaches (MIDI output, input routing, plugin hub, mappings,
 * recording, write locks). Most arms act and return nothing. Arms that carry a reply handle return
 * a DeferredReply that pairs the handle with its result, and the caller delivers it. Changes to
 * the MIDI output go through send_midi_output_in_order, so messages queued earlier in the turn
 * leave first. Mirror patches are routed to a full recompile or a narrower patch, and the result
 * is turned into a reply. Shutdown must be handled by the caller before dispatch.
 */
#include "korvanel/runtime/engine/command_dispatch.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "daw/core/fatal.h"
#include "korvanel/runtime/engine/engine_event_hub.h"
#include "korvanel/runtime/engine/live_midi_routing.h"
#include "korvanel/runtime/engine/midi_input_dispatch.h"
#include "korvanel/runtime/engine/midi_mapping_table.h"
#include "korvanel/runtime/engine/recording_control.h"
#include "korvanel/runtime/engine/transport_path.h"
#include "korvanel/runtime/engine/turn_helpers.h"
#include "korvanel/runtime/engine/write_lock_pass.h"
#include "korvanel/runtime/session/midi_windows.h"
#include "korvanel/runtime/session/playback_reload.h"
#include "korvanel/runtime/session/routing_queries.h"

namespace korvanel::runtime {

namespace ec = engine_command;
namespace tc = transport_command;
namespace rp = mirror::runtime_patch;
using daw::transport::TransportStatus;

namespace {

// A port change reaches the output worker in command order: behind whatever earlier commands
// of this turn queued for the output, and ahead of what later ones send at once (a Play right
// behind a clock-port change must find the new ports, or its MIDI Start is lost).
void send_midi_output_in_order(EngineDispatchContext& context, daw::midi::MidiOutCommand command) {
  // The session's pending output messages are flushed first; clearing afterwards stops these
  // moved-from entries from being sent again when the queue is drained later.
  auto& queued = context.state.session.playback().outputs.midi_messages;
  for (daw::midi::MidiOutCommand& earlier : queued)
    context.midi_out.send(std::move(earlier));
  queued.clear();
  context.midi_out.send(std::move(command));
}

void set_midi_output(EngineDispatchContext& context, std::optional<std::string> port_name) {
  // Notes are silenced on the current output before any switch, and the pending flag asks for the
  // same to happen again later in the turn.
  context.midi_out.all_notes_off();
  context.state.all_notes_off_pending = true;
  // A missing or empty name sends no ConnectPort; only the notes-off above takes effect.
  if (port_name && !port_name->empty()) {
    send_midi_output_in_order(context, daw::midi::midi_out::ConnectPort{std::move(*port_name)});
  }
}

// A note played by hand: at once on a MIDI output, or as a one-event block for an instrument
// at the clock's position (dropped while no audio runtime runs).
void deliver_live_note(EngineDispatchContext& context, TrackNoteAction action) {
  // A note for a MIDI output track goes out directly, without the queue flush used for port
  // changes.
  if (auto* message = std::get_if<daw::midi::midi_out::ShortMessage>(&action)) {
    context.midi_out.send(std::move(*message));
    return;
  }
  const auto* note = std::get_if<InstrumentNote>(&action);
  // An action that is neither an output message nor an instrument note is dropped.
  if (note == nullptr) return;
  const ImmediateInstrumentEvent event = immediate_event_of(*note);
  // The single event is passed as a one-element span.
  submit_live_instrument_events(context, {&event, 1});
}

// A plug-in's request in seconds as a transport command; nothing for values it cannot mean.
std::optional<TransportCommand> ara_transport_command(const AraTransportRequest& request,
                                                      const daw::transport::TransportState& now) {
  // Negative seconds clamp to 0 before conversion (for example -2.0 becomes 0 quarters); NaN would
  // pass through std::max, so each caller checks finiteness first.
  const auto quarters = [&](double seconds) {
    return now.tempo_map.seconds_to_quarters(std::max(seconds, 0.0));
  };
  switch (request.kind) {
    case AraTransportKind::Play:
      return tc::Play{};
    case AraTransportKind::Pause:
      return tc::Pause{};
    case AraTransportKind::Locate:
      // A non-finite locate target is ignored, not sent as a seek.
      if (!std::isfinite(request.first)) return std::nullopt;
      return tc::Seek{quarters(request.first)};
    case AraTransportKind::SetCycleRange: {
      // The end is start plus length in seconds, and each end is converted on its own. With first
      // -1 and second 3, end is 2, so the loop runs from 0 s (the start is clamped) to 2 s. With
      // 1e308 plus 1e308, end overflows to infinity and the check below rejects it.
      const double end = request.first + request.second;
      // -0 is a length of 0, not a negative one.
      if (!std::isfinite(request.first) || !std::isfinite(request.second) || request.second < 0.0 ||
          !std::isfinite(end)) {
        return std::nullopt;
      }
      // Only the range changes; the loop keeps its current on/off state.
      return tc::SetLoopRange{now.loop_enabled, quarters(request.first), quarters(end)};
    }
    case AraTransportKind::EnableCycle:
      // Only the on/off state changes; the current range is kept as it is.
      return tc::SetLoopRange{request.enabled, now.loop_start, now.loop_end};
  }
  // Reached only for a kind value outside the listed enumerators.
  return std::nullopt;
}

// The mirror's project as the engine holds projects; the record stays shared, not copied.
std::shared_ptr<const project::Project> shared_project(mirror::SharedProjectRecord record) {
  // Aliasing constructor: the result owns the holder and points at the project inside it, so the
  // record stays alive as long as any copy of the pointer.
  auto holder = std::make_shared<const mirror::SharedProjectRecord>(std::move(record));
  const project::Project* project = &holder->get();
  return {std::move(holder), project};
}

EngineReply apply_mirror_patch(mirror::MirrorRuntimePatch& patch, EngineDispatchContext& context) {
  EngineThreadState& state = context.state;
  // Read before the visit below moves the project out of the patch.
  const std::string_view rejection = mirror::mirror_patch_rejection(patch);
  std::optional<RuntimeApplyOutcome> outcome = std::visit(
      [&](auto& arm) -> std::optional<RuntimeApplyOutcome> {
        using Arm = std::decay_t<decltype(arm)>;
        if constexpr (std::is_same_v<Arm, rp::NoChange>) {
          // NoChange yields no outcome, so nothing is applied, but locks are still rebound below.
          return std::nullopt;
        } else if constexpr (std::is_same_v<Arm, rp::RuntimeCompile>) {
          // A full recompile goes through the transport path as SetProject, and only its apply
          // outcome is kept.
          return apply_transport_to_state(state, tc::SetProject{std::move(arm.project)},
                                          context.midi_out, context.recording_notes)
              .apply;
        } else if constexpr (std::is_same_v<Arm, rp::MidiPatch>) {
          return apply_midi_clip_patch(state, shared_project(std::move(arm.project)), arm.targets);
        } else if constexpr (std::is_same_v<Arm, rp::AutomationPatch>) {
          return apply_automation_patch(state, shared_project(std::move(arm.project)),
                                        arm.clip_ids);
        } else {
          // Every arm is named, so adding an arm breaks the build here until it is handled.
          static_assert(std::is_same_v<Arm, rp::InputProjection>);
          return apply_input_projection_patch(state, shared_project(std::move(arm.project)));
        }
      },
      patch);

  const bool asked_nothing = rejection.empty();
  // An empty rejection text counts as success whatever the outcome says; otherwise the patch
  // succeeds only if an outcome reports it applied.
  const bool applied = asked_nothing || (outcome && outcome->applied);
  // A refused install still answers the routes in force.
  if (outcome) apply_runtime_outcome(std::move(*outcome), context);
  // Runs on every path, including NoChange and refusals, so the locks always follow the current
  // runtime revision.
  bind_write_locks_to_runtime(context.write_locks, state.runtime_revision());
  if (applied) return {};
  // The reply carries the rejection text as its failure.
  return daw::fail(std::string(rejection));
}

}  // namespace

// Returns nothing for most arms, and a DeferredReply only for arms that carry a reply handle.
DispatchOutcome dispatch_engine_command(EngineCommand command, EngineDispatchContext& context) {
  EngineThreadState& state = context.state;
  EngineSession& session = state.session;
  return std::visit(
      [&](auto& arm) -> DispatchOutcome {
        using Arm = std::decay_t<decltype(arm)>;
        if constexpr (std::is_same_v<Arm, ec::Shutdown>) {
          // Reaching here is a caller bug and ends the process.
          daw::fatal(
              "internal error: entered unreachable code: Shutdown is handled before command "
              "dispatch");
        } else if constexpr (std::is_same_v<Arm, ec::SetMidiOutput>) {
          set_midi_output(context, std::move(arm.port_name));
        } else if constexpr (std::is_same_v<Arm, ec::MidiInput>) {
          dispatch_midi_input(std::move(arm), context);
        } else if constexpr (std::is_same_v<Arm, ec::SendProgramChange>) {
          // Commands that need installed track outputs are silently dropped while no project is
          // installed.
          if (!state.installed) return std::nullopt;
          if (auto change = program_change_for_track(state.installed->track_outputs, arm.track_id,
                                                     arm.bank_msb, arm.bank_lsb, arm.program)) {
            context.midi_out.send(std::move(*change));
          }
        } else if constexpr (std::is_same_v<Arm, ec::PlayNote>) {
          if (!state.installed) return std::nullopt;
          deliver_live_note(context, note_on_for_track(state.installed->track_outputs, arm.track_id,
                                                       arm.pitch, arm.velocity));
        } else if constexpr (std::is_same_v<Arm, ec::StopNote>) {
          if (!state.installed) return std::nullopt;
          deliver_live_note(
              context, note_off_for_track(state.installed->track_outputs, arm.track_id, arm.pitch));
        } else if constexpr (std::is_same_v<Arm, ec::SetMidiSync>) {
          // A clock-port change goes through the ordered path, so a Play later in the same turn
          // finds the new ports.
          send_midi_output_in_order(context, daw::midi::midi_out::SetClockPorts{
                                                 std::move(arm.clock_out_ports),
                                                 arm.send_start_stop, arm.send_spp_on_seek});
        } else if constexpr (std::is_same_v<Arm, ec::SetAutoInput>) {
          AutoInputState next{std::move(arm.selected_track_id), arm.enabled};
          // An unchanged setting is a no-op; a real change first drops the notes being recorded,
          // then switches.
          if (next == context.auto_input) return std::nullopt;
          context.recording_notes.clear();
          context.auto_input = std::move(next);
        } else if constexpr (std::is_same_v<Arm, ec::SetMidiPortRoles>) {
          apply_midi_port_roles(context.midi_input, arm.control_ports, arm.track_ports,
                                context.own_sender);
        } else if constexpr (std::is_same_v<Arm, ec::Transport>) {
          apply_transport_with_side_effects(std::move(arm.command), context);
        } else if constexpr (std::is_same_v<Arm, ec::AraTransport>) {
          // A request the plugin sent with unusable values yields nothing and is ignored.
          if (auto transport = ara_transport_command(arm.request, session.transport())) {
            apply_transport_with_side_effects(std::move(*transport), context);
          }
        } else if constexpr (std::is_same_v<Arm, ec::AttachPluginRuntime>) {
          // The hub gets the current timeline before the runtime is attached, so the new runtime
          // starts against it.
          context.hub.set_timeline(session.process_timeline());
          context.hub.attach(arm.key, std::move(arm.runtime));
        } else if constexpr (std::is_same_v<Arm, ec::DetachPluginRuntime>) {
          context.hub.detach(arm.key);
        } else if constexpr (std::is_same_v<Arm, ec::TransportWithReply>) {
          apply_transport_with_side_effects(std::move(arm.command), context);
          // The reply always succeeds with an empty EngineReply once the transport command has
          // been applied.
          return DeferredReply{std::move(arm.reply), EngineReply{}};
        } else if constexpr (std::is_same_v<Arm, ec::MirrorPatch>) {
          EngineReply reply = apply_mirror_patch(arm.patch, context);
          return DeferredReply{std::move(arm.reply), std::move(reply)};
        } else if constexpr (std::is_same_v<Arm, ec::RecordingStart>) {
          EngineReply reply = start_recording(arm, context);
          // Without a reply handle, the start result is discarded and nothing is returned.
          if (arm.reply) return DeferredReply{std::move(arm.reply), std::move(reply)};
        } else if constexpr (std::is_same_v<Arm, ec::RecordingStop>) {
          stop_recording(context);
        } else if constexpr (std::is_same_v<Arm, ec::SetRecordingMode>) {
          session.record_mode = arm.enabled;
        } else if constexpr (std::is_same_v<Arm, ec::SetGroove>) {
          // Settings are sanitised before they are stored, never kept as sent.
          session.recording_quantize = daw::midi::RecordingQuantizeSettings::sanitize(arm.settings);
        } else if constexpr (std::is_same_v<Arm, ec::SetDelayCompensation>) {
          // No running output gives no rate; the call is then told so, and 0 is passed as a
          // placeholder.
          const std::optional<std::uint32_t> rate = running_output_sample_rate(context.audio.runtime_slot());
          set_delay_compensation(state, std::move(arm.latencies), rate.has_value(),
                                 rate.value_or(0));
        } else if constexpr (std::is_same_v<Arm, ec::SetMidiMappings>) {
          install_midi_mappings(context.mappings, std::move(arm.entries));
        } else if constexpr (std::is_same_v<Arm, ec::SetMidiLearnActive>) {
          context.mappings.learn_active = arm.active;
        } else if constexpr (std::is_same_v<Arm, ec::SetMidiMonitorEnabled>) {
          context.mappings.monitor_enabled = arm.enabled;
          if (!arm.enabled) {
            // Entries not yet raised go, and the next monitored message starts a batch at once.
            context.mappings.monitor_buffer.clear();
            context.mappings.last_monitor_batch.reset();
          }
        } else if constexpr (std::is_same_v<Arm, ec::SetMidiNoteIngressEnabled>) {
          context.note_ingress.enabled = arm.enabled;
        } else if constexpr (std::is_same_v<Arm, ec::ReplaceAutomationWriteLocks>) {
          // A copy of the locks before replacement, so the chase can find targets that only became
          // locked now.
          const std::vector<AutomationWriteLock> before = context.write_locks.locks;
          answer_write_lock_replacement(
              std::move(arm.replacement), context.state, context.write_locks, [&] {
                chase_newly_locked_targets(context.state, before, context.write_locks,
                                           context.audio, context.transport_requests);
              });
        } else {
          // The last arm is asserted, so a new command type that is not handled above fails to
          // compile.
          static_assert(std::is_same_v<Arm, ec::SetAutomationReadEnabled>);
          session.automation_read = arm.enabled;
        }
        // Shared exit for every arm that produced no reply.
        return std::nullopt;
      },
      command);
}

}  // namespace korvanel::runtime
