#pragma once

// Standard MIDI File reader: bytes (bare, or in a RIFF "RMID" wrapper) -> header and tracks.
// Every read is bounded by its chunk and by the buffer; a chunk length that runs past either is
// an error, never an over-read. Errors start with "invalid midi: " (not a MIDI file, or an
// event that cannot be) or "malformed midi: " (a MIDI file cut short or lying about lengths).

#include <cstdint>
#include <span>
#include <vector>

#include "daw/core/expected.h"
#include "daw/midi/smf_event.h"

namespace daw::midi {

struct SmfFile {
  std::uint16_t format = 0;
  // The header's division word as it stands: bit 15 set means timecode (SMPTE) timing,
  // otherwise it is ticks per quarter.
  std::uint16_t division = 0;
  std::vector<SmfTrack> tracks;

  bool is_timecode() const { return (division & 0x8000) != 0; }
  std::uint16_t ticks_per_quarter() const { return division & 0x7FFF; }
};

// Receives a file's events in file order without the whole file being held as events.
class SmfVisitor {
 public:
  virtual ~SmfVisitor() = default;
  // The header, before any track; `division` as in SmfFile.
  virtual void header(std::uint16_t format, std::uint16_t division) = 0;
  virtual void begin_track(std::size_t index) = 0;
  // `event` is reused for the next one: copy what is kept.
  virtual void event(const SmfEvent& event) = 0;
};

// Sysex, escape and unused meta events come back as SmfEventKind::Other so that their delta
// times still count. A track ends at its end-of-track event; bytes after it are ignored.
Status visit_smf_bytes(std::span<const std::uint8_t> bytes, SmfVisitor& visitor);

// The same, collected.
Result<SmfFile> parse_smf_bytes(std::span<const std::uint8_t> bytes);

}  // namespace daw::midi
