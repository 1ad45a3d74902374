// Clip patches against states built whole from the edited project: the patched lists hold the
// events a full build gives, in the order of the patch rule (the clip's old events out, its new
// ones in after the events they tie with).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "korvanel/runtime/session/runtime_playback_state.h"
#include "project_builders.h"

namespace korvanel::runtime {
namespace {

using daw::scheduler::RuntimeMidiEvent;
using daw::scheduler::ScheduledEvent;
using playback::testing::make_automation_point;
using playback::testing::make_cc_lane;
using playback::testing::make_cc_point;
using playback::testing::make_instrument_track;
using playback::testing::make_midi_cc_automation;
using playback::testing::make_midi_clip;
using playback::testing::make_midi_track;
using playback::testing::make_note;
using playback::testing::ProjectBuilder;

// Wraps the builder's model into a shared const Project, the form both the full build and the
// patch take.
std::shared_ptr<const project::Project> shared(const ProjectBuilder& builder) {
  return std::make_shared<const project::Project>(project::Project{builder.model(), {}});
}

// Builds at 48 kHz with revision 1. On failure it records the error and returns an empty state, so
// the table loop keeps going.
RuntimePlaybackState build(const ProjectBuilder& builder) {
  auto built = build_runtime_playback_state(shared(builder), 48000, 1);
  EXPECT_TRUE(built);
  return built ? std::move(built).value() : RuntimePlaybackState{};
}

template <typename Event>
bool of_clip(const Event& event, std::string_view clip_id) {
  return event.clip_id.has_value() && *event.clip_id == clip_id;
}

template <typename Event>
std::vector<Event> clip_only(const std::vector<Event>& list, std::string_view clip_id) {
  std::vector<Event> out;
  std::copy_if(list.begin(), list.end(), std::back_inserter(out),
               [&](const Event& event) { return of_clip(event, clip_id); });
  return out;
}

// The list edited the slow way: the clip's events out, `added` appended, a stable sort.
template <typename Event, typename Before>
std::vector<Event> edited_by_hand(const std::vector<Event>& list, std::string_view clip_id,
                                  const std::vector<Event>& added, Before before) {
  std::vector<Event> out;
  std::copy_if(list.begin(), list.end(), std::back_inserter(out),
               [&](const Event& event) { return !of_clip(event, clip_id); });
  out.insert(out.end(), added.begin(), added.end());
  // `added` is at the end and the sort is stable, so each added event lands after every old event
  // it ties with.
  std::stable_sort(out.begin(), out.end(), before);
  return out;
}

// Copies of the two compiled lists, so comparing them later does not depend on the state's shared
// storage.
struct Lists {
  std::vector<ScheduledEvent> scheduled;
  std::vector<RuntimeMidiEvent> midi;
};

// Going by the comment in SuccessivePatchesMatchPatchingByHand, reading a whole list through
// events() merges any pending patches.
Lists lists_of(const RuntimePlaybackState& state) {
  return {state.compiled.scheduled_events.events(), state.compiled.runtime_midi_events.events()};
}

// `lists` with one clip's events replaced by those a full build of `edited` gives it.
Lists patched_by_hand(const Lists& lists, const RuntimePlaybackState& edited,
                      std::string_view clip_id) {
  // The clip's new events are taken from the full build of the edited project, in that build's
  // order.
  return {edited_by_hand(lists.scheduled, clip_id,
                         clip_only(edited.compiled.scheduled_events.events(), clip_id),
                         ScheduledEventOrder{}),
          edited_by_hand(lists.midi, clip_id,
                         clip_only(edited.compiled.runtime_midi_events.events(), clip_id),
                         RuntimeMidiEventOrder{})};
}

struct Options {
  bool m1_mute = false;
  bool m2_solo = false;
};

// Two MIDI tracks on one port and an instrument track; "c1" on "m1" holds `c1_notes`.
ProjectBuilder project_with(std::vector<project::MidiNote> c1_notes, Options options = {}) {
  // The tracks and the clip contents are fixed. The edits below take entries by index (0 m1, 1 m2,
  // 2 i1) and refer to these notes.
  project::MidiTrack m1 = make_midi_track("m1", 0);
  m1.mute = options.m1_mute;
  project::MidiTrack m2 = make_midi_track("m2", 1);
  m2.solo = options.m2_solo;
  ProjectBuilder builder;
  builder.add_track(m1).add_track(m2).add_track(make_instrument_track("i1", "inst"));
  builder.add_midi_clip("m1", make_midi_clip("c1", 0.0, 8.0, std::move(c1_notes)));
  builder.add_midi_clip(
      "m2", make_midi_clip("c2", 0.0, 8.0, {make_note(50, 0.0, 1.0), make_note(52, 2.0, 1.0)}));
  builder.add_midi_clip("i1", make_midi_clip("c3", 0.0, 8.0, {make_note(70, 1.0, 1.0)}));
  return builder;
}

std::vector<project::MidiNote> first_notes() {
  return {make_note(60, 0.0, 2.0), make_note(62, 2.0, 1.0)};
}

const project::Track& track_named(const ProjectBuilder& builder, std::string_view id) {
  for (const project::Track& track : builder.model().tracks) {
    // Compares by track id across every track kind.
    if (project::track_id(track) == id) return track;
  }
  // Records the failure and returns the first track, so the caller can carry on.
  ADD_FAILURE() << "no track " << id;
  return builder.model().tracks.front();
}

// The named clip of the track, or nothing when the track does not hold it.
std::vector<project::SharedRecord<project::MidiClip>> the_clip(const ProjectBuilder& builder,
                                                               std::string_view track_id,
                                                               std::string_view clip_id) {
  // Only the first arrangement is searched.
  for (const auto& entry : builder.model().arrangements.front().clips_by_track) {
    if (entry->track_id != track_id) continue;
    for (const auto& clip : entry->midi_clips) {
      if (clip->id == clip_id) return {clip};
    }
  }
  return {};
}

bool plays(const ProjectBuilder& builder, std::string_view track_id) {
  const auto& tracks = builder.model().tracks;
  // The solo and mute rule: a track plays when it is not muted and is either soloed or no track
  // is. For example, with m2 soloed, m1 does not play.
  const bool any_solo = std::any_of(tracks.begin(), tracks.end(), [](const project::Track& t) {
    return std::visit([](const auto& kind) { return kind.solo; }, t);
  });
  return std::visit([&](const auto& kind) { return !kind.mute && (kind.solo || !any_solo); },
                    track_named(builder, track_id));
}

RuntimePlaybackState patch(const RuntimePlaybackState& state, const ProjectBuilder& edited,
                           std::string_view track_id, std::string_view clip_id,
                           std::uint64_t revision) {
  const auto clips = the_clip(edited, track_id, clip_id);
  // A missing clip (removed or moved away) or a silent track makes the patch unplayable. The
  // clip's old events are then dropped, and none are added.
  const bool playable = !clips.empty() && plays(edited, track_id);
  return recompile_clip_in_runtime_state(state, shared(edited), track_named(edited, track_id),
                                         clips, clip_id, playable, revision);
}

struct Edit {
  const char* name;
  ProjectBuilder before;
  ProjectBuilder after;
  const char* track_id;
  const char* clip_id;
};

// Each entry pairs a project before an edit with the project after it, and names the track and
// clip to patch.
std::vector<Edit> edits() {
  std::vector<Edit> table;
  table.push_back(
      {"notes changed", project_with(first_notes()),
       project_with({make_note(61, 0.0, 1.0), make_note(63, 2.0, 0.5), make_note(64, 2.0, 3.0)}),
       "m1", "c1"});

  ProjectBuilder added = project_with(first_notes());
  added.add_midi_clip("m1", make_midi_clip("c9", 4.0, 4.0, {make_note(40, 0.0, 1.0)}));
  // c9 has no events before the patch, so the patch only adds.
  table.push_back({"clip added", project_with(first_notes()), added, "m1", "c9"});

  ProjectBuilder removed = project_with(first_notes());
  removed.arrangement().clips_by_track[0].mutate().midi_clips.clear();
  // The clip list empties, so the patch finds no clip and only removes c1's events.
  table.push_back({"clip removed", project_with(first_notes()), removed, "m1", "c1"});

  ProjectBuilder moved = project_with(first_notes());
  moved.arrangement().clips_by_track[0].mutate().midi_clips[0].mutate().start_beat = 3.0;
  table.push_back({"clip moved in time", project_with(first_notes()), moved, "m1", "c1"});

  table.push_back(
      {"zero and negative length notes", project_with(first_notes()),
       project_with({make_note(60, 1.0, 0.0), make_note(64, 2.0, -1.0), make_note(65, 3.0, 0.0)}),
       "m1", "c1"});

  // On a muted track, the full build has no c1 events either.
  table.push_back({"muted track", project_with(first_notes()),
                   project_with({make_note(61, 0.0, 1.0)}, {.m1_mute = true}), "m1", "c1"});

  // m2 is soloed in both projects, so m1's edited clip adds nothing.
  table.push_back({"clip of a track that is not soloed",
                   project_with(first_notes(), {.m2_solo = true}),
                   project_with({make_note(61, 0.0, 1.0)}, {.m2_solo = true}), "m1", "c1"});

  ProjectBuilder solo_edit = project_with(first_notes(), {.m2_solo = true});
  solo_edit.arrangement().clips_by_track[1].mutate().midi_clips[0].mutate().notes = {
      make_note(51, 1.0, 2.0)};
  table.push_back({"clip of the soloed track", project_with(first_notes(), {.m2_solo = true}),
                   solo_edit, "m2", "c2"});

  ProjectBuilder between = project_with(first_notes());
  auto c1 = between.arrangement().clips_by_track[0]->midi_clips[0];
  // c1 leaves m1 and joins m2. The patch is made against m2, and c1's old events on m1 have to go.
  between.arrangement().clips_by_track[0].mutate().midi_clips.clear();
  between.arrangement().clips_by_track[1].mutate().midi_clips.push_back(c1);
  table.push_back(
      {"clip moved to another track", project_with(first_notes()), between, "m2", "c1"});

  // Events at the positions of other clips' events: note-ons with c2's and c3's, a note-off
  // where c2's next note starts.
  table.push_back(
      {"events at equal positions", project_with(first_notes()),
       project_with({make_note(50, 0.0, 2.0), make_note(70, 1.0, 1.0), make_note(52, 2.0, 1.0)}),
       "m1", "c1"});

  ProjectBuilder instrument = project_with(first_notes());
  instrument.arrangement().clips_by_track[2].mutate().midi_clips[0].mutate().notes = {
      make_note(71, 0.0, 1.0), make_note(72, 2.0, 0.0)};
  table.push_back({"instrument clip", project_with(first_notes()), instrument, "i1", "c3"});

  // Controller 7 of "m1" belongs to an automation clip over beats 0 to 4: the lane's control
  // changes of 7 there are dropped, those of 10 stay.
  auto with_lanes = [](std::uint16_t value) {
    ProjectBuilder builder = project_with(first_notes());
    builder.add_automation_clip("m1", make_midi_cc_automation("auto-7", "m1", 7, 0.0, 4.0,
                                                              {make_automation_point(0.0, 0.5)}));
    project::MidiClip& clip =
        builder.arrangement().clips_by_track[0].mutate().midi_clips[0].mutate();
    clip.cc_lanes = {make_cc_lane(project::CcMessageType::Cc, 7,
                                  {make_cc_point(0.0, value), make_cc_point(6.0, value)}),
                     make_cc_lane(project::CcMessageType::Cc, 10, {make_cc_point(0.0, value)})};
    return builder;
  };
  table.push_back(
      {"clip lane under controller automation", with_lanes(20), with_lanes(90), "m1", "c1"});
  return table;
}

TEST(RuntimeClipPatch, MatchesAFullBuildOfTheEditedProject) {
  for (const Edit& edit : edits()) {
    SCOPED_TRACE(edit.name);
    // Each edit is built both ways: the old project then patched, and the edited project built
    // whole.
    const RuntimePlaybackState before = build(edit.before);
    const RuntimePlaybackState full = build(edit.after);
    const RuntimePlaybackState patched = patch(before, edit.after, edit.track_id, edit.clip_id, 2);

    // The expected lists are the old lists with the clip's events swapped for the full build's, by
    // the stable-sort rule.
    const Lists expected = patched_by_hand(lists_of(before), full, edit.clip_id);
    EXPECT_EQ(patched.compiled.scheduled_events, expected.scheduled);
    EXPECT_EQ(patched.compiled.runtime_midi_events, expected.midi);
    // Nothing but the order of ties differs from the full build.
    EXPECT_TRUE(std::is_permutation(
        patched.compiled.scheduled_events.begin(), patched.compiled.scheduled_events.end(),
        full.compiled.scheduled_events.begin(), full.compiled.scheduled_events.end()));
    EXPECT_TRUE(std::is_permutation(
        patched.compiled.runtime_midi_events.begin(), patched.compiled.runtime_midi_events.end(),
        full.compiled.runtime_midi_events.begin(), full.compiled.runtime_midi_events.end()));
    EXPECT_EQ(patched.compiled.scheduled_events.size(), full.compiled.scheduled_events.size());
    EXPECT_EQ(patched.compiled.runtime_midi_events.size(),
              full.compiled.runtime_midi_events.size());
    EXPECT_TRUE(std::is_sorted(patched.compiled.runtime_midi_events.begin(),
                               patched.compiled.runtime_midi_events.end(),
                               RuntimeMidiEventOrder{}));
    EXPECT_TRUE(std::is_sorted(patched.compiled.scheduled_events.begin(),
                               patched.compiled.scheduled_events.end(), ScheduledEventOrder{}));
    // The revision passed to the patch.
    EXPECT_EQ(patched.state_revision, 2u);
    // The rest of the state is the one patched.
    EXPECT_EQ(patched.compiled.automation, before.compiled.automation);
    // The patch leaves the track records unchanged.
    EXPECT_EQ(patched.track_records, before.track_records);
  }
}

TEST(RuntimeClipPatch, ANoteOffGoesBeforeANoteOnAtItsTime) {
  // c1's note ends where c2's note of the same key starts, on the same port: the patch puts
  // the release first, as a full build does.
  const RuntimePlaybackState before = build(project_with(first_notes()));
  // The new note 52 ends at beat 2, where c2's note 52 starts.
  ProjectBuilder edited = project_with({make_note(52, 1.0, 1.0, 100)});
  edited.model().tracks[0] = make_midi_track("m1", 1);
  const RuntimePlaybackState patched = patch(before, edited, "m1", "c1", 2);
  const auto& midi = patched.compiled.runtime_midi_events.events();
  const auto at_two = std::find_if(midi.begin(), midi.end(),
                                   [](const RuntimeMidiEvent& e) { return e.time == 2.0; });
  ASSERT_NE(at_two, midi.end());
  EXPECT_TRUE(at_two->is_note_off());
  EXPECT_EQ(at_two->clip_id, std::optional<std::string>("c1"));
  EXPECT_TRUE(std::next(at_two)->is_note_on());
}

TEST(RuntimeClipPatch, SuccessivePatchesMatchPatchingByHand) {
  // Three patches in turn: m1's c1, then i1's c3, then c1 again with notes out of order.
  const ProjectBuilder start = project_with(first_notes());
  ProjectBuilder second = project_with({make_note(50, 0.0, 1.0)});
  second.arrangement().clips_by_track[2].mutate().midi_clips[0].mutate().notes = {
      make_note(70, 0.0, 1.0), make_note(71, 1.0, 1.0)};
  ProjectBuilder third = second;
  third.arrangement().clips_by_track[0].mutate().midi_clips[0].mutate().notes = {
      make_note(52, 2.0, 1.0), make_note(50, 0.0, 2.0)};
  struct Step {
    const ProjectBuilder* project;
    const char* track_id;
    const char* clip_id;
  };
  const Step steps[] = {{&second, "m1", "c1"}, {&second, "i1", "c3"}, {&third, "m1", "c1"}};

  // Once with every list read after each patch (which merges it), once read only at the end.
  for (const bool read_between : {false, true}) {
    SCOPED_TRACE(read_between ? "read between patches" : "read at the end");
    RuntimePlaybackState state = build(start);
    Lists expected = lists_of(state);
    std::uint64_t revision = 1;
    for (const Step& step : steps) {
      // Pre-increment gives revisions 2, 3 and 4.
      state = patch(state, *step.project, step.track_id, step.clip_id, ++revision);
      // The expected lists follow each step by hand, starting from the previous expected lists.
      expected = patched_by_hand(expected, build(*step.project), step.clip_id);
      if (read_between) {
        EXPECT_EQ(lists_of(state).midi, expected.midi);
      }
    }
    EXPECT_EQ(lists_of(state).scheduled, expected.scheduled);
    EXPECT_EQ(lists_of(state).midi, expected.midi);
    EXPECT_EQ(state.state_revision, 4u);
  }
}

TEST(RuntimeClipPatch, SharesTheListsAndReadsAPatchedClipWithoutMerging) {
  const RuntimePlaybackState before = build(project_with(first_notes()));
  ProjectBuilder edited = project_with({make_note(61, 0.0, 1.0)});
  const RuntimePlaybackState patched = patch(before, edited, "m1", "c1", 2);
  // The patch is held unmerged over the shared list.
  EXPECT_EQ(patched.compiled.runtime_midi_events.pending_patches(), 1u);
  // Reading the patched clip alone leaves the patch pending.
  const std::vector<RuntimeMidiEvent> clip = patched.compiled.runtime_midi_events.clip_events("c1");
  EXPECT_EQ(patched.compiled.runtime_midi_events.pending_patches(), 1u);
  EXPECT_EQ(clip, clip_only(build(edited).compiled.runtime_midi_events.events(), "c1"));
  // Other clips read through the whole list, which merges it once.
  EXPECT_EQ(patched.compiled.runtime_midi_events.clip_events("c2"),
            clip_only(before.compiled.runtime_midi_events.events(), "c2"));
  // The full list was read for c2, which merges the patch.
  EXPECT_EQ(patched.compiled.runtime_midi_events.pending_patches(), 0u);
  // The state patched still reads as it was.
  EXPECT_EQ(before.compiled.runtime_midi_events.clip_events("c1"),
            clip_only(before.compiled.runtime_midi_events.events(), "c1"));
  const RuntimePlaybackState copy = before;
  // Copying a state shares the list storage, so the data pointers are equal.
  EXPECT_EQ(copy.compiled.scheduled_events.data(), before.compiled.scheduled_events.data());
}

}  // namespace
}  // namespace korvanel::runtime

namespace korvanel::runtime {
namespace {

using playback::testing::make_audio_track;
using playback::testing::make_automation_clip;
using playback::testing::make_target;

// "z-clip" is added first and holds two points at beat 0. "a-clip" is added second and holds one
// point at beat 0.
TEST(RuntimeAutomation, BreakpointsAtOneSampleFollowClipIdThenPointOrder) {
  ProjectBuilder builder;
  builder.add_track(make_audio_track("a"));
  builder.add_automation_clip(
      "a",
      make_automation_clip("z-clip", make_target("a", "gain"), 0.0, 4.0,
                           {make_automation_point(0.0, 0.1), make_automation_point(0.0, 0.2)}));
  builder.add_automation_clip("a", make_automation_clip("a-clip", make_target("a", "gain"), 0.0,
                                                        4.0, {make_automation_point(0.0, 0.9)}));
  const RuntimePlaybackState state = build(builder);
  std::vector<float> at_zero;
  // Collects, in list order, the values of every breakpoint at sample 0.
  for (const auto& breakpoint : state.compiled.breakpoints) {
    if (breakpoint.sample == 0) at_zero.push_back(breakpoint.value);
  }
  // a-clip's 0.9 comes first because its id sorts first. z-clip's two points follow in the order
  // they were given.
  EXPECT_EQ(at_zero, (std::vector<float>{0.9f, 0.1f, 0.2f}));
}

}  // namespace
}  // namespace korvanel::runtime
