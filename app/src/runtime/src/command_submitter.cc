#include "korvanel/runtime/command_submitter.h"

#include "korvanel/runtime/command_compile.h"

#include <algorithm>
#include <vector>

namespace korvanel::runtime {

namespace {

constexpr std::uint8_t kRegisterClipNodeKind = 55;
// The smallest room a full table set grows to.
constexpr std::size_t kMinNodeRoom = 16;

// The most entries applying the command adds to one node table. A batch's members each add at
// most one (a track's record, send list or output): as many as the batch holds.
std::size_t table_entries_of(const AudioCommand& command) noexcept {
  using daw::mixer::Mixer;
  if (const auto* batch = std::get_if<cmd::Batch>(&command.payload)) {
    return std::max(Mixer::kEntriesPerOperation, batch->list.size());
  }
  return Mixer::kEntriesPerOperation;
}

}  // namespace

std::unique_ptr<daw::mixer::Mixer::NodeRoom> CommandSubmitter::room_for(
    const AudioCommand& command, std::optional<NodeRoomMark>& mark) const {
  using daw::mixer::Mixer;
  if (!node_room_report_) return nullptr;
  const std::uint64_t seq = pushed_;
  // The callback's report (applied first: the room it gives is as new as that at least),
  // unless a room or swap it has not applied yet stands later.
  NodeRoomMark base;
  base.seq = node_room_report_->applied.load(std::memory_order_acquire);
  base.headroom = node_room_report_->headroom.load(std::memory_order_relaxed);
  base.entries = node_room_report_->entries.load(std::memory_order_relaxed);
  if (node_room_mark_ && node_room_mark_->seq >= base.seq) base = *node_room_mark_;
  const std::size_t own = table_entries_of(command);
  if (const auto* swap = std::get_if<cmd::SwapMixer>(&command.payload); swap && swap->state) {
    // The commands after it find the replacement's tables.
    const Mixer& next = swap->state->mixer;
    mark = NodeRoomMark{seq + 1, next.node_headroom(), next.node_entries()};
    return nullptr;
  }
  // Every command before this one that may not have been applied yet adds at most its share of
  // entries to a table, and this one its own.
  const std::size_t ahead = entries_sent_since(base.seq);
  const std::size_t entries = base.entries + ahead;
  const std::size_t headroom = base.headroom > ahead ? base.headroom - ahead : 0;
  if (headroom >= own) return nullptr;
  const std::size_t nodes = 2 * (entries + own) + kMinNodeRoom;
  mark = NodeRoomMark{seq, nodes - entries, entries};
  return Mixer::make_node_room(nodes);
}

std::size_t CommandSubmitter::entries_sent_since(std::uint64_t seq) const noexcept {
  // A command not applied yet holds its ring slot, or is the one the callback applies: the
  // history, four rings long, always reaches back to it.
  return static_cast<std::size_t>(entries_before_[pushed_ % kEntriesHistory] -
                                  entries_before_[seq % kEntriesHistory]);
}

std::optional<daw::AudioEngineError> CommandSubmitter::submit(AudioCommand command,
                                                              bool defer_plan) {
  auto refused = try_submit(command, defer_plan);
  if (refused) command.discard();
  return refused;
}

std::optional<daw::AudioEngineError> CommandSubmitter::try_submit(AudioCommand& command,
                                                                  bool defer_plan) {
  auto compiler = compiler_.lock();
  if (!compiler) return daw::AudioEngineError::io(compiler.error());
  if (auto* registration = std::get_if<cmd::RegisterClipNode>(&command.payload);
      registration != nullptr && registration->key) {
    // The track's strip takes from a registration only what no road has given it yet; the
    // compile side and the callback both follow this one decision.
    registration->strip_fields = (**compiler).unwritten_strip_fields(*registration->key);
  }
  const bool defer = defer_plan && command.kind() == kRegisterClipNodeKind;
  CompiledCommand compiled = compile_command(**compiler, command, defer);
  if (auto* batch = std::get_if<cmd::Batch>(&command.payload)) {
    // Room for what its members displace, so that the batch goes back as one item.
    batch->displaced.reserve(batch_hand_back(*batch));
  }
  if (const auto* automation = std::get_if<cmd::QueueAutomation>(&command.payload)) {
    // Kept whether or not the ring takes the list: they are values its lanes send again.
    keep_automation_values(**compiler, *automation);
  }
  // A plan the deferred registrations owe comes with the first command that does not defer.
  if (plan_owed_ && !defer && !compiled.plan) {
    compiled.plan = (compiled.state ? *compiled.state : **compiler).build_plan();
  }
  auto ring = commands_.lock();
  if (!ring) return daw::AudioEngineError::io(ring.error());
  const auto* epoch = std::get_if<cmd::SetMidiBlockEpoch>(&command.payload);
  const bool sets_epoch = epoch != nullptr;
  const std::uint64_t new_epoch = sets_epoch ? epoch->epoch : 0;
  if (auto* insert = std::get_if<cmd::InsertInstrumentNode>(&command.payload)) {
    // The callback's list starts with room for eight; past that each insert brings room.
    if (instruments_sent_ + 1 >= kInstrumentIdRoom) {
      insert->spare_ids.reserve(2 * (instruments_sent_ + 1));
    }
  }
  const bool inserts_instrument = command.kind() == 15;
  const bool swaps_mixer = command.kind() == 53;  // the replacement has lines of its own, or none
  std::optional<NodeRoomMark> room_mark;
  AudioThreadCommand record;
  record.node_room = room_for(command, room_mark);
  const std::size_t own_entries = table_entries_of(command);
  // The nodes the replacement already gave a line.
  std::vector<std::uint64_t> lined_by_swap;
  if (const auto* swap = std::get_if<cmd::SwapMixer>(&command.payload); swap && swap->state) {
    for (const auto& [node, graph_node] : compiled.state->graph().nodes) {
      if (swap->state->mixer.delay_line_of(node) != nullptr) lined_by_swap.push_back(node);
    }
  }
  // A node taken out of the mix loses its line with it.
  std::optional<std::uint64_t> unlined;
  if (const auto* removed = std::get_if<cmd::RemoveNode>(&command.payload)) unlined = removed->node;
  if (const auto* detached = std::get_if<cmd::DetachNode>(&command.payload)) {
    unlined = detached->node;
  }
  record.command = std::move(command);
  const bool brings_plan = compiled.plan != nullptr;
  record.plan = std::move(compiled.plan);
  record.tap_layout = std::move(compiled.tap_layout);
  // A plan that compensates brings the delay lines of the nodes that have none yet, and the
  // first one the buses' lines, so the callback never builds one.
  std::vector<std::uint64_t> newly_lined;
  bool brings_fixed_lines = false;
  if (record.plan) {
    const auto& graph = compiled.state ? compiled.state->graph() : (**compiler).graph();
    if (record.plan->max_latency() != 0) {
      for (const auto& [node, graph_node] : graph.nodes) {
        const bool lined = swaps_mixer
                               ? std::find(lined_by_swap.begin(), lined_by_swap.end(), node) !=
                                     lined_by_swap.end()
                               : lined_nodes_.contains(node);
        if (!lined) newly_lined.push_back(node);
      }
    }
    brings_fixed_lines =
        record.plan->max_return_latency() != 0 && (swaps_mixer || !fixed_lines_sent_);
    record.delay_lines.resize(newly_lined.size() + (brings_fixed_lines ? kFixedDelayLines : 0));
  }
  if (auto refused = (*ring)->push(std::move(record))) {
    // The plan compiled for it is dropped with the record; the command is compiled again on
    // the next try.
    command = std::move(refused->command);
    return daw::AudioEngineError::command_queue_full();
  }
  if (compiled.state) **compiler = std::move(*compiled.state);
  entries_before_[(pushed_ + 1) % kEntriesHistory] =
      entries_before_[pushed_ % kEntriesHistory] + own_entries;
  if (compiled.plan_deferred) {
    plan_owed_ = true;
  } else if (brings_plan) {
    plan_owed_ = false;
  }
  if (inserts_instrument) ++instruments_sent_;
  ++pushed_;
  if (room_mark) node_room_mark_ = room_mark;
  if (swaps_mixer) {
    lined_nodes_.clear();
    lined_nodes_.insert(lined_by_swap.begin(), lined_by_swap.end());
    fixed_lines_sent_ = false;
  }
  if (unlined) lined_nodes_.erase(*unlined);
  lined_nodes_.insert(newly_lined.begin(), newly_lined.end());
  fixed_lines_sent_ = fixed_lines_sent_ || brings_fixed_lines;
  if (sets_epoch) last_epoch_.store(new_epoch, std::memory_order_release);
  return std::nullopt;
}

std::optional<daw::AudioEngineError> CommandSubmitter::flush_deferred_plan() {
  {
    auto compiler = compiler_.lock();
    if (!compiler) return daw::AudioEngineError::io(compiler.error());
    if (!plan_owed_) return std::nullopt;
  }
  // An empty command changes nothing: the owed plan is all it carries.
  AudioCommand carrier(cmd::Empty{});
  return try_submit(carrier);
}

}  // namespace korvanel::runtime
