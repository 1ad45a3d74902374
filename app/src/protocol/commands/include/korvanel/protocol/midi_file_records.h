#pragma once

// Notes of a MIDI file as read_midi_file answers them and write_midi_file takes them, the
// reply of read_midi_file (answered with daw::json::write_command_reply) and the options of
// export_project_midi.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "daw/core/json/value.h"
#include "korvanel/project/tempo_records.h"

namespace korvanel::protocol {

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

// Which notes and controller lanes of a clip export_project_midi writes: the generated ones
// when a clip has them ("rendered"), or always the hand-written ones ("source").
enum class MidiExportSource : std::uint8_t { rendered, source };
constexpr auto json_enum(MidiExportSource*) {
  return daw::json::enumeration<MidiExportSource>({"rendered", "source"});
}

// The part of the timeline an export keeps, in quarters; sent as [start, end].
struct MidiExportRegion {
  double start_beat = 0.0;
  double end_beat = 0.0;
  bool operator==(const MidiExportRegion&) const = default;
};

struct ExportProjectMidiOptions {
  MidiExportSource source_mode = MidiExportSource::rendered;
  std::optional<MidiExportRegion> loop_region;
  bool include_muted = false;
  std::vector<std::string> track_ids;
  bool operator==(const ExportProjectMidiOptions&) const = default;
};
constexpr auto json_record(ExportProjectMidiOptions*) {
  using daw::json::field;
  using O = ExportProjectMidiOptions;
  return daw::json::record<O>("ExportProjectMidiOptions",
                              field("sourceMode", &O::source_mode).or_default(),
                              field("loopRegion", &O::loop_region).or_default(),
                              field("includeMuted", &O::include_muted).or_default(),
                              field("trackIds", &O::track_ids).or_default());
}

// The "options" argument of export_project_midi (a parsed command value); a decoding failure
// is the reader's message.
daw::Result<ExportProjectMidiOptions> deserialize_export_midi_options(
    const daw::json::Value& value);

}  // namespace korvanel::protocol

namespace daw::json {

// A two-number array; integers are taken as numbers.
template <>
struct Codec<korvanel::protocol::MidiExportRegion> {
  static bool read(const Value& value, korvanel::protocol::MidiExportRegion& out,
                   ReadContext& context);
  static void write(Writer& writer, const korvanel::protocol::MidiExportRegion& value);
};

}  // namespace daw::json
