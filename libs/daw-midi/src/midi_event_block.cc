/*
 * Keeps the events of one window of frame_count_ frames starting at window_start_, sorted by frame
 * offset, within a capacity fixed up front. Copying and moving carry the capacity along, and
 * copies reserve it, so insert_sorted can add events within that room without reallocating. Once
 * the block is full, insert_sorted displaces the lowest-ranked event below the newcomer's
 * priority, or reports the newcomer dropped. validate_window holds the invariants that from_events
 * and set_window treat as fatal when broken: a nonzero length, a window end that fits in 64 bits,
 * and offsets inside the window and never decreasing.
 */
#include "daw/midi/midi_event_block.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "daw/core/fatal.h"
#include "daw/core/saturating.h"

namespace daw::midi {
namespace {

using Error = MidiEventBlockError;

// For upper bounds: true when an event at `offset` belongs before `held`.
bool precedes(std::uint32_t offset, const MidiEvent& held) {
  // The comparison is strict, so a new event goes after held events at the same offset, and events
  // at equal offsets keep their arrival order.
  return offset < held.frame_offset;
}

}  // namespace

// Names the error's alternative, adding its fields where it has any. For example, an event at
// offset 10 in an 8-frame window gives "EventOutsideWindow { frame_offset: 10, frame_count: 8 }".
std::string to_string(const MidiEventBlockError& error) {
  struct Describe {
    std::string operator()(const Error::ZeroFrameCount&) const { return "ZeroFrameCount"; }
    std::string operator()(const Error::WindowEndOverflow&) const { return "WindowEndOverflow"; }
    std::string operator()(const Error::EventOutsideWindow& e) const {
      return "EventOutsideWindow { frame_offset: " + std::to_string(e.frame_offset) +
             ", frame_count: " + std::to_string(e.frame_count) + " }";
    }
    std::string operator()(const Error::EventOrder& e) const {
      return "EventOrder { previous: " + std::to_string(e.previous) +
             ", incoming: " + std::to_string(e.incoming) + " }";
    }
    std::string operator()(const Error::EventOffsetOverflow&) const {
      return "EventOffsetOverflow";
    }
    std::string operator()(const Error::MergedWindowTooLarge&) const {
      return "MergedWindowTooLarge";
    }
  };
  return std::visit(Describe{}, error.value);
}

MidiEventBlock::MidiEventBlock() = default;

MidiEventBlock MidiEventBlock::with_capacity(std::size_t capacity) {
  MidiEventBlock block;
  block.events_.reserve(capacity);
  block.capacity_ = capacity;
  return block;
}

MidiEventBlock MidiEventBlock::from_events(std::uint64_t start, std::uint32_t frames,
                                           std::vector<MidiEvent> events,
                                           std::uint64_t generation) {
  if (!validate_window(start, frames, events)) {
    fatal("MidiEventBlock::from_events received invalid input");
  }
  MidiEventBlock block;
  // The capacity is taken from the vector's own allocation, so the room it already has reserved
  // counts as room for insert_sorted.
  block.capacity_ = events.capacity();
  block.events_ = std::move(events);
  block.window_start_ = start;
  block.frame_count_ = frames;
  block.generation_ = generation;
  return block;
}

MidiEventBlock::MidiEventBlock(const MidiEventBlock& other)
    : capacity_(other.capacity_),
      window_start_(other.window_start_),
      generation_(other.generation_),
      frame_count_(other.frame_count_) {
  // Reserving before assigning gives the copy the source's full room, not just its current size.
  events_.reserve(capacity_);
  events_.assign(other.events_.begin(), other.events_.end());
}

MidiEventBlock& MidiEventBlock::operator=(const MidiEventBlock& other) {
  if (this == &other) return *this;
  events_.reserve(other.capacity_);
  events_.assign(other.events_.begin(), other.events_.end());
  capacity_ = other.capacity_;
  window_start_ = other.window_start_;
  generation_ = other.generation_;
  frame_count_ = other.frame_count_;
  return *this;
}

// The moved-from block keeps its window but has no room left, matching its empty vector.
MidiEventBlock::MidiEventBlock(MidiEventBlock&& other) noexcept
    : events_(std::move(other.events_)),
      capacity_(std::exchange(other.capacity_, 0)),
      window_start_(other.window_start_),
      generation_(other.generation_),
      frame_count_(other.frame_count_) {
  // The standard leaves a moved-from vector valid but unspecified, so clearing it makes it
  // certainly empty to match the zero capacity.
  other.events_.clear();
}

MidiEventBlock& MidiEventBlock::operator=(MidiEventBlock&& other) noexcept {
  if (this == &other) return *this;
  events_ = std::move(other.events_);
  capacity_ = std::exchange(other.capacity_, 0);
  window_start_ = other.window_start_;
  generation_ = other.generation_;
  frame_count_ = other.frame_count_;
  other.events_.clear();
  return *this;
}

Expected<void, MidiEventBlockError> MidiEventBlock::validate_window(
    std::uint64_t start, std::uint32_t frames, std::span<const MidiEvent> events) {
  if (frames == 0) return Unexpected(Error::ZeroFrameCount{});
  // Written as a subtraction so that the check itself cannot overflow while asking whether start +
  // frames fits in 64 bits.
  if (frames > std::numeric_limits<std::uint64_t>::max() - start) {
    return Unexpected(Error::WindowEndOverflow{});
  }
  // Starting at 0 and comparing with < allows equal offsets in a row.
  std::uint32_t previous = 0;
  for (const MidiEvent& event : events) {
    if (event.frame_offset >= frames) {
      return Unexpected(Error::EventOutsideWindow{event.frame_offset, frames});
    }
    if (event.frame_offset < previous)
      return Unexpected(Error::EventOrder{previous, event.frame_offset});
    previous = event.frame_offset;
  }
  return {};
}

void MidiEventBlock::set_window(std::uint64_t start, std::uint32_t frames) {
  if (!validate_window(start, frames, events_)) {
    fatal("MidiEventBlock::set_window received invalid input");
  }
  window_start_ = start;
  frame_count_ = frames;
}

void MidiEventBlock::push_in_order(MidiEvent event) {
  if (!events_.empty() && event.frame_offset < events_.back().frame_offset) {
    fatal("MidiEventBlock::push_in_order: event order violated");
  }
  if (event.frame_offset >= frame_count_) {
    fatal("MidiEventBlock::push_in_order: frame offset outside block");
  }
  events_.push_back(event);
  // push_in_order may grow past the capacity. capacity_ then follows the vector's new allocation,
  // so insert_sorted can use all of it.
  if (events_.size() > capacity_) capacity_ = events_.capacity();
}

Expected<MidiInsertOutcome, MidiEventBlockError> MidiEventBlock::insert_sorted(MidiEvent event) {
  if (event.frame_offset >= frame_count_) {
    return Unexpected(Error::EventOutsideWindow{event.frame_offset, frame_count_});
  }
  if (events_.size() < capacity_) {
    // Within the reserved room: no reallocation.
    events_.insert(std::upper_bound(events_.begin(), events_.end(), event.frame_offset, precedes),
                   event);
    return MidiInsertOutcome(MidiInsertOutcome::Inserted{});
  }

  // Full. The victim is the event of lowest priority below the newcomer's, nearest the end;
  // walking from the end, the first event of a lower rank than any seen so far is that one.
  const std::uint8_t rank = event.priority();
  std::size_t victim = events_.size();
  std::uint8_t victim_rank = rank;
  // The loop stops once victim_rank reaches 0, since no lower rank exists. For example, held ranks
  // [0,2,0,3] with a rank-3 newcomer: index 3 is skipped and index 2 becomes the victim. A rank-0
  // newcomer never enters the loop.
  for (std::size_t i = events_.size(); i-- > 0 && victim_rank > 0;) {
    const std::uint8_t held_rank = events_[i].priority();
    if (held_rank < victim_rank) {
      victim = i;
      victim_rank = held_rank;
    }
  }
  // No held event ranks below the newcomer, so the block is left unchanged. This also covers a
  // zero capacity with no events.
  if (victim == events_.size())
    return MidiInsertOutcome(MidiInsertOutcome::Dropped{event, capacity_});

  // Remove the victim and insert at the upper bound among the rest with one shift of the
  // events between the two places.
  const MidiEvent displaced = events_[victim];
  // at is the upper bound in the vector with the victim still in it. For example, offsets
  // [1,3,5,7] with victim 0 and a new offset of 4 give at = 2. The middle is shifted left, giving
  // [3,4,5,7]. When victim == at, the newcomer simply overwrites the victim.
  const auto at = static_cast<std::size_t>(
      std::upper_bound(events_.begin(), events_.end(), event.frame_offset, precedes) -
      events_.begin());
  MidiEvent* data = events_.data();
  if (victim < at) {
    std::move(data + victim + 1, data + at, data + victim);
    data[at - 1] = event;
  } else {
    std::move_backward(data + at, data + victim, data + victim + 1);
    data[at] = event;
  }
  return MidiInsertOutcome(MidiInsertOutcome::Replaced{displaced});
}

std::size_t MidiEventBlock::retain_from(std::uint64_t position) {
  const std::size_t before = events_.size();
  const std::uint64_t start = window_start_;
  // partition_point needs the predicate to be true first and then false. Sorted offsets give that.
  // saturating_add keeps a sum near the maximum from wrapping and looking earlier. The return
  // value is the size before erasing, not the number removed.
  const auto first_kept =
      std::partition_point(events_.begin(), events_.end(), [start, position](const MidiEvent& e) {
        return saturating_add(start, std::uint64_t{e.frame_offset}) < position;
      });
  events_.erase(events_.begin(), first_kept);
  return before;
}

}  // namespace daw::midi
