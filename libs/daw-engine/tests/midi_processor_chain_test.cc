/*
 * Tests MidiProcessorChain, which runs MIDI processors in series over a block's events, and
 * PluginNoteTable, which counts sounding notes and sustain per channel. The chain's core rule is
 * checked repeatedly: any edit that changes what reaches the instrument queues a release of the
 * notes the last processor let through. That release comes out at frame 0 of the next pass, and
 * only once. Every process call goes through pass(), which runs it under a RealtimeGuard and
 * expects zero host violations. Further tests check that refused edits leave the chain as it was,
 * and that dropping a chain without teardown logs a quarantine line.
 */
#include "daw/engine/midi_processor_chain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "daw/core/log.h"
#include "engine_test_support.h"
#include "realtime_guard.h"

namespace daw::engine {
namespace {

using korvanel::testing::ErrorPlugin;
using korvanel::testing::MidiTransposer;
using korvanel::testing::RealtimeGuard;
using korvanel::testing::ThrowingPlugin;
using midi::MidiEvent;
using midi::MidiMessage;
using test::context_of;

// Block size given both to each chain's constructor and to the pass context; the oversize test
// passes kFrames + 1 to go past it.
constexpr std::uint32_t kFrames = 32;

// Copies the list's events into a vector so EXPECT_EQ can compare whole results against literal
// vectors.
std::vector<MidiEvent> as_vector(const midi::MidiEventList& list) {
  return {list.events().begin(), list.events().end()};
}

// Runs one pass under the real-time guard and answers what reached the instrument.
std::vector<MidiEvent> pass(MidiProcessorChain& chain, std::vector<MidiEvent> events,
                            bool* incomplete = nullptr, std::uint32_t frames = kFrames) {
  RealtimeGuard guard;
  const MidiProcessorChain::Pass result = chain.process(context_of(frames), events);
  // Makes each pass in these tests a real-time check as well: the guard's host-violation count
  // must stay zero across process.
  EXPECT_EQ(host_violations(guard), 0u);
  // The out-flag is optional; it is written only when the caller passes a pointer.
  if (incomplete != nullptr) *incomplete = result.incomplete;
  return as_vector(result.events);
}

// A note-on on channel 0 at velocity 100, at offset 3 by default, so it cannot be mistaken for a
// release, which lands at frame 0.
MidiEvent on(std::uint8_t key, std::uint32_t offset = 3) {
  return {MidiMessage::note_on(0, key, 100), offset};
}
// The shape every release takes in these expectations: a velocity-0 note-off at frame 0.
MidiEvent off_at_start(std::uint8_t key, std::uint8_t channel = 0) {
  return {MidiMessage::note_off(channel, key, 0), 0};
}

// Shifts of 2 and 10 add up, so 60 leaves as 72; the controller's 0xFF data byte comes out cut to
// seven bits as 0x7F. An empty chain returns its input unchanged.
TEST(MidiProcessorChain, ProcessorsRunInSeries) {
  MidiProcessorChain chain(kFrames);
  ASSERT_TRUE(chain.append(std::make_unique<MidiTransposer>(2)).has_value());
  ASSERT_TRUE(chain.append(std::make_unique<MidiTransposer>(10)).has_value());
  // Starts true so the later EXPECT_FALSE shows that process itself clears the flag.
  bool incomplete = true;
  EXPECT_EQ(pass(chain, {on(60), {MidiMessage::control_change(0, 7, 0xFF), 5}}, &incomplete),
            (std::vector<MidiEvent>{on(72), {MidiMessage::control_change(0, 7, 0x7F), 5}}));
  EXPECT_FALSE(incomplete);
  MidiProcessorChain empty(kFrames);
  EXPECT_EQ(pass(empty, {on(60)}), (std::vector<MidiEvent>{on(60)}));
}

// Every case builds shifts 0 and 1, so note 60 reaches the instrument as 61. Each path change must
// then yield exactly one off(61) at frame 0 on the next pass, and nothing after that.
TEST(MidiProcessorChain, EveryPathChangeReleasesWhatReachedTheInstrument) {
  using Taken = PluginInstancePtr;
  struct Case {
    const char* name;
    // Keeps what it takes out in `taken`, to be released off the audio thread.
    std::function<bool(MidiProcessorChain&, Taken& taken)> change;
    std::uint8_t released;  // the note the last processor had let through
    // False only for append, whose violation count is not checked because the new instance is
    // built off the audio thread.
    bool on_audio_thread = true;
  };
  // Moves a removed instance into `taken`, so it is destroyed at loop end outside the guard;
  // answers false when nothing was removed.
  const auto keep = [](std::optional<Taken> removed, Taken& taken) {
    if (!removed) return false;
    taken = std::move(*removed);
    return true;
  };
  const Case cases[] = {
      {"append",
       [](MidiProcessorChain& c, Taken&) {
         return c.append(std::make_unique<MidiTransposer>()).has_value();
       },
       61, false},
      {"placeholder",
       [](MidiProcessorChain& c, Taken&) { return c.append_placeholder(0).has_value(); }, 61},
      {"remove the first", [&](MidiProcessorChain& c, Taken& t) { return keep(c.remove(0), t); },
       61},
      {"remove the last", [&](MidiProcessorChain& c, Taken& t) { return keep(c.remove(1), t); },
       61},
      {"reorder",
       [](MidiProcessorChain& c, Taken&) {
         // Swaps the two slots: position 0 then holds the old slot 1.
         const std::uint8_t o[] = {1, 0};
         return c.reorder(o);
       },
       61},
      {"identity reorder",
       [](MidiProcessorChain& c, Taken&) {
         // The identity order still counts as a path change and still queues the release.
         const std::uint8_t o[] = {0, 1};
         return c.reorder(o);
       },
       61},
      {"bypass", [](MidiProcessorChain& c, Taken&) { return c.set_bypassed(0, true); }, 61},
      {"lend",
       [](MidiProcessorChain& c, Taken& t) {
         // Lends slot 1 under token 5; the instance moves into `taken` and the slot stays behind,
         // lent.
         LendResult lent = c.lend(1, 5);
         if (!lent) return false;
         t = std::move(lent).value();
         return true;
       },
       61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MidiProcessorChain chain(kFrames);
    ASSERT_TRUE(chain.append(std::make_unique<MidiTransposer>(0)).has_value());
    ASSERT_TRUE(chain.append(std::make_unique<MidiTransposer>(1)).has_value());
    EXPECT_EQ(pass(chain, {on(60)}), (std::vector<MidiEvent>{on(61)}));
    Taken taken;
    bool changed = false;
    std::size_t violations = 0;
    {
      // The guard covers only the edit, so building the chain and the passes before and after are
      // not counted here.
      RealtimeGuard guard;
      changed = c.change(chain, taken);
      violations = host_violations(guard);
    }
    ASSERT_TRUE(changed);
    // Appending runs off the audio thread: its command carries a ready instance.
    if (c.on_audio_thread) {
      EXPECT_EQ(violations, 0u);
    }
    // The release waits until the next pass. The pass that delivers it must also clear
    // release_pending, and the pass after it must be empty.
    EXPECT_TRUE(chain.release_pending());
    const std::vector<MidiEvent> delivered = pass(chain, {});
    EXPECT_EQ(delivered, (std::vector<MidiEvent>{off_at_start(c.released)}));
    EXPECT_FALSE(chain.release_pending());
    EXPECT_TRUE(pass(chain, {}).empty()) << "released once";
  }
}

// The second constructor argument is reported back as the chain's latency: 7 while the slot holds
// its instance, 0 once lent.
TEST(MidiProcessorChain, RestoringALentProcessorReleasesAndRereadsLatency) {
  MidiProcessorChain chain(kFrames);
  ASSERT_TRUE(chain.append(std::make_unique<MidiTransposer>(0, 7)).has_value());
  EXPECT_EQ(chain.latency_samples(), 7u);
  (void)pass(chain, {on(60)});
  LendResult lent = chain.lend(0, 99);
  ASSERT_TRUE(lent.has_value());
  EXPECT_EQ(chain.latency_samples(), 0u) << "a lent slot holds no instance";
  // The lend queued a release of 60, so it comes first, at frame 0. Then 62 arrives unshifted,
  // through the lent slot.
  EXPECT_EQ(pass(chain, {on(62)}), (std::vector<MidiEvent>{off_at_start(60), on(62)}))
      << "a lent slot passes events and tracks them";
  // A slot already lent refuses a second lend as Busy.
  EXPECT_EQ(chain.lend(0, 100).error(), LendRefusal::Busy);
  // Token 98 does not match the 99 the lend was given, so the restore is Rejected.
  EXPECT_EQ(chain.restore_instance(0, 98, std::move(lent).value()).status, RestoreStatus::Rejected);
}

TEST(MidiProcessorChain, BypassedProcessorPassesEventsButTracksThem) {
  MidiProcessorChain chain(kFrames);
  ASSERT_TRUE(chain.append(std::make_unique<MidiTransposer>(12)).has_value());
  // set_bypassed answers whether the state changed; setting the same state a second time answers
  // false.
  ASSERT_TRUE(chain.set_bypassed(0, true));
  EXPECT_FALSE(chain.set_bypassed(0, true)) << "no change";
  (void)pass(chain, {});
  EXPECT_EQ(pass(chain, {on(60)}), (std::vector<MidiEvent>{on(60)}));
  // Clearing the bypass releases the 60 tracked while bypassed, then shifts 50 by 12 to 62.
  ASSERT_TRUE(chain.set_bypassed(0, false));
  EXPECT_EQ(pass(chain, {on(50)}), (std::vector<MidiEvent>{off_at_start(60), on(62)}));
}

TEST(MidiProcessorChain, FailingProcessorLeavesOnlyTheLastProcessorsReleases) {
  // Both failure kinds, a throw and an error status, must give the same result: nothing out and
  // the pass marked incomplete.
  for (bool by_throwing : {true, false}) {
    SCOPED_TRACE(by_throwing ? "throws" : "answers an error");
    MidiProcessorChain chain(kFrames);
    ASSERT_TRUE(chain.append(std::make_unique<MidiTransposer>(0)).has_value());
    if (by_throwing) {
      ASSERT_TRUE(chain.append(std::make_unique<ThrowingPlugin>()).has_value());
    } else {
      ASSERT_TRUE(chain.append(std::make_unique<ErrorPlugin>()).has_value());
    }
    ASSERT_TRUE(chain.append(std::make_unique<MidiTransposer>(1)).has_value());
    bool incomplete = false;
    // The middle processor emits nothing even when it works: the last holds nothing yet.
    EXPECT_TRUE(pass(chain, {on(60)}, &incomplete).empty());
    EXPECT_TRUE(incomplete);
  }
  // With the failing one in the middle of a chain whose last processor sounds a note.
  MidiProcessorChain chain(kFrames);
  ASSERT_TRUE(chain.append(std::make_unique<MidiTransposer>(0)).has_value());
  ASSERT_TRUE(chain.append(std::make_unique<MidiTransposer>(1)).has_value());
  (void)pass(chain, {on(60)});
  ASSERT_TRUE(chain.set_bypassed(0, true));
  (void)pass(chain, {});  // the bypass change released 61
  (void)pass(chain, {on(70)});
  // Appending a thrower makes it the last processor and queues a release of 71, the note that last
  // reached the instrument.
  auto failing = chain.append(std::make_unique<ThrowingPlugin>());
  ASSERT_TRUE(failing.has_value());
  bool incomplete = false;
  // Only the append's release comes out. The 80 is lost inside the failing last processor, and the
  // pass is flagged incomplete.
  EXPECT_EQ(pass(chain, {on(80)}, &incomplete), (std::vector<MidiEvent>{off_at_start(71)}));
  EXPECT_TRUE(incomplete);
}

TEST(MidiProcessorChain, OversizeBlockSkipsEveryProcessor) {
  MidiProcessorChain chain(kFrames);
  ASSERT_TRUE(chain.append(std::make_unique<MidiTransposer>(5)).has_value());
  bool incomplete = false;
  // A block one frame past the chain's size skips every processor: 60 comes out untransposed and
  // the pass is marked incomplete.
  EXPECT_EQ(pass(chain, {on(60)}, &incomplete, kFrames + 1), (std::vector<MidiEvent>{on(60)}));
  EXPECT_TRUE(incomplete);
}

TEST(MidiProcessorChain, EditsThatRefuseChangeNothing) {
  MidiProcessorChain chain(kFrames);
  // Sixteen slots fill the chain, so the seventeenth append and a placeholder are both refused.
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(chain.append(std::make_unique<MidiTransposer>(0)).has_value());
  }
  auto seventeenth = std::make_unique<MidiTransposer>(0);
  plugin::PluginInstance* raw = seventeenth.get();
  auto refused = chain.append(std::move(seventeenth));
  ASSERT_FALSE(refused.has_value());
  // The refused append hands back the very instance it was given, so the caller still owns it.
  EXPECT_EQ(refused.error().get(), raw) << "the instance is handed back";
  EXPECT_EQ(chain.append_placeholder(3), std::nullopt);
  EXPECT_EQ(chain.len(), 16u);

  MidiProcessorChain small(kFrames);
  ASSERT_TRUE(small.append(std::make_unique<MidiTransposer>(0)).has_value());
  ASSERT_TRUE(small.append(std::make_unique<MidiTransposer>(0)).has_value());
  ASSERT_TRUE(small.append(std::make_unique<MidiTransposer>(0)).has_value());
  // Slot 1 is lent under token 4 before any of the refused edits run, so several cases hit the
  // lent slot.
  LendResult lent = small.lend(1, 4);
  ASSERT_TRUE(lent.has_value());
  struct Case {
    const char* name;
    std::function<bool()> edit;
  };
  const Case cases[] = {
      {"remove a lent slot", [&] { return small.remove(1).has_value(); }},
      {"remove at count", [&] { return small.remove(3).has_value(); }},
      {"remove beyond 15", [&] { return small.remove(40).has_value(); }},
      {"reorder with a lent slot",
       [&] {
         const std::uint8_t o[] = {2, 1, 0};
         return small.reorder(o);
       }},
      {"bypass an empty slot", [&] { return small.set_bypassed(5, true); }},
      {"lend an empty slot", [&] { return small.lend(3, 1).has_value(); }},
  };
  // Each refused edit must answer false and leave the length at 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.edit());
    EXPECT_EQ(small.len(), 3u);
  }
  // After the restore no slot is lent, so each bad order below fails on its own shape: a repeat,
  // an index out of range, too short, or empty.
  ASSERT_EQ(small.restore_instance(1, 4, std::move(lent).value()).status, RestoreStatus::Ok);
  const std::vector<std::vector<std::uint8_t>> bad_orders = {{0, 0, 1}, {0, 1, 3}, {0, 1}, {}};
  for (const auto& order : bad_orders)
    EXPECT_FALSE(small.reorder(order));

  MidiProcessorChain none(kFrames);
  EXPECT_TRUE(none.reorder({})) << "length 0 on an empty chain only resets";
}

TEST(MidiProcessorChain, ReorderMovesSlotsAndTheirNotes) {
  MidiProcessorChain chain(kFrames);
  // The second argument gives each slot a distinct latency of 1 to 4.
  for (int shift : {1, 2, 3, 4}) {
    ASSERT_TRUE(chain.append(std::make_unique<MidiTransposer>(0, static_cast<std::uint32_t>(shift)))
                    .has_value());
  }
  plugin::PluginInstance* slots[4];
  for (std::size_t i = 0; i < 4; ++i)
    slots[i] = chain.slot_instance(i);
  // Position k takes the old slot order[k]: for example, the new slot 0 is the old slot 2.
  const std::uint8_t order[] = {2, 3, 1, 0};
  RealtimeGuard guard;
  ASSERT_TRUE(chain.reorder(order));
  EXPECT_EQ(host_violations(guard), 0u);
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_EQ(chain.slot_instance(k), slots[order[k]]);
}

// Overflows the event list on purpose. 4500 note-ons on channels 0 and 2 and a sustain on channel
// 5 need more room than kMidiEventListRoom holds. The test works through how write_releases spends
// the room when it cannot fit every release.
TEST(PluginNoteTable, ReleasesBeyondOneListEndEveryFlaggedChannel) {
  PluginNoteTable table;
  for (int n = 0; n < 3000; ++n)
    table.apply(MidiMessage::note_on(0, 60, 100));
  for (int n = 0; n < 1500; ++n)
    table.apply(MidiMessage::note_on(2, 61, 100));
  table.apply(MidiMessage::control_change(5, 64, 127));
  midi::MidiEventList list;
  table.write_releases(kFrames, list);
  // The list is filled exactly to its room.
  ASSERT_EQ(list.size(), midi::kMidiEventListRoom);
  const auto events = as_vector(list);
  // The sustain release is written first, at index 0.
  EXPECT_EQ(events[0].message, MidiMessage::control_change(5, 64, 0));
  // Budget 4096 - 1 sustained - 2 x 3 flagged channels of note-offs.
  const std::size_t note_offs = 4096 - 1 - 6;
  EXPECT_EQ(events[note_offs].message, MidiMessage::note_off(2, 61, 0));
  EXPECT_EQ(events[note_offs + 1].message, MidiMessage::control_change(0, 123, 0));
  // Each flagged channel (0 and 2 for their notes, 5 for its pedal) gets an all-notes-off (123)
  // and an all-sound-off (120) to cover what the room could not hold.
  const std::vector<MidiMessage> tail = {
      MidiMessage::control_change(0, 123, 0), MidiMessage::control_change(0, 120, 0),
      MidiMessage::control_change(2, 123, 0), MidiMessage::control_change(2, 120, 0),
      MidiMessage::control_change(5, 123, 0), MidiMessage::control_change(5, 120, 0)};
  for (std::size_t i = 0; i < tail.size(); ++i) {
    EXPECT_EQ(events[note_offs + 1 + i].message, tail[i]);
  }
  // After writing, the table counts nothing, even though note-offs were left out.
  EXPECT_TRUE(table.empty());
}

TEST(PluginNoteTable, NothingToReleaseWritesNothing) {
  PluginNoteTable table;
  midi::MidiEventList list;
  table.write_releases(kFrames, list);
  EXPECT_TRUE(list.empty());
  table.apply(MidiMessage::note_on(1, 64, 1));
  // A zero-frame write outputs nothing and leaves the counts in place.
  table.write_releases(0, list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(table.count(1, 64), 1u) << "0 frames leaves the table";
}

TEST(PluginNoteTable, ControllersClearCountsAndSustain) {
  PluginNoteTable table;
  table.apply(MidiMessage::note_on(3, 60, 10));
  table.apply(MidiMessage::note_on(3, 60, 10));
  // A note-on with velocity 0 counts as a note-off: 2 ons minus 1 leaves 1.
  table.apply(MidiMessage::note_on(3, 60, 0));
  EXPECT_EQ(table.count(3, 60), 1u);
  table.apply(MidiMessage::control_change(3, 64, 64));
  EXPECT_TRUE(table.sustained(3));
  // Controller 123 clears the channel's note counts but not its pedal; controller 120 clears the
  // pedal too.
  table.apply(MidiMessage::control_change(3, 123, 0));
  EXPECT_EQ(table.count(3, 60), 0u);
  EXPECT_TRUE(table.sustained(3)) << "123 leaves the pedal";
  table.apply(MidiMessage::control_change(3, 120, 0));
  EXPECT_FALSE(table.sustained(3));
  EXPECT_TRUE(table.empty());
  // Channel 40 and key 200 are clamped into range, so they count as channel 15, key 127.
  table.apply(MidiMessage::note_on(40, 200, 1));
  EXPECT_EQ(table.count(15, 127), 1u) << "channels above 15 and notes above 127 clamp";
}

// The second FakePlugin argument makes the plugin main-thread-owned, which the quarantine line
// refers to.
TEST(MidiProcessorChain, DroppedSlotsQuarantineOnlyWithoutTeardown) {
  LogCapture capture;
  {
    MidiProcessorChain chain(kFrames);
    ASSERT_TRUE(chain.append(std::make_unique<korvanel::testing::FakePlugin>(0, true)).has_value());
    // An explicit teardown before the chain is destroyed means no line is logged.
    chain.teardown();
  }
  EXPECT_TRUE(capture.lines().empty());
  {
    MidiProcessorChain chain(kFrames);
    ASSERT_TRUE(chain.append(std::make_unique<korvanel::testing::FakePlugin>(0, true)).has_value());
  }
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "[plugin] MidiProcessorChain slot dropped a main-thread-owned "
                                 "plugin before explicit teardown; instance quarantined"}));
}

}  // namespace
}  // namespace daw::engine
