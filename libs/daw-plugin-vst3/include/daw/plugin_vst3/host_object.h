#pragma once

// The common form of the objects the host hands to plug-ins: one atomic reference count,
// shared by the plug-in's references and the host's own (Vst3Ptr), and the object deleted
// when it reaches zero, whichever side lets go last. queryInterface answers FUnknown and the
// object's own interfaces only.
//
// Host methods never let an exception cross back into the plug-in: they are noexcept, so a
// broken invariant inside one ends the process.

#include <atomic>
#include <utility>

#include "daw/plugin_vst3/vst3_abi.h"
#include "daw/plugin_vst3/vst3_ptr.h"

namespace daw::vst3 {

template <typename First, typename... Rest>
class HostObject : public First, public Rest... {
 public:
  HostObject(const HostObject&) = delete;
  HostObject& operator=(const HostObject&) = delete;

  tresult queryInterface(const TUID interface_id, void** obj) noexcept override {
    if (obj == nullptr) return kInvalidArgument;
    void* found = nullptr;
    const auto offer = [&](auto* as_interface, const Uid& id) {
      if (found == nullptr && id.matches(interface_id)) found = as_interface;
    };
    offer(static_cast<First*>(this), FUnknown::iid);
    offer(static_cast<First*>(this), First::iid);
    (offer(static_cast<Rest*>(this), Rest::iid), ...);
    if (found == nullptr) return kNoInterface;
    addRef();
    *obj = found;
    return kResultOk;
  }
  uint32 addRef() noexcept override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32 release() noexcept override {
    const uint32 left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  // The count now; for tests and diagnostics.
  uint32 reference_count() const { return refs_.load(std::memory_order_acquire); }

 protected:
  HostObject() = default;
  // Appended after the interfaces' slots, so it shifts none of them.
  virtual ~HostObject() = default;

 private:
  std::atomic<uint32> refs_{1};
};

// A new host object holding its first reference.
template <typename T, typename... Args>
Vst3Ptr<T> make_host_object(Args&&... args) {
  return Vst3Ptr<T>::adopt(new T(std::forward<Args>(args)...));
}

}  // namespace daw::vst3
