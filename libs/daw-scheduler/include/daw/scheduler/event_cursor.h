#pragma once

// Plays the note and controller events of the tracks that go to external MIDI outputs. The
// engine thread owns one cursor and steps it each turn with the transport's movement: events
// the transport has passed go out through the MIDI output sink at once (quarters, no sample
// offsets), and the cursor counts the notes it has left sounding on each output so that seeks,
// loop wraps, stops and edits can send the note-ons and note-offs that keep the outputs
// consistent.
//
// Events are kept in one list per clip (and one for events without a clip), each in playback
// order with its own read position. Stepping (advance_to, advance_to_jump, seek, the releases
// and wrap_loop) allocates nothing: every buffer is sized when events are installed.
//
// Data bytes are masked to 7 bits when events are installed, so what is counted as held is
// exactly what went out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "daw/core/tempo_map.h"
#include "daw/midi/midi_output_sink.h"
#include "daw/scheduler/runtime_midi_event.h"
#include "daw/scheduler/scheduled_event.h"

namespace daw::scheduler {

// A note as an output sees it.
struct HeldNoteKey {
  std::uint8_t channel = 0;
  std::uint8_t key = 0;
  std::optional<std::string> port;

  bool operator==(const HeldNoteKey&) const = default;
};

struct HeldNoteKeyHash {
  std::size_t operator()(const HeldNoteKey& note) const noexcept;
};

using HeldNoteSet = std::unordered_set<HeldNoteKey, HeldNoteKeyHash>;

class EventCursor {
 public:
  EventCursor();

  // Replaces everything with `events` and positions every list at `position` (quarters).
  // Held notes and queued chase notes are forgotten.
  void rebuild(std::span<const RuntimeMidiEvent> events, double position);

  // Replaces one clip's list after a live edit with the MIDI-output events among `events`
  // (instrument events are skipped), converted to quarters. Queued chase notes are dropped;
  // held notes are kept so that their note-offs still count.
  void load(std::string_view clip_id, std::span<const ScheduledEvent> events, double position,
            const TempoMap& tempo_map, std::uint32_t sample_rate);

  // Moves every read position to `position`, forgets held notes and queues note-ons for the
  // notes that sound there (the chase), sent first by the next advance.
  void seek(double position);

  // Sends the queued chase notes, then every event before `position`.
  void advance_to(double position, midi::MidiOutputSink& sink);
  // The same, also sending the events exactly at `position` (the transport's end).
  void advance_to_jump(double position, midi::MidiOutputSink& sink);

  // Sends a note-off for every held note (as many as it was struck) and forgets them.
  void release_all(midi::MidiOutputSink& sink);
  // The same, except that notes in `keep` are forgotten without a note-off.
  void emit_note_offs(const HeldNoteSet& keep, midi::MidiOutputSink& sink);
  // Before `events` replace the project: sends note-offs for held notes that the new events do
  // not also hold at `position`, and forgets all held notes.
  void release_removed_notes(std::span<const RuntimeMidiEvent> events, double position,
                             midi::MidiOutputSink& sink);

  // Takes `events` in place of everything at `position` (as rebuild): sends note-offs for held
  // notes the new events do not also hold there, and keeps counting the ones they do, so a
  // later release or loop wrap still ends them.
  void replace_and_reconcile(std::span<const RuntimeMidiEvent> events, double position,
                             midi::MidiOutputSink& sink);

  // The transport passed the loop end and goes on at `position` inside the loop: sends what
  // lies before the loop end, releases the notes that will not sound again right away, and
  // chases from the loop start up to `position`. Notes that sound at the loop start or are
  // struck again before `position` keep sounding.
  void wrap_loop(double loop_start, double loop_end, double position, midi::MidiOutputSink& sink);

  // Notes left sounding at `position` by the events before it.
  HeldNoteSet notes_sounding_at(double position) const;
  // Notes struck at start <= time < end anywhere in the lists.
  HeldNoteSet note_ons_between(double start, double end) const;

  // Note-ons sent and not yet matched by a note-off.
  std::uint32_t held_count(const HeldNoteKey& note) const;
  std::size_t pending_count() const { return pending_.size(); }

 private:
  // An absent slot or stack entry.
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  // An installed event. `port` indexes port_names_ (0: no port); `slot` is the held-note slot
  // of a note message, kNone for anything else.
  struct Event {
    double time = 0.0;
    std::uint32_t port = 0;
    std::uint32_t slot = kNone;
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint8_t length = 3;

    bool is_note_on() const { return midi::is_midi_note_on(status, data2); }
    bool is_note_off() const { return midi::is_midi_note_off(status, data2); }
  };

  struct EventList {
    std::optional<std::string> clip_id;  // none: events without a clip
    std::vector<Event> events;
    std::size_t read = 0;
  };

  // One (channel, key, port) that some installed event plays.
  struct NoteSlot {
    std::uint32_t port = 0;
    std::uint8_t channel = 0;
    std::uint8_t key = 0;
  };

  // Read position of one list while the chase walks all lists in time order.
  struct ChaseHead {
    std::uint32_t list = 0;
    std::uint32_t index = 0;
    std::uint32_t end = 0;
  };

  struct VelocityNode {
    std::uint32_t below = kNone;
    std::uint8_t velocity = 0;
  };

  std::uint32_t intern_port(const std::optional<std::string>& port);
  std::optional<std::uint32_t> find_port(const std::optional<std::string>& port) const;
  std::uint32_t intern_slot(std::uint32_t port, std::uint8_t channel, std::uint8_t key);
  std::uint32_t find_slot(std::uint32_t port, std::uint8_t channel, std::uint8_t key) const;
  Event install(const RuntimeMidiEvent& event);
  EventList& list_for_clip(const std::string& clip_id);
  // Stable sort into playback order.
  static void sort_for_playback(std::vector<Event>& events);
  void size_scratch();
  // Sends note-offs for the held notes that `events` do not hold at `position` and forgets
  // every held note; returns those still held, with their counts.
  std::vector<std::pair<HeldNoteKey, std::uint32_t>> release_unheld(
      std::span<const RuntimeMidiEvent> events, double position, midi::MidiOutputSink& sink);

  template <bool kInclusive>
  void advance(double position, midi::MidiOutputSink& sink);
  void send(const Event& event, midi::MidiOutputSink& sink);
  void count_sent(const Event& event);
  void send_note_offs(std::uint32_t slot, std::uint32_t count, midi::MidiOutputSink& sink);
  // Releases every held note whose slot is not marked in keep_mask_ (all when `use_mask` is
  // false) and empties held_.
  void release(bool use_mask, midi::MidiOutputSink& sink);
  // Fills the velocity stacks with the notes sounding at `position`: the events before it, all
  // lists merged in playback order, so that a note-off in one clip ends a note of another clip
  // only when it comes later.
  void collect_stacks(double position) const;
  HeldNoteKey key_of_slot(std::uint32_t slot) const;
  // Calls visit(slot) for every note-on at start <= time < end in any list.
  template <typename Visit>
  void for_each_strike_between(double start, double end, Visit&& visit) const;

  std::vector<EventList> lists_;         // [0] holds the events without a clip; then by clip id
  std::vector<std::string> port_names_;  // [0] unused: no port
  std::unordered_map<std::string, std::uint32_t> port_index_;
  std::vector<NoteSlot> slots_;
  std::unordered_map<std::uint64_t, std::uint32_t> slot_index_;  // packed (port, channel, key)

  std::vector<std::uint32_t> held_;  // per slot
  std::vector<Event> pending_;

  // Scratch, sized when events are installed.
  mutable std::vector<std::uint32_t> stack_top_;  // per slot
  mutable std::vector<VelocityNode> stack_nodes_;
  mutable std::vector<ChaseHead> chase_heads_;
  std::vector<std::uint8_t> keep_mask_;     // per slot
  std::vector<std::uint32_t> kept_counts_;  // per slot
};

}  // namespace daw::scheduler
