#pragma once

// What the engine thread plays from: one value compiled from one project, holding the compiled
// notes, controllers and automation, the tempo and meter, the project length and the per-track
// routing records that live MIDI input, note and program commands and automation ask. A state
// never changes once installed; every edit builds a new value from a copy, stamped with a
// higher state revision.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/tempo_map.h"
#include "daw/core/time_signature_map.h"
#include "korvanel/playback/compile.h"
#include "korvanel/project/project.h"
#include "korvanel/runtime/runtime_compile.h"

namespace korvanel::runtime {

struct TrackOutputTarget {
  enum class Kind : std::uint8_t { MidiPort, Off, DefaultPort, Instrument };
  Kind kind = Kind::DefaultPort;
  std::string port;                              // MidiPort
  std::optional<std::uint64_t> instrument_node;  // Instrument, when it has an instrument slot

  static TrackOutputTarget midi_port(std::string name) {
    return {Kind::MidiPort, std::move(name), std::nullopt};
  }
  static TrackOutputTarget off() { return {Kind::Off, {}, std::nullopt}; }
  static TrackOutputTarget default_port() { return {Kind::DefaultPort, {}, std::nullopt}; }
  static TrackOutputTarget instrument(std::optional<std::uint64_t> node) {
    return {Kind::Instrument, {}, node};
  }
  bool is_instrument() const { return kind == Kind::Instrument; }
  bool operator==(const TrackOutputTarget&) const = default;
};

// One MIDI or instrument track as routing sees it.
struct RuntimeTrackRecord {
  std::string track_id;
  std::vector<std::uint8_t> automated_controllers;
  std::optional<std::string> midi_input;
  TrackOutputTarget output;
  std::uint8_t midi_channel = 0;
  std::optional<std::uint8_t> midi_input_channel;
  bool armed = false;
  bool mute = false;
  bool solo = false;
  bool automation_recording = false;
  bool operator==(const RuntimeTrackRecord&) const = default;
};

struct PluginSlotLocation {
  std::string track_id;
  std::uint64_t instrument_node = 0;
  std::uint8_t slot_kind = 0;   // 0 instrument, 1 MIDI processor, 2 effect
  std::uint8_t slot_index = 0;  // position in its list, 255 from there on
  bool operator==(const PluginSlotLocation&) const = default;
};

struct TrackOutput {
  TrackOutputTarget target;
  std::uint8_t midi_channel = 0;
  bool operator==(const TrackOutput&) const = default;
};

struct TrackMix {
  float gain_db = 0.0f;
  float pan = 0.0f;
  bool operator==(const TrackMix&) const = default;
};

// The project compiled for the engine at one sample rate is CompiledPlaybackSnapshot
// (runtime_compile.h).

using TrackOutputs = std::map<std::string, TrackOutput, std::less<>>;
using TrackMixes = std::map<std::string, TrackMix, std::less<>>;
using PluginSlots = std::map<std::string, PluginSlotLocation, std::less<>>;

struct RuntimePlaybackState {
  daw::TempoMap tempo_map = daw::TempoMap::constant(120.0);
  daw::TimeSignatureMap time_signatures = daw::TimeSignatureMap::constant(4, 4);
  double length_quarters = 0.0;
  std::uint32_t milli_bpm = 120000;
  std::uint32_t bar_count = 0;
  CompiledPlaybackSnapshot compiled;
  std::vector<RuntimeTrackRecord> track_records;
  playback::InstrumentTable instrument_nodes;
  TrackOutputs track_outputs;
  TrackMixes track_mix;
  std::set<std::string, std::less<>> plugin_instance_ids;
  std::map<std::string, std::uint64_t, std::less<>> track_source_nodes;
  PluginSlots plugin_slots;
  std::shared_ptr<const project::Project> project;
  std::uint64_t state_revision = 0;
  std::uint32_t sample_rate = 48000;
};

struct RuntimeBuildError {
  enum class Kind : std::uint8_t { ZeroSampleRate, DuplicateTrackId, DuplicatePluginInstanceId };
  Kind kind = Kind::ZeroSampleRate;
  std::string id;  // the duplicate
  bool operator==(const RuntimeBuildError&) const = default;
};

daw::Expected<RuntimePlaybackState, RuntimeBuildError> build_runtime_playback_state(
    std::shared_ptr<const project::Project> project, std::uint32_t sample_rate,
    std::uint64_t revision);

std::optional<RuntimeTrackRecord> runtime_track_record_from_track(const project::Track& track);
std::vector<RuntimeTrackRecord> runtime_track_records_from_project(const project::Project& project);

// The state with one MIDI clip of one track compiled again (`clips` holds the clip, or is
// empty when it is gone); nothing of it plays when not `playable`.
RuntimePlaybackState recompile_clip_in_runtime_state(
    const RuntimePlaybackState& state, std::shared_ptr<const project::Project> project,
    const project::Track& track, std::span<const project::SharedRecord<project::MidiClip>> clips,
    std::string_view clip_id, bool playable, std::uint64_t revision);

RuntimePlaybackState rebuild_runtime_track_records(const RuntimePlaybackState& state,
                                                   std::shared_ptr<const project::Project> project,
                                                   std::uint64_t revision);

RuntimePlaybackState recompile_automation_in_runtime_state(
    const RuntimePlaybackState& state, std::shared_ptr<const project::Project> project,
    std::span<const std::string> automation_clip_ids, std::uint64_t revision);

// An arrangement holding one track's clips, to compile them on their own.
project::Arrangement one_track_arrangement(
    std::string_view arrangement_id, std::string_view track_id,
    std::span<const project::SharedRecord<project::MidiClip>> clips);

struct InstallOutcome {
  struct Installed {
    std::uint64_t revision = 0;
    bool operator==(const Installed&) const = default;
  };
  struct Stale {
    std::uint64_t installed = 0;
    std::uint64_t offered = 0;
    bool operator==(const Stale&) const = default;
  };
  std::variant<Installed, Stale> outcome;
  bool installed() const { return std::holds_alternative<Installed>(outcome); }
  bool operator==(const InstallOutcome&) const = default;
};

InstallOutcome install_runtime_state_if_newer(std::optional<RuntimePlaybackState>& slot,
                                              RuntimePlaybackState state);

// The revision the next build gets: 1 on an empty slot, else one more (saturating).
std::uint64_t next_state_revision(const std::optional<RuntimePlaybackState>& slot);

}  // namespace korvanel::runtime
