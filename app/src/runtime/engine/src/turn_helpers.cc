#include "korvanel/runtime/engine/turn_helpers.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/saturating.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/input_hub.h"
#include "korvanel/runtime/session/engine_clock.h"
#include "korvanel/runtime/session/playback_reload.h"
#include "korvanel/runtime/session/routing_queries.h"

namespace korvanel::runtime {

namespace {

namespace c = protocol;

bool same_stream(const std::weak_ptr<const TransportRecord>& known,
                 const std::shared_ptr<const TransportRecord>& current) {
  return !known.owner_before(current) && !current.owner_before(known);
}

bool due(const std::optional<EngineInstant>& last, EngineInstant now) {
  return !last || now - *last >= kEngineBatchInterval;
}

}  // namespace

bool sync_engine_stream_format(EngineThreadState& state, AudioRuntimeSlot& slot,
                               StreamFormatTracker& tracker, TransportRequestQueue& requests,
                               InputHub* inputs) {
  std::shared_ptr<const TransportRecord> record;
  std::uint32_t rate = 0;
  {
    auto runtime = slot.lock();
    if (runtime && **runtime) {
      record = (**runtime)->shared_transport();
      rate = (**runtime)->stream_format().sample_rate;
    }
  }
  if (!record) {
    const bool had_stream = tracker.stream_known;
    const std::uint32_t last_rate = tracker.rate_known ? tracker.rate : 48000;
    tracker = StreamFormatTracker{};
    if (!had_stream) return false;
    engine_clock_reset(state.session, last_rate);
    return true;
  }
  if (rate == 0) rate = 48000;
  const bool stream_changed = !tracker.stream_known || !same_stream(tracker.stream, record);
  const bool rate_changed = !tracker.rate_known || tracker.rate != rate;
  if (!stream_changed && !rate_changed) return false;
  if (stream_changed) {
    engine_clock_use_audio_source(state.session, record);
    tracker.stream = record;
    tracker.stream_known = true;
  }
  // Events and breakpoints are placed in samples at the stream's rate.
  (void)rebuild_runtime_at_sample_rate(state, rate);
  if (stream_changed) {
    // Nothing queued for the old runtime, or while none ran, may land on the new one.
    requests.clear();
    state.session.hand_transport_to_new_runtime();
  }
  // Hardware inputs resample to the engine's rate: their streams reopen at the new one.
  if (inputs != nullptr) inputs->set_fanout_generation(rate);
  tracker.rate = rate;
  tracker.rate_known = true;
  return true;
}

void drain_engine_plugin_events(EngineThreadState& state, AudioRuntimeSlot& slot,
                                PluginRetireQueue* retire) {
  std::vector<ReclaimItem> items;
  {
    auto runtime = slot.lock();
    if (!runtime || !**runtime) return;
    AudioRuntime& audio = ***runtime;
    items = audio.drain_reclaim_ring();
    (void)audio.submit_audio_command(AudioCommand(cmd::PruneTaps{}));
  }
  // The window's blocks come back to be the next window's room, instead of a fresh 32 KB
  // allocation per instrument every turn; so do the automation lists.
  const auto recycle = [&state](daw::engine::MidiBlockPtr& block) {
    if (block) state.recycle_window_block(std::move(*block));
  };
  for (ReclaimItem& item : items) {
    if (auto* block = std::get_if<ReclaimItem::kMidiBlock>(&item.payload)) recycle(*block);
    if (auto* list = std::get_if<ReclaimItem::kMidiBlockList>(&item.payload)) {
      for (cmd::NodeMidiBlock& entry : *list) {
        recycle(entry.block);
        recycle(entry.displaced);
      }
    }
    if (auto* list = std::get_if<ReclaimItem::kAutomationList>(&item.payload)) {
      state.automation_outbox.recycle(std::move(*list));
    }
  }
  // Released outside the slot's lock: a teardown may take its time.
  route_reclaimed(std::move(items), retire);
}

void publish_transport_snapshot(bool& dirty, std::uint64_t& revision,
                                const EngineThreadState& state, std::uint64_t write_epoch,
                                std::uint64_t write_lock_revision, TransportSnapshotSlot& slot,
                                const BackendEventSink& events) {
  if (!dirty) return;
  revision = daw::saturating_add<std::uint64_t>(revision, 1);
  daw::transport::TransportSnapshot snapshot = state.session.transport_snapshot();
  snapshot.snapshot_revision = revision;
  snapshot.automation_write_epoch = write_epoch;
  snapshot.automation_write_lock_revision = write_lock_revision;
  if (auto stored = slot.lock()) **stored = snapshot;
  events(backend_event::TransportSnapshotChanged{snapshot});
  dirty = false;
}

std::optional<std::uint32_t> running_output_sample_rate(AudioRuntimeSlot& slot) {
  auto runtime = slot.lock();
  if (!runtime || !**runtime) return std::nullopt;
  return (**runtime)->stream_format().sample_rate;
}

void midi_input_activity_emitter(MidiInputActivityRecord& record, const BackendEventSink& events,
                                 EngineInstant now) {
  if (record.pending.empty() || !due(record.last_emit, now)) return;
  record.last_emit = now;
  events(backend_event::MidiInputActivity{{std::exchange(record.pending, {})}});
}

void midi_output_activity_emitter(daw::midi_io::ActiveNoteTracker& tracker,
                                  const BackendEventSink& events, EngineInstant now) {
  if (!due(tracker.last_emit(), now)) return;
  auto& channels = tracker.channels();
  std::vector<c::MidiOutputActivity> activities;
  for (const auto& [key, channel] : channels) {
    if (!channel.changed) continue;
    activities.push_back({key.first, key.second, channel.velocity, channel.sounding});
  }
  if (activities.empty()) return;
  for (auto it = channels.begin(); it != channels.end();) {
    it->second.velocity = 0;
    it->second.changed = false;
    it = it->second.sounding == 0 ? channels.erase(it) : std::next(it);
  }
  tracker.last_emit() = now;
  events(backend_event::MidiOutputActivity{{std::move(activities)}});
}

void midi_monitor_emitter(MidiMappingRuntime& mappings, const BackendEventSink& events,
                          EngineInstant now) {
  if (mappings.monitor_buffer.empty() || !due(mappings.last_monitor_batch, now)) return;
  mappings.last_monitor_batch = now;
  events(backend_event::MidiMonitorEvent{{std::exchange(mappings.monitor_buffer, {})}});
}

void capture_progress_emitter(CaptureProgressBatch& batch,
                              std::vector<c::RecordingCaptureProgress> received,
                              const BackendEventSink& events, EngineInstant now) {
  for (c::RecordingCaptureProgress& progress : received) {
    batch.pending.push_back(std::move(progress));
  }
  if (batch.pending.empty() || now - batch.last_batch < kEngineBatchInterval) return;
  batch.last_batch = now;
  events(backend_event::CaptureProgress{std::exchange(batch.pending, {})});
}

void raise_loop_wrap(std::optional<double> loop_start, bool record_mode, bool capturing,
                     const BackendEventSink& events) {
  if (!loop_start || !(record_mode || capturing)) return;
  events(backend_event::LoopWrap{{*loop_start}});
}

MappingOutputs evaluate_pending_mapping_values(MidiMappingRuntime& mappings,
                                               const MappingValueLookup& current_value) {
  MappingOutputs outputs;
  if (mappings.pending.empty()) return outputs;
  const std::map<std::size_t, std::uint8_t> pending = std::exchange(mappings.pending, {});
  for (const auto& [index, raw] : pending) {
    if (index >= mappings.rows.size() || index >= mappings.takeover.size()) continue;
    const MidiMappingRow& row = mappings.rows[index];
    const double scaled =
        daw::midi::mapping_scale_value(raw, row.range.low, row.range.high, row.invert);
    daw::midi::SoftTakeoverState& takeover = mappings.takeover[index];
    if (const auto* macro = std::get_if<project::MidiMappingMacroTarget>(&row.target)) {
      if (auto value =
              daw::midi::soft_takeover_update(takeover, row.takeover, scaled, false, 0.0)) {
        outputs.intents.push_back({macro->macro_id, *value});
      }
    } else if (const auto* parameter =
                   std::get_if<project::MidiMappingParameterTarget>(&row.target)) {
      const std::optional<double> current =
          current_value ? current_value(parameter->parameter) : std::nullopt;
      if (auto value = daw::midi::soft_takeover_update(
              takeover, row.takeover, scaled, current.has_value(), current.value_or(0.0))) {
        outputs.parameters.push_back({row.id, parameter->parameter, raw, *value});
      }
    }
    // Command rows act when their message arrives.
  }
  return outputs;
}

std::optional<double> installed_mapping_value(const EngineThreadState& state,
                                              const project::AutomationTarget& target) {
  if (!state.installed) return std::nullopt;
  return base_automation_value(state.installed->track_mix, target);
}

std::vector<AudioCommand> mapped_writes_to_audio_commands(
    const std::vector<MappedParameterWrite>& writes, const RuntimePlaybackState& state) {
  std::vector<AudioCommand> commands;
  for (const MappedParameterWrite& write : writes) {
    const project::AutomationTarget& target = write.target;
    const auto value = static_cast<float>(std::clamp(write.value, 0.0, 1.0));
    if (target.kind == project::automation_kind::kGain) {
      commands.push_back(automation_volume_command(
          target.track_id, daw::audio_graph::track_input_node_id(target.track_id),
          daw::scheduler::automation_value_to_gain_db(value), 0));
    } else if (target.kind == project::automation_kind::kPan) {
      commands.push_back(automation_pan_command(
          target.track_id, daw::audio_graph::track_input_node_id(target.track_id),
          2.0f * value - 1.0f, 0));
    } else if (target.kind == project::automation_kind::kPluginParam && target.param_id) {
      if (auto slot = find_plugin_slot(state.plugin_slots, target)) {
        commands.push_back(cmd::SetPluginParameter{slot->slot_kind, slot->slot_index,
                                                   *target.param_id, value, 0, slot->node});
      }
    }
  }
  return commands;
}

bool automation_write_locked(const AutomationWriteLockSlot& locks,
                             const daw::scheduler::AutomationBreakpointTarget& target) {
  return std::any_of(locks.locks.begin(), locks.locks.end(),
                     [&](const AutomationWriteLock& lock) { return lock.holds(target); });
}

namespace {

// Adds the breakpoints the player just emitted, `shift` frames further into the window,
// leaving out the targets a write lock holds for the page's hand.
void add_window_points(EngineThreadState& state, std::uint64_t shift,
                       const AutomationWriteLockSlot& locks, AutomationTurn& turn) {
  PlaybackSessionState& playback = state.session.playback();
  if (state.session.automation_read) {
    for (const daw::scheduler::AutomationPointEvent& point : playback.automation_out) {
      if (!locks.locks.empty() && automation_write_locked(locks, point.breakpoint.target)) {
        continue;
      }
      const auto offset = daw::saturating_integer_cast<std::uint32_t>(
          daw::saturating_add<std::uint64_t>(point.frame_offset, shift));
      turn.add(automation_point_to_change(point.breakpoint, offset, state.automation_outbox));
    }
  }
  playback.automation_out.clear();
}

}  // namespace

void feed_window_automation(EngineThreadState& state, std::optional<SampleWindow> window,
                            const AutomationWriteLockSlot& locks, AudioEngineState& audio,
                            TransportRequestQueue& queue) {
  if (!window) return;
  PlaybackSessionState& playback = state.session.playback();
  playback.automation_out.clear();
  // Offsets count from the window's first block, placed as the MIDI blocks are.
  const std::uint64_t played = daw::saturating_add(window->start, state.session.loop_offset());
  // The whole turn's automation travels as one command, whatever the project holds.
  AutomationTurn turn(state.automation_outbox, played);
  // More breakpoints or lanes than the player's list holds are taken a list at a time: the
  // turn keeps each target's last value when its own list overflows, and nothing is left
  // behind for a later window.
  const auto take_lists = [&](std::uint64_t shift, const auto& fill) {
    for (bool more = true; more;) {
      more = fill();
      add_window_points(state, shift, locks, turn);
    }
  };
  // Every lane's value at `position`, `shift` frames into the window.
  const auto chase = [&](std::uint64_t position, std::uint64_t shift) {
    std::size_t lane = 0;
    take_lists(shift,
               [&] { return playback.automation.chase(position, playback.automation_out, lane); });
  };
  const auto feed = [&](std::uint64_t start, std::uint64_t end, std::uint64_t shift) {
    take_lists(shift,
               [&] { return playback.automation.advance(start, end, playback.automation_out); });
  };
  if (std::exchange(playback.automation_chase, false)) {
    // Whatever was handed out ahead is gone: every lane's value at the window's start, then
    // the window again from there.
    playback.automation.seek(window->start);
    playback.automation_past_loop_end = false;
    chase(window->start, 0);
  }
  const LoopedWindow looped =
      plan_looped_window(*window, state.session.loop_samples(), playback.automation_past_loop_end);
  // The player moves on even with read off, so turning it on later sends no backlog. Once it
  // plays the next pass, nothing is asked of it before the loop end: what it would hand out
  // then belongs to that pass.
  if (looped.before_end.end > looped.before_end.start) {
    feed(looped.before_end.start, looped.before_end.end, 0);
  }
  if (const std::optional<NextLoopPass>& next = looped.next_pass) {
    if (next->goes_back) {
      // A wrap is a jump for the lanes: from the wrap's frame each plays its value on the loop
      // start, as after a seek. A breakpoint on the loop start itself follows from the pass.
      playback.automation.seek(next->start);
      playback.automation_past_loop_end = true;
      chase(next->start, next->offset);
    }
    feed(next->start, next->end, next->offset);
  }
  send_automation_turn(turn, audio, &queue);
}

void chase_newly_locked_targets(EngineThreadState& state,
                                std::span<const AutomationWriteLock> before,
                                const AutomationWriteLockSlot& locks, AudioEngineState& audio,
                                TransportRequestQueue* queue) {
  const auto added = [&](const AutomationWriteLock& lock) {
    return std::find(before.begin(), before.end(), lock) == before.end();
  };
  if (std::none_of(locks.locks.begin(), locks.locks.end(), added)) return;
  PlaybackSessionState& playback = state.session.playback();
  std::vector<daw::scheduler::AutomationPlayer::LaneAt> lanes;
  playback.automation.lanes_at(state.session.clock_position_samples(), lanes);
  AutomationTurn turn(state.automation_outbox, cmd::kFromNextBlock);
  std::vector<cmd::AutomationChange> ended;
  for (const daw::scheduler::AutomationPlayer::LaneAt& lane : lanes) {
    const bool newly = std::any_of(locks.locks.begin(), locks.locks.end(), [&](const auto& lock) {
      return added(lock) && lock.holds(lane.breakpoint->target);
    });
    if (!newly) continue;
    // A value for now ends the changes its target has waiting; a lane with no value yet only
    // ends them.
    cmd::AutomationChange change =
        automation_point_to_change(*lane.breakpoint, 0, state.automation_outbox);
    change.ends_only = !lane.held;
    ended.push_back(change);
    turn.add(std::move(change));
  }
  // What the turns before handed out for them and the full ring still holds back goes too.
  if (queue != nullptr && !ended.empty()) {
    queue->for_each_waiting_command([&](AudioCommand& command) {
      auto* automation = std::get_if<cmd::QueueAutomation>(&command.payload);
      if (automation == nullptr) return;
      std::erase_if(automation->changes, [&](const cmd::AutomationChange& change) {
        return std::any_of(ended.begin(), ended.end(), [&](const cmd::AutomationChange& lock) {
          return same_automation_target(change, lock);
        });
      });
    });
  }
  send_automation_turn(turn, audio, queue);
}

}  // namespace korvanel::runtime
