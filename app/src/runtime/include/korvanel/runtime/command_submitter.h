#pragma once

// The one road into the command ring: compile against the render-plan compiler, push, and
// keep the compiler's new state only when the ring took the command.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>

#include "daw/audio_api/audio_engine_error.h"
#include "daw/core/poison_mutex.h"
#include "daw/mixer/render_plan_compiler.h"
#include "korvanel/runtime/audio_thread.h"

namespace korvanel::runtime {

class CommandSubmitter {
 public:
  CommandSubmitter(daw::mixer::RenderPlanCompiler compiler, CommandRing::Producer commands)
      : compiler_("render_plan_compiler", std::move(compiler)),
        commands_("cmd_tx", std::move(commands)) {}

  // Consumes the command in every case; a refused one is discarded first. With
  // `defer_plan`, a clip registration goes without the plan it needs (the callback applies
  // it and keeps rendering the plan it has); the plan owed is built once, for every
  // registration deferred, by flush_deferred_plan() or the next command that builds one.
  std::optional<daw::AudioEngineError> submit(AudioCommand command, bool defer_plan = false);
  // The same, except that a command the full ring refuses (or one that finds a lock poisoned)
  // stays in `command`, untouched, for a later try.
  std::optional<daw::AudioEngineError> try_submit(AudioCommand& command, bool defer_plan = false);
  // Sends the plan deferred registrations owe, alone; nothing when none is owed. A full ring
  // leaves it owed: the next command brings it.
  std::optional<daw::AudioEngineError> flush_deferred_plan();

  // The callback's report of its node tables' room: from then on a command that could find
  // them full brings bigger ones. Without a report (tests that apply records themselves)
  // none is brought.
  void watch_node_room(std::shared_ptr<const NodeRoomReport> report) {
    node_room_report_ = std::move(report);
  }

  std::uint64_t last_midi_epoch() const noexcept {
    return last_epoch_.load(std::memory_order_acquire);
  }
  daw::PoisonMutex<daw::mixer::RenderPlanCompiler>& compiler() noexcept { return compiler_; }
  daw::PoisonMutex<CommandRing::Producer>& command_ring() noexcept { return commands_; }

 private:
  daw::PoisonMutex<daw::mixer::RenderPlanCompiler> compiler_;
  daw::PoisonMutex<CommandRing::Producer> commands_;
  std::atomic<std::uint64_t> last_epoch_{0};
  static constexpr std::size_t kInstrumentIdRoom = 8;
  std::size_t instruments_sent_ = 0;  // under the ring lock
  // Whether a compensating plan already brought the node lines, and the return buses' and
  // the master's.
  static constexpr std::size_t kFixedDelayLines = 17;
  bool fixed_lines_sent_ = false;
  bool plan_owed_ = false;  // under the compiler lock
  // The nodes whose compensation line has been sent since the last mixer swap (under the
  // ring lock): a compensating plan brings one for every other node it plays.
  std::unordered_set<std::uint64_t> lined_nodes_;

  // The node tables as they will stand right before command number `seq` is applied.
  struct NodeRoomMark {
    std::uint64_t seq = 0;
    std::size_t headroom = 0;
    std::size_t entries = 0;
  };
  // A room sized for this record's command and those still on their way, when they could
  // fill the tables; the mark it leaves. Under the ring lock.
  std::unique_ptr<daw::mixer::Mixer::NodeRoom> room_for(const AudioCommand& command,
                                                         std::optional<NodeRoomMark>& mark) const;
  // The table entries the commands from number `seq` to the last pushed may add, at most.
  std::size_t entries_sent_since(std::uint64_t seq) const noexcept;
  // The entries commands 0 .. n-1 may add in all, at n % kEntriesHistory (under the ring lock).
  static constexpr std::size_t kEntriesHistory = 4 * kCommandRingSlots;
  std::array<std::uint64_t, kEntriesHistory> entries_before_{};
  std::shared_ptr<const NodeRoomReport> node_room_report_;
  std::uint64_t pushed_ = 0;  // commands the ring took (under the ring lock)
  // The last room or mixer swap sent: until the callback has applied it, its mark stands in
  // for the callback's report.
  std::optional<NodeRoomMark> node_room_mark_;
};

}  // namespace korvanel::runtime
