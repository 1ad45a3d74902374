// One block of the mix along the installed plan: nodes, folder buses, return buses, master.

#include <algorithm>
#include <cmath>

#include "daw/core/fatal.h"
#include "daw/mixer/mixer.h"
#include "daw/mixer/smoothing.h"
#include "mix_kernels.h"
#include "strip_block.h"

namespace daw::mixer {
namespace {

// process treats an output of 2^33 samples or more as invalid and leaves it zeroed.
constexpr std::size_t kMaxOutputSamples = std::size_t{1} << 33;

// The loops that follow index buffers up to `samples` with no bounds checks, so a short buffer
// stops here instead.
void require_room(std::size_t have, std::size_t need) noexcept {
  if (have < need) fatal("mixer buffer shorter than the block");
}

// Adds `source` into `destination` with the strip's smoothed post-fader gains.
void mix_smoothed(StripState& strip, float factor, std::span<const float> source,
                  std::span<float> destination, std::size_t frames, float c) noexcept {
  // The targets include `factor`, which is 0 when muted and 1 otherwise. The smoothed gains step
  // toward the targets once per frame. Samples are interleaved: even indices are left and odd
  // indices are right, so frames = 2 writes destination[0..3].
  const float target_left = factor * strip.gain_left;
  const float target_right = factor * strip.gain_right;
  for (std::size_t j = 0; j < frames; ++j) {
    smooth_step(strip.smoothed_gain_left, target_left, c);
    smooth_step(strip.smoothed_gain_right, target_right, c);
    destination[2 * j] += strip.smoothed_gain_left * source[2 * j];
    destination[2 * j + 1] += strip.smoothed_gain_right * source[2 * j + 1];
  }
}

// Nothing is measured when there is no cell or the cell is empty. The samples are measured scaled
// by the strip's target gains, not its smoothed gains.
void raise_meter(const SharedMeterCell* cell, std::span<const float> samples, float left,
                 float right) noexcept {
  if (cell != nullptr && *cell) (*cell)->measure_scaled(samples, left, right);
}

}  // namespace

// Runs in a fixed order. It zeroes the buffers and settles the waiting changes, then walks the
// plan's entries, handing some of them to the render pool. Then it applies the changes no strip
// reached, runs the folder buses, delays the main mix and the outputs for return latency, mixes in
// the return buses, and finally runs the master.
void Mixer::process(std::uint64_t start, std::uint32_t sample_rate, std::span<float> output,
                    TransportPhase phase) noexcept {
  // The output is zeroed first, so the early return below still leaves silence.
  std::fill(output.begin(), output.end(), 0.0f);
  if (output.size() >= kMaxOutputSamples || sample_rate == 0) return;
  // A trailing odd sample is never written. For example, 7 samples give frames = 3 and samples =
  // 6, and output[6] stays zero.
  const std::size_t frames = output.size() / 2;
  const std::size_t samples = frames * 2;
  require_room(scratch_.size(), samples);
  const bool playing = phase == TransportPhase::kPlaying;
  const ProcessContext& context = context_tracker_.update(
      *timeline_, start, sample_rate, static_cast<std::uint32_t>(frames), playing);

  // The bus passes skip any bus whose flag is still false, so the flags must start the block
  // cleared.
  return_touched_.fill(false);
  folder_touched_.fill(false);
  for (auto& buffer : graph_tables_->output_buffers) {
    require_room(buffer.size(), samples);
    std::fill_n(buffer.begin(), samples, 0.0f);
  }
  for (auto& [node, buffer] : input_buffers_) {
    require_room(buffer.size(), samples);
    std::fill_n(buffer.begin(), samples, 0.0f);
  }

  // The plan is only read during the block; nothing installs one until it ends.
  if (!installed_plan_) fatal("Mixer always owns one installed render plan");
  const audio_graph::RenderPlan* const plan = installed_plan_.get();
  BlockState block;
  block.plan = plan;
  block.frames = frames;
  block.samples = samples;
  block.c = smoothing_coefficient(sample_rate);
  block.main = output.first(samples);
  block.plan_any_solo = plan->any_solo();
  block.start = start;
  block.playing = playing;
  // The flags for the changes now waiting are zeroed, so apply_leftover_changes can tell which of
  // them a strip applied during this block.
  const std::size_t waiting = waiting_.settle().size();
  std::fill_n(pending_applied_.begin(), waiting, 0);
  if (waiting != 0) index_pending_changes();

  const auto entries = plan->entries();
  std::size_t staged = 0;
  // Staging needs a pool whose slots can hold the whole block; otherwise every entry runs on this
  // thread.
  if (render_pool_ != nullptr && samples <= render_pool_->slot_samples()) {
    staged = stage_independent_nodes(context, phase, block);
  }
  std::size_t next_staged = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // stage_independent_nodes records entry indices in ascending order, so a single cursor is
    // enough. For example, with staged [1, 4], entry 1 uses slot 0 and entry 4 uses slot 1.
    if (next_staged < staged && render_pool_->slot_items()[next_staged] == i) {
      // The slot's flag says whether the helper rendered it or left the idle node to this walk.
      if (render_pool_->slot_flags()[next_staged] != 0) {
        // Only the rendering happened on the helper. Mixing into the buses still happens here, in
        // plan order, on this thread.
        mix_node(entries[i], context, block, render_pool_->slot(next_staged).first(samples));
      } else {
        run_node_entry(entries[i], context, phase, block);
      }
      ++next_staged;
      continue;
    }
    run_node_entry(entries[i], context, phase, block);
  }
  apply_leftover_changes(frames);
  run_folder_pass(*plan, context, block);

  // The main mix and each output buffer are delayed by the largest return latency before the
  // returns are added, so the dry paths line up with the slowest return bus.
  const std::uint32_t return_latency = plan->max_return_latency();
  if (return_latency != 0) {
    if (master_delay_line_) master_delay_line_->delay(block.main, return_latency);
    for (std::size_t i = 0; i < graph_tables_->output_buffers.size(); ++i) {
      graph_tables_->output_delay_lines[i].delay(
          std::span<float>(graph_tables_->output_buffers[i]).first(samples), return_latency);
    }
  }
  run_return_pass(*plan, context, block);
  run_master(*plan, context, block);
}

// A null source counts as active; run_node_entry returns as soon as it finds no source.
bool Mixer::node_active(std::uint64_t start, TransportPhase phase, const BlockState& block, MixerSource* source,
                        const TransportDeclick* declick) const noexcept {
  // With compensation running, every node renders every block so its delay line keeps time.
  if (source == nullptr || !source->is_silent_in(start, block.frames) ||
      block.plan->max_latency() != 0) {
    return true;
  }
  // A crossfade still owed from a jump keeps the node running for one more block.
  return phase == TransportPhase::kPlaying && declick != nullptr && declick->last_valid() &&
         declick->expected_position() != start &&
         (declick->last_left() != 0.0f || declick->last_right() != 0.0f);
}

// A stopped source that follows the transport is not rendered, but its delay line and its own
// chain still process the silent block. The compensation delay runs before the chain.
void Mixer::render_node_into(const audio_graph::PlanEntry& entry, const ProcessContext& context,
                             TransportPhase phase, const BlockState& block, MixerSource& source,
                             TransportDeclick* declick, std::span<float> out) noexcept {
  const std::uint64_t node = entry.node;
  const std::uint64_t start = context.sample_position;
  if (!(phase == TransportPhase::kStopped && source.follows_transport())) {
    source.render(context, out);
    if (source.follows_transport() && declick != nullptr) {
      if (phase == TransportPhase::kStopping) declick->process_stopping(start, out);
      if (phase == TransportPhase::kPlaying) declick->process_playing(start, out);
    }
  }

  // A node that has no delay line, such as one left without a line on the audio thread by
  // take_delay_line, passes through undelayed.
  if (block.plan->max_latency() != 0) {
    const std::uint32_t delay = block.plan->compensation_delay(node);
    if (delay != 0) {
      if (const auto line = node_delay_lines_.find(node); line != node_delay_lines_.end()) {
        line->second.delay(out, delay);
      }
    }
  }

  if (entry.own_chain) {
    if (const auto chain = effect_processors_.find(node); chain != effect_processors_.end()) {
      chain->second->process(context, {}, out);
    }
  }
}

// Points at process's context and block state, so it is used only while render_pool_->run runs;
// process reads the slots after run returns.
struct Mixer::StageJob {
  Mixer* mixer;
  const ProcessContext* context;
  TransportPhase phase;
  const BlockState* block;
};

// If fewer than render_pool_min_nodes_ entries qualify, it returns 0 without running the pool, and
// the serial walk renders every entry itself.
std::size_t Mixer::stage_independent_nodes(const ProcessContext& context, TransportPhase phase,
                                           const BlockState& block) noexcept {
  // A node is independent when it feeds its own strip and its source reads no tap: then its
  // render touches only its own source, declick, delay line and chain.
  const auto entries = block.plan->entries();
  const std::span<std::uint32_t> staged = render_pool_->slot_items();
  const std::size_t room = staged.size();
  std::size_t count = 0;
  for (std::size_t i = 0; i < entries.size() && count < room; ++i) {
    const audio_graph::PlanEntry& entry = entries[i];
    // Members add into their owner's shared input buffer and finalizers process the owner, so both
    // stay on the serial walk.
    if (entry.owner || entry.finalizes_owner) continue;
    const auto source = sources_.find(entry.node);
    if (source == sources_.end() || source->second->track_tap_source() ||
        source->second->return_tap_index()) {
      continue;
    }
    staged[count++] = static_cast<std::uint32_t>(i);
  }
  if (count < render_pool_min_nodes_) return 0;
  StageJob job{this, &context, phase, &block};
  render_pool_->run(count, &Mixer::render_staged, &job);
  return count;
}

// Runs on a pool helper for one staged index. It only looks up shared maps and writes its own slot
// and flag: 0 means the node was left idle, and 1 means the slot holds its render.
void Mixer::render_staged(void* job, std::size_t index) noexcept {
  const StageJob& stage = *static_cast<const StageJob*>(job);
  Mixer& mixer = *stage.mixer;
  const BlockState& block = *stage.block;
  StripRenderPool& pool = *mixer.render_pool_;
  const audio_graph::PlanEntry& entry = block.plan->entries()[pool.slot_items()[index]];
  const auto slot = mixer.sources_.find(entry.node);
  MixerSource* source = slot == mixer.sources_.end() ? nullptr : slot->second.get();
  TransportDeclick* declick = nullptr;
  if (const auto found = mixer.declick_states_.find(entry.node);
      found != mixer.declick_states_.end()) {
    declick = &found->second;
  }
  // An idle node is left to the serial walk, which finds it idle in the same way.
  if (source == nullptr ||
      (!mixer.node_active(stage.context->sample_position, stage.phase, block, source, declick) &&
       !entry.own_chain)) {
    pool.slot_flags()[index] = 0;
    return;
  }
  // The slot is zeroed because render_node_into writes nothing for a stopped transport-following
  // source, and the slot must then hold silence.
  std::span<float> out = pool.slot(index).first(block.samples);
  std::fill(out.begin(), out.end(), 0.0f);
  mixer.render_node_into(entry, *stage.context, stage.phase, block, *source, declick, out);
  pool.slot_flags()[index] = 1;
}

void Mixer::run_node_entry(const audio_graph::PlanEntry& entry, const ProcessContext& context,
                           TransportPhase phase, const BlockState& block) noexcept {
  const std::uint64_t node = entry.node;
  const std::uint64_t start = context.sample_position;
  const auto source_slot = sources_.find(node);
  MixerSource* source = source_slot == sources_.end() ? nullptr : source_slot->second.get();
  TransportDeclick* declick = nullptr;
  if (const auto found = declick_states_.find(node); found != declick_states_.end()) {
    declick = &found->second;
  }
  const bool active = node_active(start, phase, block, source, declick);

  // An idle node with no chain of its own is not rendered. Its tap is marked empty so readers get
  // no stale audio, its declick advances past the block, and a member that finalizes its track
  // still finishes the track bus from what the other members added.
  if (!active && !entry.own_chain) {
    if (entry.tap_source) {
      if (const auto slot = tap_layout_->slot_of(TapLayoutEntry::track(node));
          slot && tap_bank_.usable(*tap_layout_, *slot)) {
        tap_bank_.set_written_length(*slot, 0);
      }
    }
    if (declick != nullptr) {
      if (phase == TransportPhase::kPlaying) declick->skip_playing(start, block.frames);
      if (phase == TransportPhase::kStopping) declick->skip_stopping();
    }
    if (entry.finalizes_owner) finish_track_bus(entry, context, block);
    return;
  }
  // Reached only when the node is active or has its own chain; an active node may still have no
  // source.
  if (source == nullptr) return;

  std::span<float> scratch = std::span<float>(scratch_).first(block.samples);
  std::fill(scratch.begin(), scratch.end(), 0.0f);

  // Taps: a source that reads another track's or a return's output gets this block's copy.
  std::optional<std::size_t> tap_slot;
  bool reads_tap = false;
  // A key that cannot be resolved, or a slot that cannot be used, gives the source an empty input
  // rather than the last block's tap.
  if (const auto key = source->track_tap_source()) {
    reads_tap = true;
    if (const auto resolved = resolve_source_key(*key); resolved.found) {
      tap_slot = tap_layout_->slot_of(TapLayoutEntry::track(resolved.node));
    }
  } else if (const auto index = source->return_tap_index()) {
    reads_tap = true;
    tap_slot = tap_layout_->slot_of(TapLayoutEntry::return_bus(*index));
  }
  if (reads_tap) {
    if (tap_slot && tap_bank_.usable(*tap_layout_, *tap_slot)) {
      // Only the part written this block is handed over.
      const auto length = static_cast<std::size_t>(tap_bank_.written_length(*tap_slot));
      source->set_tap_input(tap_bank_.slot_samples(*tap_slot).first(length));
    } else {
      source->set_tap_input({});
    }
  }

  render_node_into(entry, context, phase, block, *source, declick, scratch);
  mix_node(entry, context, block, scratch);
}

// A member adds into its owner's input buffer and goes no further. Any other node runs as a strip
// of its own, using its own id as its tap and capture id.
void Mixer::mix_node(const audio_graph::PlanEntry& entry, const ProcessContext& context,
                     const BlockState& block, std::span<const float> rendered) noexcept {
  const std::uint64_t node = entry.node;
  if (entry.owner) {
    if (const auto input = input_buffers_.find(*entry.owner); input != input_buffers_.end()) {
      accumulate(input->second.data(), rendered.data(), block.samples);
    }
    // The accumulate above must come first, because finish_track_bus overwrites scratch_, and
    // `rendered` may be scratch_.
    if (entry.finalizes_owner) finish_track_bus(entry, context, block);
    return;
  }
  // The array lives on the stack, and the spans below point into it for the process_strip call.
  const std::uint64_t own_id[1] = {node};
  StripInputs in;
  in.node = node;
  in.member = node;
  in.track_taps = entry.tap_source ? std::span<const std::uint64_t>(own_id) : std::span<const std::uint64_t>();
  in.capture_taps =
      entry.capture_tap ? std::span<const std::uint64_t>(own_id) : std::span<const std::uint64_t>();
  in.plan_values = entry.params ? &*entry.params : nullptr;
  in.folder = entry.folder;
  in.plan_solo_audible = entry.solo;
  process_strip(in, block, rendered);
}

// Copies the members' summed input into scratch_, runs the track's chain on it, and processes the
// owner's strip, crediting the taps and captures to the member lists.
void Mixer::finish_track_bus(const audio_graph::PlanEntry& entry, const ProcessContext& context,
                             const BlockState& block) noexcept {
  if (!entry.owner) fatal("finalized track bus entry has owner");
  const std::uint64_t owner = *entry.owner;
  const auto input = input_buffers_.find(owner);
  if (input == input_buffers_.end()) return;
  std::span<float> scratch = std::span<float>(scratch_).first(block.samples);
  std::copy_n(input->second.begin(), block.samples, scratch.begin());
  if (const auto chain = effect_processors_.find(owner); chain != effect_processors_.end()) {
    chain->second->process(context, {}, scratch);
  }
  StripInputs in;
  in.node = owner;
  in.member = entry.node;
  in.track_taps = entry.tap_source_members;
  in.capture_taps = entry.capture_tap_members;
  in.plan_values = entry.params ? &*entry.params : nullptr;
  in.folder = entry.folder;
  in.plan_solo_audible = entry.solo;
  process_strip(in, block, scratch);
}

// pending_applied_ holds 0 for a change no strip applied this block, and only such changes are
// applied here.
void Mixer::apply_leftover_changes(std::size_t frames) noexcept {
  // Changes no strip reached this block (buses, the master, strips that did not run) take
  // effect now, on the addressed strip alone. A change for a frame past the block waits for
  // that frame in a later one: the engine hands automation out a turn ahead, several blocks.
  waiting_.advance(static_cast<std::uint32_t>(frames),
                   [this](std::size_t index, const PendingParamChange& change) {
                     if (pending_applied_[index] == 0) {
                       apply_now(change.kind, change.value, change.node, change.target);
                     }
                   });
}

// Clears both the mixer's own waiting changes and those each chain holds, so that no queued value
// lands later.
void Mixer::drop_waiting_changes() noexcept {
  waiting_.clear();
  const auto drop = [](engine::EffectProcessor* effects) {
    if (effects != nullptr) effects->drop_waiting_param_changes();
  };
  drop(master_effects_.get());
  for (auto& effects : return_effects_) drop(effects.get());
  for (auto& effects : folder_effects_) drop(effects.get());
  for (auto& [node, effects] : effect_processors_) drop(effects.get());
}

// Folders run in the plan's folder order, and untouched folders are skipped. The meter is raised
// before the mute check, and sends receive the smoothed values from the start of the block. A bus
// goes to its hardware output if it has one, otherwise to its parent folder, otherwise to the main
// mix. A parent is only processed this block if it comes later in folder_order.
void Mixer::run_folder_pass(const audio_graph::RenderPlan& plan, const ProcessContext& context,
                            const BlockState& block) noexcept {
  const auto routes = plan.folder_routes();
  for (const std::uint8_t slot : plan.folder_order()) {
    if (slot >= kBusSlots || !folder_touched_[slot]) continue;
    const std::uint64_t id = audio_graph::folder_bus_node_id(slot);
    std::span<float> bus = std::span<float>(folder_buffers_[slot]).first(block.samples);
    folder_effects_[slot]->process(context, {}, bus);
    StripState& strip = folder_strips_[slot];
    refresh_from_plan(strip, plan.params().find(id));
    const float factor = strip.muted ? 0.0f : 1.0f;
    seed(strip, factor, block.c);
    raise_meter(meter_of(id), bus, strip.gain_left, strip.gain_right);
    if (strip.muted && settled_silent(strip)) continue;

    if (const SendList* sends = sends_of(id)) {
      mix_sends(*sends, bus, block, strip, factor,
                {strip.smoothed_gain_left, strip.smoothed_gain_right, strip.smoothed_pan_left,
                 strip.smoothed_pan_right});
    }

    std::span<float> destination = block.main;
    if (const auto output = graph_tables_->folder_outputs[slot];
        output && *output < graph_tables_->output_buffers.size()) {
      destination = std::span<float>(graph_tables_->output_buffers[*output]).first(block.samples);
    } else if (slot < routes.size() && routes[slot].enabled && routes[slot].parent < kBusSlots &&
               routes[slot].parent != slot) {
      const std::uint8_t parent = routes[slot].parent;
      // The parent's buffer is not zeroed at the start of the block, so the first child to reach
      // it clears it.
      if (!folder_touched_[parent]) {
        std::fill_n(folder_buffers_[parent].begin(), block.samples, 0.0f);
        folder_touched_[parent] = true;
      }
      destination = std::span<float>(folder_buffers_[parent]).first(block.samples);
    }
    mix_smoothed(strip, factor, bus, destination, block.frames, block.c);
    // Pan is smoothed over the block after the mix, so the sends of the next block start from
    // these values.
    for (std::size_t j = 0; j < block.frames; ++j) {
      smooth_step(strip.smoothed_pan_left, factor * strip.pan_left, block.c);
      smooth_step(strip.smoothed_pan_right, factor * strip.pan_right, block.c);
    }
  }
}

// Each return bus is delayed by the gap between the largest return latency and its own. For
// example, with a largest latency of 512 and its own of 128, the delay is 384.
void Mixer::run_return_pass(const audio_graph::RenderPlan& plan, const ProcessContext& context,
                            const BlockState& block) noexcept {
  const std::uint32_t largest = plan.max_return_latency();
  const auto latencies = plan.return_latencies();
  for (std::uint8_t i = 0; i < kBusSlots; ++i) {
    const std::uint64_t id = audio_graph::return_bus_node_id(i);
    std::uint32_t compensation = 0;
    if (largest != 0) {
      if (i >= latencies.size()) fatal("return slot outside the plan's return latencies");
      compensation = largest > latencies[i] ? largest - latencies[i] : 0;
    }
    std::span<float> bus = std::span<float>(return_buffers_[i]).first(block.samples);
    StripState& strip = return_strips_[i];
    const SharedMeterCell* cell = meter_of(id);
    const bool touched = return_touched_[i];
    // After a bus stops being fed, it keeps running on silence for return_drain_ frames so that
    // the audio held in its delay line still comes out. For example, with a drain of 384 and 256
    // frames per block, the drain goes 384, then 128, then 0.
    const bool draining = !touched && largest != 0 && return_drain_[i] != 0;
    if (touched || draining) {
      refresh_from_plan(strip, plan.params().find(id));
      const float factor = strip.muted ? 0.0f : 1.0f;
      seed(strip, factor, block.c);
      if (touched) {
        return_effects_[i]->process(context, {}, bus);
      } else {
        // A draining bus is fed silence, and its chain does not run.
        std::fill(bus.begin(), bus.end(), 0.0f);
      }
      if (largest != 0 && return_delay_lines_[i]) return_delay_lines_[i]->delay(bus, compensation);
      if (touched) {
        return_drain_[i] = compensation;
        if (const auto slot = tap_layout_->slot_of(TapLayoutEntry::return_bus(i));
            slot && tap_bank_.usable(*tap_layout_, *slot)) {
          // The copy is limited to the tap's room.
          const auto count = std::min<std::size_t>(tap_bank_.samples_per_tap(), block.samples);
          std::copy_n(bus.begin(), count, tap_bank_.slot_samples(*slot).begin());
          tap_bank_.set_written_length(*slot, count);
        }
        raise_meter(cell, bus, strip.gain_left, strip.gain_right);
      } else {
        return_drain_[i] = return_drain_[i] > block.frames
                               ? return_drain_[i] - static_cast<std::uint32_t>(block.frames)
                               : 0;
      }
      // A muted bus whose gains have faded fully to zero is not mixed.
      if (!(strip.muted && strip.smoothed_gain_left == 0.0f &&
            strip.smoothed_gain_right == 0.0f)) {
        std::span<float> destination = block.main;
        if (const auto output = graph_tables_->return_outputs[i];
            output && *output < graph_tables_->output_buffers.size()) {
          destination =
              std::span<float>(graph_tables_->output_buffers[*output]).first(block.samples);
        }
        mix_smoothed(strip, factor, bus, destination, block.frames, block.c);
      }
    }
    // A bus that was not fed this block, including one that is draining, has its meter's RMS
    // cleared.
    if (!touched && cell != nullptr && *cell) (*cell)->clear_rms();
  }
}

void Mixer::run_master(const audio_graph::RenderPlan& plan, const ProcessContext& context,
                       const BlockState& block) noexcept {
  master_effects_->process(context, {}, block.main);
  StripState& strip = master_strip_;
  refresh_from_plan(strip, plan.params().find(audio_graph::kMasterNodeId));
  const float factor = strip.muted ? 0.0f : 1.0f;
  seed(strip, factor, block.c);
  if (strip.muted && strip.smoothed_gain_left == 0.0f && strip.smoothed_gain_right == 0.0f) {
    std::fill(block.main.begin(), block.main.end(), 0.0f);
  } else {
    // kUnity equals FLT_EPSILON. The multiply is skipped only when both target gains and both
    // smoothed gains are within it of 1.
    constexpr float kUnity = 1.1920929e-07f;
    const auto near_one = [](float v) { return std::fabs(v - 1.0f) <= kUnity; };
    const float target_left = factor * strip.gain_left;
    const float target_right = factor * strip.gain_right;
    if (!(near_one(target_left) && near_one(target_right) && near_one(strip.smoothed_gain_left) &&
          near_one(strip.smoothed_gain_right))) {
      for (std::size_t j = 0; j < block.frames; ++j) {
        smooth_step(strip.smoothed_gain_left, target_left, block.c);
        smooth_step(strip.smoothed_gain_right, target_right, block.c);
        block.main[2 * j] *= strip.smoothed_gain_left;
        block.main[2 * j + 1] *= strip.smoothed_gain_right;
      }
    }
  }
  // The master meter measures the main mix after the chain and after the gain.
  if (master_meter_) master_meter_->measure(block.main);
}

// The sources in node_routes_ are rendered into scratch_ and the result is discarded, which moves
// them forward. The tap inputs are cleared first, so no stale tap audio is read. At most
// scratch_.size() samples are rendered, even when more are requested.
void Mixer::skip_frames(std::uint64_t start, std::uint32_t sample_rate,
                        std::size_t samples) noexcept {
  const std::size_t n = std::min(samples, scratch_.size());
  if (n == 0) return;
  std::span<float> scratch = std::span<float>(scratch_).first(n);
  for (const auto& [node, route] : node_routes_) {
    const auto source = sources_.find(node);
    if (source == sources_.end()) continue;
    std::fill(scratch.begin(), scratch.end(), 0.0f);
    if (source->second->track_tap_source() || source->second->return_tap_index()) {
      source->second->set_tap_input({});
    }
    source->second->render_at(start, sample_rate, scratch);
  }
}

void Mixer::reset_render_state() noexcept {
  // The factor 2 turns frames of latency into interleaved stereo samples; a latency of 100
  // silences 200 samples.
  const std::uint64_t node_samples = 2 * std::uint64_t{installed_plan_->max_latency()};
  if (node_samples != 0) {
    for (auto& [node, line] : node_delay_lines_) line.silence_pending(node_samples);
  }
  const std::uint64_t return_samples = 2 * std::uint64_t{installed_plan_->max_return_latency()};
  if (return_samples != 0) {
    for (auto& line : return_delay_lines_) {
      if (line) line->silence_pending(return_samples);
    }
    if (master_delay_line_) master_delay_line_->silence_pending(return_samples);
    for (auto& line : graph_tables_->output_delay_lines) line.silence_pending(return_samples);
  }
  // Clearing the drains stops any return bus from draining out of the old state.
  return_drain_.fill(0);
}

std::unique_ptr<ProcessTimeline> Mixer::replace_timeline(
    std::unique_ptr<ProcessTimeline> timeline) noexcept {
  std::swap(timeline_, timeline);
  return timeline;
}

// The plan is prepared first, so configuration changes made offline take effect before the block.
void Mixer::render_offline(std::uint64_t start, std::uint32_t sample_rate,
                           std::span<float> output) {
  prepare_render_plan();
  process(start, sample_rate, output, TransportPhase::kPlaying);
}

void render_offline_chunked(OfflineRenderState& state, std::span<float> output) {
  // 8192 samples is 4096 stereo frames, and the position advances in frames. For example, 20000
  // samples run as 8192, 8192 and 3616, adding 4096, 4096 and 1808 to the position.
  constexpr std::size_t kPiece = 8192;
  while (!output.empty()) {
    const std::size_t piece = std::min(output.size(), kPiece);
    state.mixer.render_offline(state.position, state.sample_rate, output.first(piece));
    state.position += piece / 2;
    output = output.subspan(piece);
  }
}

}  // namespace daw::mixer
