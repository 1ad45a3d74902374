#pragma once

// The audio callback's state and its one call per device period: hand displaced objects back,
// apply a bounded number of queued commands, render one block through the mixer, map it onto
// the device's channels and advance the transport. No lock, no allocation, no free.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "daw/audio_device/audio_backend.h"
#include "daw/core/reclaim_backlog.h"
#include "daw/core/spsc_ring.h"
#include "daw/engine/effect_processor.h"
#include "daw/mixer/mixer.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/output_timing.h"
#include "korvanel/runtime/plugin_control.h"
#include "korvanel/runtime/transport_reading.h"
#include "korvanel/runtime/waiting_bypasses.h"

namespace korvanel::runtime {

inline constexpr std::size_t kCommandRingSlots = 64;
inline constexpr std::size_t kReclaimRingSlots = 256;
inline constexpr std::size_t kReclaimBacklogSlots = 256;
inline constexpr std::size_t kMaxBlockFrames = 4096;
// The helper threads beside the callback: periods of up to 1024 frames render up to 256
// independent nodes on them once at least kRenderPoolMinNodes play (below that the hand-off
// costs more than it saves: see the engine headroom benchmark's crossover).
inline constexpr std::size_t kRenderPoolSlots = 256;
inline constexpr std::size_t kRenderPoolFrames = 1024;
inline constexpr std::size_t kRenderPoolMinNodes = 16;
// Up to three helpers, and none on a machine with fewer than three cores.
std::size_t render_pool_helpers() noexcept;

enum class PlayState : std::uint8_t { kStopped = 0, kPlaying = 1, kPaused = 2, kSilent = 3 };

// Shared by the callback and the runtime. The callback alone writes jump and loop offset,
// always together with the position and inside `writes` (odd while it writes), so a reader
// never pairs a position with the offset of another pass.
struct TransportRecord {
  std::atomic<std::uint64_t> position{0};
  std::atomic<std::uint64_t> sample_rate{0};
  std::atomic<std::uint8_t> play_state{0};
  std::atomic<std::uint64_t> jump{0};
  std::atomic<std::uint64_t> loop_offset{0};
  std::atomic<std::uint64_t> writes{0};

  TransportReading read() const noexcept {
    for (;;) {
      const std::uint64_t before = writes.load(std::memory_order_acquire);
      TransportReading reading{position.load(std::memory_order_relaxed),
                               jump.load(std::memory_order_relaxed),
                               loop_offset.load(std::memory_order_relaxed)};
      std::atomic_thread_fence(std::memory_order_acquire);
      if (before % 2 == 0 && writes.load(std::memory_order_relaxed) == before) return reading;
    }
  }
  // The callback's side.
  void write(const TransportReading& reading) noexcept {
    under_writes([&] {
      position.store(reading.position, std::memory_order_relaxed);
      store_jump(reading);
    });
  }
  // The same, unless the position is no longer `from` (someone stored another since); false
  // then, and nothing is written.
  bool write_from(std::uint64_t from, const TransportReading& reading) noexcept {
    bool moved = false;
    under_writes([&] {
      std::uint64_t expected = from;
      moved = position.compare_exchange_strong(expected, reading.position,
                                               std::memory_order_relaxed);
      if (moved) store_jump(reading);
    });
    return moved;
  }

  PlayState state() const noexcept {
    const std::uint8_t value = play_state.load(std::memory_order_acquire);
    return value <= 3 ? static_cast<PlayState>(value) : PlayState::kStopped;
  }
  void set_state(PlayState state) noexcept {
    play_state.store(static_cast<std::uint8_t>(state), std::memory_order_release);
  }

 private:
  template <typename Write>
  void under_writes(Write write) noexcept {
    const std::uint64_t before = writes.load(std::memory_order_relaxed);
    writes.store(before + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    write();
    writes.store(before + 2, std::memory_order_release);
  }
  void store_jump(const TransportReading& reading) noexcept {
    jump.store(reading.jump, std::memory_order_relaxed);
    loop_offset.store(reading.loop_offset, std::memory_order_relaxed);
  }
};

// What the callback's node tables have room for after each command it applied, for the
// command submitter to bring bigger ones before they would have to grow on the audio thread.
struct NodeRoomReport {
  std::atomic<std::uint64_t> applied{0};  // commands applied so far; stored last
  std::atomic<std::size_t> headroom{0};   // Mixer::node_headroom() after them
  std::atomic<std::size_t> entries{0};    // Mixer::node_entries() after them
};

using CommandRing = daw::SpscRing<AudioThreadCommand>;
using ReclaimRing = daw::SpscRing<ReclaimItem>;
using ReclaimBacklog = daw::ReclaimBacklog<ReclaimItem, kReclaimBacklogSlots>;

struct AudioThreadState {
  AudioThreadState(daw::mixer::Mixer mixer, CommandRing::Consumer commands,
                   ReclaimRing::Producer reclaim, std::shared_ptr<TransportRecord> transport);

  // Built before the mixer it serves and dropped after it.
  std::unique_ptr<daw::mixer::StripRenderPool> render_pool;
  daw::mixer::Mixer mixer;
  std::vector<NodeId> instrument_nodes;  // room for 8 at start
  std::vector<float> scratch;            // 2 × kMaxBlockFrames, zeroed
  AudioControlEndpoint control;  // the plug-in control worker's rings (none until connected)
  ReclaimBacklog backlog;
  ReclaimRing::Producer reclaim;
  CommandRing::Consumer commands;
  std::shared_ptr<TransportRecord> transport;
  std::uint64_t midi_epoch_floor = 0;
  bool was_playing = false;
  // The last callback's block, for the timing cell.
  RenderedBlock rendered;
  std::shared_ptr<NodeRoomReport> node_room;
  std::uint64_t commands_applied = 0;
  // Automation's plug-in bypasses waiting for their blocks.
  WaitingBypasses waiting_bypasses;

  // Exchanges the mixer's output tables with those in the box; the box holds the old ones.
  std::unique_ptr<daw::mixer::MixerGraphTables> swap_graph_snapshot(
      std::unique_ptr<daw::mixer::MixerGraphTables> tables) noexcept;
  // Strip, parameter and plug-in bypass changes waiting for a frame were handed out for one
  // stretch of the timeline: from one jump, through one loop pass, under one project revision.
  // The commands that end it (a jump, stop, pause, new timeline or MIDI epoch) drop them all
  // here, in the mixer, the effect chains, the instrument nodes and the waiting bypasses; the
  // engine then sends the lanes' values at the new place. A bypassed plug-in keeps counting
  // its own down, and a value set for now ends the waiting ones of its target (see
  // Mixer::set_param).
  void end_timed_changes() noexcept;
  bool is_listed(NodeId node) const noexcept;
  // The node's source as an instrument node, when it is listed.
  daw::engine::PluginInstrumentNode* listed_instrument(NodeId node) noexcept;
};

// The effect processor a plug-in command addresses: the master, a bus, an instrument node's
// own chain or the node's chain in the mixer.
daw::engine::EffectProcessor* node_effect_processor(daw::mixer::Mixer& mixer, NodeId node) noexcept;

// Serves at most one plug-in control command (a lend waits one callback); the revision is
// the MIDI epoch floor.
void serve_plugin_control(AudioThreadState& state) noexcept;

// One callback's work on an interleaved device buffer of `frames` frames.
void audio_thread_process(AudioThreadState& state, std::uint32_t sample_rate,
                          std::size_t frames, std::span<float> buffer) noexcept;

// Applies the commands waiting in the ring, oldest first, each only while the backlog has
// room for the most it can hand back; at most `most`. Answers how many it applied.
std::size_t apply_waiting_commands(AudioThreadState& state, std::size_t most,
                                   bool& position_jumped) noexcept;

// Applies one popped command (its effect, then its tap layout and plan installs). `reserve`
// is the pass reserve of the MIDI epoch rule. Exposed for the command table tests.
void apply_audio_command(AudioThreadState& state, AudioThreadCommand& command,
                         std::size_t reserve, bool& position_jumped) noexcept;

// Where a callback leaves its state when the stream lets it go (on the stream's thread):
// the runtime that started it takes the state from here once the stream has stopped, so its
// plug-ins are not torn down on that thread.
struct StoppedAudioState {
  std::mutex mutex;
  std::unique_ptr<AudioThreadState> state;
};

// The device data callback: owns the state, writes the timing cell, refuses buffers it
// cannot read as whole frames (silence) and otherwise runs one callback's work. With
// `stopped`, its state goes there when the callback ends instead of ending with it.
class AudioRenderEntry final : public daw::audio_device::AudioRenderCallback {
 public:
  AudioRenderEntry(std::unique_ptr<AudioThreadState> state,
                   std::shared_ptr<OutputTimingCell> timing,
                   std::shared_ptr<std::atomic<std::uint32_t>> sample_rate,
                   std::shared_ptr<StoppedAudioState> stopped = nullptr);
  ~AudioRenderEntry() override;
  AudioRenderEntry(const AudioRenderEntry&) = delete;
  AudioRenderEntry& operator=(const AudioRenderEntry&) = delete;
  void render(std::span<float> buffer, std::size_t frames,
              const daw::audio_device::RenderTiming& timing) noexcept override;
  AudioThreadState& state() noexcept { return *state_; }

 private:
  std::unique_ptr<AudioThreadState> state_;
  std::shared_ptr<OutputTimingCell> timing_;
  std::shared_ptr<std::atomic<std::uint32_t>> sample_rate_;
  std::shared_ptr<StoppedAudioState> stopped_;
};

}  // namespace korvanel::runtime
