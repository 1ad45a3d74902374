#pragma once

// Notes of a MIDI file as read_midi_file answers them and write_midi_file takes them, and the
// reply of read_midi_file (answered with daw::json::write_command_reply).

#include <cstdint>
#include <vector>

#include "daw/core/json/record.h"
#include "korvanel/project/tempo_records.h"

namespace korvanel::interface::commands {

// No range rule: a velocity of 0 or a length of 0 is written as it stands.
struct MidiExportNote {
  std::uint8_t pitch = 0;
  std::uint8_t velocity = 0;
  double start_beat = 0.0;    // quarters
  double length_beats = 0.0;  // quarters
  bool operator==(const MidiExportNote&) const = default;
};
constexpr auto json_record(MidiExportNote*) {
  using daw::json::field;
  using N = MidiExportNote;
  return daw::json::record<N>("MidiExportNote", field("pitch", &N::pitch),
                              field("velocity", &N::velocity), field("startBeat", &N::start_beat),
                              field("lengthBeats", &N::length_beats));
}

// What read_midi_file found in a file. "notes" and "lengthBeats" are always written, the two
// maps only when the file held points.
struct ReadMidiFileReply {
  std::vector<MidiExportNote> notes;
  double length_beats = 0.0;
  std::vector<project::TempoPoint> tempo_map;
  std::vector<project::TimeSignaturePoint> time_signature_map;
  bool operator==(const ReadMidiFileReply&) const = default;
};
constexpr auto json_record(ReadMidiFileReply*) {
  using daw::json::field;
  using R = ReadMidiFileReply;
  return daw::json::record<R>(
      "ReadMidiFileReply", field("notes", &R::notes), field("lengthBeats", &R::length_beats),
      field("tempoMap", &R::tempo_map).or_default().skip_if_empty(),
      field("timeSignatureMap", &R::time_signature_map).or_default().skip_if_empty());
}

}  // namespace korvanel::interface::commands
