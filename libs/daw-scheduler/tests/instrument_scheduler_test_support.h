/*
 * Every builder goes through scheduled(), which by default targets the piano in clip A on channel
 * 0; on, off and cc only choose the kind and data bytes. SchedulerFixture holds one scheduler plus
 * the bindings, latency table, output list and clamp settings that render() hands to
 * render_window. Tests change those members between renders, and render returns the first block's
 * events only.
 */
#pragma once

// Builders for scheduled events and readers for rendered blocks, shared by the scheduler tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daw/core/tempo_map.h"
#include "daw/midi/midi_event_block.h"
#include "daw/scheduler/delay_compensation_table.h"
#include "daw/scheduler/instrument_scheduler.h"
#include "daw/scheduler/scheduled_event.h"

namespace daw::scheduler::test {

// Events default to this instrument and clip A, and the fixture binds it to runtime id 11.
inline constexpr const char* kPiano = "piano";
inline constexpr const char* kClipA = "clip-a";
inline constexpr const char* kClipB = "clip-b";

inline ScheduledEvent scheduled(std::uint64_t time, EventKind kind, std::uint8_t data1,
                                std::uint8_t data2, std::optional<std::string> clip = kClipA,
                                std::string instrument = kPiano, std::uint8_t channel = 0) {
  ScheduledEvent event;
  event.clip_id = std::move(clip);
  event.target = EventTarget::Instrument{std::move(instrument), 7};
  event.time = time;
  event.kind = kind;
  event.channel = channel;
  event.data1 = data1;
  event.data2 = data2;
  return event;
}

// data1 is the key and data2 the velocity; a velocity of 0 is treated as a release by the
// scheduler.
inline ScheduledEvent on(std::uint64_t time, std::uint8_t key, std::uint8_t velocity = 100,
                         std::optional<std::string> clip = kClipA, std::string instrument = kPiano,
                         std::uint8_t channel = 0) {
  return scheduled(time, EventKind::NoteOn, key, velocity, std::move(clip), std::move(instrument),
                   channel);
}

// data2 is fixed at 0, and the scheduler orders releases ahead of starts at equal times.
inline ScheduledEvent off(std::uint64_t time, std::uint8_t key,
                          std::optional<std::string> clip = kClipA, std::string instrument = kPiano,
                          std::uint8_t channel = 0) {
  return scheduled(time, EventKind::NoteOff, key, 0, std::move(clip), std::move(instrument),
                   channel);
}

// Defaults to no clip, so the event lands in the no-clip list, which ranks ahead of clip lists at
// equal time and kind; the channel is always 0.
inline ScheduledEvent cc(std::uint64_t time, std::uint8_t controller, std::uint8_t value,
                         std::optional<std::string> clip = std::nullopt,
                         std::string instrument = kPiano) {
  return scheduled(time, EventKind::ControlChange, controller, value, std::move(clip),
                   std::move(instrument));
}

// Block events as (message, offset) for comparisons.
inline midi::MidiEvent ev(midi::MidiMessage message, std::uint32_t offset) {
  return {message, offset};
}
inline midi::MidiMessage note_on_msg(std::uint8_t key, std::uint8_t velocity = 100,
                                     std::uint8_t channel = 0) {
  return midi::MidiMessage::note_on(channel, key, velocity);
}
inline midi::MidiMessage note_off_msg(std::uint8_t key, std::uint8_t channel = 0) {
  // A release velocity of 0, as the scheduler's rendered releases carry.
  return midi::MidiMessage::note_off(channel, key, 0);
}

// Copies the block's events into a vector so EXPECT_EQ can compare them.
inline std::vector<midi::MidiEvent> events_of(const midi::MidiEventBlock& block) {
  return {block.events().begin(), block.events().end()};
}

// A scheduler at 120 bpm and 48000 Hz (a quarter is 24000 samples) with one instrument, the
// piano, whose blocks go to runtime id 11.
class SchedulerFixture : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kPianoRuntimeId = 11;

  // position is in quarters; for example, 8.0 is sample 192000.
  void load(const std::vector<ScheduledEvent>& events, double position = 0.0) {
    scheduler_.load_schedule(events, position, TempoMap::constant(120.0), 48000);
  }

  // Renders one window for the instruments; the events of the first block, empty when none
  // came out.
  std::vector<midi::MidiEvent> render(std::uint64_t start, std::uint32_t frames) {
    // Clearing first means out_ holds only this window's blocks afterwards.
    out_.clear();
    scheduler_.render_window(start, frames, instruments_, kBlockTag, latencies_, clamp_, clamp_end_,
                             out_);
    // Any further blocks stay in out_ for tests that read it directly.
    return out_.empty() ? std::vector<midi::MidiEvent>{} : events_of(out_[0].block);
  }

  // Passed as each block's generation, so blocks can be checked against it.
  static constexpr std::uint64_t kBlockTag = 5;
  InstrumentScheduler scheduler_;
  DelayCompensationTable latencies_;
  std::vector<InstrumentBinding> instruments_ = {{kPiano, kPianoRuntimeId}};
  // Room for four blocks per window; tests that need a smaller list replace it.
  InstrumentBlockList out_{4};
  // The clamp is off by default, and clamp_end_ only matters once clamp_ is set.
  bool clamp_ = false;
  std::uint64_t clamp_end_ = 0;
};

}  // namespace daw::scheduler::test
