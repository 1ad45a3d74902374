#include "korvanel/runtime/command_submitter.h"

#include "korvanel/runtime/command_compile.h"

namespace korvanel::runtime {

std::optional<daw::AudioEngineError> CommandSubmitter::submit(AudioCommand command) {
  auto compiler = compiler_.lock();
  if (!compiler) return daw::AudioEngineError::io(compiler.error());
  CompiledCommand compiled = compile_command(**compiler, command);
  auto ring = commands_.lock();
  if (!ring) return daw::AudioEngineError::io(ring.error());
  const auto* epoch = std::get_if<cmd::SetMidiBlockEpoch>(&command.payload);
  const std::optional<std::uint64_t> new_epoch =
      epoch != nullptr ? std::optional(epoch->epoch) : std::nullopt;
  if (auto* insert = std::get_if<cmd::InsertInstrumentNode>(&command.payload)) {
    // The callback's list starts with room for eight; past that each insert brings room.
    if (instruments_sent_ + 1 >= kInstrumentIdRoom) {
      insert->spare_ids.reserve(2 * (instruments_sent_ + 1));
    }
  }
  const bool inserts_instrument = command.kind() == 15;
  AudioThreadCommand record;
  record.command = std::move(command);
  record.plan = std::move(compiled.plan);
  record.tap_layout = std::move(compiled.tap_layout);
  if (auto refused = (*ring)->push(std::move(record))) {
    refused->discard();
    return daw::AudioEngineError::command_queue_full();
  }
  if (compiled.state) **compiler = std::move(*compiled.state);
  if (inserts_instrument) ++instruments_sent_;
  if (new_epoch) last_epoch_.store(*new_epoch, std::memory_order_release);
  return std::nullopt;
}

}  // namespace korvanel::runtime
