#pragma once

// The chord track and the mapping of note pitches onto the chord sounding at a note's start,
// for tracks that follow the chord track.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace daw {

// The value is the quality's index in stored documents; keep the order.
enum class ChordQuality : std::uint8_t {
  maj,
  min,
  dim,
  aug,
  sus2,
  sus4,
  maj7,
  min7,
  dom7,
  m7b5,
  dim7,
  minMaj7,
  six,
  min6,
  add9,
};

inline constexpr std::size_t kChordQualityCount = 15;

struct ChordQualityInfo {
  std::string_view name;
  // Semitones above the root; add9's 14 lies beyond the octave.
  std::array<std::uint8_t, 4> intervals;
  std::size_t interval_count;
};

// Indexed by ChordQuality.
inline constexpr std::array<ChordQualityInfo, kChordQualityCount> kChordQualities{{
    {"maj", {0, 4, 7}, 3},
    {"min", {0, 3, 7}, 3},
    {"dim", {0, 3, 6}, 3},
    {"aug", {0, 4, 8}, 3},
    {"sus2", {0, 2, 7}, 3},
    {"sus4", {0, 5, 7}, 3},
    {"maj7", {0, 4, 7, 11}, 4},
    {"min7", {0, 3, 7, 10}, 4},
    {"dom7", {0, 4, 7, 10}, 4},
    {"m7b5", {0, 3, 6, 10}, 4},
    {"dim7", {0, 3, 6, 9}, 4},
    {"minMaj7", {0, 3, 7, 11}, 4},
    {"six", {0, 4, 7, 9}, 4},
    {"min6", {0, 3, 7, 9}, 4},
    {"add9", {0, 4, 7, 14}, 4},
}};

// A value outside the enumeration (only a cast can make one) has the empty name and no
// intervals.
constexpr std::string_view chord_quality_name(ChordQuality quality) noexcept {
  const auto index = static_cast<std::size_t>(quality);
  return index < kChordQualityCount ? kChordQualities[index].name : std::string_view{};
}

constexpr std::span<const std::uint8_t> chord_quality_intervals(ChordQuality quality) noexcept {
  const auto index = static_cast<std::size_t>(quality);
  if (index >= kChordQualityCount) return {};
  const ChordQualityInfo& info = kChordQualities[index];
  return {info.intervals.data(), info.interval_count};
}

// How a track's notes follow the chord track.
enum class ChordFollow : std::uint8_t {
  off = 0,
  parallel = 1,
  narrow = 2,
  bass = 3,
};

constexpr std::string_view chord_follow_name(ChordFollow follow) noexcept {
  switch (follow) {
    case ChordFollow::off:
      return "off";
    case ChordFollow::parallel:
      return "parallel";
    case ChordFollow::narrow:
      return "narrow";
    case ChordFollow::bass:
      return "bass";
  }
  return {};
}

// Root and bass are pitch classes; values of 12 and more are read modulo 12.
struct Chord {
  std::uint8_t root = 0;
  ChordQuality quality = ChordQuality::maj;
  std::optional<std::uint8_t> bass;  // slash bass

  bool operator==(const Chord&) const = default;
};

struct ChordEvent {
  std::string id;
  double start_beat = 0.0;  // quarters
  Chord chord;

  bool operator==(const ChordEvent&) const = default;
};

// Chord events ordered by start beat, at most one per start beat, for lookup by bisection.
class ChordTrack {
 public:
  ChordTrack() = default;
  // Sorts the events stably by start beat; of events with the same start beat the later one
  // in input order is kept.
  explicit ChordTrack(std::vector<ChordEvent> events);
  static ChordTrack from_events(std::vector<ChordEvent> events);

  // The chord of the last event starting at or before the beat; none before the first
  // event, on an empty track and for a beat that is not finite.
  std::optional<Chord> chord_at(double beat) const noexcept;

  const std::vector<ChordEvent>& events() const noexcept { return events_; }
  bool empty() const noexcept { return events_.empty(); }

 private:
  std::vector<ChordEvent> events_;
};

// Maps a pitch written against reference_root (a pitch class) onto the chord. The result is
// 0..127, except in mode off, which returns the pitch untouched.
std::uint8_t map_pitch_to_chord(std::uint8_t pitch, std::uint8_t reference_root, const Chord& chord,
                                ChordFollow mode) noexcept;

}  // namespace daw
