#include "korvanel/runtime/command_submitter.h"

#include "korvanel/runtime/command_compile.h"

namespace korvanel::runtime {

namespace {

constexpr std::uint8_t kRegisterClipNodeKind = 55;

}  // namespace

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
  const bool defer = defer_plan && command.kind() == kRegisterClipNodeKind;
  CompiledCommand compiled = compile_command(**compiler, command, defer);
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
  AudioThreadCommand record;
  record.command = std::move(command);
  const bool brings_plan = compiled.plan != nullptr;
  record.plan = std::move(compiled.plan);
  record.tap_layout = std::move(compiled.tap_layout);
  // The first plan that compensates brings the delay lines the mixer does not have yet, so
  // the callback never builds one.
  bool brings_node_lines = false;
  bool brings_fixed_lines = false;
  if (record.plan) {
    const auto& graph = compiled.state ? compiled.state->graph() : (**compiler).graph();
    brings_node_lines = record.plan->max_latency() != 0 && (swaps_mixer || !node_lines_sent_);
    brings_fixed_lines =
        record.plan->max_return_latency() != 0 && (swaps_mixer || !fixed_lines_sent_);
    const std::size_t lines =
        (brings_node_lines ? graph.nodes.size() : 0) + (brings_fixed_lines ? kFixedDelayLines : 0);
    record.delay_lines.resize(lines);
  }
  if (auto refused = (*ring)->push(std::move(record))) {
    // The plan compiled for it is dropped with the record; the command is compiled again on
    // the next try.
    command = std::move(refused->command);
    return daw::AudioEngineError::command_queue_full();
  }
  if (compiled.state) **compiler = std::move(*compiled.state);
  if (compiled.plan_deferred) {
    plan_owed_ = true;
  } else if (brings_plan) {
    plan_owed_ = false;
  }
  if (inserts_instrument) ++instruments_sent_;
  if (swaps_mixer) node_lines_sent_ = fixed_lines_sent_ = false;
  node_lines_sent_ = node_lines_sent_ || brings_node_lines;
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
