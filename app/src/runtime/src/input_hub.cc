/*
 * Builds the input source behind each mixer track and keeps, per track, the input key it holds in
 * the shared input hub. build_with_taps turns a resolved input into nothing, a track or return
 * output tap, or a MixerInputSource subscribed through the hub, and records the key in
 * active_keys_. Capture preparation subscribes with a longer ring and a clock, and records the key
 * in capture_keys_. Removal, release and sync gather keys from both maps, drop the hub endpoints
 * that are no longer wanted and close the streams left idle. The key maps are locked before the
 * hub, not inside it, except on one failure path.
 */
#include "korvanel/runtime/input_hub.h"

#include <algorithm>
#include <set>
#include <type_traits>
#include <utility>

#include "daw/audio_engine/output_mapper.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/mixer/output_taps.h"
#include "korvanel/runtime/mixer_input_source.h"

namespace korvanel::runtime {
namespace {

using daw::AudioEngineError;

// The two spellings of the hub's poison text are both what callers see: the build path
// writes the lock's name with an underscore.
constexpr const char* kBuildHubPoisoned = "input_hub mutex poisoned";
// A capture worker drains every few milliseconds but may be late under load; its ring holds
// as much as a mixer capture tap's, a fifth of a second at least.
constexpr double kCaptureRingSeconds = 0.2;
constexpr const char* kHubPoisoned = "input hub mutex poisoned";
constexpr const char* kActivePoisoned = "active input keys mutex poisoned";
constexpr const char* kCapturePoisoned = "capture input keys mutex poisoned";
constexpr const char* kCapturePreparePoisoned = "capture keys mutex poisoned";

// Appends `key` unless an equal key is already kept.
void keep_unique(std::vector<InputKey>& kept, InputKey key) {
  if (std::find(kept.begin(), kept.end(), key) == kept.end()) kept.push_back(std::move(key));
}

// All endpoints are removed before the single close pass, so a stream is closed once every key
// naming it is gone.
void remove_registrations(InputFanout& fanout, const std::vector<InputKey>& keys) {
  for (const InputKey& key : keys)
    fanout.remove_endpoint(key);
  fanout.close_idle_streams();
}

}  // namespace

RealMixerInputSourceFactory::RealMixerInputSourceFactory(SharedInputHub hub)
    : hub_(std::move(hub)) {}

// A poisoned map is skipped silently.
void RealMixerInputSourceFactory::forget_active_key(const std::string& track_id) {
  if (auto keys = active_keys_.lock()) (*keys)->erase(track_id);
}

daw::Expected<TrackInputBuild, AudioEngineError> RealMixerInputSourceFactory::build_with_taps(
    const std::string& track_id, const ResolvedMixerInput& input) {
  // With no input, the track's key leaves active_keys_, but the hub endpoint stays until the next
  // sync or removal.
  if (!input) {
    forget_active_key(track_id);
    return TrackInputBuild{};
  }
  if (const auto* tap = std::get_if<TrackOutputSource>(&*input)) {
    forget_active_key(track_id);
    TrackInputBuild build;
    build.source = std::make_unique<daw::mixer::TrackOutputTap>(tap->track_id);
    // The tap request names the input node of the track being tapped, not the track being built.
    build.taps.emplace_back(TrackTapRequest{daw::audio_graph::track_input_node_id(tap->track_id)});
    return build;
  }
  if (const auto* tap = std::get_if<ReturnOutputSource>(&*input)) {
    forget_active_key(track_id);
    // The return bus index comes from the trailing part of the return id.
    const std::uint8_t index = daw::mixer::parse_trailing_index(tap->return_id);
    TrackInputBuild build;
    build.source = std::make_unique<daw::mixer::ReturnOutputTap>(
        index, "ReturnOutputTap(index=" + std::to_string(index) + ")");
    build.taps.emplace_back(ReturnTapRequest{index});
    return build;
  }

  const auto& port =
      std::get<ResolvedInputPortSource<std::optional<routing::ResolvedInputPort>>>(*input).port;
  if (!port) {
    forget_active_key(track_id);
    return TrackInputBuild{};
  }
  const InputKey key = port->input_key();
  // A poisoned map only loses the bookkeeping; the track still gets its input.
  if (auto keys = active_keys_.lock()) (**keys).insert_or_assign(track_id, key);

  std::shared_ptr<InputConsumer> consumer;
  std::uint32_t sample_rate = 0;
  {
    // The hub stays locked across subscribe and the channel check, so a rejected port's endpoint
    // is removed before any other caller sees it.
    auto fanout = hub_->lock();
    if (!fanout) return daw::Unexpected(AudioEngineError::io(kBuildHubPoisoned));
    sample_rate = (*fanout)->engine_sample_rate();
    auto subscribed = (*fanout)->subscribe(key);
    if (!subscribed) return daw::Unexpected(std::move(subscribed.error()));
    consumer = std::move(*subscribed);

    const std::uint16_t native = daw::audio_engine::channel_count_or_one(consumer->channel_count());
    // A port that reaches past the stream's native channel count is undone: its endpoint goes, its
    // stream may close, and its key is forgotten before the error is returned.
    if (!port->fits_within(native)) {
      const auto [first, count] = port->channel_span();
      (*fanout)->remove_endpoint(key);
      (*fanout)->close_idle_streams();
      forget_active_key(track_id);  // the one nesting: "active input keys" inside "input hub"
      return daw::Unexpected(AudioEngineError::unsupported_config(
          "input port range (" + std::to_string(first) + ", " + std::to_string(count) +
          ") exceeds native " + std::to_string(native) + "ch"));
    }
  }

  auto source = MixerInputSource::create(std::move(consumer), key, sample_rate);
  if (!source)
    return daw::Unexpected(AudioEngineError::io("audio_interface_input: " + source.error()));
  TrackInputBuild build;
  build.source = std::move(*source);
  return build;
}

// Collects the track's key from both maps without duplicates, then releases those endpoints in the
// hub.
daw::Expected<void, AudioEngineError> RealMixerInputSourceFactory::remove_track_input_runtime_state(
    const std::string& track_id) {
  std::vector<InputKey> kept;
  {
    auto keys = active_keys_.lock();
    if (!keys) return daw::Unexpected(AudioEngineError::io(kActivePoisoned));
    if (auto found = (*keys)->find(track_id); found != (*keys)->end()) {
      kept.push_back(std::move(found->second));
      (*keys)->erase(found);
    }
  }
  {
    auto keys = capture_keys_.lock();
    if (!keys) return daw::Unexpected(AudioEngineError::io(kCapturePoisoned));
    if (auto found = (*keys)->find(track_id); found != (*keys)->end()) {
      keep_unique(kept, std::move(found->second));
      (*keys)->erase(found);
    }
  }
  auto fanout = hub_->lock();
  if (!fanout) return daw::Unexpected(AudioEngineError::io(kHubPoisoned));
  remove_registrations(**fanout, kept);
  return {};
}

// Returns how many endpoints were removed; a poisoned active map or hub returns 0 with nothing
// removed. If the capture map is poisoned, only active keys count as wanted.
std::uint64_t RealMixerInputSourceFactory::sync_fanout() {
  std::set<InputKey> wanted;
  {
    auto keys = active_keys_.lock();
    if (!keys) return 0;
    for (const auto& [track, key] : **keys)
      wanted.insert(key);
  }
  if (auto keys = capture_keys_.lock()) {
    for (const auto& [track, key] : **keys)
      wanted.insert(key);
  }
  auto fanout = hub_->lock();
  if (!fanout) return 0;
  std::uint64_t removed = 0;
  // The hub's entries are copied out, so removing endpoints during the loop is allowed.
  for (const auto& [key, device] : (*fanout)->iter_entries()) {
    if (wanted.contains(key)) continue;
    (*fanout)->remove_endpoint(key);
    ++removed;
  }
  (*fanout)->close_idle_streams();
  return removed;
}

// Empties both key maps and removes each key's endpoint once, closing streams that become idle.
daw::Expected<void, AudioEngineError> RealMixerInputSourceFactory::release_all_inputs() {
  std::vector<InputKey> kept;
  {
    auto keys = active_keys_.lock();
    if (!keys) return daw::Unexpected(AudioEngineError::io(kActivePoisoned));
    for (auto& [track, key] : **keys)
      kept.push_back(std::move(key));
    (*keys)->clear();
  }
  {
    auto keys = capture_keys_.lock();
    if (!keys) return daw::Unexpected(AudioEngineError::io(kCapturePoisoned));
    for (auto& [track, key] : **keys)
      keep_unique(kept, std::move(key));
    (*keys)->clear();
  }
  auto fanout = hub_->lock();
  if (!fanout) return daw::Unexpected(AudioEngineError::io(kHubPoisoned));
  remove_registrations(**fanout, kept);
  return {};
}

// A rate change clears only the active keys and then resets the hub, which closes every stream.
// Capture keys stay recorded.
void RealMixerInputSourceFactory::set_fanout_generation(std::uint32_t sample_rate) {
  // Streams already open at this rate stay, with every track and capture reading them: a new
  // output stream at the same rate (the engine's start among them) changes nothing here.
  if (auto fanout = hub_->lock(); fanout && (*fanout)->engine_sample_rate() == sample_rate) {
    return;
  }
  if (auto keys = active_keys_.lock()) (*keys)->clear();
  if (auto fanout = hub_->lock()) (*fanout)->set_engine_sample_rate(sample_rate);
}

daw::Expected<std::shared_ptr<InputConsumer>, AudioEngineError>
RealMixerInputSourceFactory::capture_input_keys_prepare(
    const std::string& track_id, const InputKey& key, std::shared_ptr<const OutputTimingCell> clock) {
  // Subscribes with a ring of at least kCaptureRingSeconds and the output clock that marks where
  // recording starts.
  std::shared_ptr<InputConsumer> consumer;
  {
    auto fanout = hub_->lock();
    if (!fanout) return daw::Unexpected(AudioEngineError::io(kHubPoisoned));
    auto subscribed = (*fanout)->subscribe(key, kCaptureRingSeconds, std::move(clock));
    if (!subscribed) return daw::Unexpected(std::move(subscribed.error()));
    consumer = std::move(*subscribed);
  }
  auto keys = capture_keys_.lock();
  // The consumer goes; its registration stays until the next sync.
  if (!keys) return daw::Unexpected(AudioEngineError::io(kCapturePreparePoisoned));
  (**keys).insert_or_assign(track_id, key);
  return consumer;
}

void RealMixerInputSourceFactory::capture_input_keys_remove(const std::string& track_id) {
  if (auto keys = capture_keys_.lock()) (*keys)->erase(track_id);
}

void RealMixerInputSourceFactory::capture_input_keys_clear() {
  if (auto keys = capture_keys_.lock()) (*keys)->clear();
}

// The hub is an InputFanout behind a mutex named "input hub", built with the given backend and
// sample rate.
SharedInputHub make_input_hub(std::shared_ptr<daw::audio_device::AudioBackend> backend,
                              std::uint32_t sample_rate) {
  return std::make_shared<daw::PoisonMutex<InputFanout>>("input hub", std::move(backend),
                                                         sample_rate);
}

}  // namespace korvanel::runtime
