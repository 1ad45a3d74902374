/*
 * Checks RecordingNoteTracker, which holds pressed notes by note number from note_on until the
 * matching note_off turns each into a RecordedNote with start, length, velocity and tracks. Each
 * note_off removes its entry, so a note is produced only once, and clear drops every held note.
 */
#include "daw/midi/midi_recording_notes.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace daw::midi {
namespace {

using Tracks = std::vector<std::string>;

TEST(RecordingNoteTracker, ReleaseGivesStartLengthVelocityAndTracks) {
  RecordingNoteTracker tracker;
  tracker.note_on(60, 100, 1.0, {"track-1", "track-2"});
  tracker.note_on(64, 90, 1.25, {"track-1"});
  EXPECT_EQ(tracker.held_count(), 2u);

  // Length is end minus start, 2.0 − 1.25 = 0.75, and the tracks given at note-on come back
  // unchanged.
  EXPECT_EQ(tracker.note_off(64, 2.0), (RecordedNote{1.25, 0.75, 90, {"track-1"}}));
  EXPECT_EQ(tracker.note_off(60, 2.5), (RecordedNote{1.0, 1.5, 100, {"track-1", "track-2"}}));
  EXPECT_EQ(tracker.held_count(), 0u);
  // Released once; a second note-off finds nothing.
  EXPECT_EQ(tracker.note_off(60, 3.0), std::nullopt);
}

TEST(RecordingNoteTracker, NoteOffOfANoteNotHeldGivesNone) {
  RecordingNoteTracker tracker;
  // A note_off with no held note of that number returns nullopt and leaves the other held notes
  // alone.
  EXPECT_EQ(tracker.note_off(60, 1.0), std::nullopt);
  tracker.note_on(61, 100, 0.0, {"t"});
  EXPECT_EQ(tracker.note_off(60, 1.0), std::nullopt);
  EXPECT_EQ(tracker.held_count(), 1u);
}

// Any length below kMinRecordedNoteLength becomes exactly that minimum, 1/64. This includes zero,
// negative lengths after a seek, and NaN at either end.
TEST(RecordingNoteTracker, LengthIsNeverBelowTheMinimum) {
  struct Case {
    const char* name;
    double start;
    double end;
  };
  const Case cases[] = {
      {"same beat", 1.0, 1.0},
      {"released before its start after a seek", 4.0, 1.0},
      {"shorter than the minimum", 1.0, 1.0 + 1.0 / 128.0},
      {"NaN end", 1.0, std::numeric_limits<double>::quiet_NaN()},
      {"NaN start", std::numeric_limits<double>::quiet_NaN(), 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingNoteTracker tracker;
    tracker.note_on(60, 100, c.start, {});
    const std::optional<RecordedNote> note = tracker.note_off(60, c.end);
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->length, kMinRecordedNoteLength);
    EXPECT_EQ(note->length, 1.0 / 64.0);
  }
}

// Notes are keyed by number only: the same key pressed on a second channel (or device)
// replaces the first, which is never recorded.
TEST(RecordingNoteTracker, ASecondNoteOnOfTheSameNumberReplacesTheFirst) {
  RecordingNoteTracker tracker;
  tracker.note_on(60, 100, 1.0, {"track-1"});  // channel 1
  tracker.note_on(60, 70, 1.5, {"track-2"});   // channel 2
  EXPECT_EQ(tracker.held_count(), 1u);
  ASSERT_NE(tracker.held(60), nullptr);
  // The held entry keeps the second note's start, velocity and tracks.
  EXPECT_EQ(*tracker.held(60), (HeldRecordingNote{1.5, 70, {"track-2"}}));

  EXPECT_EQ(tracker.note_off(60, 2.0), (RecordedNote{1.5, 0.5, 70, {"track-2"}}));
  EXPECT_EQ(tracker.note_off(60, 2.5), std::nullopt);
}

TEST(RecordingNoteTracker, ClearForgetsEveryHeldNote) {
  RecordingNoteTracker tracker;
  // Numbers 0, 5, …, 255 make 52 notes, and numbers above 127 are held too.
  for (int note = 0; note < 256; note += 5) {
    tracker.note_on(static_cast<std::uint8_t>(note), 100, 0.0, {"t"});
  }
  EXPECT_EQ(tracker.held_count(), 52u);
  tracker.clear();
  EXPECT_EQ(tracker.held_count(), 0u);
  EXPECT_EQ(tracker.held(0), nullptr);
  EXPECT_EQ(tracker.note_off(255, 1.0), std::nullopt);

  // Still usable after clearing.
  tracker.note_on(255, 1, 2.0, {});
  // Length 3.0 − 2.0 = 1.0, with velocity 1 and no tracks.
  EXPECT_EQ(tracker.note_off(255, 3.0), (RecordedNote{2.0, 1.0, 1, {}}));
}

}  // namespace
}  // namespace daw::midi
