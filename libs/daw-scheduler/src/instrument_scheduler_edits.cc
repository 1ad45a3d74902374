// Releases, loop-wrap reconciling, clip edits and panic: the operations that keep an
// instrument from being left with a note that nothing will end.

#include <algorithm>
#include <array>
#include <bitset>

#include "daw/scheduler/instrument_scheduler.h"

namespace daw::scheduler {
namespace {

void append_copies(std::vector<NoteKey>& notes, NoteKey note, std::uint32_t times) {
  notes.insert(notes.end(), times, note);
}

bool belongs_to(const ScheduledEvent& event, std::string_view instrument_track_id) {
  const EventTarget::Instrument* instrument = event.instrument();
  return instrument != nullptr && instrument->track_id == instrument_track_id;
}

}  // namespace

std::vector<NoteKey> InstrumentScheduler::release_held_notes(std::string_view instrument_track_id,
                                                             std::span<const ScheduledEvent> events,
                                                             std::uint64_t position) {
  InstrumentState* state = find(instrument_track_id);
  if (state == nullptr) return {};

  // What the new schedule holds at the position, counted in the order it will be played.
  InstrumentState incoming;
  for (const ScheduledEvent& event : events) {
    if (belongs_to(event, instrument_track_id)) incoming.add(event);
  }
  incoming.settle();
  HeldNoteTable& expected = incoming.held;
  for (const ScheduleEntry& entry : incoming.merged()) {
    if (entry.time >= position) break;
    expected.apply(entry.message);
  }

  std::vector<NoteKey> released;
  state->held.for_each([&](NoteKey note, std::uint32_t held) {
    const std::uint32_t kept = expected.count(note);
    if (held > kept) append_copies(released, note, held - kept);
  });
  // The released notes leave the table; those kept sounding stay counted, so a later release
  // still finds them.
  for (auto first = released.begin(); first != released.end();) {
    const auto last = std::find_if(first, released.end(), [&](NoteKey n) { return n != *first; });
    state->held.release(*first, static_cast<std::uint32_t>(last - first));
    first = last;
  }
  return released;
}

std::vector<NoteKey> InstrumentScheduler::reconcile_held_notes(std::string_view instrument_track_id,
                                                               std::uint64_t start,
                                                               std::uint64_t end) const {
  const InstrumentState* state = find(instrument_track_id);
  if (state == nullptr || state->held.empty()) return {};

  // Across the wrap, note-ons and note-offs of all lists match each other.
  const std::vector<ScheduleEntry> merged = all_events_for(instrument_track_id);
  const std::size_t first_at_start = entries_before(merged, start);
  std::bitset<kNoteSlotCount> keep;
  for (std::size_t i = first_at_start; i < merged.size() && merged[i].time < end; ++i) {
    const midi::MidiMessage& message = merged[i].message;
    if (is_note_start(message)) keep.set(note_slot(message.channel, message.data1));
  }
  for (const SoundingNote& note : sounding_notes(std::span(merged).first(first_at_start))) {
    keep.set(note_slot(note.channel, note.key));
  }

  std::vector<NoteKey> released;
  state->held.for_each([&](NoteKey note, std::uint32_t held) {
    if (!keep.test(note_slot(note.channel, note.key))) append_copies(released, note, held);
  });
  return released;
}

void InstrumentScheduler::replace_track_events(std::string_view instrument_track_id,
                                               std::string_view clip_id,
                                               std::span<const ScheduledEvent> events,
                                               std::uint64_t position) {
  std::vector<ScheduleEntry> entries;
  for (const ScheduledEvent& event : events) {
    if (!belongs_to(event, instrument_track_id) || !event.clip_id || *event.clip_id != clip_id) {
      continue;
    }
    if (const std::optional<ScheduleEntry> entry = schedule_entry_of(event)) {
      entries.push_back(*entry);
    }
  }
  settle_schedule_list(entries);
  const std::size_t cursor = entries_before(entries, position);

  // An instrument first seen here gets its held-note table too, so its notes can be released.
  InstrumentState& state = state_for(instrument_track_id);
  auto [found, inserted] = state.clip_index.try_emplace(std::string(clip_id), state.clips.size());
  if (inserted) {
    state.clips.emplace_back();
    state.clips.back().clip_id = std::string(clip_id);
  }
  ClipList& clip = state.clips[found->second];

  // The notes the old list has left sounding and the new list does not hold at the position
  // would never see their note-off: release them at the head of the next block. A re-sent
  // note-on still waiting in the queue is withdrawn instead.
  std::array<std::int32_t, kNoteSlotCount> surplus{};
  for (const SoundingNote& note : sounding_notes(std::span(clip.entries).first(clip.cursor))) {
    ++surplus[note_slot(note.channel, note.key)];
  }
  for (const SoundingNote& note : sounding_notes(std::span(entries).first(cursor))) {
    --surplus[note_slot(note.channel, note.key)];
  }
  for (std::size_t slot = 0; slot < kNoteSlotCount; ++slot) {
    for (std::int32_t n = surplus[slot]; n > 0; --n) {
      const NoteKey note = note_of_slot(slot);
      const auto queued = std::find_if(
          state.pending.rbegin(), state.pending.rend(), [&](const ScheduleEntry& entry) {
            return is_note_start(entry.message) &&
                   note_slot(entry.message.channel, entry.message.data1) == slot;
          });
      if (queued != state.pending.rend()) {
        state.pending.erase(std::next(queued).base());
      } else {
        state.pending.push_back(
            {position, 0, midi::MidiMessage::note_off(note.channel, note.key, 0)});
      }
    }
  }

  clip.entries = std::move(entries);
  clip.cursor = cursor;
  size_render_room(state);
}

std::size_t InstrumentScheduler::panic_all(std::uint64_t window_start, std::uint32_t frames,
                                           std::span<const InstrumentBinding> instruments,
                                           std::uint64_t block_tag,
                                           InstrumentBlockList& out) const {
  std::size_t served = 0;
  for (const InstrumentBinding& instrument : instruments) {
    if (out.full()) break;
    InstrumentBlock& slot = out.prepare_next();
    fill_all_notes_off(slot.block, window_start, frames, block_tag);
    slot.window_start = slot.block.window_start();
    slot.runtime_id = instrument.runtime_id;
    slot.kind = InstrumentBlockKind::AllNotesOff;
    out.commit_next();
    ++served;
  }
  return served;
}

std::vector<ScheduleEntry> InstrumentScheduler::all_events_for(
    std::string_view instrument_track_id) const {
  const InstrumentState* state = find(instrument_track_id);
  return state == nullptr ? std::vector<ScheduleEntry>() : state->merged();
}

}  // namespace daw::scheduler
