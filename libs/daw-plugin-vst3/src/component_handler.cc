/*
 * Receives a plug-in's edit callbacks and forwards them into shared state. Gestures are queued,
 * new values go to the parameter store, each touched parameter is flagged pending, and an edit
 * signal is raised. PendingParamChanges keeps one atomic flag and one atomic sample offset per
 * parameter index, so one side can mark changes while another takes them.
 */
#include "daw/plugin_vst3/component_handler.h"

#include <utility>

#include "daw/core/saturating.h"

namespace daw::vst3 {

PendingParamChanges::PendingParamChanges(std::vector<ParamID> param_ids)
    : param_ids_(std::move(param_ids)),
      changed_(std::make_unique<std::atomic<std::uint8_t>[]>(param_ids_.size())),
      offsets_(std::make_unique<std::atomic<int32>[]>(param_ids_.size())) {}

void PendingParamChanges::mark(std::size_t index, int32 sample_offset) {
  if (index >= size()) return;
  // The offset is stored before the flag is released, so a taker that sees the flag also sees this
  // offset. A second mark before a take only replaces the offset.
  offsets_[index].store(sample_offset, std::memory_order_relaxed);
  changed_[index].store(1, std::memory_order_release);
}

bool PendingParamChanges::is_marked(std::size_t index) const {
  return index < size() && changed_[index].load(std::memory_order_acquire) != 0;
}

bool PendingParamChanges::take(std::size_t index, int32& sample_offset) {
  // The exchange clears the flag as it reads it, so a marked parameter is reported to one take
  // only.
  if (index >= size() || changed_[index].exchange(0, std::memory_order_acq_rel) == 0) return false;
  sample_offset = offsets_[index].load(std::memory_order_relaxed);
  return true;
}

ComponentHandler::ComponentHandler(std::shared_ptr<ComponentHandlerState> state)
    : state_(std::move(state)) {}

void ComponentHandler::mark_pending(std::size_t index) {
  if (state_->pending) state_->pending->mark(index, 0);
}

tresult ComponentHandler::beginEdit(ParamID id) noexcept {
  return state_->gestures && state_->gestures->push(id, false) ? kResultOk : kResultFalse;
}

tresult ComponentHandler::endEdit(ParamID id) noexcept {
  return state_->gestures && state_->gestures->push(id, true) ? kResultOk : kResultFalse;
}

tresult ComponentHandler::performEdit(ParamID id, ParamValue valueNormalized) noexcept {
  // An id missing from the map still raises the edit signal and reports kResultOk.
  if (const auto found = state_->index_by_id.find(id); found != state_->index_by_id.end()) {
    // Not clamped: the store keeps what the plug-in said.
    if (state_->params)
      state_->params->set_from_ui(found->second, saturating_narrow(valueNormalized));
    mark_pending(found->second);
  }
  if (state_->edits) state_->edits->raise();
  return kResultOk;
}

tresult ComponentHandler::restartComponent(int32 flags) noexcept {
  // Only kParamValuesChanged is acted on; any other flag just raises the edit signal.
  if ((flags & kParamValuesChanged) != 0) {
    if (IEditController* controller = state_->controller.get(); controller != nullptr) {
      for (const auto& [id, index] : state_->index_by_id) {
        const ParamValue value = controller->getParamNormalized(id);
        if (state_->params) state_->params->set_from_ui(index, saturating_narrow(value));
        mark_pending(index);
      }
    } else if (state_->pending) {
      for (std::size_t i = 0; i < state_->pending->size(); ++i)
        state_->pending->mark(i, 0);
    }
  }
  if (state_->edits) state_->edits->raise();
  return kResultOk;
}

}  // namespace daw::vst3
