#include "daw/core/chord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace daw {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

ChordEvent event(std::string id, double start_beat, std::uint8_t root,
                 ChordQuality quality = ChordQuality::maj) {
  return ChordEvent{std::move(id), start_beat, Chord{root, quality, std::nullopt}};
}

std::vector<std::string> ids_of(const ChordTrack& track) {
  std::vector<std::string> ids;
  for (const ChordEvent& e : track.events())
    ids.push_back(e.id);
  return ids;
}

TEST(ChordQuality, StoredIndexesAndNames) {
  EXPECT_EQ(static_cast<int>(ChordQuality::maj), 0);
  EXPECT_EQ(static_cast<int>(ChordQuality::minMaj7), 11);
  EXPECT_EQ(static_cast<int>(ChordQuality::add9), 14);
  EXPECT_EQ(chord_quality_name(ChordQuality::minMaj7), "minMaj7");
  EXPECT_EQ(chord_quality_name(ChordQuality::six), "six");
  EXPECT_EQ(chord_quality_name(ChordQuality::m7b5), "m7b5");
  EXPECT_EQ(chord_quality_name(static_cast<ChordQuality>(15)), "");
  EXPECT_TRUE(chord_quality_intervals(static_cast<ChordQuality>(15)).empty());
  EXPECT_EQ(chord_follow_name(ChordFollow::narrow), "narrow");
  EXPECT_EQ(static_cast<int>(ChordFollow::bass), 3);
}

TEST(ChordTrack, SortsStablyAndLaterEventAtSameBeatWins) {
  const ChordTrack track({event("e", 4.0, 7), event("a", 0.0, 0), event("f", 4.0, 9),
                          event("b", 2.0, 5), event("g", 4.0, 2, ChordQuality::min)});
  EXPECT_EQ(ids_of(track), (std::vector<std::string>{"a", "b", "g"}));
  // The later event replaces the earlier one whole, id included.
  EXPECT_EQ(track.events().back(), event("g", 4.0, 2, ChordQuality::min));
  EXPECT_EQ(track.chord_at(4.0), (Chord{2, ChordQuality::min, std::nullopt}));
}

TEST(ChordTrack, FromEventsEqualsConstructor) {
  const std::vector<ChordEvent> events = {event("x", 1.0, 3), event("y", 0.0, 4)};
  EXPECT_EQ(ChordTrack::from_events(events).events(), ChordTrack(events).events());
}

TEST(ChordTrack, MinusZeroAndZeroAreOneStartBeat) {
  const ChordTrack track({event("neg", -0.0, 1), event("pos", 0.0, 2)});
  EXPECT_EQ(ids_of(track), (std::vector<std::string>{"pos"}));
}

TEST(ChordTrack, ChordAtLooksUpTheSoundingChord) {
  const ChordTrack track({event("a", 0.0, 0), event("b", 4.0, 7), event("c", 8.5, 9)});
  struct Case {
    double beat;
    std::optional<std::uint8_t> root;
  };
  const Case cases[] = {
      {-0.001, std::nullopt},
      {-kInf, std::nullopt},
      {kInf, std::nullopt},
      {kNan, std::nullopt},
      {0.0, 0},
      {-0.0, 0},
      {3.999, 0},
      {4.0, 7},
      {8.4999, 7},
      {8.5, 9},
      {1e300, 9},
  };
  for (const Case& c : cases) {
    const std::optional<Chord> chord = track.chord_at(c.beat);
    ASSERT_EQ(chord.has_value(), c.root.has_value()) << c.beat;
    if (chord) {
      EXPECT_EQ(chord->root, *c.root) << c.beat;
    }
  }
  EXPECT_EQ(ChordTrack().chord_at(0.0), std::nullopt);
  EXPECT_EQ(ChordTrack(std::vector<ChordEvent>{}).chord_at(0.0), std::nullopt);
}

TEST(ChordTrack, NanStartBeatsGoLastAndAreNeverFound) {
  const ChordTrack track(
      {event("nan1", kNan, 1), event("a", 0.0, 0), event("nan2", kNan, 2), event("b", 4.0, 7)});
  // NaN events rank as one start beat after every number: the later one in input order stays.
  EXPECT_EQ(ids_of(track), (std::vector<std::string>{"a", "b", "nan2"}));
  EXPECT_EQ(track.chord_at(1e300)->root, 7);
  EXPECT_EQ(track.chord_at(-1.0), std::nullopt);

  const ChordTrack only_nan({event("nan", kNan, 1)});
  EXPECT_EQ(only_nan.chord_at(0.0), std::nullopt);
  EXPECT_EQ(only_nan.chord_at(1e300), std::nullopt);
}

TEST(ChordTrack, InfiniteStartBeatsOrderAtTheEnds) {
  const ChordTrack track({event("late", kInf, 1), event("a", 0.0, 0), event("early", -kInf, 2)});
  EXPECT_EQ(ids_of(track), (std::vector<std::string>{"early", "a", "late"}));
  EXPECT_EQ(track.chord_at(-1e300)->root, 2);
  EXPECT_EQ(track.chord_at(1e300)->root, 0);
}

struct MapCase {
  const char* what;
  std::uint8_t pitch;
  std::uint8_t reference_root;
  Chord chord;
  ChordFollow mode;
  std::uint8_t expected;
};

constexpr std::optional<std::uint8_t> kNoBass = std::nullopt;

TEST(ChordPitchMapping, Modes) {
  using enum ChordFollow;
  using Q = ChordQuality;
  const MapCase cases[] = {
      {"off keeps the pitch", 60, 0, {7, Q::min, 2}, off, 60},
      {"off keeps even a pitch above 127", 200, 0, {7, Q::maj, kNoBass}, off, 200},

      {"parallel shift of 7 goes down 5", 60, 0, {7, Q::maj, kNoBass}, parallel, 55},
      {"parallel shift of 6 goes up", 60, 0, {6, Q::maj, kNoBass}, parallel, 66},
      {"parallel from a non-C reference", 60, 9, {2, Q::min, kNoBass}, parallel, 65},
      {"parallel reduces roots modulo 12", 60, 12, {19, Q::maj, kNoBass}, parallel, 55},
      {"parallel folds above 127 down", 127, 0, {3, Q::maj, kNoBass}, parallel, 118},
      {"parallel folds below 0 up", 2, 5, {0, Q::maj, kNoBass}, parallel, 9},
      {"parallel folds a pitch byte above 127", 255, 0, {0, Q::maj, kNoBass}, parallel, 123},

      {"narrow keeps a chord tone", 64, 0, {0, Q::maj, kNoBass}, narrow, 64},
      {"narrow C sharp to C", 61, 0, {0, Q::maj, kNoBass}, narrow, 60},
      {"narrow D sharp to E", 63, 0, {0, Q::maj, kNoBass}, narrow, 64},
      {"narrow tie goes upward", 62, 0, {0, Q::aug, kNoBass}, narrow, 64},
      {"narrow slash bass is a tone", 62, 0, {0, Q::maj, 2}, narrow, 62},
      {"narrow bass reduced modulo 12", 62, 0, {0, Q::maj, 14}, narrow, 62},
      {"narrow add9 ninth is a tone", 62, 0, {0, Q::add9, kNoBass}, narrow, 62},
      {"narrow after the shift", 61, 0, {7, Q::maj, kNoBass}, narrow, 55},
      {"narrow folds above 127", 127, 0, {6, Q::maj, kNoBass}, narrow, 121},
      {"narrow folds below 0", 0, 0, {11, Q::maj, kNoBass}, narrow, 11},
      {"narrow unknown quality uses the root",
       64,
       0,
       {0, static_cast<ChordQuality>(99), kNoBass},
       narrow,
       60},

      {"bass nearest root class below", 64, 2, {2, Q::min, kNoBass}, bass, 62},
      {"bass nearest root class above", 60, 2, {2, Q::min, kNoBass}, bass, 62},
      {"bass seven up becomes five down", 60, 0, {0, Q::maj, 7}, bass, 55},
      {"bass six up stays up", 60, 0, {0, Q::maj, 6}, bass, 66},
      {"bass uses the slash bass", 60, 0, {0, Q::maj, 4}, bass, 64},
      {"bass folds above 127", 127, 0, {0, Q::maj, 1}, bass, 121},
  };
  for (const MapCase& c : cases) {
    EXPECT_EQ(map_pitch_to_chord(c.pitch, c.reference_root, c.chord, c.mode), c.expected) << c.what;
  }
}

TEST(ChordPitchMapping, NarrowOnlyEverLandsOnChordTones) {
  const Chord chord{9, ChordQuality::dom7, 11};  // A7/B
  const unsigned tones = (1u << 9) | (1u << 1) | (1u << 4) | (1u << 7) | (1u << 11);
  for (int pitch = 0; pitch <= 127; ++pitch) {
    const int mapped =
        map_pitch_to_chord(static_cast<std::uint8_t>(pitch), 5, chord, ChordFollow::narrow);
    EXPECT_TRUE(tones & (1u << (mapped % 12))) << pitch;
    EXPECT_LE(mapped, 127);
  }
}

}  // namespace
}  // namespace daw
