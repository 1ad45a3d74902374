// The strip of one node in the block: taps, plan values, queued changes, mute and solo,
// meter, the smoothed mix into its destination and its sends.

#include <algorithm>

#include "daw/mixer/mixer.h"
#include "daw/mixer/smoothing.h"
#include "strip_block.h"

namespace daw::mixer {
namespace {

void apply_queued(StripState& strip, const PendingParamChange& change) noexcept {
  switch (change.kind) {
    case PendingParamKind::kVolume:
      strip.volume = gain_from_db(change.value);
      break;
    case PendingParamKind::kTrim:
      strip.trim = gain_from_db(change.value);
      break;
    case PendingParamKind::kPan:
      strip.pan = clamp_pan(change.value);
      break;
  }
  strip.apply_constant_power_pan();
}

}  // namespace

bool Mixer::folder_chain_soloed(std::uint64_t node) const noexcept {
  const auto output = node_outputs_.find(node);
  if (output == node_outputs_.end()) return false;
  std::uint8_t slot = output->second;
  // At most 16 routes are followed: 17 folder buses in all.
  for (std::size_t hops = 0; slot < kBusSlots; ++hops) {
    const StripState& strip = folder_strips_[slot];
    if (strip.soloed && strip.solo_stamp == solo_generation_) return true;
    if (hops == kBusSlots || !bus_routes_[slot].enabled) return false;
    slot = bus_routes_[slot].target;
  }
  return false;
}

void Mixer::apply_pending_for(std::uint64_t node, std::size_t frame, StripState& strip,
                              std::size_t& cursor) noexcept {
  // The queue is in frame order: `cursor` walks it once per strip and block.
  while (cursor < pending_.size() && pending_[cursor].frame_offset <= frame) {
    const PendingParamChange& change = pending_[cursor];
    if (change.node == node && change.frame_offset == frame) {
      apply_queued(strip, change);
      pending_applied_[cursor] = 1;
    }
    ++cursor;
  }
}

void Mixer::write_taps(const StripInputs& in, std::span<const float> input) noexcept {
  for (const std::uint64_t id : in.track_taps) {
    const auto slot = tap_layout_->slot_of(TapLayoutEntry::track(id));
    if (!slot || !tap_bank_.usable(*tap_layout_, *slot)) continue;
    const auto count = std::min<std::size_t>(tap_bank_.samples_per_tap(), input.size());
    std::copy_n(input.begin(), count, tap_bank_.slot_samples(*slot).begin());
    tap_bank_.set_written_length(*slot, count);
  }
  for (const std::uint64_t id : in.capture_taps) {
    if (const auto tap = taps_.find(id); tap != taps_.end()) tap->second.push_some(input);
  }
}

std::span<float> Mixer::strip_destination(const StripInputs& in,
                                          const BlockState& block) noexcept {
  const auto& tables = *graph_tables_;
  std::optional<std::size_t> output;
  if (const auto found = tables.track_nodes.find(in.node); found != tables.track_nodes.end()) {
    output = found->second;
  } else if (const auto member = tables.track_nodes.find(in.member);
             member != tables.track_nodes.end()) {
    output = member->second;
  } else if (const std::string* key = key_of(in.member)) {
    if (const auto named = tables.track_names.find(*key); named != tables.track_names.end()) {
      output = named->second;
    }
  }
  if (output && *output < tables.output_buffers.size()) {
    return std::span<float>(graph_tables_->output_buffers[*output]).first(block.samples);
  }
  if (in.folder && *in.folder < kBusSlots) {
    const std::uint8_t slot = *in.folder;
    if (!folder_touched_[slot]) {
      std::fill_n(folder_buffers_[slot].begin(), block.samples, 0.0f);
      folder_touched_[slot] = true;
    }
    return std::span<float>(folder_buffers_[slot]).first(block.samples);
  }
  return block.main;
}

void Mixer::process_strip(const StripInputs& in, const BlockState& block) noexcept {
  const std::span<const float> input = std::span<const float>(scratch_).first(block.samples);
  write_taps(in, input);

  const auto stored = node_strips_.find(in.node);
  StripState strip = stored != node_strips_.end() ? stored->second : StripState{};
  const auto store = [&] {
    if (stored != node_strips_.end()) stored->second = strip;
  };

  refresh_from_plan(strip, in.plan_values);

  const bool own_solo = strip.soloed && strip.solo_stamp == solo_generation_;
  const bool silenced = (block.plan_any_solo && !in.plan_solo_audible) || strip.muted ||
                        (any_solo_ && !own_solo && !folder_chain_soloed(in.node));
  const float factor = silenced ? 0.0f : 1.0f;
  seed(strip, factor);
  if (const SharedMeterCell* cell = meter_of(in.node); cell != nullptr && *cell) {
    (*cell)->measure_scaled(input, strip.gain_left, strip.gain_right);
  }
  if (factor == 0.0f && settled_silent(strip)) {
    store();  // settled silent: nothing to mix; queued changes wait for the block's end
    return;
  }

  const std::span<float> destination = strip_destination(in, block);
  const float start_gain_left = strip.smoothed_gain_left;
  const float start_gain_right = strip.smoothed_gain_right;
  const float start_pan_left = strip.smoothed_pan_left;
  const float start_pan_right = strip.smoothed_pan_right;
  std::size_t cursor = 0;
  const bool has_changes = !pending_.empty();
  for (std::size_t j = 0; j < block.frames; ++j) {
    if (has_changes) apply_pending_for(in.node, j, strip, cursor);
    smooth_step(strip.smoothed_gain_left, factor * strip.gain_left, block.c);
    smooth_step(strip.smoothed_gain_right, factor * strip.gain_right, block.c);
    smooth_step(strip.smoothed_pan_left, factor * strip.pan_left, block.c);
    smooth_step(strip.smoothed_pan_right, factor * strip.pan_right, block.c);
    destination[2 * j] += strip.smoothed_gain_left * input[2 * j];
    destination[2 * j + 1] += strip.smoothed_gain_right * input[2 * j + 1];
  }
  store();

  for (const SendEntry& send : in.sends) {
    // A send to a return the mixer does not have is ignored.
    if (!(send.gain * send.trim > 0.0f) || send.target >= kBusSlots) continue;
    auto& bus = return_buffers_[send.target];
    if (!return_touched_[send.target]) {
      std::fill_n(bus.begin(), block.samples, 0.0f);
      return_touched_[send.target] = true;
    }
    sum_smoothed(bus, input, block.frames, strip, send,
                 send.post_fader ? start_gain_left : start_pan_left,
                 send.post_fader ? start_gain_right : start_pan_right, block.c, factor);
  }
}

}  // namespace daw::mixer
