/*
 * Hands out one shared operation gate per owner key, made on first request. If gates_ cannot be
 * locked, callers get an unshared gate and size reports zero.
 */
#include "korvanel/runtime/owner_gates.h"

namespace korvanel::runtime {

daw::mixer::SharedOperationGate OwnerGateMap::get_or_insert(const OwnerKey& key) {
  auto gates = gates_.lock();
  if (!gates) return std::make_shared<daw::mixer::OperationGate>();
  auto& slot = (**gates)[key];
  if (!slot) slot = std::make_shared<daw::mixer::OperationGate>();
  return slot;
}

std::size_t OwnerGateMap::size() {
  auto gates = gates_.lock();
  return gates ? (*gates)->size() : 0;
}

}  // namespace korvanel::runtime
