/*
 * Keeps a fixed-length list of preallocated MIDI event blocks for per-instrument output, taken
 * with prepare_next and counted with commit_next, plus a bounded pool of spare blocks. It also
 * builds blocks that turn off every channel and key.
 */
#include "daw/scheduler/instrument_block.h"

#include <limits>
#include <utility>

#include "daw/core/fatal.h"

namespace daw::scheduler {
namespace {

constexpr std::uint64_t kLastSample = std::numeric_limits<std::uint64_t>::max();

// The window moved or shortened so that its end stays representable.
std::pair<std::uint64_t, std::uint32_t> fitted_window(std::uint64_t start, std::uint32_t frames) {
  // Frames 0 becomes 1, a start at the maximum moves back one, and a start 10 below the maximum
  // with 100 frames keeps 10, so start plus frames never overflows.
  if (frames == 0) frames = 1;
  if (start == kLastSample) start = kLastSample - 1;
  if (frames > kLastSample - start) frames = static_cast<std::uint32_t>(kLastSample - start);
  return {start, frames};
}

// Index splits into channel and key: 300 gives channel 2, key 44, velocity 0, at frame 0.
midi::MidiEvent all_notes_off_event(std::size_t index) {
  return {midi::MidiMessage::note_off(static_cast<std::uint8_t>(index / 128),
                                      static_cast<std::uint8_t>(index % 128), 0),
          0};
}

}  // namespace

InstrumentBlockList::InstrumentBlockList(std::size_t max_length) : slots_(max_length) {
  for (InstrumentBlock& slot : slots_) {
    slot.block = midi::MidiEventBlock::with_capacity(kInstrumentBlockCapacity);
  }
  spares_.reserve(max_length);
}

// The slot counts only after commit_next, so a render that writes nothing leaves it for reuse; a
// slot whose block was given away takes a spare first.
InstrumentBlock& InstrumentBlockList::prepare_next() {
  if (full()) fatal("InstrumentBlockList::prepare_next: list is full");
  InstrumentBlock& slot = slots_[size_];
  if (slot.block.capacity() < kInstrumentBlockCapacity && !spares_.empty()) {
    slot.block = std::move(spares_.back());
    spares_.pop_back();
  }
  ensure_block_room(slot.block);
  slot.block.clear();
  return slot;
}

// Only blocks of exactly the standard capacity are kept, up to spare_limit(); otherwise it returns
// false and keeps nothing.
bool InstrumentBlockList::recycle(midi::MidiEventBlock block) {
  if (block.capacity() != kInstrumentBlockCapacity || spares_.size() >= spare_limit()) {
    return false;
  }
  block.clear();
  spares_.push_back(std::move(block));
  return true;
}

void InstrumentBlockList::commit_next() {
  if (full()) fatal("InstrumentBlockList::commit_next: list is full");
  ++size_;
}

void ensure_block_room(midi::MidiEventBlock& block) {
  if (block.capacity() < kInstrumentBlockCapacity) {
    block = midi::MidiEventBlock::with_capacity(kInstrumentBlockCapacity);
  }
}

// Same events as all_notes_off_block, written into an existing block instead of a new one.
void fill_all_notes_off(midi::MidiEventBlock& block, std::uint64_t window_start,
                        std::uint32_t frames, std::uint64_t block_tag) {
  const auto [start, fitted_frames] = fitted_window(window_start, frames);
  block.clear();
  block.set_window(start, fitted_frames);
  block.set_generation(block_tag);
  for (std::size_t i = 0; i < kAllNotesOffEventCount; ++i) {
    block.push_in_order(all_notes_off_event(i));
  }
}

midi::MidiEventBlock all_notes_off_block(std::uint64_t window_start, std::uint32_t frames,
                                         std::uint64_t block_tag) {
  const auto [start, fitted_frames] = fitted_window(window_start, frames);
  std::vector<midi::MidiEvent> events;
  events.reserve(kAllNotesOffEventCount);
  for (std::size_t i = 0; i < kAllNotesOffEventCount; ++i) {
    events.push_back(all_notes_off_event(i));
  }
  return midi::MidiEventBlock::from_events(start, fitted_frames, std::move(events), block_tag);
}

}  // namespace daw::scheduler
