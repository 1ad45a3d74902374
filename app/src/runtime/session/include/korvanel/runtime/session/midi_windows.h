#pragma once

// The engine thread's MIDI for instrument nodes: one block per instrument for every rendered
// window of the schedule, one-event blocks for notes played live, and note-off blocks when
// held notes must stop. Every block carries the runtime revision as its epoch, so the audio
// thread can drop blocks an install made stale. A window's blocks, and a jump's note-offs, go
// as one command whatever the number of instruments, in the turn's order with the transport's
// commands (submit_in_turn_order): a full ring holds them back, it never reorders them.

#include <cstdint>
#include <optional>
#include <span>

#include "daw/core/poison_mutex.h"
#include "daw/midi/midi_message.h"
#include "daw/scheduler/instrument_block.h"
#include "daw/scheduler/instrument_scheduler.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/session/engine_thread_state.h"
#include "korvanel/runtime/session/routing_queries.h"
#include "korvanel/runtime/session/transport_requests.h"

namespace korvanel::runtime {


// A message for one instrument node that sounds at once (a live note, an audition).
struct ImmediateInstrumentEvent {
  std::uint64_t node = 0;
  daw::midi::MidiMessage message;
  bool operator==(const ImmediateInstrumentEvent&) const = default;
};

// A live event as the instrument sees it: channel 0, the value's low byte first.
ImmediateInstrumentEvent immediate_event_of(const InstrumentLiveEvent& event);
ImmediateInstrumentEvent immediate_event_of(const InstrumentNote& note);

// Renders [window_start, window_start + frames) of every instrument; each block joins
// `blocks`, placed at `played_start` when given (see EngineSession::loop_offset).
// `loop_end_ahead` keeps events at or after `loop_end` (samples) for after the wrap.
void render_midi_window(daw::scheduler::InstrumentScheduler& scheduler,
                        std::span<const daw::scheduler::InstrumentBinding> instruments,
                        daw::scheduler::InstrumentBlockList& out, cmd::QueueMidiBlocks& blocks,
                        std::uint64_t epoch, daw::scheduler::LatencyLookupRef latency,
                        bool loop_end_ahead, std::uint64_t loop_end, std::uint64_t window_start,
                        std::uint32_t frames,
                        std::optional<std::uint64_t> played_start = std::nullopt);

// The part of a window that lies behind the loop end: the transport's [start, end) of the
// next loop pass, `offset` frames after the window's start.
struct NextLoopPass {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t offset = 0;
  // The window reached the loop end first: the player goes back to the loop start.
  bool goes_back = false;
  bool operator==(const NextLoopPass&) const = default;
};

// A window as a player renders it: up to the loop end, then on from the loop start.
struct LoopedWindow {
  SampleWindow before_end;
  std::optional<NextLoopPass> next_pass;
  bool operator==(const LoopedWindow&) const = default;
};

// How a player renders `window` given the loop (samples, when it is on). Once the player is
// in the next pass already (`past_loop_end`), only that pass's part is left; a loop shorter
// than the window gets one wrap a window, the rest waits for the next turn's.
LoopedWindow plan_looped_window(SampleWindow window, std::optional<SampleWindow> loop,
                                bool past_loop_end);

// One merged block per event, over [position, position + max(frames, 1)), so the note joins
// whatever the schedule already queued for that window.
void submit_immediate_instrument_events(CommandSubmitter& submitter, std::uint64_t epoch,
                                        std::span<const ImmediateInstrumentEvent> events,
                                        std::uint64_t position, std::uint32_t frames);

// Every instrument's queued block replaced by one that ends every note, as one command.
cmd::QueueMidiBlocks all_notes_off_blocks(
    const daw::scheduler::InstrumentScheduler& scheduler,
    std::span<const daw::scheduler::InstrumentBinding> instruments,
    daw::scheduler::InstrumentBlockList& out, std::uint64_t epoch, std::uint64_t position,
    std::uint32_t frames);

// Each node's queued block replaced by its pending block, as one command.
cmd::QueueMidiBlocks replacing_blocks(PendingInstrumentBlocks blocks);

// --- The turn's three instrument steps, in this order, each under the runtime slot's lock;
// a poisoned or empty slot skips the step (pending blocks are then dropped).

void flush_instrument_notes_off(EngineThreadState& state, bool notes_off, AudioRuntimeSlot& slot,
                                TransportRequestQueue& queue);
void flush_pending_instrument_blocks(PendingInstrumentBlocks blocks, AudioRuntimeSlot& slot,
                                     TransportRequestQueue& queue);
// Renders the window ahead of the clock: one device buffer plus one engine turn, so nothing
// due before the next turn's window arrives late. A window that reaches the loop end goes on
// from the loop start in the same blocks, so what lies there sounds at the wrap's frame.
// Answers the window rendered, whose automation the engine turn sends (none when nothing was
// rendered or its end does not fit).
std::optional<SampleWindow> run_midi_window_step(EngineThreadState& state, bool render,
                                                 AudioRuntimeSlot& slot,
                                                 TransportRequestQueue& queue);

// Takes the turn's flags and list out of the state and runs the three steps; answers the
// window step's window.
std::optional<SampleWindow> run_instrument_steps(EngineThreadState& state, AudioRuntimeSlot& slot,
                                                 TransportRequestQueue& queue);

// Engine-turn samples rendered ahead of the clock on top of the device buffer.
std::uint32_t engine_turn_frames(std::uint32_t sample_rate);

// --- Notes that must stop.

// After an install: per instrument, one 1-frame block at `position` with a note-off for every
// held note the new schedule does not hold there.
PendingInstrumentBlocks release_instrument_notes(
    daw::scheduler::InstrumentScheduler& scheduler,
    std::span<const daw::scheduler::InstrumentBinding> instruments,
    std::span<const daw::scheduler::ScheduledEvent> events, std::uint64_t epoch,
    std::uint64_t position);

// At a loop wrap back to `loop_start` (samples): per instrument, one 1-frame block at the loop
// start ending the held notes that neither sound there nor start again before `position`.
PendingInstrumentBlocks reconcile_instrument_notes(
    const daw::scheduler::InstrumentScheduler& scheduler,
    std::span<const daw::scheduler::InstrumentBinding> instruments, std::uint64_t epoch,
    std::uint64_t loop_start, std::uint64_t position);

// After a loop wrap: the held notes reconciled, then every instrument's events from the loop
// start up to where the transport went on, all waiting for the next turn.
void render_wrap_blocks(EngineThreadState& state, SampleWindow window);

// The turn's transport advance while playing: the session moves on; a loop wrap's window
// becomes pending blocks (see render_wrap_blocks), an ordinary advance becomes the
// render-window flag (the session's advanced mark is taken).
void advance_engine_transport(EngineThreadState& state, SessionIo io);

}  // namespace korvanel::runtime
