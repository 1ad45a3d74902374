#pragma once

// Up to 16 MIDI-effect plug-ins in series ahead of an instrument. Each processor gets the
// events the previous one produced; the chain remembers, per processor, the notes it let
// through and has not released, so that whenever the chain is rearranged, a processor is
// bypassed, lent out or fails, the notes that reached the instrument are released exactly.
// Used only by the thread that renders its instrument node; a pass allocates nothing.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "daw/audio_api/process_timeline.h"
#include "daw/engine/plugin_note_table.h"
#include "daw/engine/plugin_slot.h"
#include "daw/midi/midi_event_list.h"
#include "daw/plugin_api/plugin_instance_holder.h"

namespace daw::engine {

class MidiProcessorChain {
 public:
  static constexpr std::size_t kSlots = 16;

  struct Pass {
    // What the instrument receives: pending releases first, then the processed events.
    const midi::MidiEventList& events;
    // A processor failed, or the block was larger than the chain was built for.
    bool incomplete = false;
  };

  explicit MidiProcessorChain(std::uint32_t max_frames);

  // One pass of the block's events (in offset order) through every processor.
  Pass process(const ProcessContext& context, std::span<const midi::MidiEvent> events);

  // Moves the last processor's sounding notes into the pending releases and forgets what
  // the others passed on: their output is about to change.
  void reset();

  // Editing operations reset the chain before they change anything and change nothing when
  // they refuse.
  // The slot index, or the instance back when 16 slots are occupied.
  Expected<std::size_t, PluginInstancePtr> append(PluginInstancePtr instance);
  // A slot without instance that keeps the indices of later processors.
  std::optional<std::size_t> append_placeholder(std::uint32_t latency);
  // None for an empty, lent or missing slot; otherwise the slot's instance (null for a
  // placeholder), later slots moving down.
  std::optional<PluginInstancePtr> remove(std::size_t index);
  // New slot k is old slot order[k]; false for anything but a permutation of the occupied
  // slots or while a slot is lent. An empty order only resets.
  bool reorder(std::span<const std::uint8_t> order);
  RestoreResult restore_instance(std::size_t index, std::uint64_t token,
                                 PluginInstancePtr instance);
  // False for a missing or empty slot or when the flag already has that value.
  bool set_bypassed(std::size_t index, bool bypassed);
  // A block went by without the chain running (its instrument is bypassed).
  void pass_frames(std::uint32_t frames);
  LendResult lend(std::size_t index, std::uint64_t token);

  std::size_t len() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The instance of an occupied slot; null otherwise, while lent or for a placeholder.
  plugin::PluginInstance* slot_instance(std::size_t index) const;
  bool slot_bypassed(std::size_t index) const;
  // Saturating sum over slots that hold an instance, are not torn down and not bypassed.
  std::uint32_t latency_samples() const;
  // Destroys every occupied slot's instance once; the instances stay until release.
  void teardown();

  // Forgets the pending releases: the instrument node sent a flush that covers them.
  void drop_pending_releases() {
    pending_releases_.clear();
    release_pending_ = false;
  }

  bool release_pending() const { return release_pending_; }
  const PluginNoteTable& pending_releases() const { return pending_releases_; }

 private:
  enum class SlotState : std::uint8_t { Empty, Home, Lent };

  struct Slot {
    SlotState state = SlotState::Empty;
    std::uint64_t lend_token = 0;
    PluginNoteTable notes;
    plugin::PluginInstanceHolder instance{"MidiProcessorChain slot"};
    std::uint32_t latency = 0;
    bool bypassed = false;

    bool active() const { return !bypassed && instance.has_instance() && !instance.torn_down(); }
  };

  bool process_slot(Slot& slot, const ProcessContext& context, const midi::MidiEventList& input,
                    midi::MidiEventList& output);
  Slot& occupied(std::size_t index);

  std::array<Slot, kSlots> slots_;
  std::size_t count_ = 0;
  midi::MidiEventList list_a_;
  midi::MidiEventList list_b_;
  std::vector<float> audio_in_;
  std::vector<float> audio_out_;
  PluginNoteTable pending_releases_;
  std::uint32_t max_frames_;
  bool release_pending_ = false;
};

}  // namespace daw::engine
