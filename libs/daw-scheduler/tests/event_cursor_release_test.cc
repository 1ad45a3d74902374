/*
 * Tests how EventCursor tracks and releases the notes it has sent. As the cursor advances it
 * counts held notes per channel, key and optional port. release_all, emit_note_offs, wrap_loop,
 * release_removed_notes and replace_and_reconcile each decide which of those notes to turn off
 * through the sink. Each test drains the recording sink with take() after its setup advance, so
 * each expectation sees only what the call under test sent. The loop test runs a manual sequence
 * and wrap_loop side by side and requires identical output, and the last test runs every stepping
 * call inside a realtime guard.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "daw/midi/recording_midi_output_sink.h"
#include "daw/scheduler/event_cursor.h"
#include "event_cursor_test_support.h"
#include "realtime_guard.h"

namespace daw::scheduler {
namespace {

using test::control;
using test::off;
using test::on;
using test::Sent;
using test::sent_cc;
using test::sent_off;
using test::sent_on;
using test::take;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Events = std::vector<RuntimeMidiEvent>;

// A fresh cursor and recording sink per test; the sink keeps every message until take() clears it.
class EventCursorReleaseTest : public ::testing::Test {
 protected:
  EventCursor cursor;
  midi::RecordingMidiOutputSink sink;
};

TEST_F(EventCursorReleaseTest, HeldNotesCountPerChannelKeyAndPort) {
  // Trace: channel 0 key 60 with no port is struck twice (clips a and b), the port-x strike is
  // released at 2.0, and port y and channel 1 each hold one.
  cursor.rebuild(Events{off("a", 0.0, 60),  // nothing held yet: no effect
                        on("a", 1.0, 60), on("a", 1.0, 60, 100, 1), on("a", 1.0, 60, 100, 0, "x"),
                        on("b", 1.0, 60, 100, 0, "y"), on("b", 1.5, 60), off("a", 2.0, 60, 0, "x")},
                 0.0);
  cursor.advance_to(3.0, sink);
  take(sink);
  EXPECT_EQ(cursor.held_count({0, 60, std::nullopt}), 2u);
  EXPECT_EQ(cursor.held_count({1, 60, std::nullopt}), 1u);
  EXPECT_EQ(cursor.held_count({0, 60, "x"}), 0u);
  EXPECT_EQ(cursor.held_count({0, 60, "y"}), 1u);
  EXPECT_EQ(cursor.held_count({0, 61, "nowhere"}), 0u);

  // One note-off per held count, so the doubly held key goes off twice; the counts are then empty
  // and the second call sends nothing.
  cursor.release_all(sink);
  EXPECT_THAT(take(sink), UnorderedElementsAre(sent_off(60), sent_off(60), sent_off(60, 1),
                                               sent_off(60, 0, "y")));
  EXPECT_EQ(cursor.held_count({0, 60, std::nullopt}), 0u);
  cursor.release_all(sink);
  EXPECT_THAT(take(sink), IsEmpty());
}

TEST_F(EventCursorReleaseTest, ControllersAreNeverHeld) {
  // Controller 64 at 0.0 is sent but never counted, so only the note is released.
  cursor.rebuild(Events{control("a", 0.0, 64, 127), on("a", 0.5, 60)}, 0.0);
  cursor.advance_to(1.0, sink);
  take(sink);
  cursor.release_all(sink);
  EXPECT_THAT(take(sink), ElementsAre(sent_off(60)));
}

TEST_F(EventCursorReleaseTest, EmitNoteOffsSparesTheKeepSetAndForgetsEverything) {
  cursor.rebuild(Events{on("a", 0.0, 60), on("a", 0.0, 62), on("a", 0.0, 64, 100, 0, "x")}, 0.0);
  cursor.advance_to(1.0, sink);
  take(sink);
  // 64 is kept only on port "x"; the keep entry without a port does not match it.
  cursor.emit_note_offs({{0, 62, std::nullopt}, {0, 64, std::nullopt}, {5, 1, "unknown"}}, sink);
  // Held were 60, 62 and 64 on port x. Only 60 and the port-x 64 lack an exact keep entry, and the
  // unknown keep entry matches nothing.
  EXPECT_THAT(take(sink), UnorderedElementsAre(sent_off(60), sent_off(64, 0, "x")));
  // Kept notes get no note-off but are dropped from the counts, which is why the following
  // release_all sends nothing.
  EXPECT_EQ(cursor.held_count({0, 62, std::nullopt}), 0u);
  cursor.release_all(sink);
  EXPECT_THAT(take(sink), IsEmpty());
}

TEST_F(EventCursorReleaseTest, StopReleasesThenTheRestartChases) {
  cursor.rebuild(Events{on("a", 1.0, 60), off("a", 10.0, 60), on("a", 2.0, 62), off("a", 3.0, 62)},
                 0.0);
  cursor.advance_to(2.5, sink);
  take(sink);
  // What the engine does on a seek: release, move, silence.
  cursor.release_all(sink);
  cursor.seek(5.0);
  // seek itself sends nothing; the sink records all_notes_off as its own entry.
  sink.all_notes_off();
  EXPECT_THAT(take(sink), UnorderedElementsAre(sent_off(60), sent_off(62), Sent::notes_off()));
  // 60 (1..10) still sounds at 5, so the first advance chases it; 62 ended at 3 and is not struck
  // again.
  cursor.advance_to(6.0, sink);
  EXPECT_THAT(take(sink), ElementsAre(sent_on(60)));
}

TEST_F(EventCursorReleaseTest, EndOfTransportSendsEventsAtTheEndThenReturns) {
  cursor.rebuild(Events{on("a", 1.0, 60), off("a", 8.0, 60), control("a", 8.0, 7, 1)}, 0.0);
  cursor.advance_to(7.9, sink);
  take(sink);
  // The jump includes events at exactly 8.0, so the note-off and controller there go out before
  // the return to 0.
  cursor.advance_to_jump(8.0, sink);
  cursor.seek(0.0);
  sink.all_notes_off();
  EXPECT_THAT(take(sink), ElementsAre(sent_off(60), sent_cc(7, 1), Sent::notes_off()));
  // Nothing sounds at quarter 0, so the seek queues no chase and the note-on at 1.0 plays
  // normally.
  EXPECT_EQ(cursor.pending_count(), 0u);
  cursor.advance_to(2.0, sink);
  EXPECT_THAT(take(sink), ElementsAre(sent_on(60)));
}

// Loop 4..16, wrapping to quarter 5 after the transport reached 15.5:
// - 60 is struck at 2 and ends at 20: it sounds at the loop start, keeps sounding and the chase
//   strikes it again;
// - 62 is struck at 15 and ends at 18: released at the wrap;
// - 64 is struck at 15 too, but struck again at 4.5, before the new position: kept.
Events loop_events() {
  return {on("a", 2.0, 60, 90), off("a", 20.0, 60), on("a", 15.0, 62), off("a", 18.0, 62),
          on("b", 4.5, 64),     off("b", 4.75, 64), on("b", 15.0, 64), off("b", 17.0, 64)};
}

// Wraps by hand: play up to the loop end, keep what is struck in [4, 5) or still sounding at 4,
// release the rest, then replay from the loop start to the new position.
void wrap_step_by_step(EventCursor& cursor, midi::MidiOutputSink& sink) {
  cursor.advance_to(16.0, sink);
  // For loop_events, keep becomes 60 (sounding at 4) and 64 (struck at 4.5), so only 62 gets a
  // note-off.
  HeldNoteSet keep = cursor.note_ons_between(4.0, 5.0);
  keep.merge(cursor.notes_sounding_at(4.0));
  cursor.emit_note_offs(keep, sink);
  cursor.seek(4.0);
  // The seek queued 60 as a chase; advancing to 5 sends it with velocity 90, then the strike and
  // release of 64 at 4.5 and 4.75.
  cursor.advance_to(5.0, sink);
}

void wrap_at_once(EventCursor& cursor, midi::MidiOutputSink& sink) {
  cursor.wrap_loop(4.0, 16.0, 5.0, sink);
}

TEST_F(EventCursorReleaseTest, LoopWrapReleasesOnlyNotesThatWillNotSoundAgain) {
  // Both wrap paths must produce the same messages and counts; take() drains the shared sink each
  // round.
  for (const auto& wrap : {std::function(wrap_step_by_step), std::function(wrap_at_once)}) {
    EventCursor loop_cursor;
    loop_cursor.rebuild(loop_events(), 0.0);
    loop_cursor.advance_to(15.5, sink);
    EXPECT_THAT(take(sink),
                ElementsAre(sent_on(60, 90), sent_on(64), sent_off(64), sent_on(62), sent_on(64)));
    wrap(loop_cursor, sink);
    EXPECT_THAT(take(sink), ElementsAre(sent_off(62), sent_on(60, 90), sent_on(64), sent_off(64)));
    // 60 is counted again from the chase. 64 struck at 4.5 was released at 4.75, and its hold from
    // 15.0 was forgotten by the wrap.
    EXPECT_EQ(loop_cursor.held_count({0, 60, std::nullopt}), 1u);
    EXPECT_EQ(loop_cursor.held_count({0, 64, std::nullopt}), 0u);
  }
}

TEST_F(EventCursorReleaseTest, LoopWrapSendsWhatLiesBeforeTheLoopEnd) {
  cursor.rebuild(Events{on("a", 15.0, 60), off("a", 15.9, 60), control("a", 15.95, 1, 3)}, 0.0);
  cursor.advance_to(15.5, sink);
  take(sink);
  // Nothing is struck in [4, 4.5) or sounding at 4, so the wrap sends only the note-off and
  // controller between 15.5 and the loop end.
  cursor.wrap_loop(4.0, 16.0, 4.5, sink);
  EXPECT_THAT(take(sink), ElementsAre(sent_off(60), sent_cc(1, 3)));
}

TEST_F(EventCursorReleaseTest, ReplacingTheProjectReleasesOnlyRemovedNotes) {
  // At quarter 4 the cursor holds 60, 62, key 64 twice (clips a and b) and 66 on port x; 67 was
  // released at 1.5.
  cursor.rebuild(Events{on("a", 0.0, 60), off("a", 8.0, 60), on("a", 0.0, 62), off("a", 8.0, 62),
                        on("a", 0.0, 64), on("b", 0.0, 64), on("a", 0.0, 66, 100, 0, "x"),
                        on("a", 1.0, 67), off("a", 1.5, 67)},
                 0.0);
  cursor.advance_to(4.0, sink);
  take(sink);
  // The new project still holds 60 and one 64 at quarter 4; 62 is gone, 66 moved to another
  // port, 67 ends before the position and was never held.
  const Events replacement{
      on("z", 0.0, 60), off("z", 8.0, 60), on("z", 0.0, 64), on("z", 0.0, 66, 100, 0, "y"),
      on("z", 1.0, 67), off("z", 2.0, 67), on("z", 5.0, 62)};
  // Each held note gets as many note-offs as its count exceeds what the replacement has sounding
  // at 4.0: 64 drops from two to one, and 62 and port-x 66 drop to zero. Afterwards all counts are
  // cleared, 60's included.
  cursor.release_removed_notes(replacement, 4.0, sink);
  EXPECT_THAT(take(sink), UnorderedElementsAre(sent_off(62), sent_off(64), sent_off(66, 0, "x")));
  EXPECT_EQ(cursor.held_count({0, 60, std::nullopt}), 0u);

  // rebuild chases nothing, so only 62, struck at 5 in the replacement, is sent.
  cursor.rebuild(replacement, 4.0);
  cursor.advance_to(6.0, sink);
  EXPECT_THAT(take(sink), ElementsAre(sent_on(62)));
}

TEST_F(EventCursorReleaseTest, ReplaceAndReconcileKeepsCountingTheNotesStillHeld) {
  cursor.rebuild(Events{on("a", 0.0, 60), off("a", 8.0, 60), on("a", 0.0, 62), off("a", 8.0, 62),
                        on("a", 0.0, 64, 100, 0, "x")},
                 0.0);
  cursor.advance_to(4.0, sink);
  take(sink);
  // The new events, on a port the cursor has not seen before 64's: slots are numbered afresh.
  const Events replacement{on("z", 0.0, 66, 100, 0, "w"), on("z", 0.0, 64, 100, 0, "x"),
                           on("z", 0.0, 60), off("z", 8.0, 60)};
  // Only 62 is missing from what the replacement sounds at 4.0. 60 and port-x 64 stay counted,
  // while port-w 66 is neither struck nor counted.
  cursor.replace_and_reconcile(replacement, 4.0, sink);
  EXPECT_THAT(take(sink), ElementsAre(sent_off(62)));
  EXPECT_EQ(cursor.held_count({0, 60, std::nullopt}), 1u);
  EXPECT_EQ(cursor.held_count({0, 64, "x"}), 1u);
  EXPECT_EQ(cursor.held_count({0, 66, "w"}), 0u);
  // Nothing is chased again; a stop ends what is still held.
  cursor.advance_to(5.0, sink);
  EXPECT_THAT(take(sink), IsEmpty());
  cursor.release_all(sink);
  EXPECT_THAT(take(sink), UnorderedElementsAre(sent_off(60), sent_off(64, 0, "x")));
}

TEST_F(EventCursorReleaseTest, SteppingAllocatesNothing) {
  // Four clips of 32 beats, each beat a note-on, controller and note-off on alternating ports,
  // plus one note with no clip: 385 events.
  Events events;
  for (int clip = 0; clip < 4; ++clip) {
    const std::string clip_id = "clip-" + std::to_string(clip);
    const std::string port = clip % 2 == 0 ? "out-a" : "out-b";
    for (int beat = 0; beat < 32; ++beat) {
      const auto key = static_cast<std::uint8_t>(48 + clip * 5 + beat % 7);
      events.push_back(on(clip_id, beat + 0.25 * clip, key, 100, 0, port));
      events.push_back(control(clip_id, beat + 0.5, 1, static_cast<std::uint8_t>(beat), 0, port));
      events.push_back(off(clip_id, beat + 1.5, key, 0, port));
    }
  }
  events.push_back(on(std::nullopt, 3.0, 90));
  cursor.rebuild(events, 0.0);
  const HeldNoteSet keep{{0, 48, "out-a"}};
  // Reserved before the guard starts, so the recording sink's own growth is not counted against
  // the cursor.
  sink.reserve(4096);

  korvanel::testing::RealtimeGuard guard;
  // Thirty-three small steps across 0.1..12 cover ordinary playback before the other paths run
  // under the guard.
  for (double position = 0.1; position < 12.0; position += 0.37)
    cursor.advance_to(position, sink);
  cursor.wrap_loop(4.0, 12.0, 5.0, sink);
  cursor.advance_to(10.0, sink);
  cursor.emit_note_offs(keep, sink);
  cursor.seek(20.0);
  cursor.advance_to(30.0, sink);
  cursor.advance_to_jump(32.0, sink);
  cursor.release_all(sink);
  cursor.seek(2.0);
  cursor.release_removed_notes(events, 2.0, sink);
  EXPECT_EQ(guard.violations(), 0u);
  // Rules out an empty run: the calls must have sent a substantial number of messages.
  EXPECT_GT(sink.entries().size(), 200u);
}

}  // namespace
}  // namespace daw::scheduler
