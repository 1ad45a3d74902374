/*
 * Builds the MIDI blocks that the engine thread sends to instrument nodes each turn and submits
 * them to the audio runtime. run_instrument_steps is a turn's entry: it takes the state's flags
 * and pending blocks, then sends all-notes-off, then the pending blocks, then the rendered window.
 * plan_looped_window splits a window that crosses the loop end into the part before the end and
 * the start of the next pass. Both parts are placed by the samples played since the last jump.
 * Held notes are reconciled before every scheduler seek back.
 */
#include "korvanel/runtime/session/midi_windows.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "daw/core/saturating.h"

namespace korvanel::runtime {

namespace {

using daw::midi::MidiEvent;
using daw::midi::MidiEventBlock;
using daw::midi::MidiMessage;
using daw::scheduler::InstrumentBinding;
using daw::scheduler::InstrumentBlockList;
using daw::scheduler::InstrumentScheduler;
using daw::scheduler::NoteKey;

// Each immediate event's block is made with room for this many events, though only one is pushed.
constexpr std::size_t kImmediateRoom = 128;

// The window start at which [start, start + frames) still fits the sample range.
std::uint64_t fitting_start(std::uint64_t start, std::uint32_t frames) {
  // For example, with frames 1 a start at the maximum becomes the maximum minus 1, while smaller
  // starts stay as they are.
  return std::min(start, std::numeric_limits<std::uint64_t>::max() - frames);
}

// One 1-frame block at `position` with a velocity-0 note-off per note, in the given order,
// with room for `room` events.
MidiEventBlock note_off_block(std::span<const NoteKey> notes, std::uint64_t position,
                              std::uint64_t epoch, std::size_t room = 0) {
  std::vector<MidiEvent> events;
  // With room 0 the reserve is exactly the note count.
  events.reserve(std::max(notes.size(), room));
  for (const NoteKey note : notes) {
    events.push_back({MidiMessage::note_off(note.channel, note.key, 0), 0});
  }
  return MidiEventBlock::from_events(fitting_start(position, 1), 1, std::move(events), epoch);
}

// Adds `block` for `node` to the command, boxed as the audio thread takes it.
void add_block(cmd::QueueMidiBlocks& command, std::uint64_t node, MidiEventBlock&& block) {
  command.blocks.push_back({node, std::make_unique<MidiEventBlock>(std::move(block)), nullptr});
}

}  // namespace

ImmediateInstrumentEvent immediate_event_of(const InstrumentLiveEvent& event) {
  // The 16-bit value splits into two data bytes: 0x1234 gives low 0x34 and high 0x12. The channel
  // is 0.
  const auto low = static_cast<std::uint8_t>(event.value & 0xFF);
  const auto high = static_cast<std::uint8_t>(event.value >> 8);
  return {event.node,
          MidiMessage{static_cast<daw::midi::MidiMessageKind>(event.kind), 0, low, high}};
}

ImmediateInstrumentEvent immediate_event_of(const InstrumentNote& note) {
  // Live notes use channel 0, and a note-off has velocity 0.
  return {note.node, note.off ? MidiMessage::note_off(0, note.key, 0)
                              : MidiMessage::note_on(0, note.key, note.velocity)};
}

void render_midi_window(InstrumentScheduler& scheduler,
                        std::span<const InstrumentBinding> instruments, InstrumentBlockList& out,
                        cmd::QueueMidiBlocks& blocks, std::uint64_t epoch,
                        daw::scheduler::LatencyLookupRef latency, bool loop_end_ahead,
                        std::uint64_t loop_end, std::uint64_t window_start, std::uint32_t frames,
                        std::optional<std::uint64_t> played_start) {
  // out is cleared before and after, so no block moved into the command stays listed between
  // calls.
  out.clear();
  scheduler.render_window(window_start, frames, instruments, epoch, latency, loop_end_ahead,
                          loop_end, out);
  for (daw::scheduler::InstrumentBlock& rendered : out.blocks()) {
    // With played_start, each block is moved to that start, keeping its frame count, so it lands
    // on the samples-since-jump position and not the raw window start.
    if (played_start) rendered.block.set_window(*played_start, rendered.block.frame_count());
    // The slot's block goes with the command; the slot gets new room on its next use.
    add_block(blocks, rendered.runtime_id, std::move(rendered.block));
  }
  out.clear();
}

void submit_immediate_instrument_events(CommandSubmitter& submitter, std::uint64_t epoch,
                                        std::span<const ImmediateInstrumentEvent> events,
                                        std::uint64_t position, std::uint32_t frames) {
  // A zero frame count still gives a one-frame window.
  const std::uint32_t window = std::max<std::uint32_t>(frames, 1);
  for (const ImmediateInstrumentEvent& event : events) {
    // Each event becomes its own block and its own MergeMidiBlock command, in the events' order.
    auto block = std::make_unique<MidiEventBlock>(MidiEventBlock::with_capacity(kImmediateRoom));
    block->set_window(fitting_start(position, window), window);
    block->set_generation(epoch);
    block->push_in_order({event.message, 0});
    (void)submitter.submit(cmd::MergeMidiBlock{event.node, std::move(block)});
  }
}

cmd::QueueMidiBlocks all_notes_off_blocks(const InstrumentScheduler& scheduler,
                                          std::span<const InstrumentBinding> instruments,
                                          InstrumentBlockList& out, std::uint64_t epoch,
                                          std::uint64_t position, std::uint32_t frames) {
  cmd::QueueMidiBlocks blocks{{}, true};
  blocks.blocks.reserve(instruments.size());
  // The list holds a bounded number of blocks: more instruments take more rounds.
  while (!instruments.empty()) {
    out.clear();
    const std::size_t served = scheduler.panic_all(position, frames, instruments, epoch, out);
    for (daw::scheduler::InstrumentBlock& block : out.blocks()) {
      add_block(blocks, block.runtime_id, std::move(block.block));
    }
    out.clear();
    // panic_all reports how many instruments it served, and the next round starts after them. A
    // round that serves none ends the loop so it cannot spin.
    if (served == 0) break;
    instruments = instruments.subspan(served);
  }
  return blocks;
}

cmd::QueueMidiBlocks replacing_blocks(PendingInstrumentBlocks blocks) {
  cmd::QueueMidiBlocks command{{}, true};
  command.blocks.reserve(blocks.size());
  for (PendingInstrumentBlock& pending : blocks) {
    add_block(command, pending.node, std::move(pending.block));
  }
  return command;
}

// Rounds up: at 48000 Hz a turn is 768 frames, and at 44100 Hz 705.6 rounds up to 706.
std::uint32_t engine_turn_frames(std::uint32_t sample_rate) {
  // One turn is 16 ms.
  return static_cast<std::uint32_t>((std::uint64_t{sample_rate} * 16 + 999) / 1000);
}

void flush_instrument_notes_off(EngineThreadState& state, bool notes_off, AudioRuntimeSlot& slot,
                                TransportRequestQueue& queue) {
  if (!notes_off) return;
  // With no runtime in the slot, nothing is built or sent.
  auto runtime = slot.lock();
  if (!runtime || !**runtime) return;
  AudioRuntime& audio = ***runtime;
  cmd::QueueMidiBlocks blocks = all_notes_off_blocks(
      state.session.playback().scheduler, state.instruments, state.window_blocks(),
      state.runtime_revision(), state.session.clock_position_samples(),
      audio.stream_format().buffer_frames);
  if (!blocks.blocks.empty()) submit_in_turn_order(queue, audio, std::move(blocks));
}

void flush_pending_instrument_blocks(PendingInstrumentBlocks blocks, AudioRuntimeSlot& slot,
                                     TransportRequestQueue& queue) {
  if (blocks.empty()) return;
  auto runtime = slot.lock();
  if (!runtime || !**runtime) return;  // the blocks go with the list
  submit_in_turn_order(queue, ***runtime, replacing_blocks(std::move(blocks)));
}

LoopedWindow plan_looped_window(SampleWindow window, std::optional<SampleWindow> loop,
                                bool past_loop_end) {
  // No loop, an empty loop, or a window starting at or past the loop end leaves the window whole,
  // with no next pass.
  if (!loop || loop->end <= loop->start || window.start >= loop->end) return {window, std::nullopt};
  // after is how far the window runs past the loop end, capped at one loop length. Window [900,
  // 1156) with loop [0, 1000) gives 156, so the next pass is [0, 156) at offset 100 into the
  // window.
  const std::uint64_t after =
      window.end > loop->end ? std::min(window.end - loop->end, loop->end - loop->start) : 0;
  std::optional<NextLoopPass> next;
  if (after != 0) {
    // The pass goes back only if the player has not already moved on to it.
    next = NextLoopPass{loop->start, loop->start + after, loop->end - window.start, !past_loop_end};
  }
  // The part before the loop end went out before the player went on to the next pass.
  if (past_loop_end) return {{window.start, window.start}, next};
  return {{window.start, std::min(window.end, loop->end)}, next};
}

std::optional<SampleWindow> run_midi_window_step(EngineThreadState& state, bool render,
                                                 AudioRuntimeSlot& slot,
                                                 TransportRequestQueue& queue) {
  if (!render) return std::nullopt;
  auto runtime = slot.lock();
  if (!runtime || !**runtime) return std::nullopt;
  AudioRuntime& audio = ***runtime;
  EngineSession& session = state.session;
  const std::uint32_t rate = session.clock_sample_rate();
  // A window covers one audio buffer plus one turn, saturating rather than overflowing.
  const std::uint32_t frames = daw::saturating_add<std::uint32_t>(
      audio.stream_format().buffer_frames, engine_turn_frames(rate));
  const std::uint64_t start = session.window_position_samples();
  // A window that would run past the end of the sample range is skipped.
  if (start > std::numeric_limits<std::uint64_t>::max() - frames) return std::nullopt;
  const std::optional<SampleWindow> loop = session.loop_samples();
  PlaybackSessionState& playback = session.playback();
  const SampleWindow whole{start, start + frames};
  const LoopedWindow window =
      plan_looped_window(whole, loop, playback.instruments_past_loop_end);
  // Blocks are placed by the samples played since the last jump, which go on over a wrap.
  const std::uint64_t played = daw::saturating_add(start, session.loop_offset());
  const daw::scheduler::LatencyLookupRef latency(state.latency);
  const std::uint64_t loop_end = loop ? loop->end : 0;
  // The whole window's MIDI, every instrument's, goes in one command.
  cmd::QueueMidiBlocks blocks;
  // Room for two blocks per instrument: one before the loop end and one from the next pass.
  blocks.blocks.reserve(2 * state.instruments.size());
  const SampleWindow& before_end = window.before_end;
  if (before_end.end > before_end.start) {
    // Example: start 900, 256 frames, loop [0, 1000) and loop offset 5000 render [900, 1000)
    // placed at 5900, and the next pass [0, 156) goes at 6000.
    render_midi_window(playback.scheduler, state.instruments, state.window_blocks(), blocks,
                       state.runtime_revision(), latency, loop.has_value(), loop_end,
                       before_end.start,
                       static_cast<std::uint32_t>(before_end.end - before_end.start), played);
  }
  if (const std::optional<NextLoopPass>& next = window.next_pass) {
    const std::uint64_t at = daw::saturating_add(played, next->offset);
    if (next->goes_back) {
      // The held notes the new pass does not hold stop at the wrap; the scheduler goes back
      // (which forgets them).
      PendingInstrumentBlocks offs = reconcile_instrument_notes(
          playback.scheduler, state.instruments, state.runtime_revision(), next->start, next->end);
      for (PendingInstrumentBlock& off : offs) {
        off.block.set_window(at, off.block.frame_count());
        add_block(blocks, off.node, std::move(off.block));
      }
      // instruments_past_loop_end keeps the next window from going back again, and lets
      // follow_loop_wrap see that the player is already there.
      playback.scheduler.seek_samples(next->start, false);
      playback.instruments_past_loop_end = true;
    }
    render_midi_window(playback.scheduler, state.instruments, state.window_blocks(), blocks,
                       state.runtime_revision(), latency, true, loop_end, next->start,
                       static_cast<std::uint32_t>(next->end - next->start), at);
  }
  if (!blocks.blocks.empty()) submit_in_turn_order(queue, audio, std::move(blocks));
  // The whole window is returned even when nothing was rendered or submitted.
  return whole;
}

std::optional<SampleWindow> run_instrument_steps(EngineThreadState& state, AudioRuntimeSlot& slot,
                                                 TransportRequestQueue& queue) {
  // All three inputs are taken before anything is sent, and the sends go in this order: notes-off,
  // then pending blocks, then the new window.
  const bool notes_off = std::exchange(state.all_notes_off_pending, false);
  PendingInstrumentBlocks pending = std::exchange(state.pending_instrument_blocks, {});
  const bool render = std::exchange(state.render_window, false);
  flush_instrument_notes_off(state, notes_off, slot, queue);
  flush_pending_instrument_blocks(std::move(pending), slot, queue);
  return run_midi_window_step(state, render, slot, queue);
}

PendingInstrumentBlocks release_instrument_notes(
    InstrumentScheduler& scheduler, std::span<const InstrumentBinding> instruments,
    std::span<const daw::scheduler::ScheduledEvent> events, std::uint64_t epoch,
    std::uint64_t position) {
  PendingInstrumentBlocks blocks;
  for (const InstrumentBinding& instrument : instruments) {
    // Only instruments holding notes need the new schedule read.
    const daw::scheduler::HeldNoteTable* held = scheduler.held_notes(instrument.track_id);
    if (held == nullptr || held->empty()) continue;
    // The note-offs land at position, in the order that release_held_notes returns them.
    const std::vector<NoteKey> released =
        scheduler.release_held_notes(instrument.track_id, events, position);
    if (released.empty()) continue;
    blocks.push_back({instrument.runtime_id, note_off_block(released, position, epoch)});
  }
  return blocks;
}

PendingInstrumentBlocks reconcile_instrument_notes(const InstrumentScheduler& scheduler,
                                                   std::span<const InstrumentBinding> instruments,
                                                   std::uint64_t epoch, std::uint64_t loop_start,
                                                   std::uint64_t position) {
  PendingInstrumentBlocks blocks;
  for (const InstrumentBinding& instrument : instruments) {
    // Every instrument is checked, whether it holds notes or not. The note-offs go at loop_start,
    // where the new pass begins.
    const std::vector<NoteKey> released =
        scheduler.reconcile_held_notes(instrument.track_id, loop_start, position);
    if (released.empty()) continue;
    blocks.push_back({instrument.runtime_id, note_off_block(released, loop_start, epoch)});
  }
  return blocks;
}

void render_wrap_blocks(EngineThreadState& state, SampleWindow window) {
  InstrumentScheduler& scheduler = state.session.playback().scheduler;
  const std::uint64_t epoch = state.runtime_revision();
  // Blocks are shifted by the loop offset so they land on the samples played since the jump.
  const std::uint64_t offset = state.session.loop_offset();
  // The held notes are reconciled before the seek forgets them.
  PendingInstrumentBlocks offs;
  for (const InstrumentBinding& instrument : state.instruments) {
    const std::vector<NoteKey> released =
        scheduler.reconcile_held_notes(instrument.track_id, window.start, window.end);
    if (released.empty()) continue;
    // Room for the window's events, merged in behind the note-offs.
    offs.push_back(
        {instrument.runtime_id,
         note_off_block(released, window.start, epoch, daw::scheduler::kInstrumentBlockCapacity)});
  }
  scheduler.seek_samples(window.start, false);
  for (const InstrumentBinding& instrument : state.instruments) {
    // A linear search by node through the instruments that released notes.
    auto off = std::find_if(offs.begin(), offs.end(), [&](const PendingInstrumentBlock& block) {
      return block.node == instrument.runtime_id;
    });
    MidiEventBlock rendered;
    const bool has_events = scheduler.render_instrument(
        instrument.track_id, window.start, window.end, state.latency(instrument.runtime_id), epoch,
        false, 0, rendered);
    // An instrument with no note-offs gets a block only if the window has events for it.
    if (off == offs.end()) {
      if (has_events) {
        rendered.set_window(rendered.window_start() + offset, rendered.frame_count());
        state.pending_instrument_blocks.push_back({instrument.runtime_id, std::move(rendered)});
      }
      continue;
    }
    // One block per node, since each replaces the one before: the note-offs go first.
    MidiEventBlock block = std::move(off->block);
    if (has_events) (void)block.merge(rendered);
    block.set_window(block.window_start() + offset, block.frame_count());
    state.pending_instrument_blocks.push_back({instrument.runtime_id, std::move(block)});
  }
}

void advance_engine_transport(EngineThreadState& state, SessionIo io) {
  state.session.advance_playing_session(io);
  SessionOutputs& outputs = state.session.playback().outputs;
  // A wrap window left by follow_loop_wrap is rendered once here and cleared.
  if (const std::optional<SampleWindow> wrap = std::exchange(outputs.wrap_window, std::nullopt)) {
    render_wrap_blocks(state, *wrap);
  }
  // An advance becomes a window render at the next instrument step.
  if (std::exchange(outputs.advanced, false)) state.render_window = true;
}

}  // namespace korvanel::runtime
