// MidiEventBlock::merge: the outcome of inserting each incoming event with insert_sorted, in
// order, computed in linear time without allocating.
//
// Inserting at upper bounds keeps every event where a stable merge by offset (held events
// first on equal offsets) puts it, so the result is that merged sequence minus the events
// that never got in or were displaced. Which ones those are follows from counting:
// - while there is room, incoming events simply go in;
// - once full, a priority-0 event is always refused, so the priority-0 events only ever
//   shrink, each time losing the one nearest the end;
// - a priority-2 event displaces a priority-0 one when there is one, else it is refused;
// - a priority-3 event displaces a priority-0 one, else a priority-2 one, else it is refused;
// - priority-2 events are displaced only once no priority-0 event is left, and from then on
//   no priority-2 event gets in, so they too lose the ones nearest the end.
// So the displaced events are the last e0 priority-0 and the last e2 priority-2 events of
// the merged sequence (refused events left out), where e0 and e2 come from replaying the
// counts alone.

#include <algorithm>
#include <limits>
#include <optional>

#include "daw/core/fatal.h"
#include "daw/midi/midi_event_block.h"

namespace daw::midi {
namespace {

using Error = MidiEventBlockError;

// Marks an event as refused or displaced during a merge. Never a real offset: merged windows
// are at most 2^32 - 1 frames long, so offsets stay below it.
constexpr std::uint32_t kGone = std::numeric_limits<std::uint32_t>::max();

// The first of `events`, shifted, that does not fit a window of `frames`. Events are in
// order, so only when the last one fails is there anything to look for.
std::optional<Error> shifted_offset_error(std::span<const MidiEvent> events, std::uint64_t shift,
                                          std::uint32_t frames) {
  if (events.empty() || events.back().frame_offset + shift < frames) return std::nullopt;
  for (const MidiEvent& event : events) {
    const std::uint64_t offset = event.frame_offset + shift;
    if (offset > std::numeric_limits<std::uint32_t>::max()) return Error::EventOffsetOverflow{};
    if (offset >= frames)
      return Error::EventOutsideWindow{static_cast<std::uint32_t>(offset), frames};
  }
  return std::nullopt;
}

// Marks as gone the last `count` events of priority `rank` in the merged order of `held` and
// `incoming` (incoming later on equal offsets), passing over events already gone. Returns
// the index of the earliest held event reached: no held event before it was marked.
std::size_t mark_last_of_rank(std::span<MidiEvent> held, std::span<MidiEvent> incoming,
                              std::uint8_t rank, std::size_t count) {
  std::size_t i = held.size();
  std::size_t j = incoming.size();
  while (count > 0) {
    while (i > 0 && held[i - 1].frame_offset == kGone)
      --i;
    while (j > 0 && incoming[j - 1].frame_offset == kGone)
      --j;
    if (i == 0 && j == 0) break;
    const bool take_incoming =
        j > 0 && (i == 0 || incoming[j - 1].frame_offset >= held[i - 1].frame_offset);
    MidiEvent& event = take_incoming ? incoming[--j] : held[--i];
    // Without branches: ranks come mixed, and a mispredicted jump costs more than the store.
    const bool hit = event.priority() == rank;
    event.frame_offset = hit ? kGone : event.frame_offset;
    count -= hit;
  }
  return i;
}

void shift_offsets(std::span<MidiEvent> events, std::uint64_t shift) {
  if (shift == 0) return;
  const auto by = static_cast<std::uint32_t>(shift);
  for (MidiEvent& event : events)
    event.frame_offset += by;
}

}  // namespace

Expected<MidiMergeSummary, MidiEventBlockError> MidiEventBlock::merge(MidiEventBlock& other) {
  if (&other == this) fatal("MidiEventBlock::merge: a block cannot merge into itself");

  std::uint64_t start = other.window_start_;
  std::uint32_t frames = other.frame_count_;
  std::uint64_t own_shift = 0;
  std::uint64_t other_shift = 0;
  if (!events_.empty()) {
    std::uint64_t own_end = 0;
    std::uint64_t other_end = 0;
    if (__builtin_add_overflow(window_start_, std::uint64_t{frame_count_}, &own_end) ||
        __builtin_add_overflow(other.window_start_, std::uint64_t{other.frame_count_},
                               &other_end)) {
      return Unexpected(Error::WindowEndOverflow{});
    }
    const std::uint64_t low = std::min(window_start_, other.window_start_);
    const std::uint64_t length = std::max(own_end, other_end) - low;
    if (length > std::numeric_limits<std::uint32_t>::max()) {
      return Unexpected(Error::MergedWindowTooLarge{});
    }
    if (length == 0) return Unexpected(Error::ZeroFrameCount{});
    start = low;
    frames = static_cast<std::uint32_t>(length);
    own_shift = window_start_ - low;
    other_shift = other.window_start_ - low;
  }

  if (auto failed = shifted_offset_error(events_, own_shift, frames)) return Unexpected(*failed);
  if (auto failed = shifted_offset_error(other.events_, other_shift, frames)) {
    return Unexpected(*failed);
  }

  shift_offsets(events_, own_shift);
  window_start_ = start;
  frame_count_ = frames;
  generation_ = std::max(generation_, other.generation_);
  // The other block is emptied below, so its events can be shifted and marked in place.
  shift_offsets(other.events_, other_shift);
  const MidiMergeSummary summary = merge_shifted(other.events_);
  other.events_.clear();
  return summary;
}

MidiMergeSummary MidiEventBlock::merge_shifted(std::span<MidiEvent> incoming) {
  const std::size_t held = events_.size();
  const std::size_t room = capacity_ - held;
  if (incoming.size() <= room) {
    merge_backward(held, held + incoming.size(), incoming);
    return {incoming.size(), 0, 0};
  }

  // Replay the counts of priority-0 and priority-2 events once the block is full.
  std::size_t low = 0;
  std::size_t pedal = 0;
  const auto tally = [&low, &pedal](const MidiEvent& event) {
    const std::uint8_t rank = event.priority();
    low += rank == 0;
    pedal += rank == 2;
  };
  std::for_each(events_.begin(), events_.end(), tally);
  std::for_each(incoming.begin(), incoming.begin() + static_cast<std::ptrdiff_t>(room), tally);

  MidiMergeSummary summary{room, 0, 0};
  std::size_t evict_low = 0;
  std::size_t evict_pedal = 0;
  for (std::size_t j = room; j < incoming.size(); ++j) {
    const std::uint8_t rank = incoming[j].priority();
    if (rank > 0 && low > 0) {
      --low;
      ++evict_low;
      pedal += rank == 2;
      ++summary.replaced;
    } else if (rank == 3 && pedal > 0) {
      --pedal;
      ++evict_pedal;
      ++summary.replaced;
    } else {
      incoming[j].frame_offset = kGone;
      ++summary.dropped;
    }
  }

  // Priority-0 events never get in once the block is full, so the displaced ones are among
  // the held events and the incoming ones that found room.
  const std::size_t first_low = mark_last_of_rank(events_, incoming.first(room), 0, evict_low);
  const std::size_t first_pedal = mark_last_of_rank(events_, incoming, 2, evict_pedal);

  // Close the gaps of displaced held events first: the backward merge below writes ahead of
  // what it reads only when every held event left is kept. Copying every event and advancing
  // only past kept ones avoids a branch on a pattern that looks random.
  MidiEvent* const own = events_.data();
  MidiEvent* kept_end = own + std::min(first_low, first_pedal);
  for (MidiEvent* event = kept_end; event != own + held; ++event) {
    *kept_end = *event;
    kept_end += event->frame_offset != kGone;
  }
  merge_backward(static_cast<std::size_t>(kept_end - own), capacity_, incoming);
  return summary;
}

// Merges the first `kept` held events with the incoming ones not marked gone, `total` in all,
// in place from the back. The vector grows to that size within the reserved room.
void MidiEventBlock::merge_backward(std::size_t kept, std::size_t total,
                                    std::span<const MidiEvent> incoming) {
  events_.resize(total);
  MidiEvent* out = events_.data();
  std::size_t i = kept;
  std::size_t j = incoming.size();
  std::size_t w = total;
  while (true) {
    while (j > 0 && incoming[j - 1].frame_offset == kGone)
      --j;
    if (j == 0) break;
    if (i > 0 && out[i - 1].frame_offset > incoming[j - 1].frame_offset) {
      out[--w] = out[--i];
    } else {
      out[--w] = incoming[--j];
    }
  }
}

}  // namespace daw::midi
