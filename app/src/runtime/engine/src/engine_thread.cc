#include "korvanel/runtime/engine/engine_thread.h"

#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "daw/core/log.h"
#include "daw/core/thread_role.h"
#include "daw/core/uuid.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/engine/engine_event_hub.h"
#include "korvanel/runtime/engine/recording_control.h"
#include "korvanel/runtime/input_hub.h"

namespace korvanel::runtime {

namespace {

SessionNow clock_or_steady(SessionNow now) {
  if (now) return now;
  return [] { return std::chrono::steady_clock::now(); };
}

daw::midi_io::MidiOutWorkerHandle spawn_worker(
    const daw::midi_io::MidiOutWorkerHandle::BackendFactory& backend) {
  return backend ? daw::midi_io::spawn_midi_out_worker(backend)
                 : daw::midi_io::spawn_midi_out_worker();
}

// The write epoch keeps rising across restarts of the thread.
std::uint64_t stored_write_epoch(TransportSnapshotSlot* slot) {
  if (slot == nullptr) return 0;
  auto stored = slot->lock();
  if (!stored || !**stored) return 0;
  return (**stored)->automation_write_epoch;
}

}  // namespace

EngineLoop::EngineLoop(EngineThreadArgs args)
    : now_(clock_or_steady(std::move(args.now))),
      events_(std::move(args.events)),
      recordings_base_(std::move(args.recordings_base)),
      commands_(std::move(args.commands)),
      own_sender_(std::move(args.own_sender)),
      audio_(std::move(args.audio)),
      input_factory_(std::move(args.input_factory)),
      latency_registry_(std::move(args.latency_registry)),
      snapshot_slot_(args.snapshot_slot ? std::move(args.snapshot_slot)
                                        : make_transport_snapshot_slot()),
      timeline_slot_(args.timeline_slot ? std::move(args.timeline_slot)
                                        : make_shared_timeline_slot()),
      retire_queue_(std::move(args.retire_queue)),
      state_(now_),
      midi_out_(std::make_unique<daw::midi_io::EngineMidiOutput>(spawn_worker(args.midi_backend))),
      note_ingress_{daw::new_uuid_v4(), now_(), false, 0},
      hub_(new_engine_event_hub(events_, std::move(args.ara_status))),
      capture_progress_{{}, now_()},
      context_{events_,
               state_,
               midi_input_,
               recording_notes_,
               snapshot_dirty_,
               own_sender_,
               *midi_out_,
               auto_input_,
               audio_,
               input_activity_,
               note_ingress_,
               mappings_,
               capture_,
               *hub_,
               write_locks_,
               input_factory_.get(),
               latency_registry_.get(),
               &transport_requests_} {
  write_locks_.epoch = stored_write_epoch(snapshot_slot_.get());
  midi_input_.open_port = std::move(args.midi_input_opener);
}

EngineLoop::~EngineLoop() = default;

bool EngineLoop::run_turn() {
  if (ended_) return false;
  // The turn's MIDI reaches the output worker in one hand-over, when the turn ends.
  const auto midi_batch = midi_out_->batch();
  AudioRuntimeSlot& runtime = audio_.runtime_slot();
  if (sync_engine_stream_format(state_, runtime, stream_format_, transport_requests_,
                                input_factory_.get())) {
    snapshot_dirty_ = true;
  }
  drain_engine_plugin_events(state_, runtime, retire_queue_.get());
  // Hardware inputs nobody listens to any more close here at the latest.
  if (input_factory_) (void)input_factory_->sync_fanout();

  DispatchOutcome deferred;
  for (;;) {
    Received<EngineCommand> received = commands_.try_receive();
    if (received.status == ReceiveStatus::Empty) break;
    if (received.status == ReceiveStatus::Disconnected ||
        std::holds_alternative<engine_command::Shutdown>(*received.value)) {
      ended_ = true;
      return false;
    }
    deferred = dispatch_engine_command(std::move(*received.value), context_);
    // Later commands wait for the next turn, so the reply follows this turn's snapshot.
    if (deferred) break;
  }

  apply_session_outputs(state_.session.take_session_outputs());
  if (state_.session.transport().status == daw::transport::TransportStatus::Playing) {
    advance_engine_transport(state_, io());
    apply_session_outputs(state_.session.take_session_outputs());
    raise_loop_wrap(state_.session.take_loop_wrap(), state_.session.record_mode,
                    capture_.capturing(), events_);
    snapshot_dirty_ = true;
  }

  publish_transport_snapshot(snapshot_dirty_, snapshot_revision_, state_, write_locks_.epoch,
                             write_locks_.lock_revision, *snapshot_slot_, events_);
  if (deferred) (void)std::move(deferred->sender).send(std::move(deferred->value));

  const EngineInstant turn_now = now();
  midi_input_activity_emitter(input_activity_, events_, turn_now);
  midi_output_activity_emitter(midi_out_->notes(), events_, turn_now);
  apply_mapping_outputs();
  midi_monitor_emitter(mappings_, events_, turn_now);
  capture_progress_emitter(capture_progress_, capture_.receive_progress(), events_, turn_now);

  capture_.spawn_wav_writer(recordings_base_);
  for (protocol::RecordedAudioClip& clip :
       capture_.commit_written_takes(latency_registry_.get(), state_.session.transport().tempo_map,
                                     state_.session.clock_sample_rate())) {
    events_(backend_event::RecordedAudioClip{std::move(clip)});
  }
  return true;
}

void EngineLoop::apply_session_outputs(SessionOutputs outputs) {
  // Each notice ends, on the audio thread, the stretch of the timeline that the changes
  // handed out ahead belong to: the next window sends the lanes again from its start.
  if (!outputs.notices.empty()) state_.session.playback().automation_chase = true;
  // A jump while playing goes out after its first window's MIDI blocks, so that the audio
  // thread has them from the jump's first frame on (they wait for the jump: see
  // jump_loop_base), and before the window's automation. Not when a new MIDI epoch follows
  // it, which would drop the window.
  auto jump = std::find_if(outputs.notices.begin(), outputs.notices.end(), [](const auto& notice) {
    return notice.kind == TransportNoticeKind::Play || notice.kind == TransportNoticeKind::Seek;
  });
  if (!outputs.advanced ||
      std::any_of(jump, outputs.notices.end(), [](const TransportNotice& notice) {
        return notice.kind == TransportNoticeKind::ProjectRevision;
      })) {
    jump = outputs.notices.end();
  }
  for (auto notice = outputs.notices.begin(); notice != jump; ++notice)
    transport_requests_.push(std::move(*notice));
  // A request the ring refuses waits for the next turn, ahead of anything newer.
  if (transport_requests_.waiting() != 0)
    (void)send_transport_to_engine(transport_requests_, audio_);

  if (outputs.pending_timeline) {
    if (auto slot = timeline_slot_->lock()) **slot = outputs.pending_timeline;
    detect_projection_changes(*hub_, outputs.pending_timeline);
  }
  for (daw::midi::MidiOutCommand& command : outputs.midi_messages) {
    midi_out_->send(std::move(command));
  }
  // After a jump every instrument's held notes stop; the next window plays from the new place.
  if (outputs.jumped) state_.all_notes_off_pending = true;
  if (!outputs.instrument_blocks.empty()) {
    PendingInstrumentBlocks blocks;
    for (InstrumentMidiBlock& block : outputs.instrument_blocks) {
      const auto& instruments = state_.instruments;
      auto found = std::find_if(instruments.begin(), instruments.end(), [&](const auto& binding) {
        return binding.track_id == block.instrument_track_id;
      });
      if (found != instruments.end()) {
        blocks.push_back({found->runtime_id, std::move(block.block)});
      }
    }
    append_pending_instrument_blocks(state_, std::move(blocks));
  }
  if (outputs.wrap_window) render_wrap_blocks(state_, *outputs.wrap_window);
  if (outputs.advanced) state_.render_window = true;

  const std::optional<SampleWindow> window =
      run_instrument_steps(state_, audio_.runtime_slot(), transport_requests_);
  if (jump != outputs.notices.end()) {
    for (; jump != outputs.notices.end(); ++jump)
      transport_requests_.push(std::move(*jump));
    (void)send_transport_to_engine(transport_requests_, audio_);
  }
  // The window's automation goes out after the jump: the audio thread drops every strip and
  // parameter change still waiting for a frame of the old position when the jump comes.
  feed_window_automation(state_, window, write_locks_, audio_, transport_requests_);
}

void EngineLoop::apply_mapping_outputs() {
  MappingOutputs outputs =
      evaluate_pending_mapping_values(mappings_, [this](const project::AutomationTarget& target) {
        return installed_mapping_value(state_, target);
      });
  if (!outputs.intents.empty()) {
    events_(backend_event::MidiMacroIntent{{std::move(outputs.intents)}});
  }
  if (outputs.parameters.empty() || !state_.installed) return;
  std::vector<AudioCommand> commands =
      mapped_writes_to_audio_commands(outputs.parameters, *state_.installed);
  auto runtime = audio_.runtime_slot().lock();
  if (!runtime || !**runtime) return;
  for (AudioCommand& command : commands) {
    (void)(**runtime)->submit_audio_command(std::move(command));
  }
}

bool EngineLoop::audio_runtime_running() {
  auto runtime = audio_.runtime_slot().lock();
  return runtime && **runtime;
}

void EngineLoop::finish() {
  if (finished_) return;
  finished_ = true;
  if (capture_.capturing()) stop_recording(context_);
  // Stopped directly, not through the dispatch: no write pass ends and no event is raised.
  state_.session.stop(io());
  SessionOutputs outputs = state_.session.take_session_outputs();
  if (!audio_runtime_running()) {
    // Nothing plays without a runtime, and no later turn would take a held request.
    outputs.notices.clear();
    transport_requests_.clear();
  }
  apply_session_outputs(std::move(outputs));
  engine_plugin_sweep(*hub_);
  capture_.spawn_wav_writer(recordings_base_);
  capture_.join_wav_writers();
  capture_.drain_written_takes();
  // Nothing is committed now: the page hears of none of these, so each file is named here.
  // Pending progress is dropped with the loop.
  capture_.log_uncommitted_takes();
}

void run_engine_thread(EngineThreadArgs args) {
  daw::set_thread_role(daw::ThreadRole::engine);
  try {
    EngineLoop loop(std::move(args));
    while (loop.run_turn())
      std::this_thread::sleep_for(kEngineTurnSleep);
    loop.finish();
  } catch (const std::exception& failure) {
    daw::log_line("[engine] ", std::string("engine thread ended by a failure: ") + failure.what());
  } catch (...) {
    daw::log_line("[engine] ", "engine thread ended by a failure");
  }
}

}  // namespace korvanel::runtime
