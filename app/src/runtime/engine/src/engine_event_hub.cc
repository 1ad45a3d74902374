#include "korvanel/runtime/engine/engine_event_hub.h"

#include <algorithm>
#include <utility>

namespace korvanel::runtime {

EngineEventHub::EngineEventHub(BackendEventSink events,
                               std::shared_ptr<AraStatusRecorder> recorder)
    : timeline_(std::make_shared<const daw::ProcessTimeline>()),
      recorder_(std::move(recorder)),
      events_(std::move(events)) {}

void EngineEventHub::attach(ara::AraEngineKey, std::shared_ptr<EngineAraRuntime>) {}

void EngineEventHub::detach(ara::AraEngineKey) {}

bool EngineEventHub::holds(ara::AraEngineKey) const { return false; }

std::unique_ptr<EngineEventHub> new_engine_event_hub(BackendEventSink events,
                                                     std::shared_ptr<AraStatusRecorder> recorder) {
  return std::make_unique<EngineEventHub>(std::move(events), std::move(recorder));
}

void emit_engine_event(EngineEventHub&, AraStatusUpdate) {}

void detect_projection_changes(EngineEventHub& hub,
                               std::shared_ptr<const daw::ProcessTimeline> timeline) {
  hub.timeline_ = std::move(timeline);
}

void engine_plugin_sweep(EngineEventHub& hub) { hub.runtimes_.clear(); }

}  // namespace korvanel::runtime
