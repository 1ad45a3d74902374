/*
 * Exercises building a runtime playback state from a project model and patching it afterwards. The
 * build tests cover the errors it reports, the per-track records it reads, and the plugin, mix,
 * output and length maps it fills. The patch tests recompile one MIDI clip or a set of automation
 * clips, or rebuild only the track records, starting from an earlier state. Their results are
 * compared with a full build of the edited project. The last test covers installing a state into
 * an optional slot only when its revision is newer, and how the next revision is chosen.
 */
#include "korvanel/runtime/session/runtime_playback_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/runtime_id.h"
#include "daw/midi/recording_midi_output_sink.h"
#include "daw/scheduler/event_cursor.h"
#include "project_builders.h"

namespace korvanel::runtime {
namespace {

using playback::testing::make_audio_track;
using playback::testing::make_automation_clip;
using playback::testing::make_automation_point;
using playback::testing::make_instrument_track;
using playback::testing::make_midi_clip;
using playback::testing::make_midi_track;
using playback::testing::make_note;
using playback::testing::make_target;
using playback::testing::ProjectBuilder;
using Kind = RuntimeBuildError::Kind;

// Each call wraps the builder's model in a new immutable Project, so two calls on the same builder
// give distinct pointers with equal content.
std::shared_ptr<const project::Project> shared(const ProjectBuilder& builder) {
  return std::make_shared<const project::Project>(project::Project{builder.model(), {}});
}

// Builds at 48000 Hz. A failed build is recorded as a non-fatal test failure and yields a
// default-constructed state, so the calling test can keep running.
RuntimePlaybackState build(const ProjectBuilder& builder, std::uint64_t revision = 1) {
  auto built = build_runtime_playback_state(shared(builder), 48000, revision);
  EXPECT_TRUE(built);
  return built ? std::move(built).value() : RuntimePlaybackState{};
}

// A plugin slot with only its instance id set, enough for the duplicate and slot-map checks.
project::TrackPlugin plugin(std::string id) {
  project::TrackPlugin slot;
  slot.id = std::move(id);
  return slot;
}

TEST(RuntimeBuild, RefusesZeroRateAndDuplicates) {
  // A zero sample rate is refused with an empty id, even for an empty project.
  EXPECT_EQ(build_runtime_playback_state(shared(ProjectBuilder()), 0, 1).error(),
            (RuntimeBuildError{Kind::ZeroSampleRate, {}}));

  ProjectBuilder twice;
  // Ids must be unique across track kinds: a MIDI track and an audio track both named "a" collide.
  twice.add_track(make_midi_track("a")).add_track(make_audio_track("a"));
  EXPECT_EQ(build_runtime_playback_state(shared(twice), 48000, 1).error(),
            (RuntimeBuildError{Kind::DuplicateTrackId, "a"}));

  project::InstrumentTrack one = make_instrument_track("i1", "p1");
  // The same id twice within a single effect chain is also a duplicate.
  one.effects = {plugin("fx"), plugin("fx")};
  ProjectBuilder within;
  within.add_track(one);
  EXPECT_EQ(build_runtime_playback_state(shared(within), 48000, 1).error(),
            (RuntimeBuildError{Kind::DuplicatePluginInstanceId, "fx"}));

  // Slots of a track without an instrument still count.
  project::InstrumentTrack bare = make_instrument_track("i2", std::nullopt);
  // "p1" is a MIDI processor here and the instrument plugin of "i1", so the collision is across
  // tracks and across chain kinds.
  bare.midi_processors = {plugin("p1")};
  ProjectBuilder across;
  across.add_track(make_instrument_track("i1", "p1")).add_track(bare);
  EXPECT_EQ(build_runtime_playback_state(shared(across), 48000, 1).error(),
            (RuntimeBuildError{Kind::DuplicatePluginInstanceId, "p1"}));
}

// An absent output and an empty string both give the default port. Only the exact "__off__" gives
// off: with a trailing space it is not trimmed and becomes a named port.
TEST(RuntimeBuild, MidiOutputTargets) {
  const struct {
    std::optional<std::string> output;
    TrackOutputTarget target;
  } cases[] = {
      {std::nullopt, TrackOutputTarget::default_port()},
      {std::string(), TrackOutputTarget::default_port()},
      {std::string("__off__"), TrackOutputTarget::off()},
      {std::string("__off__ "), TrackOutputTarget::midi_port("__off__ ")},
      {std::string("synth"), TrackOutputTarget::midi_port("synth")},
  };
  for (const auto& c : cases) {
    const auto record = runtime_track_record_from_track(make_midi_track("m", 3, c.output));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->output, c.target) << c.output.value_or("(none)");
    EXPECT_EQ(record->midi_channel, 3);
  }
  // An audio track yields no record at all.
  EXPECT_FALSE(runtime_track_record_from_track(make_audio_track("a")));
}

TEST(RuntimeBuild, TrackRecordsReadTheTrack) {
  project::MidiTrack midi = make_midi_track("m");
  midi.midi_input = "__all__";
  midi.midi_input_channel = 2;
  midi.armed = true;
  midi.solo = true;
  // Of these three lanes, only cc7 has both the MIDI CC kind and a number, so it alone should
  // reach automated_controllers. The lane with no number and the gain lane are skipped.
  project::AutomationLane cc7;
  cc7.target = make_target("m", project::automation_kind::kMidiCc);
  cc7.target.cc_number = 7;
  project::AutomationLane no_number;
  no_number.target = make_target("m", project::automation_kind::kMidiCc);
  project::AutomationLane gain;
  gain.target = make_target("m", "gain");
  midi.automation_lanes = {cc7, no_number, gain};

  // Recording is on only for write and latch. An absent mode behaves like read.
  const struct {
    std::optional<project::AutomationMode> mode;
    bool recording;
  } modes[] = {{std::nullopt, false},
               {project::AutomationMode::read, false},
               {project::AutomationMode::write, true},
               {project::AutomationMode::latch, true}};
  // The loop changes only the automation mode, so every other field must come out the same for
  // each mode.
  for (const auto& m : modes) {
    midi.automation_mode = m.mode;
    const RuntimeTrackRecord record = *runtime_track_record_from_track(midi);
    EXPECT_EQ(record.automation_recording, m.recording);
    EXPECT_EQ(record.automated_controllers, std::vector<std::uint8_t>{7});
    EXPECT_EQ(record.midi_input, std::optional<std::string>("__all__"));
    EXPECT_EQ(record.midi_input_channel, std::optional<std::uint8_t>(2));
    EXPECT_TRUE(record.armed);
    EXPECT_TRUE(record.solo);
    EXPECT_FALSE(record.mute);
  }
}

TEST(RuntimeBuild, MapsAndLength) {
  project::InstrumentTrack synth = make_instrument_track("i1", "inst");
  synth.midi_processors = {plugin("arp")};
  synth.effects = {plugin("eq"), plugin("verb")};
  synth.gain_db = -6.0f;
  synth.pan = 0.5f;
  project::InstrumentTrack bare = make_instrument_track("i2", std::nullopt);
  bare.effects = {plugin("lonely")};
  ProjectBuilder builder;
  builder.add_track(make_audio_track("a")).add_track(synth).add_track(make_midi_track("m"));
  builder.add_track(bare);
  builder.model().length_bars = 8;
  builder.model().time_signature_map = {{{}, 0, 4, 4}, {{}, 4, 3, 4}};
  builder.set_bpm(98.5f);
  const RuntimePlaybackState state = build(builder, 7);

  const std::uint64_t node = daw::runtime_id_from_str("inst");
  // Only three of the four tracks get a record, since the audio track has none. They come in
  // project order: i1, m, i2.
  ASSERT_EQ(state.track_records.size(), 3u);
  EXPECT_EQ(state.track_records[0].track_id, "i1");
  EXPECT_EQ(state.track_records[0].output, TrackOutputTarget::instrument(node));
  // i2 has no instrument plugin, so its output is an instrument target with no node.
  EXPECT_EQ(state.track_records[2].output, TrackOutputTarget::instrument(std::nullopt));
  // Only tracks that produce audio have a source node: audio tracks by their input node id,
  // instrument tracks by the runtime id of their instrument plugin. m and the plugin-less i2 are
  // absent.
  EXPECT_EQ(state.track_source_nodes,
            (std::map<std::string, std::uint64_t, std::less<>>{
                {"a", daw::audio_graph::track_input_node_id("a")}, {"i1", node}}));
  // Each entry holds the owning track, the instrument node, a chain index (0 instrument, 1 MIDI
  // processors, 2 effects in this case) and the position within that chain, as verb's 2,1 shows.
  EXPECT_EQ(state.plugin_slots, (PluginSlots{{"inst", {"i1", node, 0, 0}},
                                             {"arp", {"i1", node, 1, 0}},
                                             {"eq", {"i1", node, 2, 0}},
                                             {"verb", {"i1", node, 2, 1}}}));
  EXPECT_EQ(state.plugin_instance_ids.size(), 5u);  // "lonely" counts, has no slot entry
  EXPECT_EQ(state.track_mix.at("i1"), (TrackMix{-6.0f, 0.5f}));
  // The mix map has one entry per track, audio and plugin-less ones included.
  EXPECT_EQ(state.track_mix.size(), 4u);
  // The output map holds MIDI tracks only; "port-a" comes from make_midi_track's default output.
  EXPECT_EQ(state.track_outputs.at("m").target, TrackOutputTarget::midi_port("port-a"));
  EXPECT_FALSE(state.track_outputs.contains("a"));
  // Four bars of 4/4, then four of 3/4.
  EXPECT_DOUBLE_EQ(state.length_quarters, 28.0);
  // Tempo is stored in thousandths of a bpm: 98.5 × 1000 = 98500.
  EXPECT_EQ(state.milli_bpm, 98500u);
  EXPECT_EQ(state.bar_count, 8u);
  EXPECT_EQ(state.state_revision, 7u);
  EXPECT_EQ(state.sample_rate, 48000u);
}

// The project with two MIDI tracks; "c1" on "m1" holds the given notes.
ProjectBuilder two_tracks(std::vector<project::MidiNote> c1_notes) {
  // m1 is on channel 0 and m2 on channel 1. Only c1's notes vary between callers; c2 and the
  // instrument clip c3 are fixed.
  ProjectBuilder builder;
  builder.add_track(make_midi_track("m1", 0)).add_track(make_midi_track("m2", 1));
  builder.add_track(make_instrument_track("i1", "inst"));
  builder.add_midi_clip("m1", make_midi_clip("c1", 0.0, 8.0, std::move(c1_notes)));
  builder.add_midi_clip(
      "m2", make_midi_clip("c2", 0.0, 8.0, {make_note(50, 0.0, 1.0), make_note(52, 2.0, 1.0)}));
  builder.add_midi_clip("i1", make_midi_clip("c3", 0.0, 8.0, {make_note(70, 1.0, 1.0)}));
  return builder;
}

// After recording a failure it falls back to the first track, so the returned reference stays
// valid; the project must have at least one track.
const project::Track& track_named(const ProjectBuilder& builder, std::string_view id) {
  for (const project::Track& track : builder.model().tracks) {
    if (project::track_id(track) == id) return track;
  }
  ADD_FAILURE() << "no track " << id;
  return builder.model().tracks.front();
}

// Reads only the first arrangement. A track with no entry there gives an empty list.
std::vector<project::SharedRecord<project::MidiClip>> clip_list(const ProjectBuilder& builder,
                                                                std::string_view track_id) {
  for (const auto& entry : builder.model().arrangements.front().clips_by_track) {
    if (entry->track_id == track_id) return entry->midi_clips;
  }
  return {};
}

// Equal as collections of events.
template <typename Event>
void expect_same_events(const std::vector<Event>& actual, const std::vector<Event>& expected) {
  // The size check gives a clearer failure message when the counts differ, before the
  // order-insensitive comparison.
  EXPECT_EQ(actual.size(), expected.size());
  EXPECT_TRUE(std::is_permutation(actual.begin(), actual.end(), expected.begin(), expected.end()));
}

TEST(RuntimeClipPatch, HoldsTheEventsOfAFullBuildOfTheEditedProject) {
  const RuntimePlaybackState before =
      build(two_tracks({make_note(60, 0.0, 2.0), make_note(62, 2.0, 1.0)}));
  ProjectBuilder edited =
      two_tracks({make_note(61, 0.0, 1.0), make_note(63, 2.0, 0.5), make_note(64, 2.0, 3.0)});
  // The full build gets the same revision, 2, that the patch is given.
  const RuntimePlaybackState full = build(edited, 2);
  const RuntimePlaybackState patched = recompile_clip_in_runtime_state(
      before, shared(edited), track_named(edited, "m1"), clip_list(edited, "m1"), "c1", true, 2);
  // The same events, in playback order; at equal times the clip's new events come after
  // those of the other clips.
  expect_same_events(patched.compiled.runtime_midi_events.events(),
                     full.compiled.runtime_midi_events.events());
  expect_same_events(patched.compiled.scheduled_events.events(),
                     full.compiled.scheduled_events.events());
  EXPECT_TRUE(std::is_sorted(patched.compiled.runtime_midi_events.begin(),
                             patched.compiled.runtime_midi_events.end(),
                             [](const auto& a, const auto& b) { return a.time < b.time; }));
  EXPECT_TRUE(std::is_sorted(patched.compiled.scheduled_events.begin(),
                             patched.compiled.scheduled_events.end(),
                             daw::scheduler::scheduled_event_before));
  const std::vector<daw::scheduler::RuntimeMidiEvent>& midi = patched.compiled.runtime_midi_events;
  // c1 now has 3 notes and c2 has 2, each an on and an off, so there are 6 + 4 = 10 events. c3
  // sits on an instrument track and does not appear in this list.
  ASSERT_EQ(midi.size(), 10u);
  // At time 0: c2's note-on, then c1's.
  EXPECT_EQ(midi[0].clip_id, std::optional<std::string>("c2"));
  // Both c2's note 50 and c1's note 61 start at 0. c2 comes first because the patched clip's
  // events are placed after the other clips' events at equal times.
  EXPECT_EQ(midi[1].clip_id, std::optional<std::string>("c1"));
  EXPECT_EQ(patched.state_revision, 2u);

  // The instrument clip goes through the scheduler's list the same way.
  ProjectBuilder instrument_edit = two_tracks({make_note(60, 0.0, 2.0), make_note(62, 2.0, 1.0)});
  // Entry index 2 is the third clip entry added by two_tracks, i1's, whose c3 notes are replaced
  // here.
  instrument_edit.model().arrangements.front().clips_by_track[2].mutate().midi_clips = {
      project::SharedRecord<project::MidiClip>(
          make_midi_clip("c3", 0.0, 8.0, {make_note(71, 0.5, 1.0), make_note(72, 1.0, 1.0)}))};
  // This patch starts from `before` again, not from `patched`, and is given revision 3.
  const RuntimePlaybackState instrument_patched = recompile_clip_in_runtime_state(
      before, shared(instrument_edit), track_named(instrument_edit, "i1"),
      clip_list(instrument_edit, "i1"), "c3", true, 3);
  expect_same_events(instrument_patched.compiled.scheduled_events.events(),
                     build(instrument_edit, 3).compiled.scheduled_events.events());
}

TEST(RuntimeClipPatch, UnplayableClipLeavesOnlyTheOthers) {
  const ProjectBuilder builder = two_tracks({make_note(60, 0.0, 2.0)});
  const RuntimePlaybackState before = build(builder);
  const RuntimePlaybackState removed = recompile_clip_in_runtime_state(
      before, shared(builder), track_named(builder, "m1"), {}, "c1", false, 2);
  std::vector<daw::scheduler::RuntimeMidiEvent> others;
  for (const auto& event : before.compiled.runtime_midi_events) {
    if (event.clip_id != "c1") others.push_back(event);
  }
  // The comparison is ordered, so the remaining events must keep their original relative order.
  // Those are c2's two notes, each an on and an off: 4 events.
  EXPECT_EQ(removed.compiled.runtime_midi_events, others);
  EXPECT_EQ(removed.compiled.runtime_midi_events.size(), 4u);
}

TEST(RuntimeClipPatch, ZeroLengthNoteLeavesNothingSounding) {
  const RuntimePlaybackState before = build(two_tracks({make_note(60, 0.0, 2.0)}));
  // One note has zero length and one has a negative length.
  ProjectBuilder edited = two_tracks({make_note(60, 1.0, 0.0), make_note(64, 2.0, -1.0)});
  const RuntimePlaybackState patched = recompile_clip_in_runtime_state(
      before, shared(edited), track_named(edited, "m1"), clip_list(edited, "m1"), "c1", true, 2);

  // Playing the patched list from 0 to 8, the end of the clips, must leave no note held. Keys are
  // channel, note and port, so m2's note 50 is checked on channel 1.
  daw::scheduler::EventCursor cursor;
  cursor.rebuild(patched.compiled.runtime_midi_events, 0.0);
  daw::midi::RecordingMidiOutputSink sink;
  cursor.advance_to(8.0, sink);
  EXPECT_EQ(cursor.held_count({0, 60, std::string("port-a")}), 0u);
  EXPECT_EQ(cursor.held_count({0, 64, std::string("port-a")}), 0u);
  EXPECT_EQ(cursor.held_count({1, 50, std::string("port-a")}), 0u);
}

// The id list names both clips. auto-1 is absent from the edited project and so is dropped; auto-2
// is recompiled with its new value.
TEST(RuntimeAutomationPatch, RecompilesNamedClipsAndDropsVanishedOnes) {
  ProjectBuilder builder;
  builder.add_track(make_audio_track("a"));
  builder.add_automation_clip(
      "a",
      make_automation_clip("auto-1", make_target("a", "gain"), 0.0, 4.0,
                           {make_automation_point(0.0, 0.25), make_automation_point(4.0, 1.0)}));
  builder.add_automation_clip("a", make_automation_clip("auto-2", make_target("a", "pan"), 0.0, 4.0,
                                                        {make_automation_point(0.0, 0.5)}));
  const RuntimePlaybackState before = build(builder);
  ASSERT_EQ(before.compiled.automation.size(), 2u);

  ProjectBuilder edited;
  edited.add_track(make_audio_track("a"));
  edited.add_automation_clip("a", make_automation_clip("auto-2", make_target("a", "pan"), 0.0, 4.0,
                                                       {make_automation_point(0.0, 1.0)}));
  const std::vector<std::string> ids = {"auto-1", "auto-2"};
  const RuntimePlaybackState patched =
      recompile_automation_in_runtime_state(before, shared(edited), ids, 2);
  EXPECT_EQ(patched.compiled.automation.size(), 1u);
  // The breakpoints must match those of a full build of the edited project.
  EXPECT_EQ(patched.compiled.breakpoints,
            build(edited, 2).compiled.breakpoints);
  EXPECT_EQ(patched.state_revision, 2u);
}

TEST(RuntimeTrackRecords, RebuildKeepsTheMaps) {
  ProjectBuilder builder;
  builder.add_track(make_midi_track("m"));
  const RuntimePlaybackState before = build(builder);
  project::MidiTrack armed = make_midi_track("m");
  armed.armed = true;
  ProjectBuilder edited;
  edited.add_track(armed);
  // Only the records are rebuilt: the armed flag comes from the edited project while track_outputs
  // is carried over from `before`.
  const RuntimePlaybackState after = rebuild_runtime_track_records(before, shared(edited), 5);
  ASSERT_EQ(after.track_records.size(), 1u);
  EXPECT_TRUE(after.track_records[0].armed);
  EXPECT_EQ(after.track_outputs, before.track_outputs);
  EXPECT_EQ(after.state_revision, 5u);
}

TEST(RuntimeInstall, OnlyANewerStateIsInstalled) {
  std::optional<RuntimePlaybackState> slot;
  // An empty slot gives 1 as the next revision.
  EXPECT_EQ(next_state_revision(slot), 1u);
  RuntimePlaybackState first;
  first.state_revision = 3;
  first.bar_count = 1;
  EXPECT_EQ(install_runtime_state_if_newer(slot, first),
            InstallOutcome{InstallOutcome::Installed{3}});
  RuntimePlaybackState same = first;
  same.bar_count = 2;
  // An equal revision is reported as stale with both revisions, and the slot keeps the earlier
  // state, as bar_count 1 shows.
  EXPECT_EQ(install_runtime_state_if_newer(slot, same),
            (InstallOutcome{InstallOutcome::Stale{3, 3}}));
  EXPECT_EQ(slot->bar_count, 1u);
  RuntimePlaybackState newer = same;
  newer.state_revision = 4;
  EXPECT_TRUE(install_runtime_state_if_newer(slot, newer).installed());
  EXPECT_EQ(slot->bar_count, 2u);
  // The next revision is one past the installed one.
  EXPECT_EQ(next_state_revision(slot), 5u);
  slot->state_revision = std::numeric_limits<std::uint64_t>::max();
  // At the maximum it saturates rather than wrapping to 0.
  EXPECT_EQ(next_state_revision(slot), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace korvanel::runtime
