/*
 * EngineCommand wraps EngineCommandVariant and gives each command struct its own noexcept
 * converting constructor, which lets call sites such as send_on(sender_,
 * engine_command::Shutdown{}) pass a bare command where an EngineCommand is expected. Moves and
 * destruction are defaulted here, out of line, and the assertions at the end check at compile time
 * that the variant's moves cannot throw, matching the noexcept moves declared for EngineCommand.
 */
#include "korvanel/runtime/engine/engine_command.h"

#include <type_traits>
#include <utility>

namespace korvanel::runtime {

EngineCommand::EngineCommand() noexcept = default;
// Each converter moves its argument into the matching alternative; because it is noexcept, a move
// that did throw would end the program through std::terminate instead of reaching the caller.
EngineCommand::EngineCommand(engine_command::Shutdown value) noexcept : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::SetMidiOutput value) noexcept
    : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::MidiInput value) noexcept
    : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::SendProgramChange value) noexcept
    : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::PlayNote value) noexcept : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::StopNote value) noexcept : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::SetMidiSync value) noexcept
    : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::SetAutoInput value) noexcept
    : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::SetMidiPortRoles value) noexcept
    : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::Transport value) noexcept
    : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::AraTransport value) noexcept
    : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::AttachPluginRuntime value) noexcept
    : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::DetachPluginRuntime value) noexcept
    : variant(std::move(value)) {}
// TransportWithReply, MirrorPatch and RecordingStart carry a reply sender, so moving one of these
// commands moves its sender with it, and dropping the command drops that sender too.
EngineCommand::EngineCommand(engine_command::TransportWithReply value) noexcept
    : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::MirrorPatch value) noexcept
    : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::RecordingStart value) noexcept
    : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::RecordingStop value) noexcept
    : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::SetRecordingMode value) noexcept
    : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::SetGroove value) noexcept
    : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::SetDelayCompensation value) noexcept
    : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::SetMidiMappings value) noexcept
    : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::SetMidiLearnActive value) noexcept
    : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::SetMidiMonitorEnabled value) noexcept
    : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::SetMidiNoteIngressEnabled value) noexcept
    : variant(std::move(value)) {}
// ReplaceAutomationWriteLocks holds its replacement through a unique_ptr built in
// send_automation_write_locks, so moving this alternative moves the pointer, not the request
// behind it.
EngineCommand::EngineCommand(engine_command::ReplaceAutomationWriteLocks value) noexcept
    : variant(std::move(value)) {}
EngineCommand::EngineCommand(engine_command::SetAutomationReadEnabled value) noexcept
    : variant(std::move(value)) {}
// These moves are declared noexcept; the static assertions below check that the wrapped variant
// can keep that promise.
EngineCommand::EngineCommand(EngineCommand&&) noexcept = default;
EngineCommand& EngineCommand::operator=(EngineCommand&&) noexcept = default;
EngineCommand::~EngineCommand() = default;

// The channel moves commands without a failure path.
static_assert(std::is_nothrow_move_constructible_v<EngineCommandVariant>);
static_assert(std::is_nothrow_move_assignable_v<EngineCommandVariant>);

}  // namespace korvanel::runtime
