/*
 * Checks how the Track variant, whose alternatives are MidiTrack, AudioTrack and InstrumentTrack,
 * is read from and written to JSON. Tests feed text through read_in in one or both read modes
 * (buffered and parsed). They then compare the value, the exact error message, or the compact or
 * pretty text the writer gives back. The fixture builders make one fully set track of each kind,
 * which must equal what the two data files hold and must survive a write and a read. with_kind
 * lets one text pattern be tried under every tag in kKinds.
 */
#include "korvanel/project/track.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/json/io.h"
#include "record_reading_support.h"

namespace korvanel::project {
namespace {

using daw::ChordFollow;
using daw::json::ReadMode;
using daw::midi::CcMessageType;
using record_tests::ErrorCase;
using record_tests::expect_errors_in_both_modes;
using record_tests::expect_round_trip;
using record_tests::kBothModes;
using record_tests::read_data_file;
using record_tests::read_in;

// Replaces every "%K" in `pattern` with `kind`.
std::string with_kind(std::string_view pattern, std::string_view kind) {
  // Copies pattern byte by byte. At each "%K" it appends kind instead, and the extra increment
  // skips the K. For example with_kind("[\"%K\"]", "audio") gives ["audio"]. A "%" with no K after
  // it is copied as it stands, including one at the very end, where substr yields just "%".
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.substr(i, 2) == "%K") {
      out += kind;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Tag strings in the order of the variant's alternatives. The index tags 1 and 2 read below select
// AudioTrack and InstrumentTrack, and the unknown-variant message lists the kinds in this same
// order.
constexpr const char* kKinds[] = {"midi", "audio", "instrument"};

// Sets just the track id and kind. The kind-specific members (cc number, channel, plugin instance,
// param id) keep their defaults until a caller fills them, and the written targets below show only
// the members that were set.
AutomationTarget target(std::string track_id, std::string kind) {
  AutomationTarget t;
  t.track_id = std::move(track_id);
  t.kind = std::move(kind);
  return t;
}

// Wraps a VST3 path and class id. The written form shows such an identifier as an object with
// "format":"vst3", "path" and "classId", and the slot's "bypassed" as false unless a caller sets
// it.
TrackPlugin plugin(std::string id, std::string path, std::string class_id) {
  TrackPlugin slot;
  slot.id = std::move(id);
  slot.identifier = daw::plugin::Vst3PluginIdentifier{std::move(path), std::move(class_id)};
  return slot;
}

// The tracks of tracks_object_form.json and tracks_array_form.json.
MidiTrack full_midi_track() {
  // Every optional member is set, so that each MIDI key appears in the exact text checked in
  // FullTracksWrittenForm.
  MidiTrack t;
  t.id = "midi-1";
  t.name = "Drums out";
  t.color = "#4f8cff";
  t.description = "to the drum machine";
  t.group_id = "group-1";
  t.folder_bus_id = "folder-1";
  t.output_bus_id = "return-1";
  t.solo_safe = true;
  t.midi_channel = 9;
  // The off marker is plain text to the codec: it is stored and written back verbatim, like any
  // other output name.
  t.midi_output = "__off__";
  t.midi_input = "Keystation 49";
  t.midi_input_channel = 0;
  t.armed = t.mute = t.solo = true;
  t.thumbnail = TrackThumbnailRef{"factory", "drums.png"};
  t.key_labels = {{"36", "Bass drum"}, {"38", "Snare"}, {"42", "Hat"}};
  // The pitch-bend lane has no label, so its written object carries no "label" key, while its
  // ccNumber 0 is still written.
  t.cc_lanes = {{"cc-1", CcMessageType::Cc, 74, "Cutoff"},
                {"pb-1", CcMessageType::PitchBend, 0, std::nullopt}};
  const AutomationTarget gain = target("midi-1", "gain");
  AutomationTarget cc = target("midi-1", "midiCc");
  cc.cc_number = 1;
  cc.channel = 9;
  // The second lane has no name. Unset lane names are dropped from the written lane rather than
  // written as null.
  t.automation_lanes = {{"lane-1", "Volume", gain, true}, {"lane-2", std::nullopt, cc, false}};
  t.automation_mode = AutomationMode::latch;
  t.take_lanes = {{"take-1", "Take 1"}, {"take-2", std::nullopt}};
  t.chord_follow = ChordFollow::narrow;
  // Members are, in order, enabled, bankMsb, bankLsb and program. Unlike the lane names, the unset
  // bankLsb is written as null inside the initialProgram object.
  t.initial_program = InitialProgram{true, 0, std::nullopt, 200};
  t.gain_db = -6.5f;
  t.pan = -0.25f;
  t.sends = {{"return-1", -3.0f, false}};
  return t;
}

AudioTrack full_audio_track() {
  AudioTrack t;
  t.id = "audio-1";
  t.name = "Vocals";
  // Colour and description are empty strings, not unset. Empty text is still written, as
  // "color":"" and "description":"", so the two cases stay apart after a save.
  t.color = "";
  t.description = "";
  t.group_id = "group-1";
  t.folder_bus_id = "folder-2";
  t.output_bus_id = "return-2";
  t.solo_safe = true;
  t.gain_db = 3.0f;
  // A pan of 2.5 is kept as is and written back as 2.5, since no range is applied on reading or
  // writing.
  t.pan = 2.5f;
  t.mute = t.solo = t.armed = true;
  t.thumbnail = TrackThumbnailRef{"app", "mic.png"};
  TrackPlugin verb = plugin("fx-1", "/usr/lib/vst3/Verb.vst3", "ABCD");
  verb.state_base64 = "AAEC";
  verb.controller_state_base64 = "";
  verb.bypassed = true;
  verb.display_name = "Room";
  verb.plugin_name = "Verb";
  verb.vendor_name = "Acme";
  t.effects = {verb};
  t.sends = {{"return-2", 0.0f, true}};
  // Feeds this track from the MIDI track's mixer output. The written form names the source by
  // sourceKind "track" and sourceId "midi-1".
  t.mixer_input = MixerOutputInput{MixerOutputSourceKind::track, "midi-1"};
  t.monitor_mode = "auto";
  t.automation_lanes = {{"lane-3", std::nullopt, target("audio-1", "pan"), false}};
  t.automation_mode = AutomationMode::touch;
  t.take_lanes = {{"take-3", std::nullopt}};
  return t;
}

InstrumentTrack full_instrument_track() {
  InstrumentTrack t;
  t.id = "inst-1";
  t.name = "Keys";
  t.color = "#00ff00";
  t.description = "pads";
  t.group_id = "group-2";
  t.folder_bus_id = "folder-1";
  t.output_bus_id = "return-1";
  t.solo_safe = true;
  t.midi_processors = {plugin("arp-1", "/p/Arp.vst3", "0001")};
  t.instrument = plugin("synth-1", "/p/Synth.vst3", "0002");
  t.instrument->state_base64 = "c3RhdGU=";
  t.instrument->display_name = "Synth";
  t.effects = {plugin("eq-1", "/p/Eq.vst3", "0003")};
  t.effects[0].bypassed = true;
  t.midi_input = "all";
  // 255 is the largest value that fits the u8 channel field, so this checks the top of that range
  // both when reading and when writing.
  t.midi_input_channel = 255;
  t.armed = t.mute = t.solo = true;
  t.thumbnail = TrackThumbnailRef{"app", "keys.png"};
  t.gain_db = -1.5f;
  t.pan = 0.5f;
  t.sends = {{"return-1", -12.25f, true}};
  t.cc_lanes = {{"cc-2", CcMessageType::ChannelAftertouch, 0, std::nullopt}};
  // enabled is false, with bankMsb unset and bankLsb 3. This is the opposite null position from
  // the MIDI fixture's program, so both bank slots are seen written as null.
  t.initial_program = InitialProgram{false, std::nullopt, 3, 7};
  t.mixer_input = InputPortInput{"in-1"};
  AutomationTarget param = target("inst-1", "pluginParam");
  param.plugin_instance_id = "synth-1";
  param.param_id = 12;
  t.automation_lanes = {{"lane-4", std::nullopt, param, false}};
  t.automation_mode = AutomationMode::read;
  t.take_lanes = {{"take-4", "Alt"}};
  t.chord_follow = ChordFollow::bass;
  return t;
}

// The order must match the tracks in both data files, which FullTracksFromObjectAndArrayForms
// compares index by index.
std::vector<Track> full_tracks() {
  return {full_midi_track(), full_audio_track(), full_instrument_track()};
}

// written is what a default MIDI track emits. The unset midiOutput, midiInput, midiInputChannel,
// thumbnail and initialProgram still appear, as null, and keyLabels appears as {}. Unset optional
// keys such as description do not appear.
TEST(Track, ExampleMidiTrackIsWrittenWithItsAlwaysWrittenKeys) {
  const char* written =
      R"({"trackKind":"midi","id":"track-1","name":"Track 1","color":"#4f8cff",)"
      R"("soloSafe":false,"midiChannel":0,"midiOutput":null,"midiInput":null,)"
      R"("midiInputChannel":null,"armed":false,"mute":false,"solo":false,"thumbnail":null,)"
      R"("keyLabels":{},"initialProgram":null,"gainDb":0.0,"pan":0.0})";
  // Only the three required text members are set. All else keeps its default, which is just what
  // the three short inputs below leave out too.
  MidiTrack expected;
  expected.id = "track-1";
  expected.name = "Track 1";
  expected.color = "#4f8cff";
  // Tag first, tag last and the positional array form must all give the same value and the same
  // written bytes, in both modes.
  for (const char* text :
       {R"({"trackKind": "midi", "id": "track-1", "name": "Track 1", "color": "#4f8cff"})",
        R"({"id": "track-1", "name": "Track 1", "color": "#4f8cff", "trackKind": "midi"})",
        R"(["midi", "track-1", "Track 1", "#4f8cff"])"}) {
    for (const ReadMode mode : kBothModes) {
      const auto track = read_in<Track>(mode, text);
      ASSERT_TRUE(track) << track.error() << " in " << text;
      EXPECT_EQ(*track, Track(expected)) << text;
      EXPECT_EQ(daw::json::to_compact(*track), written);
    }
  }
  // The pretty writer puts one key per line with a two-space indent and a space after each colon,
  // in the same key order as the compact form.
  EXPECT_EQ(daw::json::to_pretty(Track(expected)),
            "{\n"
            "  \"trackKind\": \"midi\",\n"
            "  \"id\": \"track-1\",\n"
            "  \"name\": \"Track 1\",\n"
            "  \"color\": \"#4f8cff\",\n"
            "  \"soloSafe\": false,\n"
            "  \"midiChannel\": 0,\n"
            "  \"midiOutput\": null,\n"
            "  \"midiInput\": null,\n"
            "  \"midiInputChannel\": null,\n"
            "  \"armed\": false,\n"
            "  \"mute\": false,\n"
            "  \"solo\": false,\n"
            "  \"thumbnail\": null,\n"
            "  \"keyLabels\": {},\n"
            "  \"initialProgram\": null,\n"
            "  \"gainDb\": 0.0,\n"
            "  \"pan\": 0.0\n"
            "}");
}

// Bare tracks of the other kinds write fewer keys than MIDI. Audio writes no thumbnail or
// initialProgram key when they are unset, while instrument writes "initialProgram":null. Each kind
// also has its own key order: audio puts gainDb and pan before mute, solo and armed.
TEST(Track, BareAudioAndInstrumentTracks) {
  const auto audio =
      read_in<Track>(ReadMode::buffered,
                     R"({"trackKind": "audio", "id": "a-1", "name": "Audio", "color": "#fff"})");
  ASSERT_TRUE(audio) << audio.error();
  // std::get throws if the tag had chosen another alternative, so this line also checks that
  // "audio" selected AudioTrack.
  const AudioTrack& a = std::get<AudioTrack>(*audio);
  EXPECT_TRUE(a.effects.empty());
  EXPECT_FALSE(a.mixer_input);
  EXPECT_FALSE(a.monitor_mode);
  EXPECT_EQ(daw::json::to_compact(*audio),
            R"({"trackKind":"audio","id":"a-1","name":"Audio","color":"#fff","soloSafe":false,)"
            R"("gainDb":0.0,"pan":0.0,"mute":false,"solo":false,"armed":false})");

  const auto instrument =
      read_in<Track>(ReadMode::buffered,
                     R"({"trackKind": "instrument", "id": "i-1", "name": "Keys", "color": "red"})");
  ASSERT_TRUE(instrument) << instrument.error();
  const InstrumentTrack& i = std::get<InstrumentTrack>(*instrument);
  EXPECT_FALSE(i.instrument);
  EXPECT_TRUE(i.midi_processors.empty() && i.effects.empty());
  EXPECT_FALSE(i.midi_input);
  // An absent chordFollow reads as off.
  EXPECT_EQ(i.chord_follow, ChordFollow::off);
  EXPECT_FALSE(i.initial_program);
  EXPECT_EQ(daw::json::to_compact(*instrument),
            R"({"trackKind":"instrument","id":"i-1","name":"Keys","color":"red",)"
            R"("soloSafe":false,"armed":false,"mute":false,"solo":false,"gainDb":0.0,"pan":0.0,)"
            R"("initialProgram":null})");
}

TEST(Track, TagStandsAnywhereAndIsWrittenFirst) {
  // Nine texts, three kinds by three tag positions, each read in both modes.
  for (const char* kind : kKinds) {
    for (const char* pattern : {R"({"trackKind": "%K", "id": "t", "name": "T", "color": "c"})",
                                R"({"id": "t", "trackKind": "%K", "name": "T", "color": "c"})",
                                R"({"id": "t", "name": "T", "color": "c", "trackKind": "%K"})"}) {
      const std::string text = with_kind(pattern, kind);
      for (const ReadMode mode : kBothModes) {
        const auto track = read_in<Track>(mode, text);
        ASSERT_TRUE(track) << track.error() << " in " << text;
        EXPECT_EQ(track_id(*track), "t");
        EXPECT_EQ(track_name(*track), "T");
        // rfind from position 0 can only match at the start, so this is a prefix test. The tag and
        // then id must open the written object, whatever place the tag had in the input.
        EXPECT_EQ(daw::json::to_compact(*track).rfind(
                      with_kind(R"({"trackKind":"%K","id":"t",)", kind), 0),
                  0u);
      }
    }
  }
}

TEST(Track, TagErrorsAndIndexTags) {
  // A tag given by its index selects the kind in a buffered document only.
  const char* by_index = R"({"trackKind": 1, "id": "t", "name": "T", "color": "c"})";
  // In a buffered document the integer 1 selects the second alternative. The parsed mode rejects
  // any integer tag with the message checked below, in both object and array form.
  const auto buffered = read_in<Track>(ReadMode::buffered, by_index);
  ASSERT_TRUE(buffered) << buffered.error();
  EXPECT_TRUE(std::holds_alternative<AudioTrack>(*buffered));
  EXPECT_EQ(read_in<Track>(ReadMode::parsed, by_index).error(),
            "invalid type: integer `1`, expected variant identifier");
  EXPECT_TRUE(std::holds_alternative<InstrumentTrack>(
      read_in<Track>(ReadMode::buffered, R"([2, "t", "T", "c"])").value()));
  EXPECT_EQ(read_in<Track>(ReadMode::parsed, R"([2, "t", "T", "c"])").error(),
            "invalid type: integer `2`, expected variant identifier");

  // Tag values and key names are matched exactly, case and bytes alike. "MIDI" and "Midi" are
  // unknown variants, and a "TrackKind" key leaves the tag missing. An empty array also lacks the
  // tag, while a bare string or null is not a track at all.
  const ErrorCase cases[] = {
      {R"({"trackKind": "MIDI", "id": "t", "name": "T", "color": "c"})",
       "unknown variant `MIDI`, expected one of `midi`, `audio`, `instrument`"},
      {R"({"trackKind": "Midi", "id": "t", "name": "T", "color": "c"})",
       "unknown variant `Midi`, expected one of `midi`, `audio`, `instrument`"},
      {R"({"trackKind": null, "id": "t"})", "invalid type: null, expected variant identifier"},
      {R"({"trackKind": ["midi"], "id": "t"})",
       "invalid type: sequence, expected variant identifier"},
      {R"({"id": "t", "name": "T", "color": "c"})", "missing field `trackKind`"},
      {R"({"TrackKind": "midi", "id": "t", "name": "T", "color": "c"})",
       "missing field `trackKind`"},
      {"[]", "missing field `trackKind`"},
      {R"("midi")", R"(invalid type: string "midi", expected internally tagged enum Track)"},
      {"null", "invalid type: null, expected internally tagged enum Track"},
  };
  expect_errors_in_both_modes<Track>(cases);
  // Only the buffered mode accepts integer tags, so only it reaches this range check. With three
  // alternatives the valid indices are 0 to 2, and 3 fails.
  EXPECT_EQ(read_in<Track>(ReadMode::buffered, R"({"trackKind": 3, "id": "t"})").error(),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  // A second tag, placed after other fields, is caught as a duplicate in the buffered mode.
  EXPECT_EQ(
      read_in<Track>(ReadMode::buffered, R"({"trackKind": "midi", "id": "t", "trackKind": "midi"})")
          .error(),
      "duplicate field `trackKind`");
}

// The common keys are read alike in every kind.
TEST(Track, CommonKeyErrorsInEveryKind) {
  // text holds a "%K" pattern, and error holds the message expected for every kind.
  struct Case {
    const char* text;
    const char* error;
  };
  // Errors of the common keys give the same text for all three kinds. A fault inside a nested
  // record gives that record's own message, such as a target array holding 1 of its 9 elements.
  const Case cases[] = {
      {R"({"trackKind": "%K", "id": "t"})", "missing field `name`"},
      {R"({"trackKind": "%K", "id": "t", "name": "T"})", "missing field `color`"},
      {R"({"trackKind": "%K", "color": "c", "name": "T"})", "missing field `id`"},
      {R"({"trackKind": "%K", "id": 5, "name": "T", "color": "c"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"trackKind": "%K", "id": "t", "name": null, "color": "c"})",
       "invalid type: null, expected a string"},
      {R"({"trackKind": "%K", "id": "t", "name": "T", "color": "c", "mute": 0})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"trackKind": "%K", "id": "t", "name": "T", "color": "c", "mute": null})",
       "invalid type: null, expected a boolean"},
      {R"({"trackKind": "%K", "id": "t", "name": "T", "color": "c", "soloSafe": "true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"trackKind": "%K", "id": "t", "name": "T", "color": "c", "gainDb": "-6"})",
       R"(invalid type: string "-6", expected f32)"},
      {R"({"trackKind": "%K", "id": "t", "name": "T", "color": "c", "pan": null})",
       "invalid type: null, expected f32"},
      {R"({"trackKind": "%K", "id": "t", "name": "T", "color": "c", "sends": null})",
       "invalid type: null, expected a sequence"},
      {R"({"trackKind": "%K", "id": "t", "name": "T", "color": "c", "automationLanes": {}})",
       "invalid type: map, expected a sequence"},
      {R"({"trackKind": "%K", "id": "t", "name": "T", "color": "c", "automationMode": "Read"})",
       "unknown variant `Read`, expected one of `read`, `write`, `touch`, `latch`"},
      {R"({"trackKind": "%K", "id": "t", "name": "T", "color": "c", "automationMode": 0})",
       "invalid type: integer `0`, expected string or map"},
      {R"({"trackKind": "%K", "id": "t", "name": "T", "color": "c", "description": 1})",
       "invalid type: integer `1`, expected a string"},
      // Errors of the records a track holds reach the caller unchanged.
      {R"({"trackKind": "%K", "id": "t", "name": "T", "color": "c", "takeLanes": [{}]})",
       "missing field `id`"},
      {R"({"trackKind": "%K", "id": "t", "name": "T", "color": "c",
           "thumbnail": {"source": "app"}})",
       "missing field `filename`"},
      {R"({"trackKind": "%K", "id": "t", "name": "T", "color": "c",
           "sends": [{"targetBusId": "r"}]})",
       "missing field `gainDb`"},
      {R"({"trackKind": "%K", "id": "t", "name": "T", "color": "c",
           "automationLanes": [{"id": "l", "target": ["t"]}]})",
       "invalid length 1, expected struct AutomationTarget with 9 elements"},
  };
  // Every case runs under each of the three kinds and in both modes, so one row here makes six
  // reads.
  for (const char* kind : kKinds) {
    for (const Case& c : cases) {
      const std::string text = with_kind(c.text, kind);
      for (const ReadMode mode : kBothModes) {
        const auto track = read_in<Track>(mode, text);
        ASSERT_FALSE(track) << text;
        EXPECT_EQ(track.error(), c.error) << text;
      }
    }
    // A declared key given twice fails even with the same value, in a buffered document.
    for (const char* key : {"mute", "takeLanes", "sends", "id"}) {
      // Picks a value of the key's own type, so that the only fault left is the repeat: false for
      // mute, a string for id and an empty array for the lists.
      const std::string value = std::string_view(key) == "mute" ? "false"
                                : std::string_view(key) == "id" ? "\"t\""
                                                                : "[]";
      // For kind midi and key mute this builds {"trackKind": "midi", "id": "t", "name": "T",
      // "color": "c", "mute": false, "mute": false}. For id, the key ends up three times, once
      // from the prefix.
      const std::string text = with_kind(R"({"trackKind": "%K", "id": "t", "name": "T", )", kind) +
                               R"("color": "c", ")" + key + "\": " + value + ", \"" + key +
                               "\": " + value + "}";
      const std::string expected = std::string("duplicate field `") + key + "`";
      EXPECT_EQ(read_in<Track>(ReadMode::buffered, text).error(), expected) << text;
    }
  }
}

TEST(Track, CommonKeyValuesInEveryKind) {
  for (const char* kind : kKinds) {
    // Nulls on the optional keys read as unset. The keys "Mute" and "mute " are unknown and
    // skipped, and an unknown key's nested value is skipped whole, whatever its depth.
    const std::string text = with_kind(
        R"({"trackKind": "%K", "id": "t", "name": "T", "color": "c", "gainDb": -6, "pan": 2.5,
            "description": null, "groupId": null, "thumbnail": null, "automationMode": null,
            "Mute": 5, "mute ": "x", "unknown": {"deep": [1, null, {"a": true}]}})",
        kind);
    for (const ReadMode mode : kBothModes) {
      const auto track = read_in<Track>(mode, text);
      ASSERT_TRUE(track) << track.error() << " in " << text;
      std::visit(
          [&](const auto& t) {
            // The integer -6 in the text is accepted for the f32 field and is later written as
            // -6.0.
            EXPECT_EQ(t.gain_db, -6.0f);
            EXPECT_EQ(t.pan, 2.5f);  // no range applied
            EXPECT_FALSE(t.description);
            EXPECT_FALSE(t.group_id);
            EXPECT_FALSE(t.thumbnail);
            EXPECT_FALSE(t.automation_mode);
            EXPECT_FALSE(t.mute);  // keys differing in case or bytes are passed over
            // An absent sends key reads as an empty list.
            EXPECT_TRUE(t.sends.empty());
          },
          *track);
      const std::string written = daw::json::to_compact(*track);
      EXPECT_NE(written.find(R"("gainDb":-6.0,)"), std::string::npos) << written;
      EXPECT_NE(written.find(R"("pan":2.5)"), std::string::npos) << written;
      // Unset optional members and empty sends are left out of the written text, and skipped
      // unknown keys never come back.
      for (const char* absent :
           {"description", "groupId", "automationMode", "sends", "Mute", "unknown"}) {
        EXPECT_EQ(written.find(std::string("\"") + absent + "\""), std::string::npos)
            << absent << " in " << written;
      }
      // Only the MIDI kind writes an absent thumbnail, as null.
      EXPECT_EQ(written.find(R"("thumbnail":null)") != std::string::npos,
                std::string_view(kind) == "midi")
          << written;
    }
  }
}

TEST(Track, ArrayFormLengths) {
  // fields counts the array elements after the tag. all_values fills every one of them but the
  // first three.
  struct Case {
    const char* kind;
    const char* name;
    std::size_t fields;
    const char* all_values;  // every value after id, name and colour, at its default
  };
  // 26, 21 and 27 are 3 (id, name and colour) plus 23, 18 and 24 listed defaults.
  const Case cases[] = {
      {"midi", "MidiTrack", 26,
       R"(null, null, null, null, false, 0, null, null, null, false, false, false, null, {},
          [], [], null, [], "off", null, 0, 0, [])"},
      {"audio", "AudioTrack", 21,
       R"(null, null, null, null, false, 0, 0, false, false, null, false, [], [], null, null,
          [], null, [])"},
      {"instrument", "InstrumentTrack", 27,
       R"(null, null, null, null, false, [], null, [], null, null, false, false, false, null,
          0, 0, [], [], null, null, [], null, [], "off")"},
  };
  for (const Case& c : cases) {
    const std::string expecting =
        std::string("struct ") + c.name + " with " + std::to_string(c.fields) + " elements";
    // An array may stop right after the colour. The missing tail takes defaults, so this equals
    // the bare track.
    const auto three =
        read_in<Track>(ReadMode::buffered, with_kind(R"(["%K", "t", "T", "c"])", c.kind));
    ASSERT_TRUE(three) << three.error();
    EXPECT_EQ(track_id(*three), "t");
    // The tag is not counted.
    EXPECT_EQ(read_in<Track>(ReadMode::buffered, with_kind(R"(["%K", "t", "T"])", c.kind)).error(),
              "invalid length 2, expected " + expecting);
    // With only the tag present, even the parsed mode gives the struct's length message, with a
    // count of 0.
    EXPECT_EQ(read_in<Track>(ReadMode::parsed, with_kind(R"(["%K"])", c.kind)).error(),
              "invalid length 0, expected " + expecting);
    // Null in place of a flag is no default.
    EXPECT_EQ(
        read_in<Track>(ReadMode::buffered,
                       with_kind(R"(["%K", "t", "T", "c", null, null, null, null, null])", c.kind))
            .error(),
        "invalid type: null, expected a boolean");
    // Every value given reads as the bare track; one value more fails, by the document's
    // sequence rule whatever the outer mode.
    const std::string all = with_kind(R"(["%K", "t", "T", "c", )", c.kind) + c.all_values;
    // Spelling out every default gives the same value as stopping after the colour.
    EXPECT_EQ(read_in<Track>(ReadMode::parsed, all + "]").value(), *three);
    for (const ReadMode mode : kBothModes) {
      // For midi this expects "invalid length 27, expected 26 elements in sequence".
      EXPECT_EQ(read_in<Track>(mode, all + ", null]").error(),
                "invalid length " + std::to_string(c.fields + 1) + ", expected " +
                    std::to_string(c.fields) + " elements in sequence");
    }
  }
}

// Each row reads in the buffered mode only. The u8 fields take any value from 0 to 255, with no
// MIDI channel range, so 17 reads while 300, -1, 2.0 and null fail.
TEST(MidiTrack, KeysOfItsOwn) {
  struct Case {
    const char* members;  // beside id, name and colour
    const char* error;    // nullptr: reads
    const char* written;  // a piece the written track holds (when it reads)
  };
  // The ccLanes [] row checks that an empty list is dropped: keyLabels is followed directly by
  // initialProgram in the written text.
  const Case cases[] = {
      {R"("midiChannel": 15)", nullptr, R"("midiChannel":15,)"},
      {R"("midiChannel": 17)", nullptr, R"("midiChannel":17,)"},
      {R"("midiChannel": 300)", "invalid value: integer `300`, expected u8", nullptr},
      {R"("midiChannel": -1)", "invalid value: integer `-1`, expected u8", nullptr},
      {R"("midiChannel": 2.0)", "invalid type: floating point `2.0`, expected u8", nullptr},
      {R"("midiChannel": null)", "invalid type: null, expected u8", nullptr},
      {R"("midiOutput": "__off__")", nullptr, R"("midiOutput":"__off__",)"},
      {R"("midiOutput": "")", nullptr, R"("midiOutput":"",)"},
      {R"("midiOutput": null)", nullptr, R"("midiOutput":null,)"},
      {R"("midiInput": "Keys")", nullptr, R"("midiInput":"Keys",)"},
      {R"("midiInputChannel": null)", nullptr, R"("midiInputChannel":null,)"},
      {R"("midiInputChannel": 255)", nullptr, R"("midiInputChannel":255,)"},
      {R"("midiInputChannel": 256)", "invalid value: integer `256`, expected u8", nullptr},
      {R"("chordFollow": "Bass")",
       "unknown variant `Bass`, expected one of `off`, `parallel`, `narrow`, `bass`", nullptr},
      {R"("chordFollow": null)", "invalid type: null, expected string or map", nullptr},
      {R"("chordFollow": 1)", "invalid type: integer `1`, expected string or map", nullptr},
      {R"("keyLabels": {"60": "C4", "61": "C#4"})", nullptr,
       R"("keyLabels":{"60":"C4","61":"C#4"},)"},
      {R"("keyLabels": {"60": 1})", "invalid type: integer `1`, expected a string", nullptr},
      {R"("keyLabels": null)", "invalid type: null, expected a map", nullptr},
      {R"("keyLabels": [])", "invalid type: sequence, expected a map", nullptr},
      {R"("keyLabels": {})", nullptr, R"("keyLabels":{},)"},
      {R"("initialProgram": null)", nullptr, R"("initialProgram":null,)"},
      {R"("initialProgram": {"enabled": true})", "missing field `program`", nullptr},
      {R"("ccLanes": null)", "invalid type: null, expected a sequence", nullptr},
      {R"("ccLanes": [{"id": "x", "ccNumber": 300}])", "invalid value: integer `300`, expected u8",
       nullptr},
      {R"("ccLanes": [])", nullptr, R"("keyLabels":{},"initialProgram")"},
      // Keys of the other kinds are passed over, whatever they hold.
      {R"("effects": null, "mixerInput": 5, "midiProcessors": "x")", nullptr,
       R"("keyLabels":{},"initialProgram":null,"gainDb":0.0,"pan":0.0})"},
  };
  // A row with a non-null error must fail with exactly that text and is not written. Every other
  // row must read, and its written form must hold the given piece.
  for (const Case& c : cases) {
    const std::string text =
        std::string(R"({"trackKind": "midi", "id": "t", "name": "T", "color": "c", )") + c.members +
        "}";
    const auto track = read_in<Track>(ReadMode::buffered, text);
    if (c.error != nullptr) {
      ASSERT_FALSE(track) << text;
      EXPECT_EQ(track.error(), c.error) << text;
      continue;
    }
    ASSERT_TRUE(track) << track.error() << " in " << text;
    const std::string written = daw::json::to_compact(*track);
    EXPECT_NE(written.find(c.written), std::string::npos) << written;
  }
}

// A chordFollow of off, given or not, is left out of the written text. Other values are written as
// strings between keyLabels and initialProgram. That adjacency holds here because the base track
// sets no lanes.
TEST(MidiTrack, ChordFollowIsWrittenOnlyWhenNotOff) {
  struct Case {
    const char* member;
    ChordFollow expected;
    const char* written;  // nullptr: no "chordFollow" key
  };
  // The map form {"narrow": null} is accepted on reading, but the writer emits the string form.
  const Case cases[] = {
      {"", ChordFollow::off, nullptr},
      {R"(, "chordFollow": "off")", ChordFollow::off, nullptr},
      {R"(, "chordFollow": "parallel")", ChordFollow::parallel, R"("chordFollow":"parallel")"},
      {R"(, "chordFollow": {"narrow": null})", ChordFollow::narrow, R"("chordFollow":"narrow")"},
      {R"(, "chordFollow": "bass")", ChordFollow::bass, R"("chordFollow":"bass")"},
  };
  for (const Case& c : cases) {
    const std::string text =
        std::string(R"({"trackKind": "midi", "id": "t", "name": "T", "color": "c")") + c.member +
        "}";
    const auto track = read_in<Track>(ReadMode::buffered, text);
    ASSERT_TRUE(track) << track.error() << " in " << text;
    EXPECT_EQ(std::get<MidiTrack>(*track).chord_follow, c.expected);
    const std::string written = daw::json::to_compact(*track);
    if (c.written == nullptr) {
      EXPECT_EQ(written.find("chordFollow"), std::string::npos) << written;
    } else {
      EXPECT_NE(written.find(std::string(R"("thumbnail":null,"keyLabels":{},)") + c.written +
                             R"(,"initialProgram":null)"),
                std::string::npos)
          << written;
    }
  }
}

TEST(MidiTrack, KeyLabelsAreWrittenInKeyOrderAndTheLaterRepeatWins) {
  // Key labels form a map, not record fields, so repeated keys are no error. "a" is given twice
  // and the later "w" is kept, leaving four entries.
  const char* text =
      R"({"trackKind": "midi", "id": "t", "name": "T", "color": "c",
          "keyLabels": {"b": "x", "a": "y", "B": "z", "a": "w", "": "empty"}})";
  for (const ReadMode mode : kBothModes) {
    const auto track = read_in<Track>(mode, text);
    ASSERT_TRUE(track) << track.error();
    const MidiTrack& midi = std::get<MidiTrack>(*track);
    EXPECT_EQ(midi.key_labels.size(), 4u);
    EXPECT_EQ(midi.key_labels.at("a"), "w");
    // Written keys follow byte order, so the empty key comes first and "B" comes before "a" and
    // "b".
    EXPECT_NE(
        daw::json::to_compact(*track).find(R"("keyLabels":{"":"empty","B":"z","a":"w","b":"x"},)"),
        std::string::npos);
  }
}

// written is the whole tail after "armed", so each row checks the complete compact text, not just
// a piece.
TEST(AudioTrack, KeysOfItsOwn) {
  struct Case {
    const char* members;
    const char* error;    // nullptr: reads
    const char* written;  // the keys written after "armed" (when it reads)
  };
  // An empty monitorMode string is written, while null is not. A trackSource mixerInput and a null
  // one both leave no key. The last row's keys belong to the MIDI kind and are skipped whatever
  // they hold.
  const Case cases[] = {
      {R"("monitorMode": null)", nullptr, "}"},
      {R"("monitorMode": "")", nullptr, R"(,"monitorMode":""})"},
      {R"("monitorMode": 1)", "invalid type: integer `1`, expected a string", nullptr},
      // A track-source input is written like no input at all.
      {R"("mixerInput": {"kind": "trackSource"})", nullptr, "}"},
      {R"("mixerInput": null)", nullptr, "}"},
      {R"("mixerInput": {"kind": "inputPort", "inputPortId": "in-1"})", nullptr,
       R"(,"mixerInput":{"kind":"inputPort","inputPortId":"in-1"}})"},
      {R"("mixerInput": {"kind": "mixerOutput", "sourceKind": "master", "sourceId": ""})", nullptr,
       R"(,"mixerInput":{"kind":"mixerOutput","sourceKind":"master","sourceId":""}})"},
      {R"("mixerInput": {"kind": "InputPort"})",
       "unknown variant `InputPort`, expected one of `trackSource`, `inputPort`, `mixerOutput`",
       nullptr},
      {R"("mixerInput": 5)",
       "invalid type: integer `5`, expected internally tagged enum MixerInput", nullptr},
      {R"("effects": null)", "invalid type: null, expected a sequence", nullptr},
      {R"("effects": [])", nullptr, "}"},
      {R"("effects": [{"id": "fx"}])", "missing field `identifier`", nullptr},
      {R"("midiChannel": "x", "keyLabels": null)", nullptr, "}"},
  };
  for (const Case& c : cases) {
    const std::string text =
        std::string(R"({"trackKind": "audio", "id": "t", "name": "T", "color": "c", )") +
        c.members + "}";
    const auto track = read_in<Track>(ReadMode::buffered, text);
    if (c.error != nullptr) {
      ASSERT_FALSE(track) << text;
      EXPECT_EQ(track.error(), c.error) << text;
      continue;
    }
    ASSERT_TRUE(track) << track.error() << " in " << text;
    EXPECT_EQ(daw::json::to_compact(*track),
              std::string(R"({"trackKind":"audio","id":"t","name":"T","color":"c",)"
                          R"("soloSafe":false,"gainDb":0.0,"pan":0.0,"mute":false,"solo":false,)"
                          R"("armed":false)") +
                  c.written);
  }
  // As with the common keys, a repeated key of this kind is caught in a buffered document.
  EXPECT_EQ(read_in<Track>(ReadMode::buffered,
                           R"({"trackKind": "audio", "id": "t", "name": "T", "color": "c",
                               "effects": [], "effects": []})")
                .error(),
            "duplicate field `effects`");
}

TEST(AudioTrack, TrackSourceInputReadsBackAsNone) {
  AudioTrack track;
  track.id = "t";
  // A track-source input is not written, so the value read back differs from the one saved:
  // mixer_input comes back unset, not TrackSourceInput.
  track.mixer_input = TrackSourceInput{};
  const auto back = read_in<Track>(ReadMode::buffered, daw::json::to_compact(Track(track)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(std::get<AudioTrack>(*back).mixer_input);
}

// Plugin slots accept an array identifier ["vst3", path, classId] and are written as objects, with
// midiProcessors, instrument and effects in that order after soloSafe. midiInput and
// midiInputChannel are written only when set. Given as null, they leave soloSafe directly before
// armed. An initialProgram without banks gets bankMsb and bankLsb written as null.
TEST(InstrumentTrack, KeysOfItsOwn) {
  struct Case {
    const char* members;
    const char* error;    // nullptr: reads
    const char* written;  // a piece the written track holds (when it reads)
  };
  const Case cases[] = {
      {R"("instrument": null)", nullptr, R"("soloSafe":false,"armed")"},
      {R"("instrument": {"id": "s", "identifier": ["vst3", "p", "c"]},
          "effects": [{"id": "e", "identifier": ["vst3", "p", "c"]}],
          "midiProcessors": [{"id": "m", "identifier": ["vst3", "p", "c"]}])",
       nullptr,
       R"("soloSafe":false,"midiProcessors":[{"id":"m","identifier":{"format":"vst3",)"
       R"("path":"p","classId":"c"},"bypassed":false}],"instrument":{"id":"s",)"
       R"("identifier":{"format":"vst3","path":"p","classId":"c"},"bypassed":false},)"
       R"("effects":[{"id":"e","identifier":{"format":"vst3","path":"p","classId":"c"},)"
       R"("bypassed":false}],"armed")"},
      {R"("instrument": 1)", "invalid type: integer `1`, expected struct TrackPlugin", nullptr},
      {R"("midiInputChannel": 9)", nullptr, R"("soloSafe":false,"midiInputChannel":9,"armed")"},
      {R"("midiInputChannel": 255)", nullptr, R"("midiInputChannel":255,)"},
      {R"("midiInputChannel": 256)", "invalid value: integer `256`, expected u8", nullptr},
      {R"("midiInputChannel": -1)", "invalid value: integer `-1`, expected u8", nullptr},
      {R"("midiInputChannel": 9.0)", "invalid type: floating point `9.0`, expected u8", nullptr},
      {R"("midiInputChannel": "9")", R"(invalid type: string "9", expected u8)", nullptr},
      {R"("midiInputChannel": null, "midiInput": null)", nullptr, R"("soloSafe":false,"armed")"},
      {R"("midiInput": "all")", nullptr, R"("soloSafe":false,"midiInput":"all","armed")"},
      {R"("initialProgram": {"enabled": true, "program": 1})", nullptr,
       R"("initialProgram":{"enabled":true,"bankMsb":null,"bankLsb":null,"program":1}})"},
      {R"("chordFollow": "bass")", nullptr, R"("initialProgram":null,"chordFollow":"bass"})"},
      {R"("chordFollow": "off")", nullptr, R"("initialProgram":null})"},
      {R"("chordFollow": "Bass")",
       "unknown variant `Bass`, expected one of `off`, `parallel`, `narrow`, `bass`", nullptr},
      {R"("chordFollow": null)", "invalid type: null, expected string or map", nullptr},
      {R"("mixerInput": ["trackSource"])", nullptr, R"("initialProgram":null})"},
      {R"("mixerInput": ["mixerOutput", "return", "r-1"])", nullptr,
       R"("initialProgram":null,"mixerInput":{"kind":"mixerOutput","sourceKind":"return",)"
       R"("sourceId":"r-1"}})"},
      {R"("effects": null)", "invalid type: null, expected a sequence", nullptr},
      {R"("midiProcessors": [])", nullptr, R"("soloSafe":false,"armed")"},
      {R"("ccLanes": [["x", "pitchBend", 0]])", nullptr,
       R"("pan":0.0,"ccLanes":[{"id":"x","messageType":"pitchBend","ccNumber":0}],)"},
      {R"("monitorMode": 1, "midiChannel": null, "keyLabels": 5)", nullptr,
       R"("initialProgram":null})"},
  };
  // Same check as the MIDI test: failing rows must give the exact message, and reading rows must
  // write a text that holds the given piece.
  for (const Case& c : cases) {
    const std::string text =
        std::string(R"({"trackKind": "instrument", "id": "t", "name": "T", "color": "c", )") +
        c.members + "}";
    const auto track = read_in<Track>(ReadMode::buffered, text);
    if (c.error != nullptr) {
      ASSERT_FALSE(track) << text;
      EXPECT_EQ(track.error(), c.error) << text;
      continue;
    }
    ASSERT_TRUE(track) << track.error() << " in " << text;
    const std::string written = daw::json::to_compact(*track);
    EXPECT_NE(written.find(c.written), std::string::npos) << written;
  }
}

// Both data files, one in object form and one in array form, must give the same three tracks,
// equal to full_tracks.
TEST(Track, FullTracksFromObjectAndArrayForms) {
  const std::vector<Track> expected = full_tracks();
  for (const char* file : {"tracks_object_form.json", "tracks_array_form.json"}) {
    const std::string text = read_data_file(file);
    const auto tracks = read_in<std::vector<Track>>(ReadMode::buffered, text);
    ASSERT_TRUE(tracks) << tracks.error() << " in " << file;
    ASSERT_EQ(tracks->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ((*tracks)[i], expected[i]) << file << " track " << i;
    }
  }
}

TEST(Track, FullTracksRoundTrip) {
  for (const Track& track : full_tracks()) {
    expect_round_trip(track);
  }
  // The capped pretty writer gives the same bytes as the plain one.
  const std::vector<Track> tracks = full_tracks();
  // The writer is capped at MAX_PROJECT_DOCUMENT_BYTES. The three tracks fit under it, so
  // write_pretty succeeds, and the taken text must match to_pretty byte for byte.
  daw::json::CappedDocumentWriter sink(daw::json::MAX_PROJECT_DOCUMENT_BYTES);
  ASSERT_TRUE(daw::json::write_pretty(sink, tracks));
  EXPECT_EQ(sink.take(), daw::json::to_pretty(tracks));
}

TEST(Track, FullTracksWrittenForm) {
  const std::vector<Track> tracks = full_tracks();
  // The exact compact text of each fixture pins both key order and which set members appear. MIDI
  // puts ccLanes, automationLanes, automationMode, takeLanes and chordFollow before
  // initialProgram, gainDb, pan and sends, while audio writes gainDb and pan right after soloSafe.
  EXPECT_EQ(
      daw::json::to_compact(tracks[0]),
      R"({"trackKind":"midi","id":"midi-1","name":"Drums out","color":"#4f8cff",)"
      R"("description":"to the drum machine","groupId":"group-1","folderBusId":"folder-1",)"
      R"("outputBusId":"return-1","soloSafe":true,"midiChannel":9,"midiOutput":"__off__",)"
      R"("midiInput":"Keystation 49","midiInputChannel":0,"armed":true,"mute":true,)"
      R"("solo":true,"thumbnail":{"source":"factory","filename":"drums.png"},)"
      R"("keyLabels":{"36":"Bass drum","38":"Snare","42":"Hat"},)"
      R"("ccLanes":[{"id":"cc-1","messageType":"cc","ccNumber":74,"label":"Cutoff"},)"
      R"({"id":"pb-1","messageType":"pitchBend","ccNumber":0}],)"
      R"("automationLanes":[{"id":"lane-1","name":"Volume","target":{"trackId":"midi-1",)"
      R"("kind":"gain"},"bypass":true},{"id":"lane-2","target":{"trackId":"midi-1",)"
      R"("kind":"midiCc","ccNumber":1,"channel":9},"bypass":false}],"automationMode":"latch",)"
      R"("takeLanes":[{"id":"take-1","name":"Take 1"},{"id":"take-2"}],)"
      R"("chordFollow":"narrow",)"
      R"("initialProgram":{"enabled":true,"bankMsb":0,"bankLsb":null,"program":200},)"
      R"("gainDb":-6.5,"pan":-0.25,)"
      R"("sends":[{"targetBusId":"return-1","gainDb":-3.0,"postFader":false}]})");
  EXPECT_EQ(daw::json::to_compact(tracks[1]),
            R"({"trackKind":"audio","id":"audio-1","name":"Vocals","color":"","description":"",)"
            R"("groupId":"group-1","folderBusId":"folder-2","outputBusId":"return-2",)"
            R"("soloSafe":true,"gainDb":3.0,"pan":2.5,"mute":true,"solo":true,)"
            R"("thumbnail":{"source":"app","filename":"mic.png"},"armed":true,)"
            R"("effects":[{"id":"fx-1","identifier":{"format":"vst3",)"
            R"("path":"/usr/lib/vst3/Verb.vst3","classId":"ABCD"},"stateBase64":"AAEC",)"
            R"("controllerStateBase64":"","bypassed":true,"displayName":"Room",)"
            R"("pluginName":"Verb","vendorName":"Acme"}],)"
            R"("sends":[{"targetBusId":"return-2","gainDb":0.0,"postFader":true}],)"
            R"("mixerInput":{"kind":"mixerOutput","sourceKind":"track","sourceId":"midi-1"},)"
            R"("monitorMode":"auto",)"
            R"("automationLanes":[{"id":"lane-3","target":{"trackId":"audio-1","kind":"pan"},)"
            R"("bypass":false}],"automationMode":"touch","takeLanes":[{"id":"take-3"}]})");
  EXPECT_EQ(
      daw::json::to_compact(tracks[2]),
      R"({"trackKind":"instrument","id":"inst-1","name":"Keys","color":"#00ff00",)"
      R"("description":"pads","groupId":"group-2","folderBusId":"folder-1",)"
      R"("outputBusId":"return-1","soloSafe":true,)"
      R"("midiProcessors":[{"id":"arp-1","identifier":{"format":"vst3","path":"/p/Arp.vst3",)"
      R"("classId":"0001"},"bypassed":false}],)"
      R"("instrument":{"id":"synth-1","identifier":{"format":"vst3","path":"/p/Synth.vst3",)"
      R"("classId":"0002"},"stateBase64":"c3RhdGU=","bypassed":false,"displayName":"Synth"},)"
      R"("effects":[{"id":"eq-1","identifier":{"format":"vst3","path":"/p/Eq.vst3",)"
      R"("classId":"0003"},"bypassed":true}],"midiInput":"all","midiInputChannel":255,)"
      R"("armed":true,"mute":true,"solo":true,"thumbnail":{"source":"app",)"
      R"("filename":"keys.png"},"gainDb":-1.5,"pan":0.5,)"
      R"("sends":[{"targetBusId":"return-1","gainDb":-12.25,"postFader":true}],)"
      R"("ccLanes":[{"id":"cc-2","messageType":"channelAftertouch","ccNumber":0}],)"
      R"("initialProgram":{"enabled":false,"bankMsb":null,"bankLsb":3,"program":7},)"
      R"("mixerInput":{"kind":"inputPort","inputPortId":"in-1"},)"
      R"("automationLanes":[{"id":"lane-4","target":{"trackId":"inst-1","kind":"pluginParam",)"
      R"("pluginInstanceId":"synth-1","paramId":12},"bypass":false}],"automationMode":"read",)"
      R"("takeLanes":[{"id":"take-4","name":"Alt"}],"chordFollow":"bass"})");
}

// 1e39 exceeds the largest float, about 3.4e38. Reading clamps gainDb to max and pan to lowest
// rather than failing or giving infinity.
TEST(Track, GainsOutsideTheFloatRangeSaturateAndSurviveASave) {
  const auto track = read_in<Track>(
      ReadMode::buffered,
      R"({"trackKind": "audio", "id": "t", "name": "T", "color": "c", "gainDb": 1e39,)"
      R"( "pan": -1e39})");
  ASSERT_TRUE(track) << track.error();
  EXPECT_EQ(std::get<AudioTrack>(*track).gain_db, std::numeric_limits<float>::max());
  EXPECT_EQ(std::get<AudioTrack>(*track).pan, std::numeric_limits<float>::lowest());
  // Written as numbers, so the saved track reads back equal.
  const std::string compact = daw::json::to_compact(*track);
  // The clamped values are finite, so they are written as the shortest decimal that reads back to
  // the same float, 3.4028235e+38.
  EXPECT_NE(compact.find(R"("gainDb":3.4028235e+38,"pan":-3.4028235e+38,)"), std::string::npos)
      << compact;
  EXPECT_EQ(read_in<Track>(ReadMode::buffered, compact).value(), *track);
}

// Infinity and NaN are written as null. Here they close the bare MIDI object, since sends is empty
// and so not written.
TEST(Track, NonFiniteGainsAreWrittenAsNull) {
  MidiTrack track;
  track.id = "t";
  track.gain_db = std::numeric_limits<float>::infinity();
  track.pan = std::numeric_limits<float>::quiet_NaN();
  const std::string compact = daw::json::to_compact(Track(track));
  EXPECT_NE(compact.find(R"("gainDb":null,"pan":null})"), std::string::npos) << compact;
}

}  // namespace
}  // namespace korvanel::project
