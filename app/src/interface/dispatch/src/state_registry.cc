/*
 * Gives each managed type a process-wide slot number and stores registered objects in those slots
 * under the registry's mutex. A type's slot is drawn once, the first time the type is used, from a
 * counter shared by all registries, so the same type uses the same slot in every registry. Readers
 * rely on the order of stores in add to see a complete owner whenever they see a pointer.
 */
#include "korvanel/interface/dispatch/state_registry.h"

#include <string>

namespace korvanel::interface::dispatch {
namespace detail {

std::size_t allocate_state_slot(std::string_view type_name) {
  // Numbers are never reused; the 65th distinct type reaching this point stops the program.
  static std::atomic<std::size_t> next{0};
  const std::size_t slot = next.fetch_add(1, std::memory_order_relaxed);
  if (slot >= kStateSlots) {
    daw::fatal("StateRegistry: too many managed state types (at " + std::string(type_name) +
               ")");
  }
  return slot;
}

}  // namespace detail

void StateRegistry::add(std::size_t slot, std::string_view type_name,
                        std::shared_ptr<void> object) {
  std::lock_guard lock(mutex_);
  // A relaxed load is enough here because mutex_ orders all writers.
  if (slots_[slot].load(std::memory_order_relaxed) != nullptr) {
    daw::fatal("StateRegistry: state of type " + std::string(type_name) +
               " is already managed");
  }
  if (frozen_ && !late_[slot]) {
    daw::fatal("StateRegistry: state of type " + std::string(type_name) +
               " registered after start-up without being announced");
  }
  void* raw = object.get();
  // The owner is stored before the release store of the pointer, so a find_shared that acquires a
  // non-null pointer also sees its owner.
  owners_[slot] = std::move(object);
  slots_[slot].store(raw, std::memory_order_release);
}

void StateRegistry::announce_late(std::size_t slot) {
  std::lock_guard lock(mutex_);
  // Announcing a late type after freezing stops the program.
  if (frozen_) daw::fatal("StateRegistry: late states are announced before freezing");
  late_[slot] = true;
}

void StateRegistry::freeze() {
  std::lock_guard lock(mutex_);
  frozen_ = true;
}

}  // namespace korvanel::interface::dispatch
