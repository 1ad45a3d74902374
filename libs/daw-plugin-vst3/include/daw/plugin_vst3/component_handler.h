#pragma once

// The component handler: the edit controller's channel back to the host. Edits made in the
// plug-in's editor land in the instance's parameter store, are marked for the next process
// call (PendingParamChanges) and counted (ControllerEditCounter); gesture marks go to the
// instance's gesture queue. Called on the UI main thread; the audio thread reads the store
// and the marks without locks.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "daw/plugin_api/param_gesture_queue.h"
#include "daw/plugin_api/param_value_buffer.h"
#include "daw/plugin_vst3/host_object.h"

namespace daw::vst3 {

// Parameters changed on the controller side that the processor has not been told about yet,
// one entry per parameter in descriptor order. A writer stores the offset, then sets the
// flag; the process call takes the flag, then reads the offset.
class PendingParamChanges {
 public:
  explicit PendingParamChanges(std::vector<ParamID> param_ids);

  std::size_t size() const { return param_ids_.size(); }
  ParamID param_id(std::size_t index) const { return param_ids_[index]; }

  // Ignored past the end.
  void mark(std::size_t index, int32 sample_offset);
  bool is_marked(std::size_t index) const;
  // Clears the flag; true, with the entry's offset, when it was set. Lock-free.
  bool take(std::size_t index, int32& sample_offset);

 private:
  std::vector<ParamID> param_ids_;
  std::unique_ptr<std::atomic<std::uint8_t>[]> changed_;
  std::unique_ptr<std::atomic<int32>[]> offsets_;
};

// Raised on every performEdit and restartComponent; the flush fence and the state capture
// compare against it.
class ControllerEditCounter {
 public:
  void raise() { count_.fetch_add(1, std::memory_order_acq_rel); }
  std::uint64_t value() const { return count_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint64_t> count_{0};
};

// What the handler works on, shared with the instance.
struct ComponentHandlerState {
  std::shared_ptr<plugin::ParamValueBuffer> params;
  // Parameter id to its index in the store and in `pending`.
  std::unordered_map<ParamID, std::size_t> index_by_id;
  std::shared_ptr<PendingParamChanges> pending;
  std::shared_ptr<plugin::ParamGestureQueue> gestures;
  std::shared_ptr<ControllerEditCounter> edits;
  // Read back from on restartComponent(kParamValuesChanged); may be empty.
  Vst3Ptr<IEditController> controller;
};

class ComponentHandler final : public HostObject<IComponentHandler> {
 public:
  explicit ComponentHandler(std::shared_ptr<ComponentHandlerState> state);

  tresult beginEdit(ParamID id) noexcept override;
  tresult performEdit(ParamID id, ParamValue valueNormalized) noexcept override;
  tresult endEdit(ParamID id) noexcept override;
  tresult restartComponent(int32 flags) noexcept override;

  const std::shared_ptr<ComponentHandlerState>& state() const { return state_; }

 private:
  void mark_pending(std::size_t index);

  std::shared_ptr<ComponentHandlerState> state_;
};

}  // namespace daw::vst3
