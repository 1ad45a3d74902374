/*
 * Keeps a per-port, per-channel record of sounding notes as the engine sends MIDI commands, then
 * passes each command to the output worker. Every command goes through the tracker before it is
 * queued or held, so the record follows what was sent even when no port can take it. While
 * batching_ is set, commands collect in held_; flush clears the flag and hands them all over in
 * one call. The destructor flushes, so held commands are not lost.
 */
#include "daw/midi_io/engine_midi_output.h"

#include <algorithm>
#include <limits>

namespace daw::midi_io {

void ActiveNoteTracker::observe(const midi::MidiOutCommand& command) {
  if (std::holds_alternative<midi::midi_out::AllNotesOff>(command)) {
    // Entries that are already silent keep their changed flag as it was.
    for (auto& [key, channel] : channels_) {
      if (channel.sounding == 0) continue;
      channel.sounding = 0;
      channel.changed = true;
    }
    return;
  }
  const auto* message = std::get_if<midi::midi_out::ShortMessage>(&command);
  if (message == nullptr) return;
  const midi::PackedMidiMessage& m = message->message;
  const std::uint8_t kind = m.status() & 0xF0;
  // The high nibble is the message kind and the low nibble the channel, so 0x93 is a note-on on
  // channel 3.
  const auto channel_number = static_cast<std::uint8_t>(m.status() & 0x0F);
  // Only whole three-byte messages count (a note-on, note-off or controller of fewer bytes
  // is malformed).
  if (m.length() < 3) return;
  const auto velocity = static_cast<std::uint8_t>(m.data2() & 0x7F);
  // A note-on with velocity 0 counts as a note-off. The count stops at the uint32 maximum, and the
  // velocity only ever rises: 90, then 0xF0 read as 0x70, keeps 112.
  if (kind == 0x90 && velocity > 0) {
    Channel& channel = channels_[{message->port, channel_number}];
    if (channel.sounding != std::numeric_limits<std::uint32_t>::max()) ++channel.sounding;
    channel.velocity = std::max(channel.velocity, velocity);
    channel.changed = true;
  } else if (kind == 0x80 || kind == 0x90) {
    // operator[] makes an entry with count 0 for a channel never seen, and the count never goes
    // below 0.
    Channel& channel = channels_[{message->port, channel_number}];
    if (channel.sounding > 0) --channel.sounding;
    channel.changed = true;
  } else if (kind == 0xB0 && (m.data1() == 120 || m.data1() == 123)) {
    for (auto& [key, channel] : channels_) {
      if (key.second != channel_number) continue;
      if (message->port && key.first != message->port) continue;
      channel.sounding = 0;
      channel.changed = true;
    }
  }
}

// Room for a busy turn's messages, so a batch does not allocate as it fills.
constexpr std::size_t kBatchRoom = 1024;

EngineMidiOutput::EngineMidiOutput(MidiOutWorkerHandle handle) : handle_(std::move(handle)) {
  // Reserving held_ here lets it keep its capacity, because send_all only clears the vector.
  held_.reserve(kBatchRoom);
}

EngineMidiOutput::~EngineMidiOutput() {
  flush();
}

void EngineMidiOutput::send(midi::MidiOutCommand command) {
  notes_.observe(command);
  if (batching_) {
    held_.push_back(std::move(command));
  } else {
    handle_.send(std::move(command));
  }
}

void EngineMidiOutput::all_notes_off() {
  send(midi::midi_out::AllNotesOff{});
}

void EngineMidiOutput::flush() {
  batching_ = false;
  handle_.send_all(held_);
}

}  // namespace daw::midi_io
