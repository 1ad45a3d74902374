#pragma once

// Everything the native half tells the page unasked travels as one `BackendEvent` into the
// one event sink, which names it, writes its payload and emits it. Producers never talk to
// the page's event API themselves. The alternatives' order is fixed.

#include <functional>
#include <variant>
#include <vector>

#include "daw/transport/transport_snapshot.h"
#include "korvanel/protocol/ara_bridge_records.h"
#include "korvanel/protocol/clip_analysis_records.h"
#include "korvanel/protocol/engine_event_payloads.h"
#include "korvanel/protocol/event_payloads.h"

namespace korvanel::runtime {

namespace plugin_event {
namespace c = protocol;
struct ScanStarted {
  c::PluginScanStartedEvent payload;
};
struct ScanProgress {
  c::PluginScanProgressEvent payload;
};
struct ScanFailedItem {
  c::PluginScanFailedItemEvent payload;
};
struct ScanCompleted {
  c::PluginScanCompletedEvent payload;
};
struct ParamChanged {
  c::PluginParamChangedEvent payload;
};
struct ParamGestureStarted {
  c::PluginParamGestureEvent payload;
};
struct ParamGestureEnded {
  c::PluginParamGestureEvent payload;
};
struct InstanceCrashed {
  c::PluginInstanceCrashedEvent payload;
};
struct AutoRecovered {
  c::PluginAutoRecoveredEvent payload;
};
struct AutoBypassed {
  c::PluginAutoBypassedEvent payload;
};
struct WindowClosed {
  c::PluginWindowClosedEvent payload;
};
struct WindowHeaderAction {
  c::PluginWindowHeaderActionEvent payload;
};
}  // namespace plugin_event

using PluginEventVariant = std::variant<
    plugin_event::ScanStarted, plugin_event::ScanProgress, plugin_event::ScanFailedItem,
    plugin_event::ScanCompleted, plugin_event::ParamChanged, plugin_event::ParamGestureStarted,
    plugin_event::ParamGestureEnded, plugin_event::InstanceCrashed, plugin_event::AutoRecovered,
    plugin_event::AutoBypassed, plugin_event::WindowClosed, plugin_event::WindowHeaderAction>;

// The event types are types of their own, so that the variants' special members (which walk
// every alternative) are compiled once, in backend_event.cc, instead of in every unit that
// sends, copies or drops an event. The constructors are out of line too: building the variant
// in place compiles its destructor.
struct PluginEvent : PluginEventVariant {
  PluginEvent() noexcept;
  // An event is its alternative.  NOLINTBEGIN(google-explicit-constructor)
  PluginEvent(plugin_event::ScanStarted value) noexcept;
  PluginEvent(plugin_event::ScanProgress value) noexcept;
  PluginEvent(plugin_event::ScanFailedItem value) noexcept;
  PluginEvent(plugin_event::ScanCompleted value) noexcept;
  PluginEvent(plugin_event::ParamChanged value) noexcept;
  PluginEvent(plugin_event::ParamGestureStarted value) noexcept;
  PluginEvent(plugin_event::ParamGestureEnded value) noexcept;
  PluginEvent(plugin_event::InstanceCrashed value) noexcept;
  PluginEvent(plugin_event::AutoRecovered value) noexcept;
  PluginEvent(plugin_event::AutoBypassed value) noexcept;
  PluginEvent(plugin_event::WindowClosed value) noexcept;
  PluginEvent(plugin_event::WindowHeaderAction value) noexcept;
  // NOLINTEND(google-explicit-constructor)
  PluginEvent(const PluginEvent&);
  PluginEvent(PluginEvent&&) noexcept;
  PluginEvent& operator=(const PluginEvent&);
  PluginEvent& operator=(PluginEvent&&) noexcept;
  ~PluginEvent();
};

namespace backend_event {
namespace c = protocol;
struct TransportSnapshotChanged {
  daw::transport::TransportSnapshot snapshot;
};
struct RecordingNote {
  c::RecordingNoteEvent payload;
};
struct RecordingCc {
  c::RecordingCcEvent payload;
};
struct DevicesChanged {};
struct MidiInputActivity {
  c::MidiInputActivityBatch payload;
};
struct MidiOutputActivity {
  c::MidiOutputActivityBatch payload;
};
struct MidiInputNote {
  c::MidiInputNoteEvent payload;
};
struct MidiMappedCommand {
  c::MidiMappedCommandEvent payload;
};
struct MidiLearnCaptured {
  c::MidiLearnCapture payload;
};
struct MidiMacroIntent {
  c::MidiMacroIntentBatch payload;
};
struct MidiMonitorEvent {
  c::MidiMonitorEventBatch payload;
};
struct InitialProgramsSent {
  c::InitialProgramsSentEvent payload;
};
// Written as a JSON array.
struct CaptureProgress {
  std::vector<c::RecordingCaptureProgress> items;
};
struct RecordedAudioClip {
  c::RecordedAudioClip payload;
};
struct LoopWrap {
  c::RecordingLoopWrap payload;
};
struct AraBridgeStatus {
  c::AraBridgeStatus payload;
};
struct Plugin {
  PluginEvent event;
};
}  // namespace backend_event

using BackendEventVariant =
    std::variant<backend_event::TransportSnapshotChanged, backend_event::RecordingNote,
                 backend_event::RecordingCc, backend_event::DevicesChanged,
                 backend_event::MidiInputActivity, backend_event::MidiOutputActivity,
                 backend_event::MidiInputNote, backend_event::MidiMappedCommand,
                 backend_event::MidiLearnCaptured, backend_event::MidiMacroIntent,
                 backend_event::MidiMonitorEvent, backend_event::InitialProgramsSent,
                 backend_event::CaptureProgress, backend_event::RecordedAudioClip,
                 backend_event::LoopWrap, backend_event::AraBridgeStatus, backend_event::Plugin>;

static_assert(std::variant_size_v<BackendEventVariant> == 17);

struct BackendEvent : BackendEventVariant {
  BackendEvent() noexcept;
  // An event is its alternative.  NOLINTBEGIN(google-explicit-constructor)
  BackendEvent(backend_event::TransportSnapshotChanged value) noexcept;
  BackendEvent(backend_event::RecordingNote value) noexcept;
  BackendEvent(backend_event::RecordingCc value) noexcept;
  BackendEvent(backend_event::DevicesChanged value) noexcept;
  BackendEvent(backend_event::MidiInputActivity value) noexcept;
  BackendEvent(backend_event::MidiOutputActivity value) noexcept;
  BackendEvent(backend_event::MidiInputNote value) noexcept;
  BackendEvent(backend_event::MidiMappedCommand value) noexcept;
  BackendEvent(backend_event::MidiLearnCaptured value) noexcept;
  BackendEvent(backend_event::MidiMacroIntent value) noexcept;
  BackendEvent(backend_event::MidiMonitorEvent value) noexcept;
  BackendEvent(backend_event::InitialProgramsSent value) noexcept;
  BackendEvent(backend_event::CaptureProgress value) noexcept;
  BackendEvent(backend_event::RecordedAudioClip value) noexcept;
  BackendEvent(backend_event::LoopWrap value) noexcept;
  BackendEvent(backend_event::AraBridgeStatus value) noexcept;
  BackendEvent(backend_event::Plugin value) noexcept;
  // NOLINTEND(google-explicit-constructor)
  BackendEvent(const BackendEvent&);
  BackendEvent(BackendEvent&&) noexcept;
  BackendEvent& operator=(const BackendEvent&);
  BackendEvent& operator=(BackendEvent&&) noexcept;
  ~BackendEvent();
};

// The shared, thread-safe callable every producer holds; it never fails towards the caller.
using BackendEventSink = std::function<void(BackendEvent)>;

}  // namespace korvanel::runtime
