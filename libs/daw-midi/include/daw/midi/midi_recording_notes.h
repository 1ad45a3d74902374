#pragma once

// The notes that are down while MIDI input is recorded. A note-on is held until its note-off
// turns it into a recorded note with a start and a length in quarters. Held notes are keyed by
// note number alone: the same note number arriving again, on any channel, replaces the held
// one. Engine thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace daw::midi {

// A recorded note is never shorter than this, even when its note-off came at or before its
// note-on (a seek while the key was down).
inline constexpr double kMinRecordedNoteLength = 1.0 / 64.0;

struct HeldRecordingNote {
  double start_beat = 0.0;
  std::uint8_t velocity = 0;
  std::vector<std::string> track_ids;

  bool operator==(const HeldRecordingNote&) const = default;
};

struct RecordedNote {
  double start_beat = 0.0;
  double length = 0.0;
  std::uint8_t velocity = 0;
  std::vector<std::string> track_ids;

  bool operator==(const RecordedNote&) const = default;
};

class RecordingNoteTracker {
 public:
  RecordingNoteTracker() = default;

  // Holds the note, replacing (and so dropping) one already held with the same number.
  void note_on(std::uint8_t note, std::uint8_t velocity, double start_beat,
               std::vector<std::string> track_ids);

  // Releases the note; none when it is not held.
  std::optional<RecordedNote> note_off(std::uint8_t note, double current_beat);

  // Forgets every held note (playback stop, reset, input routing rebuilt).
  void clear();

  const HeldRecordingNote* held(std::uint8_t note) const;
  std::size_t held_count() const { return held_count_; }

 private:
  // One slot per note number: lookups never hash and clearing frees nothing but the track
  // lists.
  std::array<std::optional<HeldRecordingNote>, 256> notes_;
  std::size_t held_count_ = 0;
};

}  // namespace daw::midi
