#pragma once

// The one message type of the engine command channel: every request to the "daw-engine"
// thread is one `EngineCommand`. The commands the page's commands build compare by value. The thread takes `Shutdown` itself and hands every other
// alternative to the command dispatch. The alternatives' order is fixed (`index()` is the
// command's number). Commands that need an answer carry the sending end of a reply channel.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "daw/audio_api/process_timeline.h"
#include "daw/core/expected.h"
#include "daw/midi/midi_recording_quantize.h"
#include "daw/midi/midi_short_message.h"
#include "daw/midi_io/midi_input.h"
#include "daw/scheduler/delay_compensation_table.h"
#include "korvanel/ara/bridge_factory.h"
#include "korvanel/ara/engine_key.h"
#include "korvanel/protocol/automation_write_lock_records.h"
#include "korvanel/mirror/mirror_runtime_patch.h"
#include "korvanel/project/midi_mapping_entry.h"
#include "korvanel/runtime/channel.h"
#include "korvanel/runtime/session/transport_command.h"

namespace korvanel::runtime {

using MidiInputTime = daw::midi_io::MidiInputTime;

// What an ARA plug-in asks of the transport, and the engine's side of a live ARA runtime (it
// follows the engine's tempo and meter): the ARA layer's own declarations.
using AraTransportKind = ara::AraTransportKind;
using AraTransportRequest = ara::AraTransportRequest;
using EngineAraRuntime = ara::AraMusicalContextSink;

// The engine's answer to a transport command with reply and to a mirror patch: success, or
// (for a patch) the rejection text of its kind.
using EngineReply = daw::Status;

namespace engine_command {

struct Shutdown {};
struct SetMidiOutput {
  std::optional<std::string> port_name;
  bool operator==(const SetMidiOutput&) const = default;
};
struct MidiInput {
  std::string port_name;
  daw::midi::ParsedMidiMessage message;
  MidiInputTime time;
};
struct SendProgramChange {
  std::string track_id;
  std::optional<std::uint8_t> bank_msb;
  std::optional<std::uint8_t> bank_lsb;
  std::uint8_t program = 0;
  bool operator==(const SendProgramChange&) const = default;
};
struct PlayNote {
  std::string track_id;
  std::uint8_t pitch = 0;
  std::uint8_t velocity = 0;
  bool operator==(const PlayNote&) const = default;
};
struct StopNote {
  std::string track_id;
  std::uint8_t pitch = 0;
  bool operator==(const StopNote&) const = default;
};
struct SetMidiSync {
  std::vector<std::string> clock_out_ports;
  bool send_start_stop = false;
  bool send_spp_on_seek = false;
  bool operator==(const SetMidiSync&) const = default;
};
struct SetAutoInput {
  std::optional<std::string> selected_track_id;
  bool enabled = false;
  bool operator==(const SetAutoInput&) const = default;
};
struct SetMidiPortRoles {
  std::vector<std::string> control_ports;
  std::vector<std::string> track_ports;
  bool operator==(const SetMidiPortRoles&) const = default;
};
struct Transport {
  TransportCommand command;
  bool operator==(const Transport&) const = default;
};
struct AraTransport {
  AraTransportRequest request;
};
struct AttachPluginRuntime {
  std::shared_ptr<EngineAraRuntime> runtime;
  ara::AraEngineKey key;
};
struct DetachPluginRuntime {
  ara::AraEngineKey key;
};
// Answered right after the snapshot of the turn that applied it.
struct TransportWithReply {
  ReplySender<EngineReply> reply;
  TransportCommand command;
};
// Answered right after the snapshot of the turn that applied it.
struct MirrorPatch {
  ReplySender<EngineReply> reply;
  mirror::MirrorRuntimePatch patch;
};
// Answered, when it carries a reply channel, right after the snapshot of the turn that
// applied it: success, or why no armed audio track could be recorded.
struct RecordingStart {
  RecordingStart() = default;
  RecordingStart(std::optional<double> punch_in, std::optional<double> punch_out,
                 double pre_roll, bool split_loop, ReplySender<EngineReply> answer = {})
      : punch_in_beats(punch_in),
        punch_out_beats(punch_out),
        pre_roll_beats(pre_roll),
        split_loop_takes(split_loop),
        reply(std::move(answer)) {}

  std::optional<double> punch_in_beats;
  std::optional<double> punch_out_beats;
  double pre_roll_beats = 0.0;  // 0 when not finite or not positive
  bool split_loop_takes = false;
  ReplySender<EngineReply> reply;
  // The request alone: where its answer goes is no part of it.
  bool operator==(const RecordingStart& other) const {
    return punch_in_beats == other.punch_in_beats && punch_out_beats == other.punch_out_beats &&
           pre_roll_beats == other.pre_roll_beats && split_loop_takes == other.split_loop_takes;
  }
};
struct RecordingStop {
  bool operator==(const RecordingStop&) const = default;
};
struct SetRecordingMode {
  bool enabled = false;
  bool operator==(const SetRecordingMode&) const = default;
};
struct SetGroove {
  daw::midi::RecordingQuantizeSettings settings;
  bool operator==(const SetGroove&) const = default;
};
// Latency in samples per runtime id; an empty table clears all compensation.
struct SetDelayCompensation {
  daw::scheduler::DelayCompensationTable latencies;
};
struct SetMidiMappings {
  std::vector<project::MidiMappingEntry> entries;
  bool operator==(const SetMidiMappings&) const = default;
};
struct SetMidiLearnActive {
  bool active = false;
  bool operator==(const SetMidiLearnActive&) const = default;
};
struct SetMidiMonitorEnabled {
  bool enabled = false;
  bool operator==(const SetMidiMonitorEnabled&) const = default;
};
struct SetMidiNoteIngressEnabled {
  bool enabled = false;
  bool operator==(const SetMidiNoteIngressEnabled&) const = default;
};
// Answered while it is dispatched. Boxed: the request is large and rare.
struct AutomationWriteLockReplacement {
  ReplySender<protocol::AutomationWriteLockReply> reply;
  protocol::AutomationWriteLockReplaceRequest request;
};
struct ReplaceAutomationWriteLocks {
  std::unique_ptr<AutomationWriteLockReplacement> replacement;
};
struct SetAutomationReadEnabled {
  bool enabled = false;
  bool operator==(const SetAutomationReadEnabled&) const = default;
};

}  // namespace engine_command

using EngineCommandVariant = std::variant<
    engine_command::Shutdown, engine_command::SetMidiOutput, engine_command::MidiInput,
    engine_command::SendProgramChange, engine_command::PlayNote, engine_command::StopNote,
    engine_command::SetMidiSync, engine_command::SetAutoInput, engine_command::SetMidiPortRoles,
    engine_command::Transport, engine_command::AraTransport, engine_command::AttachPluginRuntime,
    engine_command::DetachPluginRuntime, engine_command::TransportWithReply,
    engine_command::MirrorPatch, engine_command::RecordingStart, engine_command::RecordingStop,
    engine_command::SetRecordingMode, engine_command::SetGroove,
    engine_command::SetDelayCompensation, engine_command::SetMidiMappings,
    engine_command::SetMidiLearnActive, engine_command::SetMidiMonitorEnabled,
    engine_command::SetMidiNoteIngressEnabled, engine_command::ReplaceAutomationWriteLocks,
    engine_command::SetAutomationReadEnabled>;
static_assert(std::variant_size_v<EngineCommandVariant> == 26);

// A type of its own, so that the variant's special members (which walk every alternative) are
// compiled once, in engine_command.cc, instead of in each unit that moves or drops a command.
// Every constructor is out of line too: building the variant in place compiles its destructor.
struct EngineCommand : EngineCommandVariant {
  EngineCommand() noexcept;  // Shutdown
  // A command is its alternative.  NOLINTBEGIN(google-explicit-constructor)
  EngineCommand(engine_command::Shutdown value) noexcept;
  EngineCommand(engine_command::SetMidiOutput value) noexcept;
  EngineCommand(engine_command::MidiInput value) noexcept;
  EngineCommand(engine_command::SendProgramChange value) noexcept;
  EngineCommand(engine_command::PlayNote value) noexcept;
  EngineCommand(engine_command::StopNote value) noexcept;
  EngineCommand(engine_command::SetMidiSync value) noexcept;
  EngineCommand(engine_command::SetAutoInput value) noexcept;
  EngineCommand(engine_command::SetMidiPortRoles value) noexcept;
  EngineCommand(engine_command::Transport value) noexcept;
  EngineCommand(engine_command::AraTransport value) noexcept;
  EngineCommand(engine_command::AttachPluginRuntime value) noexcept;
  EngineCommand(engine_command::DetachPluginRuntime value) noexcept;
  EngineCommand(engine_command::TransportWithReply value) noexcept;
  EngineCommand(engine_command::MirrorPatch value) noexcept;
  EngineCommand(engine_command::RecordingStart value) noexcept;
  EngineCommand(engine_command::RecordingStop value) noexcept;
  EngineCommand(engine_command::SetRecordingMode value) noexcept;
  EngineCommand(engine_command::SetGroove value) noexcept;
  EngineCommand(engine_command::SetDelayCompensation value) noexcept;
  EngineCommand(engine_command::SetMidiMappings value) noexcept;
  EngineCommand(engine_command::SetMidiLearnActive value) noexcept;
  EngineCommand(engine_command::SetMidiMonitorEnabled value) noexcept;
  EngineCommand(engine_command::SetMidiNoteIngressEnabled value) noexcept;
  EngineCommand(engine_command::ReplaceAutomationWriteLocks value) noexcept;
  EngineCommand(engine_command::SetAutomationReadEnabled value) noexcept;
  // NOLINTEND(google-explicit-constructor)
  EngineCommand(EngineCommand&&) noexcept;
  EngineCommand& operator=(EngineCommand&&) noexcept;
  ~EngineCommand();
};

using EngineCommandSender = Sender<EngineCommand>;
using EngineCommandReceiver = Receiver<EngineCommand>;

}  // namespace korvanel::runtime
