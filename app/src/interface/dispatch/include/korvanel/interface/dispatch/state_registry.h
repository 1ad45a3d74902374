#pragma once

// The managed state objects that commands receive, found by their type. Registration
// happens while the application is built; then the registry is frozen, and only the types
// announced as late (registered by the start-up hook and the menu) may still come in.
// Registering a type twice, or an unannounced type after freezing, stops the program.
//
// Lookups take no lock: each type has a slot whose pointer is published once.

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeinfo>

#include "daw/core/fatal.h"

namespace korvanel::interface::dispatch {

namespace detail {

inline constexpr std::size_t kStateSlots = 64;
std::size_t allocate_state_slot(std::string_view type_name);

template <typename T>
std::size_t state_slot() {
  static const std::size_t slot = allocate_state_slot(typeid(T).name());
  return slot;
}

}  // namespace detail

class StateRegistry {
 public:
  StateRegistry() = default;
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;

  template <typename T>
  void manage(std::shared_ptr<T> object) {
    if (object == nullptr) daw::fatal("StateRegistry: a managed object may not be empty");
    add(detail::state_slot<T>(), typeid(T).name(),
        std::shared_ptr<void>(object, const_cast<std::remove_const_t<T>*>(object.get())));
  }

  // Announces a type that may be registered after freeze().
  template <typename T>
  void expect_late() {
    announce_late(detail::state_slot<T>());
  }
  void freeze();

  // The object of type T, or nullptr when none is registered.
  template <typename T>
  T* find() const {
    return static_cast<T*>(slots_[detail::state_slot<T>()].load(std::memory_order_acquire));
  }
  // A shared handle on the object of type T, or none.
  template <typename T>
  std::shared_ptr<T> find_shared() const {
    const std::size_t slot = detail::state_slot<T>();
    T* object = static_cast<T*>(slots_[slot].load(std::memory_order_acquire));
    if (object == nullptr) return nullptr;
    return std::shared_ptr<T>(owners_[slot], object);
  }

 private:
  void add(std::size_t slot, std::string_view type_name, std::shared_ptr<void> object);
  void announce_late(std::size_t slot);

  std::mutex mutex_;  // serializes registration; lookups go through the atomics
  bool frozen_ = false;
  std::array<bool, detail::kStateSlots> late_{};
  // An owner is written once, before its slot's pointer is published.
  std::array<std::shared_ptr<void>, detail::kStateSlots> owners_{};
  std::array<std::atomic<void*>, detail::kStateSlots> slots_{};
};

}  // namespace korvanel::interface::dispatch
