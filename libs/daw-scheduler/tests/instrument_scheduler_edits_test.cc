/*
 * Checks how the scheduler handles schedule changes while an engine is playing. release_held_notes
 * compares the held table with a new schedule at a position. reconcile_held_notes reports what a
 * loop wrap would leave hanging but leaves the table unchanged. replace_track_events swaps one
 * clip's list live, and panic_all emits all-notes-off blocks. Each test loads and renders through
 * the fixture first, so the held-note table reflects what was actually sent before the edit is
 * applied.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "daw/scheduler/instrument_scheduler.h"
#include "instrument_scheduler_test_support.h"

namespace daw::scheduler {
namespace {

using test::ev;
using test::events_of;
using test::kClipA;
using test::kClipB;
using test::kPiano;
using test::note_off_msg;
using test::note_on_msg;
using test::off;
using test::on;
using Events = std::vector<midi::MidiEvent>;
using Notes = std::vector<NoteKey>;
using Schedule = std::vector<ScheduledEvent>;

class InstrumentSchedulerEditsTest : public test::SchedulerFixture {};

// After rendering [0, 1000), a key stays held only as often as the incoming schedule, read in time
// order for this instrument's instrument-targeted events, has it sounding strictly before 1000.
// Each surplus hold is released once: the first case holds key 60 twice against one, so one {0,
// 60} is released and one stays.
TEST_F(InstrumentSchedulerEditsTest, ReleasingKeepsWhatTheNewScheduleHoldsAndEndsTheRest) {
  ScheduledEvent to_port = on(500, 60);
  to_port.target = EventTarget::Port{"midi-track", std::nullopt, 0};
  struct Case {
    const char* name;
    std::vector<ScheduledEvent> playing;   // rendered over [0, 1000)
    std::vector<ScheduledEvent> incoming;  // loaded at sample 1000
    Notes released;
    std::uint32_t still_held_60;
  };
  const Case cases[] = {
      {"held twice, new holds once", {on(0, 60), on(10, 60)}, {on(500, 60)}, {{0, 60}}, 1},
      {"new holds it as often", {on(0, 60)}, {on(900, 60, 50, kClipB)}, {}, 1},
      {"new ends it before the position", {on(0, 60)}, {on(0, 60), off(999, 60)}, {{0, 60}}, 0},
      {"new starts it only at the position", {on(0, 60)}, {on(1000, 60)}, {{0, 60}}, 0},
      {"new holds it for a port", {on(0, 60)}, {to_port}, {{0, 60}}, 0},
      // Counted in playing order: the stray note-off of clip B comes before clip A's note.
      {"new holds it across clips in time order",
       {on(0, 60)},
       {on(500, 60), off(100, 60, kClipB)},
       {},
       1},
      {"new holds it on another instrument",
       {on(0, 60)},
       {on(0, 60, 100, kClipA, "organ")},
       {{0, 60}},
       0},
      {"sorted by channel, then key",
       {on(0, 70), on(0, 40, 100, kClipA, kPiano, 2), on(0, 50)},
       {},
       {{0, 50}, {0, 70}, {2, 40}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh scheduler per case keeps held counts from an earlier case out of this one.
    scheduler_ = InstrumentScheduler();
    load(c.playing);
    render(0, 1000);
    // The released list is built from the held table before it is updated, so still_held_60 checks
    // what remains afterwards.
    EXPECT_EQ(scheduler_.release_held_notes(kPiano, c.incoming, 1000), c.released);
    EXPECT_EQ(scheduler_.held_notes(kPiano)->count({0, 60}), c.still_held_60);
  }
  // An instrument the scheduler never saw gives an empty list instead of failing.
  EXPECT_TRUE(scheduler_.release_held_notes("unknown", {}, 1000).empty());
}

TEST_F(InstrumentSchedulerEditsTest, NotesKeptSoundingAcrossALoadCanStillBeReleased) {
  const std::vector<ScheduledEvent> long_note = {on(0, 60), off(100'000, 60)};
  load(long_note);
  render(0, 256);
  // Nothing is released: the same list still has key 60 sounding at 24000, one quarter in.
  EXPECT_TRUE(scheduler_.release_held_notes(kPiano, long_note, 24'000).empty());
  // Loading at quarter 1 neither resends the note nor forgets it, so the table still counts one
  // hold.
  load(long_note, 1.0);
  ASSERT_EQ(scheduler_.held_notes(kPiano)->count({0, 60}), 1u);
  // A later wrap to a region where the note neither sounds nor starts ends it.
  EXPECT_EQ(scheduler_.reconcile_held_notes(kPiano, 200'000, 300'000), (Notes{{0, 60}}));
  // The reconcile only reported the note; this release against an empty schedule is what removes
  // it from the table.
  EXPECT_EQ(scheduler_.release_held_notes(kPiano, {}, 24'000), (Notes{{0, 60}}));
  EXPECT_TRUE(scheduler_.held_notes(kPiano)->empty());
}

TEST_F(InstrumentSchedulerEditsTest, ALoopWrapReleasesOnlyNotesThatWillNotSoundAgain) {
  // Key 64 held twice by an earlier schedule; the loop [48000, 96000) of the new one starts
  // key 60 again and has key 62 sounding at its start.
  load({on(0, 64, 90), on(10, 64, 80), on(20, 66), off(30, 66)});
  // Key 64 is held twice, and key 66 ends at 30, so only 64 stays held from this first schedule.
  render(0, 256);
  load({on(50'000, 60), off(52'000, 60), on(90'000, 60), off(100'000, 60),
        on(40'000, 62, 100, kClipB), off(100'000, 62, kClipB)});
  // The single 96000-frame window sends the new schedule up to the loop end. Key 60 from its 90000
  // start and key 62 from 40000 are still held, so the table has three distinct keys, with 64
  // counted twice.
  clamp_ = true;
  clamp_end_ = 96'000;
  render(0, 96'000);
  const HeldNoteTable& held = *scheduler_.held_notes(kPiano);
  ASSERT_EQ(held.size(), 3u);

  // Only key 64 is reported, once per hold. Key 60 starts again at 50000 inside the loop, and key
  // 62 sounds at the loop start. The table is not changed, as the next two checks show.
  EXPECT_EQ(scheduler_.reconcile_held_notes(kPiano, 48'000, 96'000), (Notes{{0, 64}, {0, 64}}));
  EXPECT_EQ(held.count({0, 64}), 2u);
  EXPECT_EQ(held.size(), 3u);
  EXPECT_TRUE(scheduler_.reconcile_held_notes("unknown", 0, 10).empty());

  // After the wrap the seek re-sends key 62, which sounds at the loop start.
  scheduler_.seek_samples(48'000, false);
  // Key 60 is not resent, because it only starts at 50000 and is not sounding at 48000.
  EXPECT_EQ(render(48'000, 256), (Events{ev(note_on_msg(62), 0)}));
}

TEST_F(InstrumentSchedulerEditsTest, ReplacingAClipStartsItsNewListAtThePosition) {
  // Clip A has 60 from 5000 to 6000 and 61 at 12000; clip B has 80 at 10100. The first render
  // sends 60 on and off.
  load({on(5'000, 60), off(6'000, 60), on(12'000, 61), on(10'100, 80, 100, kClipB)});
  render(0, 8'000);
  // The new clip A list is sorted by time, and these entries are dropped from it: the event before
  // the position (70 at 9000), the organ's 73 and clip B's 74. That leaves 72 starting at 10000
  // and ending at 11000.
  scheduler_.replace_track_events(
      kPiano, kClipA,
      Schedule{on(9'000, 70), off(11'000, 72), on(10'000, 72), on(10'050, 73, 100, kClipA, "organ"),
               on(10'060, 74, 100, kClipB)},
      10'000);
  // Clip B's note at 10100 arrives at offset 100, untouched by the edit of clip A.
  EXPECT_EQ(render(10'000, 256), (Events{ev(note_on_msg(72), 0), ev(note_on_msg(80), 100)}));
  // The old list is gone: no key 61 at 12000.
  EXPECT_EQ(render(10'256, 4'000), (Events{ev(note_off_msg(72), 744)}));

  // Events without the clip leave it an empty list; its note left sounding is released.
  scheduler_.replace_track_events(kPiano, kClipB, Schedule{on(20'000, 50)}, 0);
  EXPECT_EQ(render(14'256, 10'000), (Events{ev(note_off_msg(80), 0)}));
  // The clip-A note at 20000 passed in clip B's edit was dropped with it, so nothing starts there.
  EXPECT_TRUE(render(24'256, 10'000).empty());
}

TEST_F(InstrumentSchedulerEditsTest, ALiveEditLeavesNoNoteHanging) {
  struct Case {
    const char* name;
    std::vector<ScheduledEvent> edited;
    Events next_block;
  };
  // Each edit happens at 256 while key 60 sounds. The next block ends 60 only when the edited clip
  // no longer has it sounding at 256.
  const Case cases[] = {
      {"note moved to another key", {on(0, 62), off(48'000, 62)}, {ev(note_off_msg(60), 0)}},
      {"note shortened before the position", {on(0, 60), off(200, 60)}, {ev(note_off_msg(60), 0)}},
      {"note unchanged", {on(0, 60), off(48'000, 60)}, {}},
      {"note longer", {on(0, 60), off(60'000, 60)}, {}},
      {"clip emptied", {}, {ev(note_off_msg(60), 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh scheduler per case, so each edit starts from the same single held note.
    scheduler_ = InstrumentScheduler();
    load({on(0, 60), off(48'000, 60)});
    render(0, 256);
    scheduler_.replace_track_events(kPiano, kClipA, c.edited, 256);
    EXPECT_EQ(render(256, 256), c.next_block);
    // Whatever the edit, the instrument ends up holding nothing once the clip has played.
    render(512, 100'000);
    EXPECT_TRUE(scheduler_.held_notes(kPiano)->empty());
  }
}

TEST_F(InstrumentSchedulerEditsTest, ALiveEditWithdrawsAResentNoteNotYetSent) {
  load({on(0, 60), off(48'000, 60), on(0, 40, 100, kClipB)});
  // The seek queues the notes sounding at 1000 for resending: 60 from clip A and 40 from clip B.
  scheduler_.seek_samples(1'000, false);
  ASSERT_EQ(scheduler_.pending(kPiano).size(), 2u);
  // Emptying clip A withdraws its queued 60 before it is sent, so no release is needed and the
  // held table never counts it.
  scheduler_.replace_track_events(kPiano, kClipA, {}, 1'000);
  EXPECT_EQ(render(1'000, 256), (Events{ev(note_on_msg(40), 0)}));
  EXPECT_EQ(scheduler_.held_notes(kPiano)->count({0, 60}), 0u);
}

TEST_F(InstrumentSchedulerEditsTest, AnInstrumentFirstSeenInAnEditHasItsNotesCounted) {
  // No load came first; the edit alone creates the organ's schedule.
  scheduler_.replace_track_events("organ", "clip-x", Schedule{on(0, 50, 100, "clip-x", "organ")},
                                  0);
  EXPECT_TRUE(scheduler_.has_schedule("organ"));
  // The organ is bound only now, so this render sends its note and counts it as held, which the
  // release then reports.
  instruments_ = {{"organ", 3}};
  EXPECT_EQ(render(0, 256), (Events{ev(note_on_msg(50), 0)}));
  EXPECT_EQ(scheduler_.release_held_notes("organ", {}, 256), (Notes{{0, 50}}));
}

TEST_F(InstrumentSchedulerEditsTest, AllNotesOffBlockEndsEveryKeyOfEveryChannel) {
  // The arguments are window start, frame count and generation. The zero frame count below still
  // yields a one-frame block, while 512 is kept as given.
  const midi::MidiEventBlock block = all_notes_off_block(1'000, 0, 12);
  EXPECT_EQ(block.window_start(), 1'000u);
  EXPECT_EQ(block.frame_count(), 1u);
  EXPECT_EQ(block.generation(), 12u);
  ASSERT_EQ(block.size(), kAllNotesOffEventCount);
  // Events are in channel-major order: index i is channel i / 128, key i % 128, all at offset 0.
  // For example, index 130 is channel 1, key 2.
  for (std::size_t i = 0; i < block.size(); ++i) {
    ASSERT_EQ(block.events()[i],
              ev(midi::MidiMessage::note_off(static_cast<std::uint8_t>(i / 128),
                                             static_cast<std::uint8_t>(i % 128), 0),
                 0));
  }
  EXPECT_EQ(all_notes_off_block(0, 512, 0).frame_count(), 512u);
  // A window at the very end of the sample range still makes a valid block.
  EXPECT_EQ(all_notes_off_block(std::numeric_limits<std::uint64_t>::max(), 64, 0).size(),
            kAllNotesOffEventCount);
}

TEST_F(InstrumentSchedulerEditsTest, PanicServesInstrumentsUntilTheListIsFull) {
  load({on(0, 60)});
  render(0, 256);
  std::vector<InstrumentBinding> many;
  for (int i = 0; i < 300; ++i) {
    many.push_back({"inst-" + std::to_string(i), static_cast<std::uint64_t>(1'000 + i)});
  }
  // panic_all stops once the list is full and returns how many instruments it served; here that is
  // 256 of the 300 bindings.
  InstrumentBlockList out(kMaxInstrumentBlocksPerTurn);
  EXPECT_EQ(scheduler_.panic_all(4'800, 256, many, 3, out), 256u);
  ASSERT_EQ(out.size(), 256u);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Blocks follow binding order, so block i goes to runtime id 1000 + i.
    EXPECT_EQ(out[i].runtime_id, 1'000 + i);
    EXPECT_EQ(out[i].kind, InstrumentBlockKind::AllNotesOff);
    EXPECT_EQ(out[i].window_start, 4'800u);
    EXPECT_EQ(out[i].block.size(), kAllNotesOffEventCount);
    EXPECT_EQ(out[i].block.generation(), 3u);
  }
  // The rest go next turn.
  out.clear();
  // The caller passes the unserved tail itself. 300 - 256 = 44 are served, starting at inst-256,
  // whose runtime id is 1256.
  EXPECT_EQ(scheduler_.panic_all(5'056, 256, std::span(many).subspan(256), 4, out), 44u);
  EXPECT_EQ(out[0].runtime_id, 1'256u);
  // The piano is not among these bindings, so its held note is left as it was.
  EXPECT_EQ(scheduler_.held_notes(kPiano)->count({0, 60}), 1u);
}

}  // namespace
}  // namespace daw::scheduler
