// The owner gates the mixer holds for its nodes and fixed buses.

#include <limits>

#include "daw/mixer/mixer.h"

namespace daw::mixer {

namespace {
constexpr std::uint64_t kMasterNode = std::numeric_limits<std::uint64_t>::max();
}  // namespace

SharedOperationGate Mixer::set_master_gate(SharedOperationGate gate) {
  std::swap(master_gate_, gate);
  return gate;
}

SharedOperationGate Mixer::set_owner_gate(std::uint64_t node, SharedOperationGate gate) {
  if (node == kMasterNode) return set_master_gate(std::move(gate));
  // Nodes linked to the node's key, or to the key whose input node it is, share its owner
  // and with it the gate.
  const std::string* key = key_of(node);
  for (const auto& [linked, text] : node_keys_) {
    if (linked == node || !text) continue;
    if ((key != nullptr && *text == *key) || key_hasher_(*text) == node) {
      owner_gates_.insert_or_assign(linked, gate);
    }
  }
  SharedOperationGate displaced;
  if (auto found = owner_gates_.find(node); found != owner_gates_.end()) {
    displaced = std::exchange(found->second, std::move(gate));
  } else {
    owner_gates_.emplace(node, std::move(gate));
  }
  return displaced;
}

const SharedOperationGate* Mixer::owner_gate(std::uint64_t node) const noexcept {
  if (node == kMasterNode) return master_gate_ ? &master_gate_ : nullptr;
  const auto found = owner_gates_.find(node);
  return found == owner_gates_.end() ? nullptr : &found->second;
}

}  // namespace daw::mixer
