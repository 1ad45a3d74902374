// The turn's helpers alone: the stream-format tracker against a runtime on the fake device,
// snapshot publishing, the page batches' pacing and the mapping evaluation.

#include "korvanel/runtime/engine/turn_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_device/fake_audio_backend.h"
#include "korvanel/runtime/audio_runtime.h"

namespace korvanel::runtime {
namespace {

using namespace std::chrono_literals;
namespace c = protocol;

// Collects every event the sink receives, in arrival order; of<T>() keeps only the events holding
// alternative T, in the same order, so a test can count one kind of event among others.
struct RecordedEvents {
  std::vector<BackendEvent> events;
  // The lambda captures this, so a RecordedEvents must outlive every sink it hands out.
  BackendEventSink sink() {
    return [this](BackendEvent event) { events.push_back(std::move(event)); };
  }
  template <typename T>
  std::vector<T> of() const {
    std::vector<T> found;
    for (const BackendEvent& event : events) {
      if (const T* item = std::get_if<T>(&event)) found.push_back(*item);
    }
    return found;
  }
};

// Builds a backend factory whose device list is one stereo output, "Speakers", offering only the
// given rate. Each call makes a new backend copy-constructed from the one captured here, so every
// start sees the same device list and pacing.
AudioBackendFactory fake_speakers(std::uint32_t rate) {
  daw::audio_device::FakeDeviceOptions options;
  options.devices = {
      {"Speakers", daw::audio_device::AudioDeviceDirection::Output, 2, {rate}, true}};
  options.pace = 500us;
  daw::audio_device::FakeAudioBackend backend(options);
  return [backend]() mutable {
    return daw::Expected<std::unique_ptr<daw::audio_device::AudioBackend>, daw::AudioEngineError>(
        std::make_unique<daw::audio_device::FakeAudioBackend>(backend));
  };
}

// Throwing while the guard is held leaves the mutex poisoned. The catch swallows the exception so
// the test can go on and use the poisoned mutex.
template <typename T>
void poison(daw::PoisonMutex<T>& mutex) {
  try {
    auto held = mutex.lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
}

// With an empty slot there is no stream to follow. Neither call reports a change, even the first,
// and the internal 44.1 kHz clock is kept.
TEST(SyncEngineStreamFormat, WithoutARuntimeNothingChangesAndTheClockIsLeftAlone) {
  EngineThreadState state;
  state.session.use_internal_clock(44100);
  AudioRuntimeSlot slot("engine state");
  StreamFormatTracker tracker;
  TransportRequestQueue requests;
  EXPECT_FALSE(sync_engine_stream_format(state, slot, tracker, requests));
  EXPECT_FALSE(sync_engine_stream_format(state, slot, tracker, requests));
  EXPECT_EQ(state.session.clock_sample_rate(), 44100u);
}

TEST(SyncEngineStreamFormat, FollowsAStreamOnceAndFallsBackToItsRateWhenItGoes) {
  AudioEngineState audio(fake_speakers(44100));
  ASSERT_TRUE(audio.start());
  EngineThreadState state;
  StreamFormatTracker tracker;
  TransportRequestQueue requests;
  // The first call sees a stream it has not followed yet and takes its rate. The second call right
  // after it finds nothing new.
  EXPECT_TRUE(sync_engine_stream_format(state, audio.runtime_slot(), tracker, requests));
  EXPECT_EQ(state.session.clock_sample_rate(), 44100u);
  // The same stream at the same rate: nothing to do.
  EXPECT_FALSE(sync_engine_stream_format(state, audio.runtime_slot(), tracker, requests));

  (**audio.runtime_slot().lock()).reset();
  // Losing the stream is itself a change, but the clock keeps the lost stream's 44100 rather than
  // some default. A repeat call reports nothing more.
  EXPECT_TRUE(sync_engine_stream_format(state, audio.runtime_slot(), tracker, requests));
  EXPECT_EQ(state.session.clock_sample_rate(), 44100u);
  EXPECT_FALSE(sync_engine_stream_format(state, audio.runtime_slot(), tracker, requests));
}

// The tracker tells runtimes apart by more than their rate: a restart at the same 48 kHz still
// counts as a new stream.
TEST(SyncEngineStreamFormat, ANewRuntimeIsANewStreamEvenAtTheSameRate) {
  AudioEngineState audio(fake_speakers(48000));
  ASSERT_TRUE(audio.start());
  EngineThreadState state;
  StreamFormatTracker tracker;
  TransportRequestQueue requests;
  EXPECT_TRUE(sync_engine_stream_format(state, audio.runtime_slot(), tracker, requests));
  (**audio.runtime_slot().lock()).reset();
  ASSERT_TRUE(audio.start());
  EXPECT_TRUE(sync_engine_stream_format(state, audio.runtime_slot(), tracker, requests));
}

// What a runtime that replaces another at another rate is handed, by the session's state: the
// loop always; a jump where the transport stands while playing (its first window rendered
// from there), the position while paused. What waited for a runtime meanwhile goes.
TEST(SyncEngineStreamFormat, ANewRuntimeGetsTheLoopAndTheTransportWhereItStandsAndNothingOlder) {
  using daw::transport::TransportStatus;
  // For one transport status: the kinds of notice the replacement runtime must receive, in order.
  struct HandOver {
    TransportStatus status;
    std::vector<TransportNoticeKind> notices;
  };
  // Playing hands over a Play, paused a Seek, stopped only the timeline; the Timeline notice,
  // which carries the loop, comes first in every case.
  const std::vector<HandOver> cases{
      {TransportStatus::Playing, {TransportNoticeKind::Timeline, TransportNoticeKind::Play}},
      {TransportStatus::Paused, {TransportNoticeKind::Timeline, TransportNoticeKind::Seek}},
      {TransportStatus::Stopped, {TransportNoticeKind::Timeline}}};
  for (const HandOver& tested : cases) {
    SCOPED_TRACE("status " + std::to_string(static_cast<int>(tested.status)));
    AudioEngineState audio(fake_speakers(48000));
    ASSERT_TRUE(audio.start());
    EngineThreadState state;
    StreamFormatTracker tracker;
    TransportRequestQueue requests;
    // The loop is set and the timeline rebuilt before the first sync, and that sync's outputs are
    // taken away so that only the hand-over's notices get checked.
    state.session.set_loop(true, 0.0, 8.0);
    state.session.rebuild_process_timeline();
    ASSERT_TRUE(sync_engine_stream_format(state, audio.runtime_slot(), tracker, requests));
    (void)state.session.take_session_outputs();
    state.session.transport().status = tested.status;
    state.session.transport().position = 2.5;  // 1.25 s at 120 bpm

    (**audio.runtime_slot().lock()).reset();
    EXPECT_TRUE(sync_engine_stream_format(state, audio.runtime_slot(), tracker, requests));
    requests.push(TransportNotice::seek(1.0, 0.5));
    AudioEngineState other(fake_speakers(44100));
    ASSERT_TRUE(other.start());
    **audio.runtime_slot().lock() = std::move(**other.runtime_slot().lock());
    EXPECT_TRUE(sync_engine_stream_format(state, audio.runtime_slot(), tracker, requests));

    EXPECT_EQ(requests.waiting(), 0u);
    EXPECT_EQ(state.session.clock_sample_rate(), 44100u);
    const std::uint64_t revision = state.session.transport_revision();
    SessionOutputs outputs = state.session.take_session_outputs();
    std::vector<TransportNoticeKind> kinds;
    for (const TransportNotice& notice : outputs.notices) kinds.push_back(notice.kind);
    EXPECT_EQ(kinds, tested.notices);
    const bool moves = tested.status != TransportStatus::Stopped;
    EXPECT_EQ(outputs.jumped, moves);
    EXPECT_EQ(outputs.advanced, tested.status == TransportStatus::Playing);
    // The transport revision steps once, and only when a jump is handed over, that is, when
    // playing or paused.
    EXPECT_EQ(revision, moves ? 1u : 0u);
    if (!moves) continue;
    const TransportNotice& jump = outputs.notices.back();
    EXPECT_EQ(jump.quarters, 2.5);
    // 2.5 quarters at 120 bpm is 1.25 s.
    EXPECT_EQ(jump.seconds, 1.25);
    EXPECT_EQ(jump.jump, 1u);
    if (outputs.advanced) {
      // The first window starts where the transport stands, counted at the new rate: 1.25 s ×
      // 44100 = 55125 samples.
      EXPECT_EQ(state.session.window_position_samples(), 55125u);
    }
    EXPECT_EQ(state.session.transport().position, 2.5);
  }
}

// The tracker claims a stream, but its rate never reached the session (the clock is still 22050).
// Losing that stream puts the own clock at 48000 and clears stream_known.
TEST(SyncEngineStreamFormat, AStreamLostBeforeItsRateWasKnownLeavesTheOwnClockAt48k) {
  EngineThreadState state;
  state.session.use_internal_clock(22050);
  AudioRuntimeSlot slot("engine state");
  StreamFormatTracker tracker;
  TransportRequestQueue requests;
  tracker.stream_known = true;
  EXPECT_TRUE(sync_engine_stream_format(state, slot, tracker, requests));
  EXPECT_EQ(state.session.clock_sample_rate(), 48000u);
  EXPECT_FALSE(tracker.stream_known);
}

// A poisoned slot behaves as an empty one: no change, no rate, and draining with no sink neither
// throws nor fails.
TEST(SyncEngineStreamFormat, APoisonedSlotCountsAsNoRuntime) {
  EngineThreadState state;
  AudioRuntimeSlot slot("engine state");
  poison(slot);
  StreamFormatTracker tracker;
  TransportRequestQueue requests;
  EXPECT_FALSE(sync_engine_stream_format(state, slot, tracker, requests));
  drain_engine_plugin_events(state, slot, nullptr);  // nothing drained, nothing fails
  EXPECT_FALSE(running_output_sample_rate(slot).has_value());
}

TEST(RunningOutputSampleRate, IsTheOpenedStreamsRate) {
  AudioEngineState audio(fake_speakers(44100));
  // The rate is only known once a stream has opened.
  EXPECT_FALSE(running_output_sample_rate(audio.runtime_slot()).has_value());
  ASSERT_TRUE(audio.start());
  EXPECT_EQ(running_output_sample_rate(audio.runtime_slot()), 44100u);
  EngineThreadState state;
  drain_engine_plugin_events(state, audio.runtime_slot(), nullptr);
}

// room records the address of the window block's event storage, so the end of the test can tell
// whether that same storage comes back for reuse.
TEST(DrainEnginePluginEvents, AWindowBlockTheAudioThreadHandsBackIsTheNextTurnsRoom) {
  AudioEngineState audio(fake_speakers(48000));
  ASSERT_TRUE(audio.start());
  EngineThreadState state;
  daw::scheduler::InstrumentBlockList& list = state.window_blocks();
  daw::scheduler::InstrumentBlock& slot = list.prepare_next();
  list.commit_next();
  const daw::midi::MidiEvent* room = slot.block.events().data();

  // No node takes them, so the audio thread hands both back; the small one is not a window
  // block and is released.
  ASSERT_TRUE(audio.send_audio_command(cmd::QueueMidiBlock{
      77,
      std::make_unique<daw::midi::MidiEventBlock>(daw::midi::MidiEventBlock::with_capacity(128))}));
  // Both blocks go to node 77; the first has only 128 slots of capacity.
  ASSERT_TRUE(audio.send_audio_command(
      cmd::QueueMidiBlock{77, std::make_unique<daw::midi::MidiEventBlock>(std::move(slot.block))}));
  // The hand-back is asynchronous, so the test drains repeatedly, up to 5 s, until a spare
  // appears.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (list.spare_count() == 0 && std::chrono::steady_clock::now() < deadline) {
    drain_engine_plugin_events(state, audio.runtime_slot(), nullptr);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(list.spare_count(), 1u);

  // After clearing, prepare_next hands out the returned block again (same storage), which uses up
  // the single spare.
  list.clear();
  EXPECT_EQ(list.prepare_next().block.events().data(), room);
  EXPECT_EQ(list.spare_count(), 0u);
}

// With the flag down nothing is published, and the slot stays empty.
TEST(PublishTransportSnapshot, OnlyADirtyFlagPublishesAndOnlyOnce) {
  EngineThreadState state;
  TransportSnapshotSlot slot("transport snapshot", std::nullopt);
  RecordedEvents recorded;
  bool dirty = false;
  std::uint64_t revision = 0;
  publish_transport_snapshot(dirty, revision, state, 3, 4, slot, recorded.sink());
  EXPECT_TRUE(recorded.events.empty());
  EXPECT_FALSE(**slot.lock());

  // Raised twice in one turn: one snapshot, one revision step.
  dirty = true;
  // A second raise in the same turn is the same flag, not a second request.
  dirty = true;
  publish_transport_snapshot(dirty, revision, state, 3, 4, slot, recorded.sink());
  // The flag was lowered by the first call, so this second call publishes nothing.
  publish_transport_snapshot(dirty, revision, state, 3, 4, slot, recorded.sink());
  EXPECT_FALSE(dirty);
  EXPECT_EQ(revision, 1u);
  const auto published = recorded.of<backend_event::TransportSnapshotChanged>();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].snapshot.snapshot_revision, 1u);
  // The write epoch (3) and lock revision (4) passed in are copied into the snapshot as given.
  EXPECT_EQ(published[0].snapshot.automation_write_epoch, 3u);
  EXPECT_EQ(published[0].snapshot.automation_write_lock_revision, 4u);
  EXPECT_EQ(published[0].snapshot.bpm, 120.0f);
  // The slot holds the very snapshot the event carried.
  EXPECT_EQ(**slot.lock(), published[0].snapshot);
}

// Even with a poisoned slot the event is still raised and the flag lowered. A revision already at
// its maximum stays there instead of wrapping to 0.
TEST(PublishTransportSnapshot, APoisonedSlotStillRaisesTheEventAndTheRevisionSaturates) {
  EngineThreadState state;
  TransportSnapshotSlot slot("transport snapshot", std::nullopt);
  poison(slot);
  RecordedEvents recorded;
  bool dirty = true;
  std::uint64_t revision = std::numeric_limits<std::uint64_t>::max();
  publish_transport_snapshot(dirty, revision, state, 0, 0, slot, recorded.sink());
  EXPECT_FALSE(dirty);
  EXPECT_EQ(revision, std::numeric_limits<std::uint64_t>::max());
  ASSERT_EQ(recorded.of<backend_event::TransportSnapshotChanged>().size(), 1u);
}

// A three-byte short message sent to the output named "out".
daw::midi::MidiOutCommand short_message(std::uint8_t status, std::uint8_t data1,
                                        std::uint8_t data2) {
  return daw::midi::midi_out::ShortMessage{
      daw::midi::PackedMidiMessage::from_bytes(status, data1, data2, 3), "out"};
}

// Channel 0 gets a note-on (velocity 100); channel 1 gets a note-on (20) and then its note-off
// before the first batch goes out.
TEST(MidiOutputActivityEmitter, RaisesChangedChannelsAtMostEvery33msAndForgetsSilentOnes) {
  daw::midi_io::ActiveNoteTracker tracker;
  RecordedEvents recorded;
  const EngineInstant start{};
  midi_output_activity_emitter(tracker, recorded.sink(), start);  // nothing changed yet
  EXPECT_TRUE(recorded.events.empty());

  tracker.observe(short_message(0x90, 60, 100));
  tracker.observe(short_message(0x91, 61, 20));
  tracker.observe(short_message(0x81, 61, 0));
  // The first batch goes at once: channel 0 with 100 and one note, channel 1 with 20 and none
  // left.
  midi_output_activity_emitter(tracker, recorded.sink(), start);
  // Too soon for the next batch, however much changed.
  tracker.observe(short_message(0x80, 60, 0));
  // 32 ms after the last batch is too soon, and the note-off waits; at 33 ms it goes out as
  // channel 0 with 0 and 0.
  midi_output_activity_emitter(tracker, recorded.sink(), start + 32ms);
  midi_output_activity_emitter(tracker, recorded.sink(), start + 33ms);

  const auto batches = recorded.of<backend_event::MidiOutputActivity>();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].payload.activities,
            (std::vector<c::MidiOutputActivity>{{"out", 0, 100, 1}, {"out", 1, 20, 0}}));
  EXPECT_EQ(batches[1].payload.activities, (std::vector<c::MidiOutputActivity>{{"out", 0, 0, 0}}));
  // Once their silence has been reported, silent channels are dropped from the tracker.
  EXPECT_TRUE(tracker.channels().empty());
}

TEST(MidiInputActivityEmitter, TakesThePendingPulsesAtMostEvery33ms) {
  MidiInputActivityRecord record;
  RecordedEvents recorded;
  const EngineInstant start{};
  // Nothing pending, so no batch and no new batch time.
  midi_input_activity_emitter(record, recorded.sink(), start);
  record.pending.push_back({"keys", 2, c::MidiActivityKind::pulse, std::nullopt});
  midi_input_activity_emitter(record, recorded.sink(), start);
  record.pending.push_back({"keys", 3, c::MidiActivityKind::pulse, std::nullopt});
  // 10 ms after the first batch the second pulse stays pending; at 40 ms it goes as a batch of its
  // own.
  midi_input_activity_emitter(record, recorded.sink(), start + 10ms);
  EXPECT_EQ(record.pending.size(), 1u);
  midi_input_activity_emitter(record, recorded.sink(), start + 40ms);
  const auto batches = recorded.of<backend_event::MidiInputActivity>();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[1].payload.activities[0].channel, 3u);
  EXPECT_TRUE(record.pending.empty());
}

TEST(MidiMonitorEmitter, TheFirstBatchGoesAtOnceThenAtMostEvery33ms) {
  MidiMappingRuntime mappings;
  RecordedEvents recorded;
  const EngineInstant start{};
  mappings.monitor_buffer.push_back({"keys", 1, "cc", 7, 64, "control"});
  // The first batch goes at once; the one 20 ms later is held back.
  midi_monitor_emitter(mappings, recorded.sink(), start);
  mappings.monitor_buffer.push_back({"keys", 1, "cc", 7, 65, "control"});
  midi_monitor_emitter(mappings, recorded.sink(), start + 20ms);
  EXPECT_EQ(recorded.of<backend_event::MidiMonitorEvent>().size(), 1u);
  // The monitor went off and on again: the last batch is forgotten.
  mappings.last_monitor_batch.reset();
  midi_monitor_emitter(mappings, recorded.sink(), start + 21ms);
  EXPECT_EQ(recorded.of<backend_event::MidiMonitorEvent>().size(), 2u);
}

TEST(CaptureProgressEmitter, RecordsWithin33msOfTheLastBatchWaitAndGoTogether) {
  const EngineInstant start{};
  // The batch's last send is at start, so items arriving within 33 ms of it are kept pending.
  CaptureProgressBatch batch{{}, start};
  RecordedEvents recorded;
  capture_progress_emitter(batch, {c::RecordingCaptureProgress{}}, recorded.sink(), start + 10ms);
  capture_progress_emitter(batch, {c::RecordingCaptureProgress{}}, recorded.sink(), start + 20ms);
  EXPECT_TRUE(recorded.events.empty());
  // At 33 ms both earlier items go out as one event, though this call adds none.
  capture_progress_emitter(batch, {}, recorded.sink(), start + 33ms);
  const auto batches = recorded.of<backend_event::CaptureProgress>();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].items.size(), 2u);
  EXPECT_TRUE(batch.pending.empty());
}

// A wrap with no loop start (nullopt) never raises; a wrap with a start raises once when either
// flag is on.
TEST(RaiseLoopWrap, OnlyWhileRecordModeIsOnOrCaptureRuns) {
  struct Case {
    bool record_mode;
    bool capturing;
    std::size_t raised;
  };
  for (const Case& each :
       {Case{false, false, 0}, Case{true, false, 1}, Case{false, true, 1}, Case{true, true, 1}}) {
    RecordedEvents recorded;
    raise_loop_wrap(4.0, each.record_mode, each.capturing, recorded.sink());
    raise_loop_wrap(std::nullopt, each.record_mode, each.capturing, recorded.sink());
    const auto raised = recorded.of<backend_event::LoopWrap>();
    ASSERT_EQ(raised.size(), each.raised) << each.record_mode << each.capturing;
    if (!raised.empty()) {
      EXPECT_EQ(raised[0].payload.loop_start_beats, 4.0);
    }
  }
}

// A target naming only track and kind; the other fields are left at their defaults.
project::AutomationTarget target_of(std::string track, std::string kind) {
  project::AutomationTarget target;
  target.track_id = std::move(track);
  target.kind = std::move(kind);
  return target;
}

MidiMappingRow row(std::string id, project::MidiMappingTarget target,
                   daw::midi::TakeoverMode takeover = daw::midi::TakeoverMode::Jump) {
  MidiMappingRow mapping;
  mapping.id = std::move(id);
  mapping.target = std::move(target);
  mapping.takeover = takeover;
  return mapping;
}

// Sizes the per-row state to match the rows, since evaluation looks it up by row index.
void install(MidiMappingRuntime& mappings, std::vector<MidiMappingRow> rows) {
  mappings.rows = std::move(rows);
  mappings.last_command_values.assign(mappings.rows.size(), 0);
  mappings.takeover.assign(mappings.rows.size(), {});
}

TEST(EvaluatePendingMappingValues, MacrosAndParametersInRowOrderCommandsAndStrayIndicesDropped) {
  MidiMappingRuntime mappings;
  const project::AutomationTarget gain = target_of("t1", "gain");
  install(mappings, {row("cmd", project::MidiMappingCommandTarget{"transport.play"}),
                     row("macro", project::MidiMappingMacroTarget{"m1"}),
                     row("gain", project::MidiMappingParameterTarget{gain})});
  mappings.rows[1].invert = true;
  // Pending entries are (row, value): gain at 127 gives 1.0; the command row at 0 gives no output;
  // the inverted macro at 0 gives 1.0; row 7 does not exist and is dropped.
  mappings.pending = {{2, 127}, {0, 100}, {1, 0}, {7, 64}};
  std::vector<project::AutomationTarget> asked;
  const MappingOutputs outputs =
      evaluate_pending_mapping_values(mappings, [&](const project::AutomationTarget& target) {
        asked.push_back(target);
        return std::optional<double>(0.25);
      });
  EXPECT_TRUE(mappings.pending.empty());
  EXPECT_EQ(outputs.intents, (std::vector<c::MidiMacroIntent>{{"m1", 1.0}}));
  EXPECT_EQ(outputs.parameters, (std::vector<MappedParameterWrite>{{"gain", gain, 127, 1.0}}));
  // The current value is looked up only for parameter rows, once, here for gain.
  EXPECT_EQ(asked, (std::vector<project::AutomationTarget>{gain}));
  // The first call consumed everything pending, so a second call with no lookup produces nothing.
  EXPECT_TRUE(evaluate_pending_mapping_values(mappings, {}).intents.empty());
}

TEST(EvaluatePendingMappingValues, APickupParameterWaitsUntilTheControllerReachesIt) {
  MidiMappingRuntime mappings;
  const project::AutomationTarget pan = target_of("t1", "pan");
  install(mappings,
          {row("pan", project::MidiMappingParameterTarget{pan}, daw::midi::TakeoverMode::Pickup)});
  const MappingValueLookup centre = [](const project::AutomationTarget&) {
    return std::optional<double>(0.5);
  };
  mappings.pending = {{0, 0}};
  // Under Pickup the parameter stands at 0.5 and the controller at 0 is far from it, so no write
  // is made.
  EXPECT_TRUE(evaluate_pending_mapping_values(mappings, centre).parameters.empty());
  mappings.pending = {{0, 64}};
  // 64 lies next to 0.5 (64/127 ≈ 0.504), so the controller has reached the parameter and the
  // write goes through.
  EXPECT_EQ(evaluate_pending_mapping_values(mappings, centre).parameters.size(), 1u);
}

TEST(MappedWrites, GainAndPanBecomeMixerCommandsOtherKindsNothing) {
  RuntimePlaybackState state;
  const std::vector<MappedParameterWrite> writes{
      {"a", target_of("t1", "gain"), 127, 1.0},
      {"b", target_of("t1", "pan"), 0, 0.0},
      {"c", target_of("t1", "mute"), 127, 1.0},
      {"d", target_of("t1", "pluginParam"), 127, 1.0},  // no parameter id, no known slot
  };
  const std::vector<AudioCommand> commands = mapped_writes_to_audio_commands(writes, state);
  // Only gain and pan become commands, in write order, so the pan command is second.
  ASSERT_EQ(commands.size(), 2u);
  const auto* pan = std::get_if<cmd::SetPanByKey>(&commands[1].payload);
  ASSERT_NE(pan, nullptr);
  // A normalised pan of 0.0 becomes hard left, -1.0.
  EXPECT_EQ(pan->pan, -1.0f);
}

TEST(AutomationWriteLocked, AnyLockOfTheSlotHoldsTheTarget) {
  using daw::scheduler::AutomationBreakpointTarget;
  using daw::scheduler::AutomationTargetKind;
  AutomationWriteLockSlot locks;
  locks.active = true;
  locks.locks = {AutomationWriteLock::mixer(AutomationTargetKind::Gain, "t1"),
                 AutomationWriteLock::plugin(AutomationTargetKind::PluginParam, 9, 2, 0, 1)};
  // A mixer lock matches on kind and track: Gain on t1 is held, Pan on t1 is not.
  EXPECT_TRUE(automation_write_locked(
      locks, AutomationBreakpointTarget::mixer(AutomationTargetKind::Gain, "t1", 1)));
  EXPECT_FALSE(automation_write_locked(
      locks, AutomationBreakpointTarget::mixer(AutomationTargetKind::Pan, "t1", 1)));
  EXPECT_TRUE(automation_write_locked(locks, AutomationBreakpointTarget::plugin_param(9, 2, 0, 1)));
  // For a plug-in parameter every field must match; changing the 2 to 0 misses the lock.
  EXPECT_FALSE(
      automation_write_locked(locks, AutomationBreakpointTarget::plugin_param(9, 0, 0, 1)));
}

TEST(FeedWindowAutomation, ThePlayerMovesOnWithReadOffAndStaysWithoutAWindow) {
  using daw::scheduler::AutomationBreakpoint;
  using daw::scheduler::AutomationBreakpointTarget;
  using daw::scheduler::AutomationTargetKind;
  EngineThreadState state;
  const auto gain = AutomationBreakpointTarget::mixer(AutomationTargetKind::Gain, "t1", 1);
  // Breakpoints at samples 10 and 200; only the first lies inside the window 0..100 used below.
  state.session.playback().automation.load(
      {AutomationBreakpoint{gain, 10, 0.5f}, AutomationBreakpoint{gain, 200, 0.7f}}, 0);
  AutomationWriteLockSlot locks;
  AudioEngineState audio({});
  TransportRequestQueue queue;
  feed_window_automation(state, std::nullopt, locks, audio, queue);
  // With no window the player does not move past any breakpoint.
  EXPECT_EQ(state.session.playback().automation.next_index(), 0u);
  // Read off: the window's breakpoint is passed over, so turning read on sends no backlog.
  state.session.automation_read = false;
  feed_window_automation(state, SampleWindow{0, 100}, locks, audio, queue);
  // With read off, the breakpoint at 10 is stepped over and nothing is sent out for it.
  EXPECT_EQ(state.session.playback().automation.next_index(), 1u);
  EXPECT_TRUE(state.session.playback().automation_out.empty());
}

}  // namespace
}  // namespace korvanel::runtime
