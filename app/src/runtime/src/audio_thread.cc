#include "korvanel/runtime/audio_thread.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "daw/audio_engine/output_mapper.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/fatal.h"
#include "daw/core/thread_role.h"
#include "reclaim_path.h"

namespace korvanel::runtime {

using daw::engine::PluginInstrumentNode;
using daw::mixer::Leftovers;
using daw::mixer::Mixer;

namespace {

using namespace detail;

// Commands taken in one callback at most.
constexpr std::size_t kCommandsPerCallback = 64;

// Room the MIDI epoch leaves in the backlog when it hands blocks back: enough for the largest
// command behind it.
constexpr std::size_t kEpochReserve = [] {
  std::size_t largest = 0;
  for (const std::uint8_t items : kHandBackWorstCase) largest = std::max<std::size_t>(largest, items);
  return largest + 3;  // and a record's three attachments
}();

void hand_back_retired_blocks(AudioThreadState& state) noexcept {
  for (const NodeId node : state.instrument_nodes) {
    PluginInstrumentNode* instrument = state.listed_instrument(node);
    if (instrument == nullptr) continue;
    if (auto refused = hand_back_block(state, instrument->take_retired_block(), 0)) {
      instrument->restore_retired_block(std::move(refused));
    }
  }
}

// The loop in samples at `rate`; empty while it is switched off.
struct LoopSamples {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool on() const noexcept { return end > start; }
};
LoopSamples loop_samples(const daw::ProcessTimeline& timeline, std::uint32_t rate) noexcept {
  const std::optional<daw::CycleRange>& cycle = timeline.cycle();
  if (!cycle || !cycle->enabled) return {};
  return {timeline.tempo().quarters_to_samples(cycle->start_quarters, rate),
          timeline.tempo().quarters_to_samples(cycle->end_quarters, rate)};
}

// The instruments place the engine's MIDI by the samples played since the last jump.
void set_instrument_loop_offset(AudioThreadState& state, std::uint64_t offset) noexcept {
  for (const NodeId node : state.instrument_nodes) {
    if (PluginInstrumentNode* instrument = state.listed_instrument(node)) {
      instrument->set_loop_offset(offset);
    }
  }
}

Mixer::TransportPhase phase_of(bool playing, bool was_playing) noexcept {
  if (playing) return Mixer::TransportPhase::kPlaying;
  return was_playing ? Mixer::TransportPhase::kStopping : Mixer::TransportPhase::kStopped;
}

}  // namespace

AudioThreadState::AudioThreadState(Mixer live, CommandRing::Consumer command_ring,
                                   ReclaimRing::Producer reclaim_ring,
                                   std::shared_ptr<TransportRecord> transport_record)
    : render_pool(std::make_unique<daw::mixer::StripRenderPool>(
          render_pool_helpers(), kRenderPoolSlots, 2 * kRenderPoolFrames)),
      mixer(std::move(live)),
      scratch(2 * kMaxBlockFrames, 0.0f),
      reclaim(std::move(reclaim_ring)),
      commands(std::move(command_ring)),
      transport(std::move(transport_record)),
      node_room(std::make_shared<NodeRoomReport>()) {
  node_room->headroom.store(mixer.node_headroom(), std::memory_order_relaxed);
  node_room->entries.store(mixer.node_entries(), std::memory_order_relaxed);
  instrument_nodes.reserve(8);
  mixer.set_render_pool(render_pool.get(), kRenderPoolMinNodes);
}

std::size_t render_pool_helpers() noexcept {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores < 3 ? 0 : std::min<std::size_t>(3, cores - 2);
}

std::unique_ptr<daw::mixer::MixerGraphTables> AudioThreadState::swap_graph_snapshot(
    std::unique_ptr<daw::mixer::MixerGraphTables> tables) noexcept {
  return mixer.replace_graph_tables(std::move(tables));
}

void AudioThreadState::end_timed_changes() noexcept {
  waiting_bypasses.clear();
  mixer.drop_waiting_changes();
  for (const NodeId node : instrument_nodes) {
    if (PluginInstrumentNode* instrument = listed_instrument(node)) {
      instrument->drop_waiting_param_changes();
    }
  }
}

bool AudioThreadState::is_listed(NodeId node) const noexcept {
  return std::find(instrument_nodes.begin(), instrument_nodes.end(), node) !=
         instrument_nodes.end();
}

PluginInstrumentNode* AudioThreadState::listed_instrument(NodeId node) noexcept {
  // An instrument node is listed from its insert to its removal (InsertInstrumentNode brings
  // the list's room), so its source's type answers without walking the list: plug-in
  // automation over many tracks looks its node up once per change.
  daw::MixerSource* source = mixer.source_by_node_id(node);
  return source == nullptr ? nullptr : source->as_any().as<PluginInstrumentNode>();
}

daw::engine::EffectProcessor* node_effect_processor(Mixer& mixer, NodeId node) noexcept {
  if (!daw::audio_graph::is_fixed_node_id(node)) {
    // An instrument node's chain is its own (listed, see listed_instrument).
    daw::MixerSource* source = mixer.source_by_node_id(node);
    if (auto* instrument = source == nullptr ? nullptr : source->as_any().as<PluginInstrumentNode>()) {
      return &instrument->effects();
    }
  }
  return mixer.effect_processor_mut(node);
}

namespace {

void map_outputs(AudioThreadState& state, std::size_t frames, std::span<float> device) noexcept {
  const std::size_t samples = 2 * frames;
  const std::span<const float> stereo(state.scratch.data(), samples);
  const daw::mixer::MixerGraphTables& tables = state.mixer.graph_tables();
  const auto& mappings = tables.output_mappings;
  using daw::audio_engine::OutputMapping;
  const auto mapping_at = [&](std::size_t i) {
    return i < mappings.size() ? mappings[i] : OutputMapping::off();
  };
  const auto master = tables.master_output;
  const OutputMapping main =
      master && *master < mappings.size() ? mappings[*master] : OutputMapping::off();
  daw::audio_engine::OutputMapper::map(main, stereo, device, frames);
  if (device.size() < frames) return;
  for (std::size_t i = 0; i < tables.entry_count(); ++i) {
    if (master && *master == i) continue;
    const auto bus = state.mixer.output_bus_buffer(i, samples);
    if (!bus || bus->size() < samples) continue;
    daw::audio_engine::OutputMapper::add(mapping_at(i), bus->first(samples), device, frames);
  }
}

// One block of at most kMaxBlockFrames frames into the matching slice of the device buffer.
void render_piece(AudioThreadState& state, std::uint64_t start, std::uint32_t sample_rate,
                  std::size_t frames, std::span<float> device, Mixer::TransportPhase phase) {
  const std::span<float> scratch(state.scratch.data(), 2 * frames);
  std::fill(scratch.begin(), scratch.end(), 0.0f);
  land_waiting_bypasses(state, frames);
  state.mixer.render_block(start, sample_rate, scratch, phase);
  map_outputs(state, frames, device);
}

}  // namespace

std::size_t apply_waiting_commands(AudioThreadState& state, std::size_t most,
                                   bool& position_jumped) noexcept {
  // A command is taken while the backlog has room for the most it can hand back; one that
  // does not fit waits, with everything behind it, for the reclaim ring to drain. Commands
  // that hand back nothing (transport, levels) are never held up.
  std::size_t applied = 0;
  for (; applied < most; ++applied) {
    const AudioThreadCommand* next = state.commands.peek();
    if (next == nullptr || hand_back_worst_case(*next) > state.backlog.free_slots()) break;
    std::optional<AudioThreadCommand> command = state.commands.pop();
    apply_audio_command(state, *command, kEpochReserve, position_jumped);
  }
  return applied;
}

void audio_thread_process(AudioThreadState& state, std::uint32_t sample_rate,
                          std::size_t frames, std::span<float> buffer) noexcept {
  state.backlog.flush_into(state.reclaim, state.backlog.length());
  hand_back_retired_blocks(state);

  bool jumped = false;
  (void)apply_waiting_commands(state, kCommandsPerCallback, jumped);

  const PlayState play_state = state.transport->state();
  if (play_state == PlayState::kSilent) {
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    if (jumped) state.mixer.reset_render_state();
    serve_plugin_control(state);
    state.was_playing = false;
    state.rendered = {state.transport->position.load(std::memory_order_acquire), false};
    return;
  }
  const bool playing = play_state == PlayState::kPlaying;
  const Mixer::TransportPhase phase = phase_of(playing, state.was_playing);
  const std::uint64_t start = state.transport->position.load(std::memory_order_acquire);
  state.rendered = {start, playing};
  for (const NodeId node : state.instrument_nodes) {
    if (PluginInstrumentNode* instrument = state.listed_instrument(node)) {
      instrument->set_transport_playing(playing);
    }
  }

  // A period longer than one block renders as consecutive blocks through the same scratch;
  // while playing, a block also ends at the loop end and the next one starts at the loop start,
  // so what lies there sounds at the very frame the loop goes back.
  const LoopSamples loop = playing ? loop_samples(state.mixer.timeline(), sample_rate) : LoopSamples{};
  TransportReading clock{start, state.transport->jump.load(std::memory_order_relaxed),
                         state.transport->loop_offset.load(std::memory_order_relaxed)};
  bool wrapped = false;
  const std::size_t channels = frames == 0 ? 0 : buffer.size() / frames;
  std::size_t done = 0;
  while (done < frames) {
    std::size_t piece = std::min(frames - done, kMaxBlockFrames);
    const bool before_loop_end = loop.on() && clock.position < loop.end;
    if (before_loop_end) piece = std::min<std::uint64_t>(piece, loop.end - clock.position);
    set_instrument_loop_offset(state, clock.loop_offset);
    render_piece(state, clock.position, sample_rate, piece,
                 buffer.subspan(done * channels, piece * channels),
                 done == 0 || playing ? phase : Mixer::TransportPhase::kStopped);
    done += piece;
    if (!playing) continue;
    clock.position += piece;
    if (before_loop_end && clock.position == loop.end) {
      clock.position = loop.start;
      clock.loop_offset += loop.end - loop.start;
      wrapped = true;
    }
  }

  hand_back_retired_blocks(state);
  serve_plugin_control(state);
  // The clock moves on only from where the block started: a position the engine stored since
  // (a seek's, once the ring took it) stands until the seek itself arrives.
  if (wrapped) {
    (void)state.transport->write_from(start, clock);
  } else if (playing) {
    std::uint64_t expected = start;
    (void)state.transport->position.compare_exchange_strong(expected, start + frames,
                                                            std::memory_order_acq_rel);
  }
  state.backlog.flush_into(state.reclaim, state.backlog.length());
  state.was_playing = playing;
}

}  // namespace korvanel::runtime

namespace korvanel::runtime {

AudioRenderEntry::AudioRenderEntry(std::unique_ptr<AudioThreadState> state,
                                   std::shared_ptr<OutputTimingCell> timing,
                                   std::shared_ptr<std::atomic<std::uint32_t>> sample_rate,
                                   std::shared_ptr<StoppedAudioState> stopped)
    : state_(std::move(state)),
      timing_(std::move(timing)),
      sample_rate_(std::move(sample_rate)),
      stopped_(std::move(stopped)) {}

AudioRenderEntry::~AudioRenderEntry() {
  if (!stopped_) return;
  const std::lock_guard lock(stopped_->mutex);
  stopped_->state = std::move(state_);
}

void AudioRenderEntry::render(std::span<float> buffer, std::size_t frames,
                              const daw::audio_device::RenderTiming& timing) noexcept {
  // Denormals flushed, and work meant for other threads caught while the callback runs.
  const daw::AudioThreadScope audio_role;
  timing_->callback_time.store(timing.callback_time.value_or(0), std::memory_order_relaxed);
  timing_->playback_time.store(timing.playback_time.value_or(0), std::memory_order_relaxed);
  timing_->position.store(state_->transport->position.load(std::memory_order_acquire),
                          std::memory_order_release);
  const std::uint32_t rate = sample_rate_->load(std::memory_order_acquire);
  const bool unusable = frames == 0 || rate == 0 || buffer.size() % frames != 0 ||
                        frames > std::numeric_limits<std::uint32_t>::max() ||
                        buffer.size() / frames > 65535 || frames > buffer.size();
  if (unusable) {
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    return;
  }
  // The block the last callback rendered sounds while this one renders.
  timing_->store_sounding(state_->rendered);
  const auto started = std::chrono::steady_clock::now();
  audio_thread_process(*state_, rate, frames, buffer);
  const auto took = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                           started)
          .count());
  // Only this thread writes it, so a plain compare is enough.
  if (took > timing_->worst_render_ns.load(std::memory_order_relaxed)) {
    timing_->worst_render_ns.store(took, std::memory_order_relaxed);
  }
}

}  // namespace korvanel::runtime
