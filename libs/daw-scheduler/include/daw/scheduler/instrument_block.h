#pragma once

// The blocks the instrument scheduler produces for the engine: one MIDI event block per
// instrument and window, with the runtime id of the instrument node that receives it. They
// go into a caller-owned list of fixed length whose blocks are allocated up front, so a turn
// of the engine fills them without touching the heap. Blocks handed on come back through a
// bounded spare list, so a playing engine keeps reusing the same room.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "daw/midi/midi_event_block.h"

namespace daw::scheduler {

// Room of every block the scheduler fills; a full block gives way by priority.
inline constexpr std::size_t kInstrumentBlockCapacity = 4096;
// Blocks the engine thread hands on per turn at most.
inline constexpr std::size_t kMaxInstrumentBlocksPerTurn = 256;
// Note-offs of an all-notes-off block: every key of every channel.
inline constexpr std::size_t kAllNotesOffEventCount = 16 * 128;

enum class InstrumentBlockKind : std::uint8_t {
  Rendered = 0,
  AllNotesOff = 1,
};

struct InstrumentBlock {
  std::uint64_t window_start = 0;
  midi::MidiEventBlock block;
  // The instrument node the block is for.
  std::uint64_t runtime_id = 0;
  InstrumentBlockKind kind = InstrumentBlockKind::Rendered;
};

class InstrumentBlockList {
 public:
  // Allocates every slot's block with kInstrumentBlockCapacity events of room. The spare
  // list holds at most max_length blocks: one for each slot that may have given its block away.
  explicit InstrumentBlockList(std::size_t max_length = kMaxInstrumentBlocksPerTurn);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t max_length() const { return slots_.size(); }
  bool full() const { return size_ == slots_.size(); }

  // A taker may swap a slot's block for one of its own; as long as that one has the same
  // room, the list stays allocation-free. A block moved out is replaced on the slot's next use,
  // by a spare when there is one.
  InstrumentBlock& operator[](std::size_t index) { return slots_[index]; }
  const InstrumentBlock& operator[](std::size_t index) const { return slots_[index]; }
  std::span<InstrumentBlock> blocks() { return {slots_.data(), size_}; }
  std::span<const InstrumentBlock> blocks() const { return {slots_.data(), size_}; }

  // Forgets the blocks; slots and their room stay.
  void clear() { size_ = 0; }

  // The slot after the last block, emptied and with full room, for the producer to fill. It
  // joins the list only with commit_next(). The list must not be full.
  InstrumentBlock& prepare_next();
  void commit_next();

  // Takes back a block that was moved out of a slot, emptied, with its room kept. Only a block
  // with exactly kInstrumentBlockCapacity of room is kept (a different room would change how
  // it gives way when full), and only while the spare list has space; any other is released.
  // True when kept.
  bool recycle(midi::MidiEventBlock block);
  std::size_t spare_count() const { return spares_.size(); }
  std::size_t spare_limit() const { return slots_.size(); }

 private:
  std::vector<InstrumentBlock> slots_;
  std::size_t size_ = 0;
  // Reserved to spare_limit() up front, so recycling never grows the list.
  std::vector<midi::MidiEventBlock> spares_;
};

// Gives a block the full room, allocating only when it has less (a block moved out of a slot).
void ensure_block_room(midi::MidiEventBlock& block);

// Refills a block with 2048 note-offs of velocity 0 at offset 0, channel 0 key 0 first, up to
// channel 15 key 127, for the window (start, frames), 1 frame when frames is 0. The window is
// kept inside the sample range. Allocates nothing when the block has the room.
void fill_all_notes_off(midi::MidiEventBlock& block, std::uint64_t window_start,
                        std::uint32_t frames, std::uint64_t block_tag);

// A new block filled as above.
midi::MidiEventBlock all_notes_off_block(std::uint64_t window_start, std::uint32_t frames,
                                         std::uint64_t block_tag);

}  // namespace daw::scheduler
