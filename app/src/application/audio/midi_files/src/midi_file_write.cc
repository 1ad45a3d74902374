/*
 * Writes a plain note list as a format 0 MIDI file. build_note_list_midi_file turns each usable
 * note into a strike and a release in ticks and sorts them. It then puts one tempo, the note
 * events on channel 0 and an end of track into a single track and encodes it. write_midi_file_body
 * writes the encoded bytes through the atomic file writer.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "daw/core/saturating.h"
#include "daw/midi/smf_writer.h"
#include "korvanel/audio/midi_files/midi_file_commands.h"
#include "korvanel/platform/atomic_file.h"
#include "smf_time.h"

namespace korvanel::audio::midi_files {
namespace {

using daw::midi::SmfEvent;
using daw::midi::SmfTrack;

}  // namespace

daw::Result<std::vector<std::uint8_t>> build_note_list_midi_file(
    std::span<const MidiExportNote> notes, float tempo_bpm) {
  std::vector<NoteTickEvent> edges;
  edges.reserve(notes.size() * 2);
  for (const MidiExportNote& note : notes) {
    // The negated test !(start >= 0.0) also drops a NaN start.
    if (note.pitch > 127 || !(note.start_beat >= 0.0) || !std::isfinite(note.start_beat)) continue;
    if (!std::isfinite(note.length_beats) || note.length_beats < 0.0) continue;
    const std::uint64_t start = ticks_of_quarters(note.start_beat);
    // At least one tick, so a release never shares its strike's tick; there it would sort first
    // and leave the key held.
    const std::uint64_t length = std::max<std::uint64_t>(ticks_of_quarters(note.length_beats), 1);
    const std::uint64_t end = daw::saturating_add(start, length);
    // Velocity 0 on a note on would read as a release, so velocities are kept in 1 to 127.
    const auto velocity = static_cast<std::uint8_t>(std::clamp<int>(note.velocity, 1, 127));
    edges.push_back({start, 1, note.pitch, velocity, true});
    edges.push_back({end, 0, note.pitch, velocity, false});
  }
  // Sorted by tick, then releases before strikes; the sort is stable, so equal edges keep note
  // order.
  std::stable_sort(edges.begin(), edges.end(), [](const NoteTickEvent& a, const NoteTickEvent& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
  });

  std::vector<SmfTrack> tracks(1);
  SmfTrack& track = tracks[0];
  track.reserve(edges.size() + 2);
  track.push_back(SmfEvent::tempo(0, micros_per_quarter(static_cast<double>(tempo_bpm))));
  std::uint64_t previous = 0;
  for (const NoteTickEvent& edge : edges) {
    const std::uint32_t delta = delta_ticks(previous, edge.tick);
    previous = edge.tick;
    track.push_back(edge.is_on ? SmfEvent::note_on(delta, 0, edge.pitch, edge.velocity)
                               : SmfEvent::note_off(delta, 0, edge.pitch, 64));
  }
  track.push_back(SmfEvent::end_of_track());

  auto bytes = daw::midi::encode_standard_midi_file(0, tracks, notes.size() * 8 + 256);
  if (!bytes) return daw::fail("Failed to encode MIDI: " + bytes.error());
  return bytes;
}

daw::Status write_file_creating_parent(const std::filesystem::path& path,
                                       std::span<const std::uint8_t> bytes) {
  return platform::write_file_atomically(
      path.string(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

daw::Status write_midi_file_body(const std::filesystem::path& path,
                                 std::span<const MidiExportNote> notes, float tempo_bpm) {
  auto bytes = build_note_list_midi_file(notes, tempo_bpm);
  if (!bytes) return daw::fail(bytes.error());
  return write_file_creating_parent(path, *bytes);
}

}  // namespace korvanel::audio::midi_files
