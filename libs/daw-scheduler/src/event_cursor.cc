/*
 * Plays MIDI events bound for output ports in quarter-note time and counts the notes it has left
 * sounding. Events are stored in a compact form: port names become small indices, with 0 meaning
 * no port, and each port, channel and key triple becomes a slot with a held count. Events without
 * a clip sit in the first list and each clip has its own list, all with their own read index;
 * advance merges the list heads in playback order into a sink. seek, wrap_loop and
 * notes_sounding_at rebuild, through collect_stacks, which notes sound at a position, to queue
 * chase note-ons or choose which held notes to release.
 */
#include "daw/scheduler/event_cursor.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <tuple>
#include <utility>

#include "daw/core/saturating.h"

namespace daw::scheduler {

namespace {

// Data bytes are masked to 7 bits on install, so slot keys stay within 0..127.
constexpr std::uint8_t kDataMask = 0x7F;

// Compares the status class, so note-ons and note-offs match on any channel.
constexpr bool is_note_status(std::uint8_t status) {
  const std::uint8_t status_class = midi::midi_status_class(status);
  return status_class == kMidiNoteOffStatus || status_class == kMidiNoteOnStatus;
}

// Port in bits 16 and up, channel in bits 8..15, key in bits 0..7: port 2, channel 3, key 60 gives
// 0x2033C.
constexpr std::uint64_t pack_note(std::uint32_t port, std::uint8_t channel, std::uint8_t key) {
  return (std::uint64_t{port} << 16) | (std::uint64_t{channel} << 8) | key;
}

// Number of events before `position`.
template <typename Event>
std::size_t lower_bound_of(const std::vector<Event>& events, double position) {
  // Needs events sorted by time; only strictly earlier events count, so an event exactly at the
  // position is still unplayed.
  const auto first = std::partition_point(events.begin(), events.end(),
                                          [position](const Event& e) { return e.time < position; });
  return static_cast<std::size_t>(first - events.begin());
}

}  // namespace

// A missing port starts from a fixed seed, then channel and key are mixed into the hash.
std::size_t HeldNoteKeyHash::operator()(const HeldNoteKey& note) const noexcept {
  std::size_t hash = note.port ? std::hash<std::string>{}(*note.port) : 0x5bd1e995;
  hash ^= (std::size_t{note.channel} << 8 | note.key) + 0x9e3779b97f4a7c15ULL + (hash << 6) +
          (hash >> 2);
  return hash;
}

// Index 0 of lists_ holds events without a clip and index 0 of port_names_ stands for no port;
// both exist before any event is installed.
EventCursor::EventCursor() {
  lists_.emplace_back();
  port_names_.emplace_back();
}

// A new name gets the next index and the same name gets the same index afterwards; no port gives
// 0.
std::uint32_t EventCursor::intern_port(const std::optional<std::string>& port) {
  if (!port) return 0;
  const auto [entry, inserted] =
      port_index_.try_emplace(*port, static_cast<std::uint32_t>(port_names_.size()));
  if (inserted) port_names_.push_back(*port);
  return entry->second;
}

// Never adds a name: no port gives 0, and an unknown name gives nullopt, so lookups of notes never
// installed fail.
std::optional<std::uint32_t> EventCursor::find_port(const std::optional<std::string>& port) const {
  if (!port) return 0;
  const auto found = port_index_.find(*port);
  if (found == port_index_.end()) return std::nullopt;
  return found->second;
}

// The first sighting of a triple appends a slot and a held count of 0, so slots_ and held_ share
// indices.
std::uint32_t EventCursor::intern_slot(std::uint32_t port, std::uint8_t channel, std::uint8_t key) {
  const auto [entry, inserted] = slot_index_.try_emplace(pack_note(port, channel, key),
                                                         static_cast<std::uint32_t>(slots_.size()));
  if (inserted) {
    slots_.push_back({port, channel, key});
    held_.push_back(0);
  }
  return entry->second;
}

std::uint32_t EventCursor::find_slot(std::uint32_t port, std::uint8_t channel,
                                     std::uint8_t key) const {
  const auto found = slot_index_.find(pack_note(port, channel, key));
  return found == slot_index_.end() ? kNone : found->second;
}

// Only note statuses are given a slot; the slot key uses the masked key.
EventCursor::Event EventCursor::install(const RuntimeMidiEvent& event) {
  Event installed;
  installed.time = event.time;
  installed.port = intern_port(event.port);
  installed.status = event.status;
  installed.data1 = event.data1 & kDataMask;
  installed.data2 = event.data2 & kDataMask;
  installed.length = event.length;
  if (is_note_status(event.status)) {
    installed.slot = intern_slot(installed.port, event.channel(), installed.data1);
  }
  return installed;
}

// Resets every interned port and slot, so earlier slot numbers are invalid afterwards and held
// counts are dropped without note-offs. Read indices land on the first event at or after the
// position, and no chase is queued.
void EventCursor::rebuild(std::span<const RuntimeMidiEvent> events, double position) {
  lists_.clear();
  lists_.emplace_back();
  port_names_.resize(1);
  port_index_.clear();
  slots_.clear();
  slot_index_.clear();
  held_.clear();
  pending_.clear();

  // Byte-wise clip id order, the tie-break between lists at equal times.
  std::map<std::string, std::vector<Event>> by_clip;
  for (const RuntimeMidiEvent& event : events) {
    if (event.clip_id) {
      by_clip[*event.clip_id].push_back(install(event));
    } else {
      lists_.front().events.push_back(install(event));
    }
  }
  // The map yields clip ids in ascending byte order, so lists_ after index 0 is sorted by clip id,
  // which list_for_clip's binary search needs.
  for (auto& [clip_id, clip_events] : by_clip) {
    EventList& list = lists_.emplace_back();
    list.clip_id = clip_id;
    list.events = std::move(clip_events);
  }
  for (EventList& list : lists_) {
    sort_for_playback(list.events);
    list.read = lower_bound_of(list.events, position);
  }
  size_scratch();
}

// Stable: events with equal time and status keep their input order.
void EventCursor::sort_for_playback(std::vector<Event>& events) {
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return runtime_midi_event_before(a.time, a.status, b.time, b.status);
  });
}

// Binary search from index 1; a missing clip gets an empty list inserted at its sorted place. The
// insert can move lists, so references into lists_ taken before it are invalid.
EventCursor::EventList& EventCursor::list_for_clip(const std::string& clip_id) {
  const auto found = std::lower_bound(
      lists_.begin() + 1, lists_.end(), clip_id,
      [](const EventList& list, const std::string& id) { return *list.clip_id < id; });
  if (found != lists_.end() && *found->clip_id == clip_id) return *found;
  EventList list;
  list.clip_id = clip_id;
  return *lists_.insert(found, std::move(list));
}

// Replaces one clip's list with its port-bound note-ons and note-offs, converted from samples back
// to quarters. Other kinds are skipped. Slots and held counts from the old list stay, and queued
// chase messages are dropped.
void EventCursor::load(std::string_view clip_id, std::span<const ScheduledEvent> events,
                       double position, const TempoMap& tempo_map, std::uint32_t sample_rate) {
  struct Outgoing {
    const ScheduledEvent* event;
    const EventTarget::Port* target;
  };
  std::vector<Outgoing> outgoing;
  for (const ScheduledEvent& event : events) {
    if (const EventTarget::Port* target = event.target.port()) outgoing.push_back({&event, target});
  }
  // Sorted in scheduled order before installing, so ports and slots are interned in that order.
  std::stable_sort(outgoing.begin(), outgoing.end(), [](const Outgoing& a, const Outgoing& b) {
    return scheduled_event_before(*a.event, *b.event);
  });

  std::vector<Event> installed;
  installed.reserve(outgoing.size());
  for (const auto& [event, target] : outgoing) {
    if (event->kind != EventKind::NoteOn && event->kind != EventKind::NoteOff) continue;
    const bool note_on = event->kind == EventKind::NoteOn;
    RuntimeMidiEvent converted;
    converted.port = target->port;
    // The send-ahead delay is removed in samples before conversion and floored at 0: time 480 with
    // delay 500 converts sample 0.
    converted.time = tempo_map.samples_to_quarters(
        saturating_sub<std::uint64_t>(event->time, event->delay), sample_rate);
    // The channel comes from the target, masked to 0..15, not from the event's own channel field.
    converted.status = static_cast<std::uint8_t>(
        (note_on ? kMidiNoteOnStatus : kMidiNoteOffStatus) | (target->channel & 0x0F));
    converted.data1 = event->data1;
    converted.data2 = note_on ? event->data2 : 0;
    converted.length = 3;
    installed.push_back(install(converted));
  }
  sort_for_playback(installed);

  const std::string id(clip_id);
  // A clip left with no port notes loses its list entirely.
  if (installed.empty()) {
    std::erase_if(lists_, [&id](const EventList& list) { return list.clip_id == id; });
  } else {
    EventList& list = list_for_clip(id);
    list.events = std::move(installed);
    list.read = lower_bound_of(list.events, position);
  }
  pending_.clear();
  size_scratch();
}

// Reserves scratch to the current event total so collect_stacks and seek need not grow it;
// slot-indexed arrays grow with new slots, and existing entries keep their values.
void EventCursor::size_scratch() {
  std::size_t total = 0;
  for (const EventList& list : lists_)
    total += list.events.size();
  // The chase pushes at most one velocity per note-on and queues at most as many notes.
  stack_nodes_.reserve(total);
  pending_.reserve(total);
  chase_heads_.reserve(lists_.size());
  stack_top_.resize(slots_.size(), kNone);
  keep_mask_.resize(slots_.size(), 0);
  kept_counts_.resize(slots_.size(), 0);
}

// Replays, in playback order across all lists, every event before the position: a note-on pushes
// its velocity on its slot's stack and a note-off pops the newest one, or does nothing on an empty
// stack. Afterwards a slot whose stack_top_ is not kNone sounds at the position, and following
// below lists its velocities newest first.
void EventCursor::collect_stacks(double position) const {
  std::fill(stack_top_.begin(), stack_top_.end(), kNone);
  stack_nodes_.clear();
  chase_heads_.clear();
  for (std::uint32_t list = 0; list < lists_.size(); ++list) {
    const std::size_t end = lower_bound_of(lists_[list].events, position);
    // Only lists with events before the position take part; each head walks from index 0 to that
    // bound.
    if (end > 0) chase_heads_.push_back({list, 0, static_cast<std::uint32_t>(end)});
  }
  // A min-heap of list heads in playback order; at equal keys the earlier list goes first.
  const auto later = [this](const ChaseHead& a, const ChaseHead& b) {
    const Event& event_a = lists_[a.list].events[a.index];
    const Event& event_b = lists_[b.list].events[b.index];
    if (runtime_midi_event_before(event_b.time, event_b.status, event_a.time, event_a.status)) {
      return true;
    }
    if (runtime_midi_event_before(event_a.time, event_a.status, event_b.time, event_b.status)) {
      return false;
    }
    // At equal keys the higher list index counts as later, so the lower index pops first, as in
    // advance.
    return a.list > b.list;
  };
  std::make_heap(chase_heads_.begin(), chase_heads_.end(), later);
  while (!chase_heads_.empty()) {
    std::pop_heap(chase_heads_.begin(), chase_heads_.end(), later);
    ChaseHead& head = chase_heads_.back();
    const Event& event = lists_[head.list].events[head.index];
    if (event.slot != kNone) {
      std::uint32_t& top = stack_top_[event.slot];
      if (event.is_note_on()) {
        stack_nodes_.push_back({top, event.data2});
        top = static_cast<std::uint32_t>(stack_nodes_.size() - 1);
      } else if (event.is_note_off() && top != kNone) {
        top = stack_nodes_[top].below;
      }
    }
    if (++head.index < head.end) {
      std::push_heap(chase_heads_.begin(), chase_heads_.end(), later);
    } else {
      chase_heads_.pop_back();
    }
  }
}

// Moves every read index to the position and queues one note-on at the position for each stacked
// velocity of each sounding slot: a key struck twice without a note-off yields two. The next
// advance sends them first.
void EventCursor::seek(double position) {
  for (EventList& list : lists_)
    list.read = lower_bound_of(list.events, position);
  // Counts are zeroed without note-offs, so a note sounding now is no longer counted by
  // release_all afterwards.
  std::fill(held_.begin(), held_.end(), 0);

  collect_stacks(position);
  pending_.clear();
  for (std::uint32_t slot = 0; slot < slots_.size(); ++slot) {
    const NoteSlot& note = slots_[slot];
    for (std::uint32_t node = stack_top_[slot]; node != kNone; node = stack_nodes_[node].below) {
      Event chased;
      chased.time = position;
      chased.port = note.port;
      chased.slot = slot;
      chased.status = kMidiNoteOnStatus | note.channel;
      chased.data1 = note.key;
      chased.data2 = stack_nodes_[node].velocity;
      chased.length = 3;
      pending_.push_back(chased);
    }
  }
  // By status, key and velocity; the port only makes the order of otherwise equal notes fixed.
  std::sort(pending_.begin(), pending_.end(), [](const Event& a, const Event& b) {
    return std::tie(a.status, a.data1, a.data2, a.port) <
           std::tie(b.status, b.data1, b.data2, b.port);
  });
}

// Port 0 is sent with no port name.
void EventCursor::send(const Event& event, midi::MidiOutputSink& sink) {
  midi::midi_out::ShortMessage message;
  message.message =
      midi::PackedMidiMessage::from_bytes(event.status, event.data1, event.data2, event.length);
  if (event.port != 0) message.port.emplace(port_names_[event.port]);
  sink.send(std::move(message));
}

// A note-on raises the slot's count, saturating at the maximum; a note-off lowers it but never
// below 0.
void EventCursor::count_sent(const Event& event) {
  if (event.slot == kNone) return;
  std::uint32_t& count = held_[event.slot];
  if (event.is_note_on()) {
    count = saturating_add<std::uint32_t>(count, 1);
  } else if (event.is_note_off() && count > 0) {
    --count;
  }
}

// kInclusive chooses whether events exactly at the position are sent: advance_to stops before
// them, advance_to_jump sends them too. Queued chase note-ons go first whatever their time.
template <bool kInclusive>
void EventCursor::advance(double position, midi::MidiOutputSink& sink) {
  for (const Event& event : pending_) {
    send(event, sink);
    count_sent(event);
  }
  pending_.clear();
  // No position to compare with: a NaN would let every remaining event through at once.
  if (std::isnan(position)) return;

  for (;;) {
    // Earliest head of all lists; on a tie the earlier list (no clip, then clip id order).
    EventList* next = nullptr;
    for (EventList& list : lists_) {
      if (list.read >= list.events.size()) continue;
      if (next == nullptr) {
        next = &list;
        continue;
      }
      const Event& candidate = list.events[list.read];
      const Event& best = next->events[next->read];
      // A later list replaces the best only when strictly earlier, so ties stay with the earlier
      // list.
      if (runtime_midi_event_before(candidate.time, candidate.status, best.time, best.status)) {
        next = &list;
      }
    }
    if (next == nullptr) return;
    const Event& event = next->events[next->read];
    if (kInclusive ? event.time > position : event.time >= position) return;
    send(event, sink);
    count_sent(event);
    ++next->read;
  }
}

void EventCursor::advance_to(double position, midi::MidiOutputSink& sink) {
  advance<false>(position, sink);
}

void EventCursor::advance_to_jump(double position, midi::MidiOutputSink& sink) {
  advance<true>(position, sink);
}

// Sends count identical note-offs with velocity 0 and leaves held_ unchanged.
void EventCursor::send_note_offs(std::uint32_t slot, std::uint32_t count,
                                 midi::MidiOutputSink& sink) {
  const NoteSlot& note = slots_[slot];
  Event note_off;
  note_off.port = note.port;
  note_off.slot = slot;
  note_off.status = kMidiNoteOffStatus | note.channel;
  note_off.data1 = note.key;
  note_off.data2 = 0;
  note_off.length = 3;
  for (std::uint32_t i = 0; i < count; ++i)
    send(note_off, sink);
}

// Every held count is reset to 0; note-offs go out for each count, except for slots marked in
// keep_mask_ when use_mask is set, which are reset without one.
void EventCursor::release(bool use_mask, midi::MidiOutputSink& sink) {
  for (std::uint32_t slot = 0; slot < held_.size(); ++slot) {
    const std::uint32_t count = std::exchange(held_[slot], 0);
    if (count == 0 || (use_mask && keep_mask_[slot] != 0)) continue;
    send_note_offs(slot, count, sink);
  }
}

void EventCursor::release_all(midi::MidiOutputSink& sink) {
  release(false, sink);
}

// Notes in keep stay sounding; a note whose port or triple was never installed is ignored.
void EventCursor::emit_note_offs(const HeldNoteSet& keep, midi::MidiOutputSink& sink) {
  std::fill(keep_mask_.begin(), keep_mask_.end(), 0);
  for (const HeldNoteKey& note : keep) {
    const std::optional<std::uint32_t> port = find_port(note.port);
    if (!port) continue;
    const std::uint32_t slot = find_slot(*port, note.channel, note.key);
    if (slot != kNone) keep_mask_[slot] = 1;
  }
  release(true, sink);
}

void EventCursor::release_removed_notes(std::span<const RuntimeMidiEvent> events, double position,
                                        midi::MidiOutputSink& sink) {
  (void)release_unheld(events, position, sink);
}

// Releases, rebuilds, then gives the still-held notes their counts back under the new slot
// numbers; a note absent from the new events stays at 0.
void EventCursor::replace_and_reconcile(std::span<const RuntimeMidiEvent> events, double position,
                                        midi::MidiOutputSink& sink) {
  const std::vector<std::pair<HeldNoteKey, std::uint32_t>> kept =
      release_unheld(events, position, sink);
  rebuild(events, position);
  // Slots are numbered afresh by the rebuild: find each kept note again.
  for (const auto& [note, count] : kept) {
    const std::optional<std::uint32_t> port = find_port(note.port);
    if (!port) continue;
    const std::uint32_t slot = find_slot(*port, note.channel, note.key);
    if (slot != kNone) held_[slot] = count;
  }
}

// Counts, per known slot, how many note-ons the new events before the position leave open (on, on,
// off gives 1). A slot holding more than that gets the excess as note-offs (held 3, kept 1 sends
// 2), and the smaller count is returned for notes open in both. Every held count ends at 0.
std::vector<std::pair<HeldNoteKey, std::uint32_t>> EventCursor::release_unheld(
    std::span<const RuntimeMidiEvent> events, double position, midi::MidiOutputSink& sink) {
  std::vector<std::pair<HeldNoteKey, std::uint32_t>> still_held;
  std::fill(kept_counts_.begin(), kept_counts_.end(), 0);
  for (const RuntimeMidiEvent& event : events) {
    // Events at or after the position do not count.
    if (!(event.time < position) || !is_note_status(event.status)) continue;
    // Only notes this cursor has ever sent can be held.
    const std::optional<std::uint32_t> port = find_port(event.port);
    if (!port) continue;
    const std::uint32_t slot = find_slot(*port, event.channel(), event.data1 & kDataMask);
    if (slot == kNone) continue;
    const bool note_on = midi::is_midi_note_on(event.status, event.data2 & kDataMask);
    std::uint32_t& count = kept_counts_[slot];
    if (note_on) {
      count = saturating_add<std::uint32_t>(count, 1);
    } else if (count > 0) {
      --count;
    }
  }
  for (std::uint32_t slot = 0; slot < held_.size(); ++slot) {
    const std::uint32_t count = std::exchange(held_[slot], 0);
    const std::uint32_t kept = kept_counts_[slot];
    if (count > kept) send_note_offs(slot, count - kept, sink);
    if (count > 0 && kept > 0) still_held.emplace_back(key_of_slot(slot), std::min(count, kept));
  }
  return still_held;
}

// Linear scan of every list, calling visit with the slot of each note-on whose time lies in
// start..end, end excluded.
template <typename Visit>
void EventCursor::for_each_strike_between(double start, double end, Visit&& visit) const {
  for (const EventList& list : lists_) {
    for (const Event& event : list.events) {
      if (event.slot != kNone && event.is_note_on() && start <= event.time && event.time < end) {
        visit(event.slot);
      }
    }
  }
}

// Sends everything before loop_end, releases held notes except those sounding at loop_start or
// struck between loop_start and the position, re-seeks to loop_start, which queues chase note-ons,
// and replays up to the position so the counts are rebuilt.
void EventCursor::wrap_loop(double loop_start, double loop_end, double position,
                            midi::MidiOutputSink& sink) {
  advance_to(loop_end, sink);

  // Keep what sounds at the loop start (the chase strikes it again) and what is struck again
  // before the new position.
  std::fill(keep_mask_.begin(), keep_mask_.end(), 0);
  for_each_strike_between(loop_start, position,
                          [this](std::uint32_t slot) { keep_mask_[slot] = 1; });
  collect_stacks(loop_start);
  for (std::uint32_t slot = 0; slot < slots_.size(); ++slot) {
    if (stack_top_[slot] != kNone) keep_mask_[slot] = 1;
  }
  release(true, sink);

  seek(loop_start);
  advance_to(position, sink);
}

// Port 0 leaves the key without a port.
HeldNoteKey EventCursor::key_of_slot(std::uint32_t slot) const {
  const NoteSlot& note = slots_[slot];
  HeldNoteKey key;
  key.channel = note.channel;
  key.key = note.key;
  if (note.port != 0) key.port = port_names_[note.port];
  return key;
}

HeldNoteSet EventCursor::notes_sounding_at(double position) const {
  collect_stacks(position);
  HeldNoteSet notes;
  for (std::uint32_t slot = 0; slot < slots_.size(); ++slot) {
    if (stack_top_[slot] != kNone) notes.insert(key_of_slot(slot));
  }
  return notes;
}

HeldNoteSet EventCursor::note_ons_between(double start, double end) const {
  HeldNoteSet notes;
  for_each_strike_between(start, end, [&](std::uint32_t slot) { notes.insert(key_of_slot(slot)); });
  return notes;
}

// Unknown ports or notes count as 0.
std::uint32_t EventCursor::held_count(const HeldNoteKey& note) const {
  const std::optional<std::uint32_t> port = find_port(note.port);
  if (!port) return 0;
  const std::uint32_t slot = find_slot(*port, note.channel, note.key);
  return slot == kNone ? 0 : held_[slot];
}

}  // namespace daw::scheduler
