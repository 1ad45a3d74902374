#pragma once

// The engine's hub for live ARA runtimes: it holds the engine's side of each runtime under
// its key, attaches each to the engine's current timeline, re-attaches them when the tempo or
// meter changes, and reports each attach, re-attach and stop to the bridge status registry,
// whose answer goes to the page as "ara:bridge-status".

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daw/audio_api/process_timeline.h"
#include "korvanel/ara/engine_key.h"
#include "korvanel/protocol/ara_bridge_records.h"
#include "korvanel/runtime/engine/backend_event.h"
#include "korvanel/runtime/engine/engine_command.h"

namespace korvanel::runtime {

enum class AraStatusKind : std::uint8_t { Attach = 0, Reattach = 1, EngineStopped = 2 };

// One outcome the engine reports for a runtime: no message for a success, the failure's text
// otherwise (a stop always carries its reason).
struct AraStatusUpdate {
  std::optional<std::string> message;
  ara::AraEngineKey key;
  std::uint64_t timeline_revision = 0;
  AraStatusKind kind = AraStatusKind::Attach;
};

// The bridge status registry as the engine sees it: records one outcome and answers the
// status to raise, or nothing when the key names no live binding.
class AraStatusRecorder {
 public:
  virtual ~AraStatusRecorder() = default;
  virtual std::optional<protocol::AraBridgeStatus> record_status(
      AraStatusUpdate update) = 0;
};

// Lives as long as the engine thread; built before the first turn, swept after the last.
class EngineEventHub {
 public:
  EngineEventHub(BackendEventSink events, std::shared_ptr<AraStatusRecorder> recorder);

  // The engine's current timeline becomes the one runtimes attach to (an empty handle keeps
  // the one held).
  void set_timeline(std::shared_ptr<const daw::ProcessTimeline> timeline);

  // Attaches `runtime` to the current timeline and holds it under `key` (replacing any runtime
  // held there); the outcome goes to the recorder. A runtime that fails to attach is not held.
  void attach(ara::AraEngineKey key, std::shared_ptr<EngineAraRuntime> runtime);
  // Releases the runtime held under `key`, if any.
  void detach(ara::AraEngineKey key);

  bool holds(ara::AraEngineKey key) const;
  std::size_t size() const { return runtimes_.size(); }
  const std::shared_ptr<const daw::ProcessTimeline>& timeline() const { return timeline_; }

 private:
  friend void emit_engine_event(EngineEventHub& hub, AraStatusUpdate update);
  friend void detect_projection_changes(EngineEventHub& hub,
                                        std::shared_ptr<const daw::ProcessTimeline> timeline);
  friend void engine_plugin_sweep(EngineEventHub& hub);

  struct Binding {
    ara::AraEngineKey key;
    std::shared_ptr<EngineAraRuntime> runtime;
  };

  // Kept sorted by (effect runtime id, generation): the sweep reports in that order.
  std::vector<Binding> runtimes_;
  std::shared_ptr<const daw::ProcessTimeline> timeline_;
  std::shared_ptr<AraStatusRecorder> recorder_;
  BackendEventSink events_;
};

std::unique_ptr<EngineEventHub> new_engine_event_hub(BackendEventSink events,
                                                     std::shared_ptr<AraStatusRecorder> recorder);

// Records the update and raises the answered status, if any.
void emit_engine_event(EngineEventHub& hub, AraStatusUpdate update);
// Compares `timeline` with the one the runtimes follow; on a tempo or meter change every
// runtime is re-attached, each failure dropped and reported. The new timeline is kept either
// way.
void detect_projection_changes(EngineEventHub& hub,
                               std::shared_ptr<const daw::ProcessTimeline> timeline);
// After the last turn: every runtime released, each reported stopped, in key order.
void engine_plugin_sweep(EngineEventHub& hub);

}  // namespace korvanel::runtime
