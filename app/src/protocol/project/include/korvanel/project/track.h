#pragma once

// The tracks of a project document: a MIDI track plays its notes on an external MIDI output,
// an audio track plays audio clips, an instrument track plays its notes through plug-ins.
// The three records share their first eight keys; after that each kind has its own key
// order, and a few keys shared by several kinds are written differently per kind (a MIDI
// track writes an absent thumbnail, MIDI input and input channel as null, the others leave
// them out).
//
// JSON: one object holding "trackKind" ("midi", "audio", "instrument") beside the record's
// keys; the tag anywhere on reading and first on writing; also [tag, values...].

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "daw/core/chord.h"
#include "daw/core/json/compiled_codec.h"
#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "korvanel/project/mixer_input.h"
#include "korvanel/project/send_amount.h"
#include "korvanel/project/track_plugin.h"
#include "korvanel/project/track_side_records.h"

namespace daw {

constexpr auto json_enum(ChordFollow*) {
  return daw::json::enumeration<ChordFollow>({"off", "parallel", "narrow", "bass"});
}

}  // namespace daw

namespace korvanel::project {

// Stored for the engine's automation handling; the record gives the values no meaning.
enum class AutomationMode : std::uint8_t { read, write, touch, latch };

constexpr auto json_enum(AutomationMode*) {
  return daw::json::enumeration<AutomationMode>({"read", "write", "touch", "latch"});
}

struct MidiTrack {
  std::string id;
  std::string name;
  std::string color;
  std::optional<std::string> description;
  std::optional<std::string> group_id;
  std::optional<std::string> folder_bus_id;
  std::optional<std::string> output_bus_id;
  bool solo_safe = false;
  // Counted from 0; playback uses the low four bits.
  std::uint8_t midi_channel = 0;
  // "__off__" silences the track; none and the empty text name no port.
  std::optional<std::string> midi_output;
  std::optional<std::string> midi_input;
  std::optional<std::uint8_t> midi_input_channel;
  bool armed = false;
  bool mute = false;
  bool solo = false;
  std::optional<TrackThumbnailRef> thumbnail;
  // Written in ascending key bytes so that the same labels always give the same text.
  std::map<std::string, std::string> key_labels;
  std::vector<TrackCcLane> cc_lanes;
  std::vector<AutomationLane> automation_lanes;
  std::optional<AutomationMode> automation_mode;
  std::vector<TakeLane> take_lanes;
  daw::ChordFollow chord_follow = daw::ChordFollow::off;
  std::optional<InitialProgram> initial_program;
  float gain_db = 0.0f;
  float pan = 0.0f;
  std::vector<SendAmount> sends;
  bool operator==(const MidiTrack&) const = default;
};

constexpr auto json_record(MidiTrack*) {
  using daw::json::field;
  using T = MidiTrack;
  return daw::json::record<T>(
      "MidiTrack", field("id", &T::id), field("name", &T::name), field("color", &T::color),
      field("description", &T::description).or_default().skip_if_none(),
      field("groupId", &T::group_id).or_default().skip_if_none(),
      field("folderBusId", &T::folder_bus_id).or_default().skip_if_none(),
      field("outputBusId", &T::output_bus_id).or_default().skip_if_none(),
      field("soloSafe", &T::solo_safe).or_default(),
      field("midiChannel", &T::midi_channel).or_default(),
      field("midiOutput", &T::midi_output).or_default(),
      field("midiInput", &T::midi_input).or_default(),
      field("midiInputChannel", &T::midi_input_channel).or_default(),
      field("armed", &T::armed).or_default(), field("mute", &T::mute).or_default(),
      field("solo", &T::solo).or_default(), field("thumbnail", &T::thumbnail).or_default(),
      field("keyLabels", &T::key_labels).or_default(),
      field("ccLanes", &T::cc_lanes).or_default().skip_if_empty(),
      field("automationLanes", &T::automation_lanes).or_default().skip_if_empty(),
      field("automationMode", &T::automation_mode).or_default().skip_if_none(),
      field("takeLanes", &T::take_lanes).or_default().skip_if_empty(),
      field("chordFollow", &T::chord_follow).or_default().skip_if_default(),
      field("initialProgram", &T::initial_program).or_default(),
      field("gainDb", &T::gain_db).or_default(), field("pan", &T::pan).or_default(),
      field("sends", &T::sends).or_default().skip_if_empty());
}

// A track-source input feeds nothing from outside and is written like no input at all.
constexpr bool mixer_input_is_track_source(const std::optional<MixerInput>& input) {
  return !input.has_value() || std::holds_alternative<TrackSourceInput>(*input);
}

struct AudioTrack {
  std::string id;
  std::string name;
  std::string color;
  std::optional<std::string> description;
  std::optional<std::string> group_id;
  std::optional<std::string> folder_bus_id;
  std::optional<std::string> output_bus_id;
  bool solo_safe = false;
  float gain_db = 0.0f;
  float pan = 0.0f;
  bool mute = false;
  bool solo = false;
  std::optional<TrackThumbnailRef> thumbnail;
  bool armed = false;
  std::vector<TrackPlugin> effects;
  std::vector<SendAmount> sends;
  std::optional<MixerInput> mixer_input;
  // The page's own text; stored and written back unchanged.
  std::optional<std::string> monitor_mode;
  std::vector<AutomationLane> automation_lanes;
  std::optional<AutomationMode> automation_mode;
  std::vector<TakeLane> take_lanes;
  bool operator==(const AudioTrack&) const = default;
};

constexpr auto json_record(AudioTrack*) {
  using daw::json::field;
  using T = AudioTrack;
  return daw::json::record<T>(
      "AudioTrack", field("id", &T::id), field("name", &T::name), field("color", &T::color),
      field("description", &T::description).or_default().skip_if_none(),
      field("groupId", &T::group_id).or_default().skip_if_none(),
      field("folderBusId", &T::folder_bus_id).or_default().skip_if_none(),
      field("outputBusId", &T::output_bus_id).or_default().skip_if_none(),
      field("soloSafe", &T::solo_safe).or_default(), field("gainDb", &T::gain_db).or_default(),
      field("pan", &T::pan).or_default(), field("mute", &T::mute).or_default(),
      field("solo", &T::solo).or_default(),
      field("thumbnail", &T::thumbnail).or_default().skip_if_none(),
      field("armed", &T::armed).or_default(),
      field("effects", &T::effects).or_default().skip_if_empty(),
      field("sends", &T::sends).or_default().skip_if_empty(),
      field("mixerInput", &T::mixer_input).or_default().skip_if(&mixer_input_is_track_source),
      field("monitorMode", &T::monitor_mode).or_default().skip_if_none(),
      field("automationLanes", &T::automation_lanes).or_default().skip_if_empty(),
      field("automationMode", &T::automation_mode).or_default().skip_if_none(),
      field("takeLanes", &T::take_lanes).or_default().skip_if_empty());
}

struct InstrumentTrack {
  std::string id;
  std::string name;
  std::string color;
  std::optional<std::string> description;
  std::optional<std::string> group_id;
  std::optional<std::string> folder_bus_id;
  std::optional<std::string> output_bus_id;
  bool solo_safe = false;
  std::vector<TrackPlugin> midi_processors;
  std::optional<TrackPlugin> instrument;
  std::vector<TrackPlugin> effects;
  std::optional<std::string> midi_input;
  std::optional<std::uint8_t> midi_input_channel;
  bool armed = false;
  bool mute = false;
  bool solo = false;
  std::optional<TrackThumbnailRef> thumbnail;
  float gain_db = 0.0f;
  float pan = 0.0f;
  std::vector<SendAmount> sends;
  std::vector<TrackCcLane> cc_lanes;
  std::optional<InitialProgram> initial_program;
  std::optional<MixerInput> mixer_input;
  std::vector<AutomationLane> automation_lanes;
  std::optional<AutomationMode> automation_mode;
  std::vector<TakeLane> take_lanes;
  daw::ChordFollow chord_follow = daw::ChordFollow::off;
  bool operator==(const InstrumentTrack&) const = default;
};

constexpr auto json_record(InstrumentTrack*) {
  using daw::json::field;
  using T = InstrumentTrack;
  return daw::json::record<T>(
      "InstrumentTrack", field("id", &T::id), field("name", &T::name), field("color", &T::color),
      field("description", &T::description).or_default().skip_if_none(),
      field("groupId", &T::group_id).or_default().skip_if_none(),
      field("folderBusId", &T::folder_bus_id).or_default().skip_if_none(),
      field("outputBusId", &T::output_bus_id).or_default().skip_if_none(),
      field("soloSafe", &T::solo_safe).or_default(),
      field("midiProcessors", &T::midi_processors).or_default().skip_if_empty(),
      field("instrument", &T::instrument).or_default().skip_if_none(),
      field("effects", &T::effects).or_default().skip_if_empty(),
      field("midiInput", &T::midi_input).or_default().skip_if_none(),
      field("midiInputChannel", &T::midi_input_channel).or_default().skip_if_none(),
      field("armed", &T::armed).or_default(), field("mute", &T::mute).or_default(),
      field("solo", &T::solo).or_default(),
      field("thumbnail", &T::thumbnail).or_default().skip_if_none(),
      field("gainDb", &T::gain_db).or_default(), field("pan", &T::pan).or_default(),
      field("sends", &T::sends).or_default().skip_if_empty(),
      field("ccLanes", &T::cc_lanes).or_default().skip_if_empty(),
      field("initialProgram", &T::initial_program).or_default(),
      field("mixerInput", &T::mixer_input).or_default().skip_if(&mixer_input_is_track_source),
      field("automationLanes", &T::automation_lanes).or_default().skip_if_empty(),
      field("automationMode", &T::automation_mode).or_default().skip_if_none(),
      field("takeLanes", &T::take_lanes).or_default().skip_if_empty(),
      field("chordFollow", &T::chord_follow).or_default().skip_if_default());
}

using Track = std::variant<MidiTrack, AudioTrack, InstrumentTrack>;

constexpr auto json_tagged(Track*) {
  return daw::json::tagged<Track>("Track", "trackKind", {"midi", "audio", "instrument"});
}

}  // namespace korvanel::project

// Compiled once, in track.cc, not in every unit that reads or writes the record.
template <>
struct daw::json::Codec<korvanel::project::Track>
    : daw::json::CompiledCodec<korvanel::project::Track> {};
extern template struct daw::json::CompiledCodec<korvanel::project::Track>;

namespace korvanel::project {

// The fields every kind has, whatever the kind.
const std::string& track_id(const Track& track);
const std::string& track_name(const Track& track);

}  // namespace korvanel::project
