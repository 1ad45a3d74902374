/*
 * EngineEventHub binds ARA engine keys to attached runtimes, kept sorted by effect runtime id then
 * generation, along with the latest process timeline and an optional status recorder. attach ties
 * a runtime to the current timeline before binding it. detect_projection_changes stores each new
 * timeline and reattaches every runtime when tempo or meter moved, dropping those that fail, and
 * engine_plugin_sweep releases all of them when the engine stops. Each outcome goes through
 * emit_engine_event, which asks the recorder for a bridge status and forwards only the ones it
 * returns to the backend event sink.
 */
#include "korvanel/runtime/engine/engine_event_hub.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace korvanel::runtime {

namespace {

// Orders lexicographically, e.g. (3, 7) before (4, 0) and (4, 0) before (4, 1); attach relies on
// this order for lower_bound.
bool key_less(const ara::AraEngineKey& a, const ara::AraEngineKey& b) {
  return std::tie(a.effect_runtime_id, a.generation) < std::tie(b.effect_runtime_id, b.generation);
}

// Only tempo and meter matter to a runtime; the loop range and the revision do not.
bool tempo_or_meter_differs(const daw::ProcessTimeline& a, const daw::ProcessTimeline& b) {
  return !(a.tempo() == b.tempo()) || !(a.time_signatures() == b.time_signatures());
}

constexpr const char* kEngineStoppedText = "engine stopped";

}  // namespace

EngineEventHub::EngineEventHub(BackendEventSink events, std::shared_ptr<AraStatusRecorder> recorder)
    : timeline_(std::make_shared<const daw::ProcessTimeline>()),
      recorder_(std::move(recorder)),
      events_(std::move(events)) {}

void EngineEventHub::set_timeline(std::shared_ptr<const daw::ProcessTimeline> timeline) {
  // A null timeline is ignored, keeping timeline_ non-null so its revision can be read.
  if (timeline) timeline_ = std::move(timeline);
}

void EngineEventHub::attach(ara::AraEngineKey key, std::shared_ptr<EngineAraRuntime> runtime) {
  // The revision is read before attaching, so the status names the timeline the runtime was
  // offered.
  const std::uint64_t revision = timeline_->revision();
  // A null runtime is reported as an attach failure instead of being bound.
  daw::Status attached = runtime ? runtime->attach(timeline_)
                                 : daw::Status(daw::fail(std::string("no runtime to attach")));
  if (!attached) {
    // On failure nothing is bound, and a runtime already held under this key stays in place.
    emit_engine_event(*this, {std::move(attached).error(), key, revision, AraStatusKind::Attach});
    return;
  }
  const auto at = std::lower_bound(
      runtimes_.begin(), runtimes_.end(), key,
      [](const Binding& b, const ara::AraEngineKey& k) { return key_less(b.key, k); });
  // An existing key is replaced in place, so keys stay unique and the order holds.
  if (at != runtimes_.end() && at->key == key) {
    // The runtime held before under this key is released here.
    at->runtime = std::move(runtime);
  } else {
    runtimes_.insert(at, Binding{key, std::move(runtime)});
  }
  emit_engine_event(*this, {std::nullopt, key, revision, AraStatusKind::Attach});
}

void EngineEventHub::detach(ara::AraEngineKey key) {
  const auto at = std::find_if(runtimes_.begin(), runtimes_.end(),
                               [&](const Binding& b) { return b.key == key; });
  // Erasing keeps the remaining bindings in key order; an unknown key is ignored, with no status
  // raised.
  if (at != runtimes_.end()) runtimes_.erase(at);
}

bool EngineEventHub::holds(ara::AraEngineKey key) const {
  return std::any_of(runtimes_.begin(), runtimes_.end(),
                     [&](const Binding& b) { return b.key == key; });
}

std::unique_ptr<EngineEventHub> new_engine_event_hub(BackendEventSink events,
                                                     std::shared_ptr<AraStatusRecorder> recorder) {
  return std::make_unique<EngineEventHub>(std::move(events), std::move(recorder));
}

void emit_engine_event(EngineEventHub& hub, AraStatusUpdate update) {
  // Without a recorder no event goes out; the recorder can also decline an update by returning
  // nothing, and an empty event sink drops the status.
  if (!hub.recorder_) return;
  std::optional<protocol::AraBridgeStatus> status =
      hub.recorder_->record_status(std::move(update));
  if (status && hub.events_) hub.events_(backend_event::AraBridgeStatus{std::move(*status)});
}

void detect_projection_changes(EngineEventHub& hub,
                               std::shared_ptr<const daw::ProcessTimeline> timeline) {
  if (!timeline) return;
  const bool changed = tempo_or_meter_differs(*hub.timeline_, *timeline);
  // The new timeline is stored even when tempo and meter match, so later attach calls and statuses
  // use its revision.
  hub.timeline_ = std::move(timeline);
  if (!changed) return;

  // Failures are collected first and detached after the loop, because detach erases from runtimes_
  // while it is being walked.
  std::vector<std::pair<ara::AraEngineKey, std::string>> failures;
  for (const EngineEventHub::Binding& binding : hub.runtimes_) {
    daw::Status attached = binding.runtime->attach(hub.timeline_);
    if (!attached) failures.emplace_back(binding.key, std::move(attached).error());
  }
  const std::uint64_t revision = hub.timeline_->revision();
  // Each failed runtime is dropped and reported as Reattach with its error text; runtimes that
  // reattached raise no event.
  for (auto& [key, text] : failures) {
    hub.detach(key);
    emit_engine_event(hub, {std::move(text), key, revision, AraStatusKind::Reattach});
  }
}

void engine_plugin_sweep(EngineEventHub& hub) {
  // Already in key order.
  std::vector<EngineEventHub::Binding> swept = std::move(hub.runtimes_);
  // A moved-from vector is valid but unspecified, so it is cleared to leave runtimes_ surely
  // empty.
  hub.runtimes_.clear();
  const std::uint64_t revision = hub.timeline_->revision();
  for (EngineEventHub::Binding& binding : swept) {
    // Each runtime is released before its EngineStopped status goes out.
    binding.runtime.reset();
    emit_engine_event(hub, {std::string(kEngineStoppedText), binding.key, revision,
                            AraStatusKind::EngineStopped});
  }
}

}  // namespace korvanel::runtime
