/*
 * Tests the routing queries over RuntimeTrackRecord lists. match_midi_input_tracks takes a device,
 * a channel, a port set and an optional auto-input filter. It returns the matched MIDI-output
 * tracks, the instrument tracks and the armed targets, and says whether any track is soloed. Other
 * queries take that match and one short message and turn them into thru commands, instrument live
 * events or controller-recording targets. Further helpers look up a track id in TrackOutputs to
 * build note and program-change actions, find plug-in slot addresses, and derive resting
 * automation values from mix settings.
 */
#include "korvanel/runtime/session/routing_queries.h"

#include <gtest/gtest.h>

namespace korvanel::runtime {
namespace {

using daw::midi::AutoInputSelection;
using daw::midi::MidiShortMessage;
using daw::midi::MidiShortMessageKind;
using daw::midi::PackedMidiMessage;
namespace midi_out = daw::midi::midi_out;

// A MIDI track record whose output defaults to the default port.
RuntimeTrackRecord midi_record(std::string id, std::optional<std::string> input,
                               TrackOutputTarget output = TrackOutputTarget::default_port()) {
  RuntimeTrackRecord record;
  record.track_id = std::move(id);
  record.midi_input = std::move(input);
  record.output = std::move(output);
  return record;
}

// An instrument track record on input "keys". A null `node` gives an instrument output with no
// node.
RuntimeTrackRecord instrument_record(std::string id, std::optional<std::uint64_t> node) {
  RuntimeTrackRecord record;
  record.track_id = std::move(id);
  record.midi_input = "keys";
  record.output = TrackOutputTarget::instrument(node);
  return record;
}

// Keeps the order of `records`, so the expectations also check the order of the match.
std::vector<std::string> ids(const std::vector<const RuntimeTrackRecord*>& records) {
  std::vector<std::string> out;
  for (const RuntimeTrackRecord* record : records)
    out.push_back(record->track_id);
  return out;
}

TEST(RoutingQueries, InputMatching) {
  std::vector<RuntimeTrackRecord> records = {
      midi_record("all", "__all__"), midi_record("keys", "keys"), midi_record("none", std::nullopt),
      midi_record("ch3", "keys"), instrument_record("inst", 9)};
  // "ch3" takes only channel 3 on "keys". "keys" has no channel set and matches any channel.
  records[3].midi_input_channel = 3;
  records[1].armed = true;
  records[4].armed = true;

  const struct {
    const char* name;
    std::string device;
    std::uint8_t channel;
    TrackPortSet ports;
    std::optional<AutoInputSelection> filter;
    std::vector<std::string> outputs;
    std::vector<std::string> instruments;
  } cases[] = {
      {"all only for track ports", "keys", 0, {"keys"}, std::nullopt, {"all", "keys"}, {"inst"}},
      {"empty port set", "keys", 0, {}, std::nullopt, {"keys"}, {"inst"}},
      {"channel filter", "keys", 3, {}, std::nullopt, {"keys", "ch3"}, {"inst"}},
      {"other device", "pads", 0, {"pads"}, std::nullopt, {"all"}, {}},
      {"filter, nothing selected",
       "keys",
       0,
       {"keys"},
       AutoInputSelection{true, std::nullopt},
       {},
       {}},
      {"filter selects", "keys", 0, {"keys"}, AutoInputSelection{true, "inst"}, {}, {"inst"}},
      {"filter off", "keys", 0, {}, AutoInputSelection{false, "inst"}, {"keys"}, {"inst"}},
  };
  for (const auto& c : cases) {
    const TrackInputMatch match =
        match_midi_input_tracks(records, c.device, c.channel, c.ports, c.filter);
    EXPECT_EQ(ids(match.midi_outputs), c.outputs) << c.name;
    EXPECT_EQ(ids(match.instruments), c.instruments) << c.name;
  }
  const TrackInputMatch match = match_midi_input_tracks(records, "keys", 0, {}, std::nullopt);
  // Only the two armed records, in record order.
  EXPECT_EQ(match.armed_targets, (std::vector<std::string>{"keys", "inst"}));
  EXPECT_FALSE(match.any_solo);
  records[2].solo = true;  // unmatched, still counts
  EXPECT_TRUE(match_midi_input_tracks(records, "keys", 0, {}, std::nullopt).any_solo);
}

TEST(RoutingQueries, ThruRechannelsAndRespectsSolo) {
  std::vector<RuntimeTrackRecord> records = {
      midi_record("a", "keys", TrackOutputTarget::midi_port("synth")), midi_record("b", "keys"),
      midi_record("off", "keys", TrackOutputTarget::off())};
  // Thru rewrites each message onto the track's own channel. Input on channel 2 leaves as 0x95 for
  // channel 5 and 0x99 for channel 9.
  records[0].midi_channel = 5;
  records[1].midi_channel = 9;
  const MidiShortMessage note{MidiShortMessageKind::NoteOn, 60, 0};
  TrackInputMatch match = match_midi_input_tracks(records, "keys", 2, {}, std::nullopt);
  EXPECT_EQ(thru_commands_for_midi_outputs(match, note),
            (std::vector<midi_out::ShortMessage>{
                {PackedMidiMessage::from_bytes(0x95, 60, 0, 3), "synth"},
                {PackedMidiMessage::from_bytes(0x99, 60, 0, 3), std::nullopt}}));
  // A program change produces no thru command.
  EXPECT_TRUE(
      thru_commands_for_midi_outputs(match, {MidiShortMessageKind::ProgramChange, 4, 0}).empty());

  // Once "b" is soloed, only "b" passes. Its default port shows as a null port.
  records[1].solo = true;
  match = match_midi_input_tracks(records, "keys", 2, {}, std::nullopt);
  ASSERT_EQ(thru_commands_for_midi_outputs(match, note).size(), 1u);
  EXPECT_EQ(thru_commands_for_midi_outputs(match, note)[0].port, std::nullopt);
  // A track both soloed and muted sends nothing. "a" stays silent because a solo still exists.
  records[1].mute = true;
  match = match_midi_input_tracks(records, "keys", 2, {}, std::nullopt);
  EXPECT_TRUE(thru_commands_for_midi_outputs(match, note).empty());
}

// Only "i" has a node, so "bare" never yields live events.
TEST(RoutingQueries, LiveInstrumentEvents) {
  const std::vector<RuntimeTrackRecord> records = {instrument_record("i", 9),
                                                   instrument_record("bare", std::nullopt)};
  const TrackInputMatch match = match_midi_input_tracks(records, "keys", 0, {}, std::nullopt);
  using E = InstrumentLiveEvent;
  const struct {
    MidiShortMessage message;
    std::vector<E> events;
  } cases[] = {
      {{MidiShortMessageKind::NoteOn, 60, 100}, {{9, E::kNoteOn, 60 | (100 << 8)}}},
      {{MidiShortMessageKind::NoteOn, 60, 0}, {{9, E::kNoteOff, 60}}},
      {{MidiShortMessageKind::NoteOff, 60, 64}, {{9, E::kNoteOff, 60}}},
      {{MidiShortMessageKind::ControlChange, 7, 90}, {{9, E::kController, 7 | (90 << 8)}}},
      {{MidiShortMessageKind::ProgramChange, 12, 0}, {{9, E::kProgramChange, 12}}},
      {{MidiShortMessageKind::ChannelPressure, 33, 0}, {{9, E::kChannelPressure, 33}}},
      {{MidiShortMessageKind::PitchBend, 0, 0x2000}, {{9, E::kPitchBend, 0x2000}}},
      {{MidiShortMessageKind::PolyPressure, 60, 20}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(live_events_for_instruments(match, c.message), c.events) << int(c.message.kind);
  }
}

TEST(RoutingQueries, ControllerRecordingTargets) {
  std::vector<RuntimeTrackRecord> records = {midi_record("m", "keys"), instrument_record("i", 9),
                                             midi_record("unarmed", "keys")};
  for (RuntimeTrackRecord& record : records) {
    record.automated_controllers = {7, 11};
    record.automation_recording = true;
    record.armed = record.track_id != "unarmed";
  }
  const TrackInputMatch match = match_midi_input_tracks(records, "keys", 0, {}, std::nullopt);
  // CC 11 is among the automated controllers of the armed, recording tracks "m" and "i". "unarmed"
  // is left out.
  EXPECT_EQ(cc_automation_record_targets(match, {MidiShortMessageKind::ControlChange, 11, 5}),
            (std::vector<std::string>{"m", "i"}));
  // Controller 1 is not automated on any track.
  EXPECT_TRUE(
      cc_automation_record_targets(match, {MidiShortMessageKind::ControlChange, 1, 5}).empty());
  // Only control changes are recording targets, even when the data byte matches.
  EXPECT_TRUE(cc_automation_record_targets(match, {MidiShortMessageKind::NoteOn, 11, 5}).empty());
}

// Each track once, MIDI tracks before instrument tracks whatever the project's order; an
// armed track that is not writing automation, or a writing one that is not armed, is no target.
TEST(RoutingQueries, ControllerRecordingTargetsEdgeCases) {
  std::vector<RuntimeTrackRecord> records = {instrument_record("i", 9), midi_record("m", "keys"),
                                             midi_record("reading", "keys"),
                                             midi_record("unarmed", "keys")};
  for (RuntimeTrackRecord& record : records) {
    // The controller is listed twice, yet each track is still expected only once.
    record.automated_controllers = {11, 11};
    record.automation_recording = record.track_id != "reading";
    record.armed = record.track_id != "unarmed";
  }
  const TrackInputMatch match = match_midi_input_tracks(records, "keys", 0, {}, std::nullopt);
  EXPECT_EQ(cc_automation_record_targets(match, {MidiShortMessageKind::ControlChange, 11, 5}),
            (std::vector<std::string>{"m", "i"}));
}

TEST(RoutingQueries, NotesAndProgramsForOneTrack) {
  // Each entry maps a track id to its output target and channel.
  const TrackOutputs outputs = {
      {"port", {TrackOutputTarget::midi_port("synth"), 4}},
      {"default", {TrackOutputTarget::default_port(), 1}},
      {"off", {TrackOutputTarget::off(), 0}},
      {"inst", {TrackOutputTarget::instrument(9), 0}},
      {"bare", {TrackOutputTarget::instrument(std::nullopt), 0}},
  };
  // The note and velocity are masked to 7 bits: 200 → 72 and 130 → 2. Channel 4 gives status 0x94.
  EXPECT_EQ(note_on_for_track(outputs, "port", 200, 130),
            TrackNoteAction(
                midi_out::ShortMessage{PackedMidiMessage::from_bytes(0x94, 72, 2, 3), "synth"}));
  // The note-off goes out as a note-on status on channel 1 (0x91) with velocity 0.
  EXPECT_EQ(note_off_for_track(outputs, "default", 60),
            TrackNoteAction(midi_out::ShortMessage{PackedMidiMessage::from_bytes(0x91, 60, 0, 3),
                                                   std::nullopt}));
  // Instrument notes name the node, whether the note is an off, the key and the velocity. The
  // velocity is 0 for an off.
  EXPECT_EQ(note_on_for_track(outputs, "inst", 60, 90),
            TrackNoteAction(InstrumentNote{9, false, 60, 90}));
  EXPECT_EQ(note_off_for_track(outputs, "inst", 60),
            TrackNoteAction(InstrumentNote{9, true, 60, 0}));
  // An off output, an instrument with no node and an unknown id all give the empty action.
  for (const char* nothing : {"off", "bare", "missing"}) {
    EXPECT_EQ(note_on_for_track(outputs, nothing, 60, 90), TrackNoteAction{}) << nothing;
    EXPECT_EQ(note_off_for_track(outputs, nothing, 60), TrackNoteAction{}) << nothing;
  }
  // The two optional arguments are carried into the command in order. The track's channel and port
  // come from its output entry.
  EXPECT_EQ(program_change_for_track(outputs, "port", 1, std::nullopt, 7),
            (midi_out::ProgramChange{4, 7, 1, std::nullopt, "synth"}));
  EXPECT_EQ(program_change_for_track(outputs, "default", std::nullopt, 2, 7),
            (midi_out::ProgramChange{1, 7, std::nullopt, 2, std::nullopt}));
  // Instrument tracks get no program change, just like off and unknown tracks.
  for (const char* nothing : {"off", "inst", "missing"}) {
    EXPECT_EQ(program_change_for_track(outputs, nothing, 1, 2, 3), std::nullopt) << nothing;
  }
}

TEST(RoutingQueries, PluginSlotsAndRestingValues) {
  // The slot is keyed by plug-in instance id and also records its track. The last three values
  // form the address.
  const PluginSlots slots = {{"fx", {"t1", 9, 2, 1}}};
  project::AutomationTarget target;
  target.track_id = "t1";
  target.kind = "pluginParam";
  // With no plug-in instance id set, no slot is found.
  EXPECT_EQ(find_plugin_slot(slots, target), std::nullopt);
  target.plugin_instance_id = "fx";
  EXPECT_EQ(find_plugin_slot(slots, target), (PluginSlotAddress{9, 2, 1}));
  // The instance id matches, but the track does not, so there is no slot.
  target.track_id = "t2";
  EXPECT_EQ(find_plugin_slot(slots, target), std::nullopt);

  const TrackMixes mix = {
      {"left", {0.0f, -1.0f}}, {"right", {6.0f, 1.0f}}, {"quiet", {-80.0f, 0.0f}}};
  const struct {
    const char* track;
    const char* kind;
    std::optional<double> value;
  } cases[] = {{"left", "pan", 0.0},           {"right", "pan", 1.0},
               {"quiet", "pan", 0.5},          {"quiet", "gain", 0.0},
               {"right", "gain", 1.0},         {"left", "gain", 60.0 / 66.0},
               {"left", "mute", std::nullopt}, {"gone", "gain", std::nullopt}};
  for (const auto& c : cases) {
    project::AutomationTarget t;
    t.track_id = c.track;
    t.kind = c.kind;
    const std::optional<double> value = base_automation_value(mix, t);
    ASSERT_EQ(value.has_value(), c.value.has_value()) << c.track << " " << c.kind;
    if (value) {
      EXPECT_DOUBLE_EQ(*value, *c.value) << c.track << " " << c.kind;
    }
  }
}

}  // namespace
}  // namespace korvanel::runtime
