// The strip of one node in the block: taps, plan values, queued changes, mute and solo,
// meter, the smoothed mix into its destination and its sends.

#include <algorithm>
#include <array>

#include "daw/mixer/mixer.h"
#include "daw/mixer/smoothing.h"
#include "mix_kernels.h"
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
      strip.apply_constant_power_pan();
      return;
    case PendingParamKind::kMute:
    case PendingParamKind::kSendLevel:
    case PendingParamKind::kSendTrim:
      return;  // process_strip's and the sends' pass's
  }
  // A node strip's pan factors are the constant-power law of its pan, unless the strip is
  // fresh: only then must a gain change derive them.
  if (strip.fresh_pan()) {
    strip.apply_constant_power_pan();
  } else {
    strip.update_targets();
  }
}

}  // namespace

bool Mixer::folder_chain_soloed(std::uint64_t home) const noexcept {
  const auto output = node_outputs_.find(home);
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

std::size_t Mixer::pending_node_slot(std::uint64_t node) const noexcept {
  // Fibonacci hashing spreads small ids and hashed ids alike; linear probing from there.
  constexpr std::size_t kMask = kPendingNodeSlots - 1;
  std::size_t slot = static_cast<std::size_t>((node * 0x9E3779B97F4A7C15ull) >> 40) & kMask;
  while (pending_nodes_[slot].used && pending_nodes_[slot].node != node) slot = (slot + 1) & kMask;
  return slot;
}

void Mixer::index_pending_changes() noexcept {
  // The queue is in frame order. A counting pass per node, then one placing pass, lays each
  // node's indices side by side in frame order: the same index a sort by (node, position)
  // gives, in time linear in the queue.
  static_assert((kPendingNodeSlots & (kPendingNodeSlots - 1)) == 0);
  for (const std::uint16_t used : pending_nodes_used_) pending_nodes_[used] = PendingNodeSlot{};
  pending_nodes_used_.clear();
  const std::span<const PendingParamChange> waiting = waiting_.entries();
  for (const PendingParamChange& change : waiting) ++claim_pending_node_slot(change.node).count;
  std::uint16_t first = 0;
  for (const std::uint16_t used : pending_nodes_used_) {
    pending_nodes_[used].first = first;
    first = static_cast<std::uint16_t>(first + pending_nodes_[used].count);
  }
  pending_index_.resize(waiting.size());
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    PendingNodeSlot& entry = pending_nodes_[pending_node_slot(waiting[i].node)];
    pending_index_[entry.first + entry.filled++] = static_cast<std::uint16_t>(i);
  }
}

Mixer::PendingNodeSlot& Mixer::claim_pending_node_slot(std::uint64_t node) noexcept {
  const std::size_t slot = pending_node_slot(node);
  PendingNodeSlot& entry = pending_nodes_[slot];
  if (!entry.used) {
    entry.used = true;
    entry.node = node;
    pending_nodes_used_.push_back(static_cast<std::uint16_t>(slot));
  }
  return entry;
}

std::span<const std::uint16_t> Mixer::pending_changes_of(std::uint64_t node) const noexcept {
  const PendingNodeSlot& entry = pending_nodes_[pending_node_slot(node)];
  if (!entry.used) return {};
  return std::span<const std::uint16_t>(pending_index_).subspan(entry.first, entry.count);
}

void Mixer::write_taps(const StripInputs& in, const BlockState& block,
                       std::span<const float> input) noexcept {
  for (const std::uint64_t id : in.track_taps) {
    const auto slot = tap_layout_->slot_of(TapLayoutEntry::track(id));
    if (!slot || !tap_bank_.usable(*tap_layout_, *slot)) continue;
    const auto count = std::min<std::size_t>(tap_bank_.samples_per_tap(), input.size());
    std::copy_n(input.begin(), count, tap_bank_.slot_samples(*slot).begin());
    tap_bank_.set_written_length(*slot, count);
  }
  // A full ring takes only the frames it has room for; the rest of the block is dropped.
  // The first block the transport plays marks where the recording stands on the timeline.
  for (const std::uint64_t id : in.capture_taps) {
    const auto tap = taps_.find(id);
    if (tap == taps_.end()) continue;
    if (block.playing) tap->second.mark_next_frame(block.start);
    tap->second.write(input, 2);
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

bool Mixer::silenced(const StripInputs& in, const BlockState& block, const StripState& strip,
                     bool muted) const noexcept {
  const bool own_solo = strip.soloed && strip.solo_stamp == solo_generation_;
  return (block.plan_any_solo && !in.plan_solo_audible) || muted ||
         (any_solo_ && !own_solo && !folder_chain_soloed(in.home));
}

void Mixer::process_strip(StripInputs& in, const BlockState& block,
                          std::span<const float> rendered) noexcept {
  const std::span<const float> input = rendered.first(block.samples);
  write_taps(in, block, input);

  // The values are the strip home's record; the running gains are this pass's own, so that a
  // track's instrument and its bus of clips each ramp on their own towards the one strip.
  const auto pass = node_strips_.find(in.node);
  const bool linked = pass != node_strips_.end() && pass->second.linked;
  in.home = linked ? pass->second.home : in.node;
  const auto stored = linked ? node_strips_.find(in.home) : pass;
  if (const SendList* sends = sends_of(in.home)) in.sends = *sends;
  StripState strip = stored != node_strips_.end() ? stored->second : StripState{};
  if (pass != stored && pass != node_strips_.end()) take_running_gains(strip, pass->second);
  const auto store = [&] {
    if (stored == node_strips_.end()) return;
    if (pass == stored) {
      stored->second = strip;
      return;
    }
    StripState& record = stored->second;
    const StripState running = record;
    record = strip;
    take_running_gains(record, running);
    if (pass != node_strips_.end()) take_running_gains(pass->second, strip);
  };

  refresh_from_plan(strip, in.plan_values);

  float factor = silenced(in, block, strip, strip.muted) ? 0.0f : 1.0f;
  seed(strip, factor, block.c);
  if (const SharedMeterCell* cell = meter_of(in.node); cell != nullptr && *cell) {
    (*cell)->measure_scaled(input, strip.gain_left, strip.gain_right);
  }
  const std::span<const PendingParamChange> waiting = waiting_.entries();
  const std::span<const std::uint16_t> changes =
      waiting.empty() ? std::span<const std::uint16_t>() : pending_changes_of(in.home);
  // A mute switching within the block, or a send, has to land on its frame.
  bool switches = false;
  for (const std::uint16_t index : changes) {
    const PendingParamChange& change = waiting[index];
    if (change.frame_offset < block.frames &&
        (change.kind == PendingParamKind::kMute || is_send_kind(change.kind))) {
      switches = true;
      break;
    }
  }
  if (factor == 0.0f && settled_silent(strip) && !switches) {
    store();  // settled silent: nothing to mix; queued changes wait for the block's end
    return;
  }

  const std::span<float> destination = strip_destination(in, block);
  const std::array<float, 4> start = {strip.smoothed_gain_left, strip.smoothed_gain_right,
                                      strip.smoothed_pan_left, strip.smoothed_pan_right};
  const bool muted_at_start = strip.muted;
  const bool settled = strip.smoothed_gain_left == factor * strip.gain_left &&
                       strip.smoothed_gain_right == factor * strip.gain_right &&
                       strip.smoothed_pan_left == factor * strip.pan_left &&
                       strip.smoothed_pan_right == factor * strip.pan_right;
  if (settled && changes.empty()) {
    add_scaled_stereo(destination.data(), input.data(), block.frames, strip.smoothed_gain_left,
                      strip.smoothed_gain_right);
  } else {
    std::size_t next = 0;  // the strip's changes, in frame order
    const auto frame_of = [&](std::size_t k) -> std::size_t {
      return k < changes.size() ? waiting[changes[k]].frame_offset : block.frames;
    };
    std::size_t next_frame = frame_of(0);  // the frame of the next one: one compare a frame
    for (std::size_t j = 0; j < block.frames; ++j) {
      for (; next_frame == j; next_frame = frame_of(++next)) {
        const PendingParamChange& change = waiting[changes[next]];
        if (is_send_kind(change.kind)) continue;  // the sends' pass applies them
        if (change.kind == PendingParamKind::kMute) {
          strip.muted = change.value >= 0.5f;
          factor = silenced(in, block, strip, strip.muted) ? 0.0f : 1.0f;
        } else {
          apply_queued(strip, change);
        }
        pending_applied_[changes[next]] = 1;
      }
      smooth_step(strip.smoothed_gain_left, factor * strip.gain_left, block.c);
      smooth_step(strip.smoothed_gain_right, factor * strip.gain_right, block.c);
      smooth_step(strip.smoothed_pan_left, factor * strip.pan_left, block.c);
      smooth_step(strip.smoothed_pan_right, factor * strip.pan_right, block.c);
      destination[2 * j] += strip.smoothed_gain_left * input[2 * j];
      destination[2 * j + 1] += strip.smoothed_gain_right * input[2 * j + 1];
    }
  }
  store();

  if (switches) {
    mix_sends_in_pieces(in, input, block, strip, start, muted_at_start, changes);
  } else {
    mix_sends(in.sends, input, block, strip, factor, start);
  }
}

void Mixer::mix_sends_in_pieces(const StripInputs& in, std::span<const float> input,
                                const BlockState& block, const StripState& strip,
                                std::array<float, 4> start, bool muted,
                                std::span<const std::uint16_t> changes) noexcept {
  // Each piece starts from the strip's running gains where the last ended (before the send's
  // amount), so that only the changed send or the mute moves at its frame.
  const std::array<float, 4> targets = {strip.gain_left, strip.gain_right, strip.pan_left,
                                        strip.pan_right};
  float factor = silenced(in, block, strip, muted) ? 0.0f : 1.0f;
  std::size_t from = 0;
  const auto mix_to = [&](std::size_t frame) {
    if (frame <= from) return;
    mix_sends(in.sends, input, block, strip, factor, start, from, frame - from);
    for (std::size_t j = from; j < frame; ++j) {
      for (std::size_t k = 0; k < 4; ++k) smooth_step(start[k], factor * targets[k], block.c);
    }
    from = frame;
  };
  const std::span<const PendingParamChange> waiting = waiting_.entries();
  for (const std::uint16_t index : changes) {
    const PendingParamChange& change = waiting[index];
    if (change.frame_offset >= block.frames) break;
    const bool mute = change.kind == PendingParamKind::kMute;
    if (!mute && !is_send_kind(change.kind)) continue;
    mix_to(change.frame_offset);
    if (mute) {
      factor = silenced(in, block, strip, change.value >= 0.5f) ? 0.0f : 1.0f;
    } else {
      apply_now(change.kind, change.value, change.node, change.target);
      pending_applied_[index] = 1;
    }
  }
  mix_to(block.frames);
}

void Mixer::mix_sends(std::span<const SendEntry> sends, std::span<const float> input,
                      const BlockState& block, const StripState& strip, float factor,
                      const std::array<float, 4>& start, std::size_t first,
                      std::size_t frames) noexcept {
  // Each send moves from the block's start values (post-fader gains or pre-fader pan factors)
  // times its amount towards the strip's targets. All of them run in one pass over the input:
  // the same steps per send as one pass each, with the sends' ramps side by side.
  struct Ramp {
    float* bus;
    float left;
    float right;
    float target_left;
    float target_right;
  };
  constexpr std::size_t kFused = 16;
  const float* in = input.data() + 2 * first;
  std::array<Ramp, kFused> ramps;
  std::size_t count = 0;
  bool moving = false;
  const auto flush = [&] {
    if (count == 0) return;
    if (!moving) {
      for (std::size_t s = 0; s < count; ++s) {
        add_stereo_scaled(ramps[s].bus, in, frames, ramps[s].left, ramps[s].right);
      }
    } else {
      for (std::size_t j = 0; j < frames; ++j) {
        const float in_left = in[2 * j];
        const float in_right = in[2 * j + 1];
        for (std::size_t s = 0; s < count; ++s) {
          Ramp& ramp = ramps[s];
          smooth_step(ramp.left, ramp.target_left, block.c);
          smooth_step(ramp.right, ramp.target_right, block.c);
          ramp.bus[2 * j] += in_left * ramp.left;
          ramp.bus[2 * j + 1] += in_right * ramp.right;
        }
      }
    }
    count = 0;
    moving = false;
  };
  for (const SendEntry& send : sends) {
    // A send to a return the mixer does not have is ignored.
    if (!(send.gain * send.trim > 0.0f) || send.target >= kBusSlots) continue;
    auto& bus = return_buffers_[send.target];
    if (!return_touched_[send.target]) {
      std::fill_n(bus.begin(), block.samples, 0.0f);
      return_touched_[send.target] = true;
    }
    const float g = send.gain * send.trim;
    const float pair_left = send.post_fader ? strip.gain_left : strip.pan_left;
    const float pair_right = send.post_fader ? strip.gain_right : strip.pan_right;
    Ramp& ramp = ramps[count++];
    ramp.bus = bus.data() + 2 * first;
    ramp.left = g * (send.post_fader ? start[0] : start[2]);
    ramp.right = g * (send.post_fader ? start[1] : start[3]);
    ramp.target_left = factor * g * pair_left;
    ramp.target_right = factor * g * pair_right;
    moving = moving || ramp.left != ramp.target_left || ramp.right != ramp.target_right;
    if (count == kFused) flush();
  }
  flush();
}

}  // namespace daw::mixer
