/*
 * Turns a BackendEvent into a named page event and hands it to a page event emitter. An overload
 * set of name_of maps every alternative type to its protocol event name. write_backend_event
 * visits the variant, picks which member of the alternative becomes the JSON payload, and unwraps
 * the Plugin alternative into a second visit over the plugin event. forward_backend_event writes
 * and emits one event, and forward_backend_event_sink wraps that in a sink that keeps the emitter
 * alive.
 */
#include "korvanel/runtime/engine/backend_event_sink.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "daw/core/fatal.h"

namespace korvanel::runtime {
namespace {

namespace c = protocol;
namespace be = backend_event;
namespace pe = plugin_event;

// The page event name of each alternative.
constexpr std::string_view name_of(const be::TransportSnapshotChanged&) {
  // Overload resolution on the alternative's type picks the name, so an alternative without an
  // overload here fails to compile in the visitors below.
  return c::kTransportSnapshotChangedEvent;
}
constexpr std::string_view name_of(const be::RecordingNote&) {
  return c::kRecordingNoteEvent;
}
constexpr std::string_view name_of(const be::RecordingCc&) {
  return c::kRecordingCcEvent;
}
constexpr std::string_view name_of(const be::DevicesChanged&) {
  return c::kAudioDevicesChangedEvent;
}
constexpr std::string_view name_of(const be::MidiInputActivity&) {
  return c::kMidiInputActivityEvent;
}
constexpr std::string_view name_of(const be::MidiOutputActivity&) {
  return c::kMidiOutputActivityEvent;
}
constexpr std::string_view name_of(const be::MidiInputNote&) {
  return c::kMidiInputNoteEvent;
}
constexpr std::string_view name_of(const be::MidiMappedCommand&) {
  return c::kMidiMappedCommandEvent;
}
constexpr std::string_view name_of(const be::MidiLearnCaptured&) {
  return c::kMidiLearnCapturedEvent;
}
constexpr std::string_view name_of(const be::MidiMacroIntent&) {
  return c::kMidiMacroIntentEvent;
}
constexpr std::string_view name_of(const be::MidiMonitorEvent&) {
  return c::kMidiMonitorEvent;
}
constexpr std::string_view name_of(const be::InitialProgramsSent&) {
  return c::kInitialProgramsSentEvent;
}
constexpr std::string_view name_of(const be::CaptureProgress&) {
  return c::kRecordingCaptureProgressEvent;
}
constexpr std::string_view name_of(const be::RecordedAudioClip&) {
  return c::kRecordingAudioClipEvent;
}
constexpr std::string_view name_of(const be::LoopWrap&) {
  return c::kRecordingLoopWrapEvent;
}
constexpr std::string_view name_of(const be::AraBridgeStatus&) {
  return c::kAraBridgeStatusEvent;
}

// The plugin_event overloads share this set, so write_plugin_event resolves them the same way as
// the backend ones.
constexpr std::string_view name_of(const pe::ScanStarted&) {
  return c::kPluginScanStartedEvent;
}
constexpr std::string_view name_of(const pe::ScanProgress&) {
  return c::kPluginScanProgressEvent;
}
constexpr std::string_view name_of(const pe::ScanFailedItem&) {
  return c::kPluginScanFailedItemEvent;
}
constexpr std::string_view name_of(const pe::ScanCompleted&) {
  return c::kPluginScanCompletedEvent;
}
constexpr std::string_view name_of(const pe::ParamChanged&) {
  return c::kPluginParamChangedEvent;
}
constexpr std::string_view name_of(const pe::ParamGestureStarted&) {
  return c::kPluginParamGestureStartedEvent;
}
constexpr std::string_view name_of(const pe::ParamGestureEnded&) {
  return c::kPluginParamGestureEndedEvent;
}
constexpr std::string_view name_of(const pe::InstanceCrashed&) {
  return c::kPluginInstanceCrashedEvent;
}
constexpr std::string_view name_of(const pe::AutoRecovered&) {
  return c::kPluginAutoRecoveredEvent;
}
constexpr std::string_view name_of(const pe::AutoBypassed&) {
  return c::kPluginAutoBypassedEvent;
}
constexpr std::string_view name_of(const pe::WindowClosed&) {
  return c::kPluginWindowClosedEvent;
}
constexpr std::string_view name_of(const pe::WindowHeaderAction&) {
  return c::kPluginWindowHeaderActionEvent;
}

// Every plugin alternative is written the same way: its name plus its payload member serialised as
// JSON.
daw::Result<daw::json::EventMessage> write_plugin_event(const PluginEvent& event) {
  return std::visit(
      [](const auto& alternative) {
        // A failed payload write comes back as the Result's failure; it is not raised.
        return daw::json::write_event_payload(name_of(alternative), alternative.payload);
      },
      event);
}

}  // namespace

// Four cases differ: Plugin delegates to the plugin writer, DevicesChanged has no data,
// TransportSnapshotChanged serialises its snapshot, CaptureProgress its items, and every other
// alternative its payload member.
daw::Result<daw::json::EventMessage> write_backend_event(const BackendEvent& event) {
  return std::visit(
      [](const auto& alternative) -> daw::Result<daw::json::EventMessage> {
        using E = std::decay_t<decltype(alternative)>;
        if constexpr (std::is_same_v<E, be::Plugin>) {
          return write_plugin_event(alternative.event);
        } else if constexpr (std::is_same_v<E, be::DevicesChanged>) {
          // The payload is the literal JSON text null, so nothing is serialised and this branch
          // cannot fail.
          return daw::json::EventMessage{std::string(name_of(alternative)), "null"};
        } else if constexpr (std::is_same_v<E, be::TransportSnapshotChanged>) {
          return daw::json::write_event_payload(name_of(alternative), alternative.snapshot);
        } else if constexpr (std::is_same_v<E, be::CaptureProgress>) {
          return daw::json::write_event_payload(name_of(alternative), alternative.items);
        } else {
          return daw::json::write_event_payload(name_of(alternative), alternative.payload);
        }
      },
      event);
}

void forward_backend_event(daw::PageEventEmitter& app, const BackendEvent& event) {
  const auto message = write_backend_event(event);
  // An event whose payload failed to serialise is dropped without notice, and so is any failure
  // reported by emit.
  if (!message) return;
  (void)app.emit(message->name, message->payload);
}

BackendEventSink forward_backend_event_sink(std::shared_ptr<daw::PageEventEmitter> app) {
  // A null emitter ends the process at sink creation rather than on the first event.
  if (app == nullptr) daw::fatal("forward_backend_event_sink: no application handle");
  // The lambda owns a copy of the shared pointer, so the emitter lives as long as any copy of the
  // sink.
  return [app = std::move(app)](BackendEvent event) { forward_backend_event(*app, event); };
}

}  // namespace korvanel::runtime
