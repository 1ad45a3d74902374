/*
 * Defines, out of line, the constructors and the copy, move and destroy members of two event
 * wrappers. PluginEvent holds one plugin_event alternative, and BackendEvent holds one
 * backend_event alternative, one of which (Plugin) carries a whole plugin event. Each converting
 * constructor takes its alternative by value and moves it into the variant, so a producer can pass
 * either a temporary or a copy. The static_asserts at the end tie the noexcept on these members to
 * the variant types really being nothrow-movable.
 */
#include "korvanel/runtime/engine/backend_event.h"

#include <type_traits>
#include <utility>

namespace korvanel::runtime {

// Defaulted, so an empty PluginEvent holds whatever the variant's own default construction gives.
PluginEvent::PluginEvent() noexcept = default;
// The argument is built at the call site, so a throwing copy happens there, outside this noexcept;
// only the move into the variant runs inside it.
PluginEvent::PluginEvent(plugin_event::ScanStarted value) noexcept : variant(std::move(value)) {}
PluginEvent::PluginEvent(plugin_event::ScanProgress value) noexcept : variant(std::move(value)) {}
PluginEvent::PluginEvent(plugin_event::ScanFailedItem value) noexcept : variant(std::move(value)) {}
PluginEvent::PluginEvent(plugin_event::ScanCompleted value) noexcept : variant(std::move(value)) {}
PluginEvent::PluginEvent(plugin_event::ParamChanged value) noexcept : variant(std::move(value)) {}
PluginEvent::PluginEvent(plugin_event::ParamGestureStarted value) noexcept
    : variant(std::move(value)) {}
PluginEvent::PluginEvent(plugin_event::ParamGestureEnded value) noexcept
    : variant(std::move(value)) {}
PluginEvent::PluginEvent(plugin_event::InstanceCrashed value) noexcept
    : variant(std::move(value)) {}
PluginEvent::PluginEvent(plugin_event::AutoRecovered value) noexcept : variant(std::move(value)) {}
PluginEvent::PluginEvent(plugin_event::AutoBypassed value) noexcept : variant(std::move(value)) {}
PluginEvent::PluginEvent(plugin_event::WindowClosed value) noexcept : variant(std::move(value)) {}
PluginEvent::PluginEvent(plugin_event::WindowHeaderAction value) noexcept
    : variant(std::move(value)) {}
// Same pattern as the plugin constructors: one by-value converting constructor per backend_event
// alternative, each moved into the variant.
BackendEvent::BackendEvent(backend_event::TransportSnapshotChanged value) noexcept
    : variant(std::move(value)) {}
BackendEvent::BackendEvent(backend_event::RecordingNote value) noexcept
    : variant(std::move(value)) {}
BackendEvent::BackendEvent(backend_event::RecordingCc value) noexcept : variant(std::move(value)) {}
BackendEvent::BackendEvent(backend_event::DevicesChanged value) noexcept
    : variant(std::move(value)) {}
BackendEvent::BackendEvent(backend_event::MidiInputActivity value) noexcept
    : variant(std::move(value)) {}
BackendEvent::BackendEvent(backend_event::MidiOutputActivity value) noexcept
    : variant(std::move(value)) {}
BackendEvent::BackendEvent(backend_event::MidiInputNote value) noexcept
    : variant(std::move(value)) {}
BackendEvent::BackendEvent(backend_event::MidiMappedCommand value) noexcept
    : variant(std::move(value)) {}
BackendEvent::BackendEvent(backend_event::MidiLearnCaptured value) noexcept
    : variant(std::move(value)) {}
BackendEvent::BackendEvent(backend_event::MidiMacroIntent value) noexcept
    : variant(std::move(value)) {}
BackendEvent::BackendEvent(backend_event::MidiMonitorEvent value) noexcept
    : variant(std::move(value)) {}
BackendEvent::BackendEvent(backend_event::InitialProgramsSent value) noexcept
    : variant(std::move(value)) {}
BackendEvent::BackendEvent(backend_event::CaptureProgress value) noexcept
    : variant(std::move(value)) {}
BackendEvent::BackendEvent(backend_event::RecordedAudioClip value) noexcept
    : variant(std::move(value)) {}
BackendEvent::BackendEvent(backend_event::LoopWrap value) noexcept : variant(std::move(value)) {}
BackendEvent::BackendEvent(backend_event::AraBridgeStatus value) noexcept
    : variant(std::move(value)) {}
// The Plugin alternative nests a plugin event, so every plugin notice reaches consumers through
// this one BackendEvent alternative.
BackendEvent::BackendEvent(backend_event::Plugin value) noexcept : variant(std::move(value)) {}
// Member-wise defaults, so copying and moving do exactly what the held variant does.
PluginEvent::PluginEvent(const PluginEvent&) = default;
PluginEvent::PluginEvent(PluginEvent&&) noexcept = default;
PluginEvent& PluginEvent::operator=(const PluginEvent&) = default;
PluginEvent& PluginEvent::operator=(PluginEvent&&) noexcept = default;
PluginEvent::~PluginEvent() = default;

BackendEvent::BackendEvent() noexcept = default;
BackendEvent::BackendEvent(const BackendEvent&) = default;
BackendEvent::BackendEvent(BackendEvent&&) noexcept = default;
BackendEvent& BackendEvent::operator=(const BackendEvent&) = default;
BackendEvent& BackendEvent::operator=(BackendEvent&&) noexcept = default;
BackendEvent::~BackendEvent() = default;

// Producers hand events over without a failure path.
static_assert(std::is_nothrow_move_constructible_v<PluginEventVariant>);
// If an alternative with a throwing move were added, compilation would stop here instead of a
// noexcept move ending the program at run time.
static_assert(std::is_nothrow_move_constructible_v<BackendEventVariant>);

}  // namespace korvanel::runtime
