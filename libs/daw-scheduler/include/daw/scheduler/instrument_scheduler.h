#pragma once

// Turns the compiled note and controller events of instrument tracks into one MIDI event
// block per instrument and processing window. It holds each instrument's schedule as lists
// in event order (one per MIDI clip, one for events of no clip), a read position into each,
// the notes each instrument holds and the notes a seek re-sends. The engine thread calls it
// once per turn, offline mixdown once per render block; it has no thread of its own and
// takes no lock. Rendering a window allocates nothing: all room is sized when a schedule is
// loaded or a clip's events are replaced.
//
// Instruments are keyed by the id of their instrument track; runtime ids appear only in the
// caller's instrument list and in the blocks handed out.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "daw/core/tempo_map.h"
#include "daw/core/text_hash.h"
#include "daw/midi/midi_event_block.h"
#include "daw/scheduler/held_note_table.h"
#include "daw/scheduler/instrument_block.h"
#include "daw/scheduler/schedule_entry.h"
#include "daw/scheduler/scheduled_event.h"

namespace daw::scheduler {

// An instrument track and the runtime id of the instrument node that plays it.
struct InstrumentBinding {
  std::string track_id;
  std::uint64_t runtime_id = 0;

  bool operator==(const InstrumentBinding&) const = default;
};

// A non-owning view of a latency lookup (runtime id -> samples), such as a
// DelayCompensationTable. Valid while the lookup it was made from lives.
class LatencyLookupRef {
 public:
  template <typename Lookup>
  requires std::invocable<const Lookup&, std::uint64_t> LatencyLookupRef(const Lookup& lookup)
      : lookup_(&lookup), call_([](const void* object, std::uint64_t runtime_id) {
          return static_cast<std::uint32_t>((*static_cast<const Lookup*>(object))(runtime_id));
        }) {}

  std::uint32_t operator()(std::uint64_t runtime_id) const { return call_(lookup_, runtime_id); }

 private:
  const void* lookup_;
  std::uint32_t (*call_)(const void*, std::uint64_t);
};

class InstrumentScheduler {
 public:
  // No schedule, 120 bpm, 48000 Hz.
  InstrumentScheduler();
  static InstrumentScheduler create() { return InstrumentScheduler(); }

  // Replaces the whole schedule with the events addressed to instruments and puts every read
  // position at `position` (quarters), re-sending nothing. The counts of held notes carry
  // over, so notes left sounding across the change can still be released.
  void load_schedule(std::span<const ScheduledEvent> events, double position,
                     const TempoMap& tempo_map, std::uint32_t sample_rate);

  // Renders [window_start, window_start + frames) for every instrument of the list into `out`
  // until it is full. Messages go out earlier by the instrument's latency; with `clamp` set
  // nothing at or after `clamp_end` is taken (the loop end). When the list fills up, the next
  // call starts with the first instrument left out, so none waits turn after turn.
  void render_window(std::uint64_t window_start, std::uint32_t frames,
                     std::span<const InstrumentBinding> instruments, std::uint64_t block_tag,
                     LatencyLookupRef latency_of, bool clamp, std::uint64_t clamp_end,
                     InstrumentBlockList& out);

  // One instrument's block for [window_start, window_end) into `block` (emptied first, given
  // full room when it has less). False when there is nothing to send; the block's contents
  // are then of no use.
  bool render_instrument(std::string_view instrument_track_id, std::uint64_t window_start,
                         std::uint64_t window_end, std::uint64_t latency, std::uint64_t block_tag,
                         bool clamp, std::uint64_t clamp_end, midi::MidiEventBlock& block);

  // Moves every read position to `position` and re-sends, at the head of each instrument's
  // next block, the notes that started before it and still sound there.
  void seek_quarters(double position);
  // Moves every read position to `position` and forgets the held notes; unless `reset_only`,
  // queues the re-sent note-ons as above.
  void seek_samples(std::uint64_t position, bool reset_only);

  // --- Releases and edits while playing ---

  // Before loading `events` at `position`: the held notes that the new schedule does not hold
  // there, as often as they are held beyond it, sorted by channel and key. They leave the
  // held-note table; the notes kept sounding stay in it.
  std::vector<NoteKey> release_held_notes(std::string_view instrument_track_id,
                                          std::span<const ScheduledEvent> events,
                                          std::uint64_t position);

  // At a loop wrap from `end` back to `start`: the held notes that neither sound at `start`
  // nor start again in [start, end), each as often as it is held, sorted. Changes nothing.
  std::vector<NoteKey> reconcile_held_notes(std::string_view instrument_track_id,
                                            std::uint64_t start, std::uint64_t end) const;

  // Replaces one clip's list with the events of `events` for this instrument and clip; its
  // read position goes to `position`. Notes the old list left sounding that the new one does
  // not hold there are released at the head of the instrument's next block.
  void replace_track_events(std::string_view instrument_track_id, std::string_view clip_id,
                            std::span<const ScheduledEvent> events, std::uint64_t position);

  // One all-notes-off block per instrument until `out` is full; returns how many instruments
  // were served, so the caller can send the rest (instruments.subspan(served)) next turn.
  // Held-note tables are not changed.
  std::size_t panic_all(std::uint64_t window_start, std::uint32_t frames,
                        std::span<const InstrumentBinding> instruments, std::uint64_t block_tag,
                        InstrumentBlockList& out) const;

  // --- Inspection ---

  const TempoMap& tempo_map() const { return tempo_map_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  bool has_schedule(std::string_view instrument_track_id) const;
  // Null for an instrument the scheduler has never seen.
  const HeldNoteTable* held_notes(std::string_view instrument_track_id) const;
  std::span<const ScheduleEntry> pending(std::string_view instrument_track_id) const;
  // Every list of the instrument merged into event order.
  std::vector<ScheduleEntry> all_events_for(std::string_view instrument_track_id) const;

 private:

  struct ScheduleList {
    std::vector<ScheduleEntry> entries;
    // Entries before it have been sent (or skipped by a seek).
    std::size_t cursor = 0;
  };
  struct ClipList : ScheduleList {
    std::string clip_id;
  };

  struct InstrumentState {
    // Events of no clip (automation controllers); exists when not empty.
    ScheduleList unclipped;
    // One list per clip, in order of first appearance.
    std::vector<ClipList> clips;
    TextMap<std::size_t> clip_index;
    // Messages to send at the head of the next block.
    std::vector<ScheduleEntry> pending;
    HeldNoteTable held;

    bool has_lists() const { return !unclipped.entries.empty() || !clips.empty(); }
    std::size_t entry_count() const;
    // Appends the event's entry to the list of its clip, creating the list on first use.
    void add(const ScheduledEvent& event);
    // Puts every list into event order (see settle_schedule_list).
    void settle();
    // Every list merged into event order.
    std::vector<ScheduleEntry> merged() const;
  };

  // One list's share of a window, for merging into event order.
  struct Run {
    const ScheduleEntry* next;
    const ScheduleEntry* end;
    std::size_t order;
  };

  const InstrumentState* find(std::string_view instrument_track_id) const;
  InstrumentState* find(std::string_view instrument_track_id);
  InstrumentState& state_for(std::string_view instrument_track_id);
  // Every position at `position`; chased notes go to `pending` when `chase` is set.
  void reset_positions(std::uint64_t position, bool chase);
  // Grows the merge room to what the largest instrument needs.
  void size_render_room(const InstrumentState& state);

  TempoMap tempo_map_;
  std::uint32_t sample_rate_ = 48000;
  TextMap<InstrumentState> instruments_;
  std::vector<Run> runs_;
  // Where the next window's walk over the instrument list starts.
  std::size_t next_instrument_ = 0;
};

}  // namespace daw::scheduler
