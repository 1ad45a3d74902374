#pragma once

// The pieces of an engine turn that are not command dispatch: keeping the session's clock on
// the output stream, routing what the audio thread handed back, publishing the transport
// snapshot, the page's rate-limited activity batches, and the controller values MIDI mappings
// left for the turn. All of them run on the engine thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "daw/midi_io/engine_midi_output.h"
#include "korvanel/runtime/audio_thread.h"
#include "korvanel/runtime/engine/backend_event.h"
#include "korvanel/runtime/engine/engine_slots.h"
#include "korvanel/runtime/engine/live_input_state.h"
#include "korvanel/runtime/plugin_retire_queue.h"
#include "korvanel/runtime/session/automation_commands.h"
#include "korvanel/runtime/session/midi_windows.h"
#include "korvanel/runtime/session/transport_requests.h"

namespace korvanel::runtime {

class InputHub;

// Page batches that can flood (activity, monitor, capture progress) go out at most this often.
inline constexpr std::chrono::milliseconds kEngineBatchInterval{33};

// Which output stream and rate the session's clock follows. The stream is told apart by its
// transport record; a weak reference keeps a new stream at a reused address from passing for
// the old one.
struct StreamFormatTracker {
  std::weak_ptr<const TransportRecord> stream;
  bool stream_known = false;
  std::uint32_t rate = 0;
  bool rate_known = false;
};

// A new stream (or rate) moves the clock onto it and rebuilds the runtime state at its rate;
// losing the runtime puts the session back on its own clock. A new stream is a new runtime:
// what `requests` held for the old one is dropped, and the session hands the new one the
// transport (EngineSession::hand_transport_to_new_runtime). True when anything changed.
// `inputs`, when given, reopens its hardware inputs at the new stream's rate.
bool sync_engine_stream_format(EngineThreadState& state, AudioRuntimeSlot& slot,
                               StreamFormatTracker& tracker, TransportRequestQueue& requests,
                               InputHub* inputs = nullptr);

// What the audio thread handed back: the window blocks it is done with back to the state's
// block list for reuse, plug-in holders to the main thread through `retire`, everything else
// released here. Also prunes retired output taps.
void drain_engine_plugin_events(EngineThreadState& state, AudioRuntimeSlot& slot,
                                PluginRetireQueue* retire);

// Only with `dirty` set: the next revision (saturating), the snapshot stored in the slot
// (skipped when its lock is poisoned) and raised to the page; `dirty` is cleared.
void publish_transport_snapshot(bool& dirty, std::uint64_t& revision,
                                const EngineThreadState& state, std::uint64_t write_epoch,
                                std::uint64_t write_lock_revision, TransportSnapshotSlot& slot,
                                const BackendEventSink& events);

// The output stream's rate while a runtime runs.
std::optional<std::uint32_t> running_output_sample_rate(AudioRuntimeSlot& slot);

// --- Activity, at most once per kEngineBatchInterval each.

// Raises the input pulses collected since the last batch.
void midi_input_activity_emitter(MidiInputActivityRecord& record, const BackendEventSink& events,
                                 EngineInstant now);
// Raises the output channels that changed since the last batch; silent channels are then
// forgotten.
void midi_output_activity_emitter(daw::midi_io::ActiveNoteTracker& tracker,
                                  const BackendEventSink& events, EngineInstant now);
// Raises the monitor buffer as one batch; the first batch after the monitor came on goes out
// at once.
void midi_monitor_emitter(MidiMappingRuntime& mappings, const BackendEventSink& events,
                          EngineInstant now);

// Capture progress waiting for its batch.
struct CaptureProgressBatch {
  std::vector<protocol::RecordingCaptureProgress> pending;
  EngineInstant last_batch;
};
// Appends `received` and raises the whole list once the interval since the last batch passed.
void capture_progress_emitter(CaptureProgressBatch& batch,
                              std::vector<protocol::RecordingCaptureProgress> received,
                              const BackendEventSink& events, EngineInstant now);

// A loop wrap is raised only while recording: record mode on or capture running.
void raise_loop_wrap(std::optional<double> loop_start, bool record_mode, bool capturing,
                     const BackendEventSink& events);

// --- MIDI mappings.

// A controller value a parameter mapping lets through.
struct MappedParameterWrite {
  std::string mapping_id;
  project::AutomationTarget target;
  std::uint8_t raw = 0;
  double value = 0.0;
  bool operator==(const MappedParameterWrite&) const = default;
};

struct MappingOutputs {
  std::vector<MappedParameterWrite> parameters;
  std::vector<protocol::MidiMacroIntent> intents;
};

// The parameter's current value in [0, 1], when known.
using MappingValueLookup =
    std::function<std::optional<double>(const project::AutomationTarget& target)>;

// Takes every pending value (row order) through its row's range and soft takeover. Values for
// rows that are gone are dropped; command rows act when their message arrives, not here.
MappingOutputs evaluate_pending_mapping_values(MidiMappingRuntime& mappings,
                                               const MappingValueLookup& current_value);

// The current value of a gain or pan target on the installed state; none without one.
std::optional<double> installed_mapping_value(const EngineThreadState& state,
                                              const project::AutomationTarget& target);

// Mapped writes as audio commands: "gain" as a fader position, "pan" as 2v - 1, "pluginParam"
// as the plug-in's normalized parameter (on a slot the installed state knows); other kinds
// drive nothing.
std::vector<AudioCommand> mapped_writes_to_audio_commands(
    const std::vector<MappedParameterWrite>& writes, const RuntimePlaybackState& state);

// --- Automation.

// Whether playback leaves this breakpoint's target alone for the page's hand: a lock holds it
// (mixer kinds by track, sends by return slot as well, plug-ins by node, location, slot and
// parameter).
bool automation_write_locked(const AutomationWriteLockSlot& locks,
                             const daw::scheduler::AutomationBreakpointTarget& target);

// The window's breakpoints (read enabled, write-locked targets left out) to the audio thread
// as one command, in the turn's order behind what `queue` holds; after a transport notice, the
// lanes' values at the window's start first.
void feed_window_automation(EngineThreadState& state, std::optional<SampleWindow> window,
                            const AutomationWriteLockSlot& locks, AudioEngineState& audio,
                            TransportRequestQueue& queue);

// The page took the targets that `locks` holds and `before` did not: what playback handed out
// ahead for them must not land under its hand, wherever it waits. Each gets its lane's value
// at the clock now, which ends the changes it has waiting on the audio thread (a lane with no
// value yet only ends them), and its changes still held in `queue` are taken out.
void chase_newly_locked_targets(EngineThreadState& state,
                                std::span<const AutomationWriteLock> before,
                                const AutomationWriteLockSlot& locks, AudioEngineState& audio,
                                TransportRequestQueue* queue);

}  // namespace korvanel::runtime
