#pragma once

// The bodies of write_midi_file (a note list at one tempo -> a format 0 file) and
// read_midi_file (a file -> notes, tempo map, time signatures and length in quarters).
// Files are written through a temporary file beside the target and renamed over it, so a
// failed write never destroys an existing file.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "korvanel/protocol/midi_file_records.h"

namespace korvanel::audio::midi_files {

using protocol::MidiExportNote;
using ImportedMidiFile = protocol::ReadMidiFileReply;

// The largest file read_midi_file reads.
inline constexpr std::uint64_t kMaxMidiFileBytes = 8 * 1024 * 1024;

// One edge of a note in write_midi_file: order 0 for a note off, 1 for a note on, so that at
// one tick every release comes before every strike.
struct NoteTickEvent {
  std::uint64_t tick = 0;
  std::uint32_t order = 0;
  std::uint8_t pitch = 0;
  std::uint8_t velocity = 0;
  bool is_on = false;
};

// The bytes of write_midi_file's file, or "Failed to encode MIDI: {}". Notes with a pitch
// above 127, a negative or non-finite start, or a negative or non-finite length are left out.
daw::Result<std::vector<std::uint8_t>> build_note_list_midi_file(
    std::span<const MidiExportNote> notes, float tempo_bpm);

// Parent folders created, bytes written through a temporary file beside the target and
// renamed over it; the operating system's texts on failure, and no temporary file left.
daw::Status write_file_creating_parent(const std::filesystem::path& path,
                                       std::span<const std::uint8_t> bytes);

daw::Status write_midi_file_body(const std::filesystem::path& path,
                                 std::span<const MidiExportNote> notes, float tempo_bpm);

// "MIDI file too large ({} bytes; max {})" when the file's size exceeds `cap`; the size is
// checked before anything is read.
daw::Result<std::vector<std::uint8_t>> read_file_capped(const std::filesystem::path& path,
                                                        std::uint64_t cap);

daw::Result<ImportedMidiFile> parse_standard_midi_file(std::span<const std::uint8_t> bytes);

daw::Result<ImportedMidiFile> read_midi_file_body(const std::filesystem::path& path);

}  // namespace korvanel::audio::midi_files
