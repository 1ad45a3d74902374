/*
 * Tests the order and content of what EventCursor sends as it advances, seeks and loads. rebuild
 * takes runtime events and a start position with nothing held or queued. advance_to sends
 * everything before a position in merged time order, and advance_to_jump also sends what lies
 * exactly at it. seek moves the position and queues a chase of the notes still sounding there,
 * which goes out on the next advance. The load tests convert one clip's sample-timed scheduled
 * events to quarters with a tempo map and swap them in mid-run.
 */
#include "daw/scheduler/event_cursor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "daw/core/tempo_map.h"
#include "daw/midi/recording_midi_output_sink.h"
#include "daw/scheduler/scheduled_event.h"
#include "event_cursor_test_support.h"

namespace daw::scheduler {
namespace {

using test::control;
using test::off;
using test::on;
using test::runtime_event;
using test::Sent;
using test::sent;
using test::sent_cc;
using test::sent_off;
using test::sent_on;
using test::take;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Events = std::vector<RuntimeMidiEvent>;
using Scheduled = std::vector<ScheduledEvent>;

// Fresh cursor and recording sink per test.
class EventCursorTest : public ::testing::Test {
 protected:
  EventCursor cursor;
  midi::RecordingMidiOutputSink sink;
};

TEST_F(EventCursorTest, EqualTimesGoNoClipFirstThenClipIdsByteWise) {
  cursor.rebuild(Events{on("b", 1.0, 62), on("\xC3", 1.0, 64), on("ab", 1.0, 61), on("a", 1.0, 60),
                        on(std::nullopt, 1.0, 59), on("Z", 1.0, 63)},
                 0.0);
  // At equal times the event with no clip leads, then clip ids in byte order.
  cursor.advance_to(2.0, sink);
  // "Z" < "a" < "ab" < "b" < "\xC3": bytes compare unsigned, a prefix comes first.
  EXPECT_THAT(take(sink), ElementsAre(sent_on(59), sent_on(63), sent_on(60), sent_on(61),
                                      sent_on(62), sent_on(64)));
}

TEST_F(EventCursorTest, EqualTimesInOneListGoByStatusClassThenInputOrder) {
  cursor.rebuild(
      Events{control("a", 1.0, 7, 90), on("a", 1.0, 60), runtime_event("a", 1.0, 0xE0, 0, 64),
             off("a", 1.0, 60), control("a", 1.0, 10, 30), on("a", 0.5, 50)},
      0.0);
  cursor.advance_to(2.0, sink);
  // Trace: 50 at 0.5 comes first. At 1.0 the note-off precedes the note-on, and the two
  // controllers keep their input order. The pitch bend goes after them although it was given
  // before.
  EXPECT_THAT(take(sink), ElementsAre(sent_on(50), sent_off(60), sent_on(60), sent_cc(7, 90),
                                      sent_cc(10, 30), sent(0xE0, 0, 64)));
}

TEST_F(EventCursorTest, ListsMergeByTimeAcrossClips) {
  cursor.rebuild(Events{on("a", 0.0, 60), off("a", 2.0, 60), on("b", 1.0, 70), off("b", 1.5, 70),
                        control(std::nullopt, 1.25, 1, 5)},
                 0.0);
  cursor.advance_to(3.0, sink);
  // Events from different clips merge by time alone: the clip-less controller at 1.25 falls
  // between b's note-on and note-off.
  EXPECT_THAT(take(sink),
              ElementsAre(sent_on(60), sent_on(70), sent_cc(1, 5), sent_off(70), sent_off(60)));
}

TEST_F(EventCursorTest, AdvanceStopsBeforeThePositionAndTheJumpIncludesIt) {
  cursor.rebuild(Events{on("a", 3.0, 60), control("a", 4.0, 1, 2), on("a", 4.5, 61)}, 0.0);
  // advance_to stops short of 4.0, so only 60 at 3.0 is sent; a repeat at the same position sends
  // nothing.
  cursor.advance_to(4.0, sink);
  EXPECT_THAT(take(sink), ElementsAre(sent_on(60)));
  cursor.advance_to(4.0, sink);
  EXPECT_THAT(take(sink), IsEmpty());
  // The jump takes the controller at exactly 4.0 but still not 61 at 4.5.
  cursor.advance_to_jump(4.0, sink);
  EXPECT_THAT(take(sink), ElementsAre(sent_cc(1, 2)));
}

TEST_F(EventCursorTest, RebuildStartsAtThePositionWithNothingHeld) {
  cursor.rebuild(Events{on("a", 1.0, 60), on("a", 2.0, 61)}, 0.0);
  cursor.advance_to(1.5, sink);
  take(sink);
  EXPECT_EQ(cursor.held_count({0, 60, std::nullopt}), 1u);

  // Rebuilding at 2.0 drops the held 60 and queues no chase for it, though it was never released;
  // 61 at exactly 2.0 still plays.
  cursor.rebuild(Events{on("a", 1.0, 60), on("a", 2.0, 61), on("a", 3.0, 62)}, 2.0);
  EXPECT_EQ(cursor.held_count({0, 60, std::nullopt}), 0u);
  EXPECT_EQ(cursor.pending_count(), 0u);
  cursor.advance_to(5.0, sink);
  EXPECT_THAT(take(sink), ElementsAre(sent_on(61), sent_on(62)));
}

TEST_F(EventCursorTest, MessagesCarryPortLengthAndChannelAsGiven) {
  cursor.rebuild(
      Events{runtime_event("a", 0.0, 0xD3, 40, 0, "synth", 2), on("a", 0.5, 60, 90, 9, "")}, 0.0);
  cursor.advance_to(1.0, sink);
  EXPECT_THAT(take(sink), ElementsAre(sent(0xD3, 40, 0, "synth", 2), sent_on(60, 90, 9, "")));
}

TEST_F(EventCursorTest, DataBytesGoOutMaskedAndCountAsTheyWentOut) {
  // Velocity 128 is 0 on the wire: a note-off, not a held note.
  cursor.rebuild(
      Events{on("a", 0.0, 200, 128), on("a", 0.5, 60, 255), control("a", 0.75, 130, 140)}, 0.0);
  cursor.advance_to(1.0, sink);
  // Each data byte is masked to 7 bits: 200 to 72, 128 to 0, 255 to 127, 130 to 2, 140 to 12. The
  // zero velocity keeps the first note-on out of the held counts.
  EXPECT_THAT(take(sink), ElementsAre(sent_on(72, 0), sent_on(60, 127), sent_cc(2, 12)));
  EXPECT_EQ(cursor.held_count({0, 72, std::nullopt}), 0u);
  EXPECT_EQ(cursor.held_count({0, 60, std::nullopt}), 1u);
}

TEST_F(EventCursorTest, SeekChasesSoundingNotesBeforeEventsAtThePosition) {
  cursor.rebuild(Events{on("a", 6.0, 60, 80), off("a", 10.0, 60), on("a", 8.0, 64),
                        control("a", 8.0, 1, 9), on("a", 2.0, 50), off("a", 3.0, 50)},
                 0.0);
  // At 8.0 only 60 (6..10) sounds: 50 ended at 3 and 64 starts exactly at 8, so one note is
  // queued.
  cursor.seek(8.0);
  EXPECT_EQ(cursor.pending_count(), 1u);
  cursor.advance_to(9.0, sink);
  // The chased 60 keeps its velocity 80 and goes before the events lying exactly at the seek
  // position.
  EXPECT_THAT(take(sink), ElementsAre(sent_on(60, 80), sent_on(64), sent_cc(1, 9)));
  EXPECT_EQ(cursor.held_count({0, 60, std::nullopt}), 1u);
}

TEST_F(EventCursorTest, ChaseIsSortedByStatusKeyAndVelocity) {
  cursor.rebuild(Events{on("a", 0.0, 64, 90, 2), on("b", 0.5, 60, 100, 2), on("a", 1.0, 60, 30, 2),
                        on(std::nullopt, 1.0, 70, 50, 0), on("b", 1.5, 60, 20, 0, "x"),
                        on("b", 1.5, 60, 20, 0)},
                 0.0);
  // All six notes sound at 4.0 since none is released; the chase is sent even by an advance to the
  // same position.
  cursor.seek(4.0);
  cursor.advance_to(4.0, sink);
  // Order is by status (channel 0 before channel 2), then key, then velocity; of the two channel-0
  // key-60 velocity-20 notes, the one without a port goes first.
  EXPECT_THAT(take(sink), ElementsAre(sent_on(60, 20), sent_on(60, 20, 0, "x"), sent_on(70, 50),
                                      sent_on(60, 30, 2), sent_on(60, 100, 2), sent_on(64, 90, 2)));
}

TEST_F(EventCursorTest, ChaseMatchesNoteOffsAcrossListsAndStacksRepeatedNotes) {
  // Struck on "a", released on "b": not sounding. Struck twice on "c", released once: the
  // most recent velocity is released, the first one still sounds.
  cursor.rebuild(Events{on("a", 1.0, 60), off("b", 2.0, 60), on("c", 1.0, 62, 40),
                        on("c", 1.5, 62, 90), off("c", 2.0, 62)},
                 0.0);
  cursor.seek(3.0);
  cursor.advance_to(3.0, sink);
  // The note-off at 2.0 cancels the later strike at velocity 90, so 62 at velocity 40 still
  // sounds.
  EXPECT_THAT(take(sink), ElementsAre(sent_on(62, 40)));
}

TEST_F(EventCursorTest, ChaseFollowsTimeNotListOrder) {
  // Struck on "b" and released later on "a"; struck on "c" and released earlier on "a".
  cursor.rebuild(Events{on("b", 1.0, 60), off("a", 2.0, 60), on("c", 2.0, 62), off("a", 1.0, 62)},
                 0.0);
  cursor.seek(3.0);
  cursor.advance_to(3.0, sink);
  // 60 was released after its strike; 62's note-off at 1.0 came before its strike at 2.0 and
  // cancels nothing.
  EXPECT_THAT(take(sink), ElementsAre(sent_on(62)));
}

TEST_F(EventCursorTest, SeekForgetsHeldNotesWithoutSendingAnything) {
  cursor.rebuild(Events{on("a", 0.0, 60), off("a", 1.0, 60), on("a", 5.0, 61)}, 0.0);
  cursor.advance_to(0.5, sink);
  take(sink);
  // 60 (0..1) sounds at 0.25, so the seek queues it as a chase while sending nothing now.
  cursor.seek(0.25);
  EXPECT_THAT(sink.entries(), IsEmpty());
  EXPECT_EQ(cursor.held_count({0, 60, std::nullopt}), 0u);
  // Backwards: events after the new position play again.
  cursor.advance_to(2.0, sink);
  // The note-on is the chase; the note-off at 1.0 plays again because it lies after the new
  // position.
  EXPECT_THAT(take(sink), ElementsAre(sent_on(60), sent_off(60)));
}

TEST_F(EventCursorTest, SoundingAndStruckNoteSets) {
  cursor.rebuild(Events{on("a", 1.0, 60, 100, 1, "x"), off("a", 5.0, 60, 1, "x"), on("b", 2.0, 62),
                        off("b", 3.0, 62), on(std::nullopt, 4.0, 64), control("a", 4.5, 1, 1)},
                 0.0);
  // These queries read the loaded events by time; the cursor has not advanced at all.
  EXPECT_EQ(cursor.notes_sounding_at(2.5), (HeldNoteSet{{1, 60, "x"}, {0, 62, std::nullopt}}));
  // A note-off exactly at the position has not happened yet.
  EXPECT_EQ(cursor.notes_sounding_at(3.0), (HeldNoteSet{{1, 60, "x"}, {0, 62, std::nullopt}}));
  EXPECT_EQ(cursor.notes_sounding_at(3.5), (HeldNoteSet{{1, 60, "x"}}));
  // The range includes its start and excludes its end: 62 at 2.0 is in, 64 at 4.0 is out; the
  // controller at 4.5 never counts.
  EXPECT_EQ(cursor.note_ons_between(2.0, 4.0), (HeldNoteSet{{0, 62, std::nullopt}}));
  EXPECT_EQ(cursor.note_ons_between(1.0, 4.5),
            (HeldNoteSet{{1, 60, "x"}, {0, 62, std::nullopt}, {0, 64, std::nullopt}}));
  // Only 60's note-off lies in this range, and a note-off is no strike.
  EXPECT_TRUE(cursor.note_ons_between(5.0, 9.0).empty());
}

TEST_F(EventCursorTest, NotANumberNeitherStallsNorFloods) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  cursor.rebuild(Events{on("a", 1.0, 60), on("a", nan, 61), on("a", 2.0, 62)}, 0.0);
  // A NaN target compares false against every time, so nothing is sent and the position stays put.
  cursor.advance_to(nan, sink);
  EXPECT_THAT(take(sink), IsEmpty());
  cursor.advance_to(3.0, sink);
  // All three events go out, so the NaN-timed event does not hold back the one after it.
  EXPECT_EQ(take(sink).size(), 3u);
}

// Live edits: one clip's compiled events replace its list.
class EventCursorLoadTest : public EventCursorTest {
 protected:
  // Builds an event for clip a; the channel is set on the Port target while the event's own
  // channel field stays 0.
  static ScheduledEvent port_event(std::uint64_t sample, EventKind kind, std::uint8_t key,
                                   std::uint8_t value, std::uint8_t channel = 0,
                                   std::optional<std::string> port = std::nullopt) {
    return ScheduledEvent{.clip_id = "a",
                          .target = EventTarget::Port{"track", std::move(port), channel},
                          .time = sample,
                          .kind = kind,
                          .channel = 0,
                          .data1 = key,
                          .data2 = value,
                          .delay = 0};
  }

  const TempoMap tempo = TempoMap::constant(120.0);  // 24000 samples per quarter at 48 kHz
};

TEST_F(EventCursorLoadTest, ConvertsPortNotesToQuartersAndSkipsEverythingElse) {
  ScheduledEvent instrument = port_event(0, EventKind::NoteOn, 50, 100);
  instrument.target = EventTarget::Instrument{"inst", 7};
  // Target channel 0x13 comes out as channel 3 in the sent status.
  ScheduledEvent delayed = port_event(48000, EventKind::NoteOff, 60, 99, 0x13, "x");
  delayed.delay = 24000;
  ScheduledEvent early = port_event(100, EventKind::NoteOn, 61, 70);
  early.delay = 1000;
  cursor.rebuild({}, 0.0);
  // Quarters are (sample - delay) / 24000. The delayed note-off lands on quarter 1 with the
  // note-on (48000 - 24000), and the early note's 100 - 1000 saturates to quarter 0. The
  // instrument-targeted note and the controller are skipped.
  cursor.load("a",
              Scheduled{port_event(24000, EventKind::NoteOn, 60, 90, 0x13, "x"), instrument,
                        delayed, port_event(30000, EventKind::ControlChange, 1, 2), early},
              0.0, tempo, 48000);
  cursor.advance_to(0.5, sink);
  // The delay moves the note-off from quarter 2 to quarter 1, where it goes before the
  // note-on; the early note saturates at 0.
  EXPECT_THAT(take(sink), ElementsAre(sent_on(61, 70)));
  cursor.advance_to(1.5, sink);
  EXPECT_THAT(take(sink), ElementsAre(sent_off(60, 3, "x"), sent_on(60, 90, 3, "x")));
  cursor.advance_to(10.0, sink);
  // Neither the instrument note nor the controller at quarter 1.25 ever reaches the sink.
  EXPECT_THAT(take(sink), IsEmpty());
}

TEST_F(EventCursorLoadTest, ReplacesOnlyTheNamedClipFromThePosition) {
  cursor.rebuild(Events{on("a", 1.0, 60), on("a", 3.0, 61), on("b", 3.0, 70)}, 0.0);
  // Clip a's events are replaced from quarter 2. The old 60 at 1.0 and the new 40 at quarter 1
  // both lie before that and never play, while 41 lands on quarter 3.
  cursor.load("a",
              Scheduled{port_event(24000, EventKind::NoteOn, 40, 100),
                        port_event(72000, EventKind::NoteOn, 41, 100)},
              2.0, tempo, 48000);
  cursor.advance_to(4.0, sink);
  // At quarter 3, clip a's 41 precedes clip b's 70.
  EXPECT_THAT(take(sink), ElementsAre(sent_on(41), sent_on(70)));
}

TEST_F(EventCursorLoadTest, NewClipJoinsInIdOrderAndAnEmptyLoadRemovesIt) {
  cursor.rebuild(Events{on("b", 1.0, 70), on("d", 1.0, 72)}, 0.0);
  // Clip c sorts between b and d by id, and the empty load of d removes it, so 72 never plays.
  cursor.load("c", Scheduled{port_event(24000, EventKind::NoteOn, 71, 100)}, 0.0, tempo, 48000);
  cursor.load("d", {}, 0.0, tempo, 48000);
  cursor.advance_to(2.0, sink);
  EXPECT_THAT(take(sink), ElementsAre(sent_on(70), sent_on(71)));
}

TEST_F(EventCursorLoadTest, DropsTheQueuedChase) {
  cursor.rebuild(Events{on("a", 0.0, 60), off("a", 4.0, 60), on("b", 0.0, 70), off("b", 4.0, 70)},
                 0.0);
  cursor.seek(2.0);
  // Both 60 and 70 sound at 2.0.
  EXPECT_EQ(cursor.pending_count(), 2u);
  // Loading one clip discards the whole queued chase, a's 60 included, not only b's.
  cursor.load("b", {}, 2.0, tempo, 48000);
  EXPECT_EQ(cursor.pending_count(), 0u);
  cursor.advance_to(3.5, sink);
  EXPECT_THAT(take(sink), IsEmpty());
}

TEST_F(EventCursorLoadTest, AnEditThatDropsANoteOffLeavesNoHangingNote) {
  cursor.rebuild(Events{on("a", 1.0, 60), off("a", 3.0, 60)}, 0.0);
  cursor.advance_to(2.0, sink);
  EXPECT_THAT(take(sink), ElementsAre(sent_on(60)));
  // The note is shortened past the transport: its note-off is behind the read position now.
  cursor.load("a",
              Scheduled{port_event(24000, EventKind::NoteOn, 60, 100),
                        port_event(36000, EventKind::NoteOff, 60, 0)},
              2.0, tempo, 48000);
  cursor.advance_to(5.0, sink);
  EXPECT_THAT(take(sink), IsEmpty());
  // The held count survives the load, so release_all can still end the note.
  EXPECT_EQ(cursor.held_count({0, 60, std::nullopt}), 1u);
  cursor.release_all(sink);
  EXPECT_THAT(take(sink), ElementsAre(sent_off(60)));
}

}  // namespace
}  // namespace daw::scheduler
