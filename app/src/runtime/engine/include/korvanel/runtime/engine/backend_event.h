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

using PluginEvent = std::variant<
    plugin_event::ScanStarted, plugin_event::ScanProgress, plugin_event::ScanFailedItem,
    plugin_event::ScanCompleted, plugin_event::ParamChanged, plugin_event::ParamGestureStarted,
    plugin_event::ParamGestureEnded, plugin_event::InstanceCrashed, plugin_event::AutoRecovered,
    plugin_event::AutoBypassed, plugin_event::WindowClosed, plugin_event::WindowHeaderAction>;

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

using BackendEvent =
    std::variant<backend_event::TransportSnapshotChanged, backend_event::RecordingNote,
                 backend_event::RecordingCc, backend_event::DevicesChanged,
                 backend_event::MidiInputActivity, backend_event::MidiOutputActivity,
                 backend_event::MidiInputNote, backend_event::MidiMappedCommand,
                 backend_event::MidiLearnCaptured, backend_event::MidiMacroIntent,
                 backend_event::MidiMonitorEvent, backend_event::InitialProgramsSent,
                 backend_event::CaptureProgress, backend_event::RecordedAudioClip,
                 backend_event::LoopWrap, backend_event::AraBridgeStatus, backend_event::Plugin>;

static_assert(std::variant_size_v<BackendEvent> == 17);

// The shared, thread-safe callable every producer holds; it never fails towards the caller.
using BackendEventSink = std::function<void(BackendEvent)>;

}  // namespace korvanel::runtime
