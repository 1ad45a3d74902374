// The callback's side of the plug-in control worker: lend an instance out of its slot for a
// state transaction and take it back afterwards. A lend is answered one callback after it
// was taken, a give-back in the same callback. The project revision is checked at the lend
// only; the give-back answers with the callback's current revision.

#include "daw/engine/plugin_instrument_node.h"
#include "korvanel/runtime/audio_thread.h"

namespace korvanel::runtime {

namespace {

using daw::engine::LendRefusal;
using daw::engine::PluginInstrumentNode;
using daw::engine::RestoreStatus;
using Reason = ControlRejectReason;

ControlResponse rejected(Reason reason, std::uint64_t transaction, std::uint64_t revision,
                         ControlTarget target, daw::engine::PluginInstancePtr instance = nullptr) {
  return {ControlResponse::Rejected{reason, std::move(instance), transaction, revision, target}};
}

Reason lend_refusal(LendRefusal refusal) noexcept {
  return refusal == LendRefusal::NoSlot ? Reason::kTargetNotFound : Reason::kTargetBusy;
}

ControlResponse lend(AudioThreadState& state, const ControlCommand::Detach& request) {
  const ControlTarget target = request.target;
  const auto refuse = [&](Reason reason) {
    return rejected(reason, request.transaction, request.revision, target);
  };
  if (request.revision != state.midi_epoch_floor) return refuse(Reason::kRevisionChanged);

  daw::plugin::PluginInstance* instance = nullptr;
  PluginInstrumentNode* node = nullptr;
  daw::engine::EffectProcessor* effects = nullptr;
  switch (target.kind) {
    case ControlTarget::kInstrument:
      node = state.listed_instrument(target.runtime_id);
      if (node != nullptr) instance = node->instrument_instance();
      break;
    case ControlTarget::kMidiProcessor:
      node = state.listed_instrument(target.runtime_id);
      if (node != nullptr) instance = node->midi_processor_slot(target.slot);
      break;
    case ControlTarget::kEffect:
      effects = node_effect_processor(state.mixer, target.runtime_id);
      if (effects != nullptr) instance = effects->slot_instance(target.slot);
      break;
    default:
      break;
  }
  if (instance == nullptr) return refuse(Reason::kTargetNotFound);
  if (!instance->flush_parameters()) return refuse(Reason::kFlushFailed);

  daw::engine::LendResult lent = daw::Unexpected(LendRefusal::NoSlot);
  if (target.kind == ControlTarget::kInstrument) {
    lent = node->lend_instrument(request.transaction);
  } else if (target.kind == ControlTarget::kMidiProcessor) {
    lent = node->lend_midi_processor(target.slot, request.transaction);
  } else {
    lent = effects->lend(target.slot, request.transaction);
  }
  if (!lent) return refuse(lend_refusal(lent.error()));
  return {ControlResponse::Detached{std::move(lent).value(), request.transaction,
                                    request.revision, target}};
}

ControlResponse give_back(AudioThreadState& state, ControlCommand::Restore& request) {
  const ControlTarget target = request.target;
  const auto refuse = [&](Reason reason, daw::engine::PluginInstancePtr instance) {
    return rejected(reason, request.transaction, request.revision, target, std::move(instance));
  };
  // No revision check here: the slot is lent under this transaction and waits for exactly
  // this instance. Refusing it for an edit that landed meanwhile would leave the slot empty
  // and the plug-in to be destroyed; the worker compares the revision instead.
  daw::engine::RestoreResult result{RestoreStatus::SlotGone, std::move(request.instance)};
  if (target.kind == ControlTarget::kInstrument || target.kind == ControlTarget::kMidiProcessor) {
    if (PluginInstrumentNode* node = state.listed_instrument(target.runtime_id)) {
      result = target.kind == ControlTarget::kInstrument
                   ? node->return_instrument(request.transaction, std::move(result.returned))
                   : node->return_midi_processor(target.slot, request.transaction,
                                                 std::move(result.returned));
    }
  } else if (target.kind == ControlTarget::kEffect) {
    if (auto* effects =
            node_effect_processor(state.mixer, target.runtime_id)) {
      result = effects->restore(target.slot, request.transaction, std::move(result.returned));
    }
  }
  switch (result.status) {
    case RestoreStatus::Ok:
      return {ControlResponse::Restored{request.transaction, state.midi_epoch_floor, target}};
    case RestoreStatus::SlotGone:
      return refuse(Reason::kTargetNotFound, std::move(result.returned));
    case RestoreStatus::Rejected:
      break;
  }
  return refuse(Reason::kTransactionStale, std::move(result.returned));
}

}  // namespace

void serve_plugin_control(AudioThreadState& state) noexcept {
  AudioControlEndpoint& endpoint = state.control;
  if (!endpoint) return;
  endpoint.retry_held_response();
  if (endpoint.holds_response()) return;
  if (auto& parked = endpoint.parked(); parked) {
    const ControlCommand::Detach request = *parked;
    parked.reset();
    endpoint.push_response(lend(state, request));
    return;
  }
  std::optional<ControlCommand> command = endpoint.pop_command();
  if (!command) return;
  if (auto* detach = std::get_if<ControlCommand::Detach>(&command->body)) {
    endpoint.parked() = *detach;
    return;
  }
  endpoint.push_response(give_back(state, std::get<ControlCommand::Restore>(command->body)));
}

}  // namespace korvanel::runtime
