#pragma once

// The MIDI events that one instrument handles in one process window, ordered by frame offset
// in a block of fixed capacity. Blocks are filled on the engine thread and merged, trimmed
// and consumed on the audio thread, so nothing but making, copying and push_in_order touches
// the heap: a full block gives way by priority instead of growing.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "daw/core/expected.h"
#include "daw/midi/midi_message.h"

namespace daw::midi {

struct MidiEventBlockError {
  struct ZeroFrameCount {
    bool operator==(const ZeroFrameCount&) const = default;
  };
  struct WindowEndOverflow {
    bool operator==(const WindowEndOverflow&) const = default;
  };
  struct EventOutsideWindow {
    std::uint32_t frame_offset = 0;
    std::uint32_t frame_count = 0;
    bool operator==(const EventOutsideWindow&) const = default;
  };
  struct EventOrder {
    std::uint32_t previous = 0;
    std::uint32_t incoming = 0;
    bool operator==(const EventOrder&) const = default;
  };
  struct EventOffsetOverflow {
    bool operator==(const EventOffsetOverflow&) const = default;
  };
  struct MergedWindowTooLarge {
    bool operator==(const MergedWindowTooLarge&) const = default;
  };
  using Value = std::variant<ZeroFrameCount, WindowEndOverflow, EventOutsideWindow, EventOrder,
                             EventOffsetOverflow, MergedWindowTooLarge>;

  MidiEventBlockError() = default;
  template <typename T>
  requires std::is_constructible_v<Value, T> MidiEventBlockError(T error) : value(error) {}

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }

  bool operator==(const MidiEventBlockError&) const = default;

  Value value;
};

// The diagnostic form, variant name first: "EventOrder { previous: 9, incoming: 4 }".
std::string to_string(const MidiEventBlockError& error);

struct MidiInsertOutcome {
  struct Inserted {
    bool operator==(const Inserted&) const = default;
  };
  // The block was full; `displaced` made room.
  struct Replaced {
    MidiEvent displaced;
    bool operator==(const Replaced&) const = default;
  };
  // The block was full and held nothing of lower priority.
  struct Dropped {
    MidiEvent event;
    std::size_t capacity = 0;
    bool operator==(const Dropped&) const = default;
  };
  using Value = std::variant<Inserted, Replaced, Dropped>;

  template <typename T>
  requires std::is_constructible_v<Value, T> MidiInsertOutcome(T outcome) : value(outcome) {}

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }

  bool operator==(const MidiInsertOutcome&) const = default;

  Value value;
};

// One count per event of the merged-in block.
struct MidiMergeSummary {
  std::size_t inserted = 0;
  std::size_t replaced = 0;
  std::size_t dropped = 0;
  bool operator==(const MidiMergeSummary&) const = default;
};

class MidiEventBlock {
 public:
  // Empty, window [0, 1), generation 0, no room.
  MidiEventBlock();
  static MidiEventBlock with_capacity(std::size_t capacity);
  // The list's capacity becomes the block's. Invalid input is a broken invariant.
  static MidiEventBlock from_events(std::uint64_t start, std::uint32_t frames,
                                    std::vector<MidiEvent> events, std::uint64_t generation);

  // Copies keep the capacity, so a copy gives way under load exactly as the original would.
  // Assigning into a block that already has the room allocates nothing.
  MidiEventBlock(const MidiEventBlock& other);
  MidiEventBlock& operator=(const MidiEventBlock& other);
  MidiEventBlock(MidiEventBlock&& other) noexcept;
  MidiEventBlock& operator=(MidiEventBlock&& other) noexcept;
  ~MidiEventBlock() = default;

  // Checks a window for a list of events: frame count, window end, then each event's offset
  // and order, reporting the first failure.
  static Expected<void, MidiEventBlockError> validate_window(std::uint64_t start,
                                                             std::uint32_t frames,
                                                             std::span<const MidiEvent> events);

  // Moves the window; the held events must fit (a broken invariant otherwise). The
  // generation stays.
  void set_window(std::uint64_t start, std::uint32_t frames);
  void set_generation(std::uint64_t generation) { generation_ = generation; }

  // Appends an event that is neither earlier than the last one nor outside the window; the
  // list may grow, and the capacity with it.
  void push_in_order(MidiEvent event);

  // Inserts after every event at the same or an earlier offset; a full block displaces its
  // lowest-priority event nearest the end, or refuses the newcomer.
  Expected<MidiInsertOutcome, MidiEventBlockError> insert_sorted(MidiEvent event);

  // Merges a newly arrived block into this one, which widens its window to cover both. The
  // result is that of inserting each of other's events in order with insert_sorted, found in
  // linear time. On success other is emptied; on failure neither block changes. A block
  // merged into itself is a broken invariant.
  Expected<MidiMergeSummary, MidiEventBlockError> merge(MidiEventBlock& other);

  // Drops the events earlier than an absolute sample position; returns the previous count.
  std::size_t retain_from(std::uint64_t position);

  // Empties the block, keeping capacity, window and generation.
  void clear() { events_.clear(); }

  std::span<const MidiEvent> events() const { return events_; }
  std::size_t size() const { return events_.size(); }
  bool empty() const { return events_.empty(); }
  std::size_t capacity() const { return capacity_; }
  std::uint64_t window_start() const { return window_start_; }
  std::uint32_t frame_count() const { return frame_count_; }
  std::uint64_t generation() const { return generation_; }

 private:
  MidiMergeSummary merge_shifted(std::span<MidiEvent> incoming);
  void merge_backward(std::size_t kept, std::size_t total, std::span<const MidiEvent> incoming);

  std::vector<MidiEvent> events_;
  // The fullness limit. Kept apart from the vector's capacity, which a copy would not keep;
  // the vector always has at least this much room.
  std::size_t capacity_ = 0;
  std::uint64_t window_start_ = 0;
  std::uint64_t generation_ = 0;
  std::uint32_t frame_count_ = 1;
};

}  // namespace daw::midi
