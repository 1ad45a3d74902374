#pragma once

// The notes one plug-in stage has let through, or one instrument is sounding: a count per
// (channel, note) and a sustain-pedal flag per channel, in fixed storage, so that whenever
// the path to the instrument changes the engine can release exactly what reached it.
// Channels above 15 count as 15, notes above 127 as 127.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "daw/midi/midi_event_list.h"
#include "daw/midi/midi_message.h"

namespace daw::engine {

class PluginNoteTable {
 public:
  static constexpr std::size_t kChannels = 16;
  static constexpr std::size_t kNotes = 128;

  // A note-on with velocity above 0 counts up (saturating), a note-off or velocity-0 note-on
  // counts down (not below 0); controller 120 clears the channel's counts and its sustain
  // flag, controller 123 the counts only; controller 64 sets the flag to (value >= 64).
  void apply(const midi::MidiMessage& message) {
    // Notes inline: they are nearly every event of a block.
    if (message.kind == midi::MidiMessageKind::NoteOn) {
      if (message.data2 > 0) {
        count_up(message.channel, message.data1);
      } else {
        count_down(message.channel, message.data1);
      }
    } else if (message.kind == midi::MidiMessageKind::NoteOff) {
      count_down(message.channel, message.data1);
    } else {
      apply_other(message);
    }
  }
  // The same for every event in order (out of line: a tight loop of its own, with the
  // sounding count and the message bytes in registers).
  void apply(std::span<const midi::MidiEvent> events);

  std::uint16_t count(std::uint8_t channel, std::uint8_t note) const {
    return counts_[slot(channel, note)];
  }
  bool sustained(std::uint8_t channel) const { return sustain_[clamp_channel(channel)]; }
  // No count and no sustain flag.
  bool empty() const { return sounding_ == 0 && sustained_channels() == 0; }
  bool any_count() const { return sounding_ > 0; }

  void clear();
  // Adds every count of `other` (saturating) and its sustain flags into this one, then clears
  // `other`.
  void absorb(PluginNoteTable& other);
  // One note more (saturating) or one less (not below 0).
  void count_up(std::uint8_t channel, std::uint8_t note) {
    std::uint16_t& count = counts_[slot(channel, note)];
    if (count == 0) ++sounding_;
    if (count < 0xFFFF) ++count;
  }
  void count_down(std::uint8_t channel, std::uint8_t note) {
    std::uint16_t& count = counts_[slot(channel, note)];
    if (count == 0) return;
    if (--count == 0) --sounding_;
  }
  void clear_channel_counts(std::uint8_t channel);
  void set_sustain(std::uint8_t channel, bool down) { sustain_[clamp_channel(channel)] = down; }

  // The releases of a processor stage, at offset 0: sustain lifts, then a velocity-0
  // note-off per count; when everything would not fit in one list, each flagged channel
  // ends with controllers 123 and 120 and note-offs are trimmed to make room. Clears the
  // table. Nothing at all for 0 frames or an empty table.
  void write_releases(std::uint32_t frames, midi::MidiEventList& list);

  // The flush of an instrument, at offset 0, leaving the table as it is (the instrument's
  // notes change only once it accepted the list). Above 4048 entries it becomes 64, 123 and
  // 120 on every channel. Answers whether every message was accepted.
  bool write_flush(midi::MidiEventList& list) const;

 private:
  static constexpr std::uint8_t clamp_channel(std::uint8_t channel) {
    return channel > 15 ? 15 : channel;
  }
  static constexpr std::size_t slot(std::uint8_t channel, std::uint8_t note) {
    return clamp_channel(channel) * kNotes + (note > 127 ? 127 : note);
  }
  void apply_other(const midi::MidiMessage& message);
  std::uint64_t total() const;
  std::size_t sustained_channels() const;
  bool channel_flagged(std::size_t channel) const;

  std::array<std::uint16_t, kChannels * kNotes> counts_{};
  std::array<bool, kChannels> sustain_{};
  // Number of non-zero counts.
  std::uint32_t sounding_ = 0;
};

}  // namespace daw::engine
