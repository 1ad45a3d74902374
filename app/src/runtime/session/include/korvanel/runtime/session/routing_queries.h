#pragma once

// Read-only questions the engine thread asks of the installed runtime playback state: which
// tracks an incoming MIDI message reaches and what to send for it, where a note or program
// change for one track goes, which plug-in slot an automation target addresses and the resting
// value of a gain or pan target.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "daw/midi/midi_mapping.h"
#include "daw/midi/midi_out_command.h"
#include "daw/midi/midi_short_message.h"
#include "korvanel/project/automation_target.h"
#include "korvanel/runtime/session/runtime_playback_state.h"

namespace korvanel::runtime {

using TrackPortSet = std::set<std::string, std::less<>>;

struct TrackInputMatch {
  std::vector<const RuntimeTrackRecord*> midi_outputs;
  std::vector<const RuntimeTrackRecord*> instruments;
  std::vector<std::string> armed_targets;
  bool any_solo = false;
};

struct InstrumentLiveEvent {
  enum Kind : std::uint8_t {
    kNoteOn = 0,
    kNoteOff = 1,
    kController = 3,
    kPitchBend = 4,
    kChannelPressure = 5,
    kProgramChange = 6,
  };
  std::uint64_t node = 0;
  std::uint8_t kind = kNoteOn;
  std::uint16_t value = 0;
  bool operator==(const InstrumentLiveEvent&) const = default;
};

struct InstrumentNote {
  std::uint64_t node = 0;
  bool off = false;
  std::uint8_t key = 0;
  std::uint8_t velocity = 0;
  bool operator==(const InstrumentNote&) const = default;
};

// Nothing (monostate), a message for a MIDI output, or a note for an instrument node.
using TrackNoteAction =
    std::variant<std::monostate, daw::midi::midi_out::ShortMessage, InstrumentNote>;

TrackInputMatch match_midi_input_tracks(
    std::span<const RuntimeTrackRecord> records, const std::string& device_key,
    std::uint8_t channel, const TrackPortSet& track_ports,
    const std::optional<daw::midi::AutoInputSelection>& track_filter);

std::vector<daw::midi::midi_out::ShortMessage> thru_commands_for_midi_outputs(
    const TrackInputMatch& match, const daw::midi::MidiShortMessage& message);

std::vector<InstrumentLiveEvent> live_events_for_instruments(
    const TrackInputMatch& match, const daw::midi::MidiShortMessage& message);

std::vector<std::string> cc_automation_record_targets(const TrackInputMatch& match,
                                                      const daw::midi::MidiShortMessage& message);

std::optional<daw::midi::midi_out::ProgramChange> program_change_for_track(
    const TrackOutputs& outputs, std::string_view track_id, std::optional<std::uint8_t> bank_msb,
    std::optional<std::uint8_t> bank_lsb, std::uint8_t program);

TrackNoteAction note_on_for_track(const TrackOutputs& outputs, std::string_view track_id,
                                  std::uint8_t key, std::uint8_t velocity);
TrackNoteAction note_off_for_track(const TrackOutputs& outputs, std::string_view track_id,
                                   std::uint8_t key);

struct PluginSlotAddress {
  std::uint64_t node = 0;
  std::uint8_t slot_kind = 0;
  std::uint8_t slot_index = 0;
  bool operator==(const PluginSlotAddress&) const = default;
};

std::optional<PluginSlotAddress> find_plugin_slot(const PluginSlots& slots,
                                                  const project::AutomationTarget& target);

// In [0, 1]: a gain as its fader position, a pan moved to 0..1; nothing for other kinds.
std::optional<double> base_automation_value(const TrackMixes& mix,
                                            const project::AutomationTarget& target);

}  // namespace korvanel::runtime
